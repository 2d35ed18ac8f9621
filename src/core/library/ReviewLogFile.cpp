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

void appendDigits(QByteArray &out, int value, int width)
{
    char digits[8];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = char('0' + value % 10);
        value /= 10;
    }
    out.append(digits, width);
}

// The RFC 3339 UTC form isodate::format writes, without its formatter (a log holds many).
void appendDate(QByteArray &out, const QDateTime &instant)
{
    const QDateTime utc = instant.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    appendDigits(out, date.year(), 4);
    out.append('-');
    appendDigits(out, date.month(), 2);
    out.append('-');
    appendDigits(out, date.day(), 2);
    out.append('T');
    appendDigits(out, time.hour(), 2);
    out.append(':');
    appendDigits(out, time.minute(), 2);
    out.append(':');
    appendDigits(out, time.second(), 2);
    out.append('Z');
}

} // namespace

QByteArray ReviewLogFile::encode(const QList<ReviewLogEntry> &entries)
{
    // Written by hand rather than through QJsonDocument, which takes several times as long
    // for a log of many entries; the text is what QJsonDocument would write (sorted keys,
    // compact), and every value is plain ASCII that needs no escaping.
    QByteArray out;
    out.reserve(32 + entries.size() * 150);
    out.append("{\"entries\":[");
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ReviewLogEntry &entry = entries.at(i);
        if (i > 0)
            out.append(',');
        out.append("{\"cardId\":\"");
        out.append(entry.cardId.toByteArray(QUuid::WithoutBraces).toUpper());
        out.append("\",\"id\":\"");
        out.append(entry.id.toByteArray(QUuid::WithoutBraces).toUpper());
        out.append("\",\"rating\":\"");
        out.append(entry.rating == ReviewRating::Again ? "again" : "remembered");
        out.append("\",\"reviewedAt\":\"");
        appendDate(out, entry.reviewedAt);
        out.append("\"}");
    }
    out.append("],\"version\":1}");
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
