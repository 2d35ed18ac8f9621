#include "library/ReviewLogFile.h"

#include "library/DurableFile.h"
#include "library/ReviewLogMerge.h"
#include "support/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

#include <sys/stat.h>

namespace kelvark {

namespace {

const QString entriesKey = QStringLiteral("entries");

bool isRegularFile(const QString &path)
{
    struct stat entry {
    };
    return ::lstat(QFile::encodeName(path).constData(), &entry) == 0 && S_ISREG(entry.st_mode);
}

} // namespace

ReviewLogFile::ReviewLogFile(const QString &folder)
    : m_filePath(QDir(folder).filePath(fileName))
{ }

namespace {

// Writes into a buffer sized beforehand: a log holds up to a million entries, and
// QByteArray::append for each of their small pieces was most of the time of a save.
class TextCursor
{
public:
    explicit TextCursor(char *start)
        : m_at(start)
    { }

    char *position() const { return m_at; }

    void put(char c) { *m_at++ = c; }

    template <std::size_t N> void put(const char (&text)[N])
    {
        std::memcpy(m_at, text, N - 1);
        m_at += N - 1;
    }

    void putDigits(int value, int width)
    {
        for (int i = width - 1; i >= 0; --i) {
            m_at[i] = char('0' + value % 10);
            value /= 10;
        }
        m_at += width;
    }

    void putHex(quint64 value, int digits)
    {
        static constexpr char hex[] = "0123456789ABCDEF";
        for (int i = digits - 1; i >= 0; --i) {
            m_at[i] = hex[value & 0xf];
            value >>= 4;
        }
        m_at += digits;
    }

    // QUuid's text without braces, in upper case.
    void putUuid(const QUuid &id)
    {
        putHex(id.data1, 8);
        put('-');
        putHex(id.data2, 4);
        put('-');
        putHex(id.data3, 4);
        put('-');
        putHex(quint64(id.data4[0]) << 8 | id.data4[1], 4);
        put('-');
        quint64 node = 0;
        for (int i = 2; i < 8; ++i)
            node = node << 8 | id.data4[i];
        putHex(node, 12);
    }

    // The RFC 3339 UTC form isodate::format writes, worked out from the day number (the
    // proleptic Gregorian calendar, as QDate has it) instead of QDateTime's conversions.
    void putDate(const QDateTime &instant)
    {
        const qint64 seconds = instant.toSecsSinceEpoch();
        const qint64 days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
        const int secondOfDay = int(seconds - days * 86400);
        // Days since 1970-01-01 to year, month, day, in eras of 400 years from 0000-03-01.
        const qint64 shifted = days + 719468;
        const qint64 era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
        const int dayOfEra = int(shifted - era * 146097);
        const int yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
        const int dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        const int monthFromMarch = (5 * dayOfYear + 2) / 153;
        const int day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
        const int month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
        const int year = int(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
        putDigits(year, 4);
        put('-');
        putDigits(month, 2);
        put('-');
        putDigits(day, 2);
        put('T');
        putDigits(secondOfDay / 3600, 2);
        put(':');
        putDigits(secondOfDay / 60 % 60, 2);
        put(':');
        putDigits(secondOfDay % 60, 2);
        put('Z');
    }

private:
    char *m_at;
};

} // namespace

QByteArray ReviewLogFile::encode(const QList<ReviewLogEntry> &entries)
{
    // Written by hand rather than through QJsonDocument, which takes several times as long
    // for a log of many entries; the text is what QJsonDocument would write (sorted keys,
    // compact), and every value is plain ASCII that needs no escaping.
    static constexpr qsizetype frame = 32;
    static constexpr qsizetype longestEntry = 160;
    QByteArray out(frame + entries.size() * longestEntry, Qt::Uninitialized);
    TextCursor cursor(out.data());
    cursor.put("{\"entries\":[");
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ReviewLogEntry &entry = entries.at(i);
        if (i > 0)
            cursor.put(',');
        cursor.put("{\"cardId\":\"");
        cursor.putUuid(entry.cardId);
        cursor.put("\",\"id\":\"");
        cursor.putUuid(entry.id);
        if (entry.rating == ReviewRating::Again)
            cursor.put("\",\"rating\":\"again\",\"reviewedAt\":\"");
        else
            cursor.put("\",\"rating\":\"remembered\",\"reviewedAt\":\"");
        cursor.putDate(entry.reviewedAt);
        cursor.put("\"}");
    }
    cursor.put("],\"version\":1}");
    out.truncate(cursor.position() - out.constData());
    return out;
}

std::optional<QList<ReviewLogEntry>> ReviewLogFile::decode(const QByteArray &bytes, qsizetype *skipped)
{
    if (skipped)
        *skipped = 0;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue value = document.object().value(entriesKey);
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QList<ReviewLogEntry> entries;
    entries.reserve(array.size());
    qsizetype invalid = 0;
    for (const QJsonValue &item : array) {
        const auto entry = item.isObject() ? ReviewLogEntry::fromJson(item.toObject()) : std::nullopt;
        if (entry)
            entries.append(*entry);
        else
            ++invalid;
    }
    if (skipped)
        *skipped = invalid;
    // Duplicates and order are whatever wrote the file; the log is kept sorted and unique.
    return mergeReviewLogs(entries, {});
}

ReviewLogFile::LoadResult ReviewLogFile::load() const
{
    DurableFile::ensurePrivateFolder(QFileInfo(m_filePath).absolutePath());
    DurableFile::removeLeftovers(m_filePath);
    LoadResult result;
    if (!QFileInfo::exists(m_filePath) && !QFileInfo(m_filePath).isSymLink())
        return result;
    QString failure;
    try {
        const QByteArray bytes = DurableFile::read(m_filePath, maxFileBytes);
        if (bytes.isEmpty())
            return result;
        if (auto entries = decode(bytes, &result.skippedEntries)) {
            result.entries = std::move(*entries);
            return result;
        }
        failure = QStringLiteral("内容无法识别");
    } catch (const Error &error) {
        failure = error.errorDescription();
    }
    if (isRegularFile(m_filePath)) {
        try {
            result.keptPath = DurableFile::keepAside(m_filePath, QStringLiteral("unreadable"));
        } catch (const Error &) { }
    }
    result.notice = result.keptPath.isEmpty()
        ? QStringLiteral("复习记录无法读取（%1），统计从空记录开始。").arg(failure)
        : QStringLiteral("复习记录无法读取（%1），原文件已另存为 %2，统计从空记录开始。")
              .arg(failure, QFileInfo(result.keptPath).fileName());
    return result;
}

void ReviewLogFile::save(const QList<ReviewLogEntry> &entries) const
{
    DurableFile::ensurePrivateFolder(QFileInfo(m_filePath).absolutePath());
    DurableFile::write(m_filePath, encode(entries));
}

} // namespace kelvark
