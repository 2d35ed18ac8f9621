#include "library/CardFileStorage.h"

#include "card/CardDocument.h"
#include "card/CardListWriter.h"
#include "library/CardFileStorageError.h"
#include "library/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace kelvark {

namespace {

QList<VocabularyCard> decodeFile(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    return cards::decodeList(bytes);
}

} // namespace

CardFileStorage::CardFileStorage(const QString &folder)
    : m_filePath(QDir(folder).filePath(QStringLiteral("cards.json")))
    , m_backupPath(backupPathFor(m_filePath))
{ }

QString CardFileStorage::backupPathFor(const QString &filePath)
{
    const QFileInfo info(filePath);
    const QString suffix = info.suffix();
    QString base = info.fileName();
    if (!suffix.isEmpty())
        base.chop(suffix.size() + 1);
    return info.dir().filePath(base + QStringLiteral(".backup.json"));
}

QList<VocabularyCard> CardFileStorage::load(const std::optional<QString> &seedPath) const
{
    return loadReporting(seedPath).cards;
}

QString CardFileStorage::keepUnreadable() const
{
    try {
        return DurableFile::keepAside(m_filePath, QStringLiteral("unreadable"));
    } catch (const Error &) {
        return {};
    }
}

CardFileStorage::LoadResult CardFileStorage::loadReporting(const std::optional<QString> &seedPath) const
{
    return loadWith<LoadResult>(seedPath, decodeFile);
}

CardFileStorage::RestingLoadResult CardFileStorage::loadResting() const
{
    return loadWith<RestingLoadResult>(std::nullopt, [](const QByteArray &bytes) {
        QList<RestingCard> list;
        if (bytes.isEmpty())
            return list;
        RestingCard *places = nullptr;
        cards::decodeList(bytes,
            cards::CardSink {[&](qsizetype count) {
                                 list = QList<RestingCard>(count);
                                 places = list.data();
                             },
                [&](qsizetype index, VocabularyCard &&card) {
                    places[index] = RestingCard(card);
                }});
        return list;
    });
}

template<typename Result, typename Decode>
Result CardFileStorage::loadWith(const std::optional<QString> &seedPath, const Decode &decodeFile) const
{
    DurableFile::ensurePrivateFolder(QFileInfo(m_filePath).absolutePath());
    DurableFile::removeLeftovers(m_filePath);
    DurableFile::removeLeftovers(m_backupPath);

    // A link counts as present even when it leads nowhere: that is damage, not a first start.
    struct stat entry {
    };
    if (::lstat(QFile::encodeName(m_filePath).constData(), &entry) != 0) {
        if (!seedPath)
            return {};
        try {
            return {decodeFile(DurableFile::read(*seedPath, maxFileBytes)), {}, {}};
        } catch (const Error &error) {
            throw CardFileStorageError::unreadable(error.errorDescription());
        }
    }

    QString firstError;
    try {
        return {decodeFile(DurableFile::read(m_filePath, maxFileBytes)), {}, {}};
    } catch (const Error &error) {
        firstError = error.errorDescription();
    }

    QByteArray backup;
    Result result;
    try {
        backup = DurableFile::read(m_backupPath, maxFileBytes);
        result.cards = decodeFile(backup);
    } catch (const Error &) {
        throw CardFileStorageError::unreadable(firstError);
    }

    const QString name = QFileInfo(m_filePath).fileName();
    if (!S_ISREG(entry.st_mode)) {
        // A pipe, a device, a folder or a link (perhaps to something outside the data
        // folder): a repair nobody asked for must not replace it or write through it.
        result.notice = QStringLiteral("生词库文件“%1”无法读取（%2），已改用备份中的卡片；“%1”本身没有改动。")
                            .arg(name, firstError);
        return result;
    }
    // Kept first, then replaced in one atomic step (never removed first), so neither the
    // damaged file nor the library can be lost, whenever a crash comes.
    result.keptPath = keepUnreadable();
    if (result.keptPath.isEmpty()) {
        result.notice
            = QStringLiteral("生词库文件“%1”无法读取（%2），已改用备份中的卡片；损坏的文件没能另存，仍留在原处。")
                  .arg(name, firstError);
        return result;
    }
    try {
        DurableFile::write(m_filePath, backup);
    } catch (const Error &) {
        // The cards are recovered either way; the next save writes the file.
    }
    result.notice = QStringLiteral("生词库文件“%1”已损坏（%2），已从备份恢复；损坏的文件另存为 %3。")
                        .arg(name, firstError, QFileInfo(result.keptPath).fileName());
    return result;
}

void CardFileStorage::save(const QList<VocabularyCard> &cards) const
{
    write(cards::encodeList(cards, QJsonDocument::Indented));
}

void CardFileStorage::saveResting(const QList<RestingCard> &cards) const
{
    write(CardListWriter::write(cards, true));
}

void CardFileStorage::write(const QByteArray &document) const
{
    try {
        DurableFile::ensurePrivateFolder(QFileInfo(m_filePath).absolutePath());
        // Before writing, so the space they hold is free again when the disk is nearly full.
        DurableFile::removeLeftovers(m_filePath);
        DurableFile::removeLeftovers(m_backupPath);
        struct stat entry {
        };
        if (::lstat(QFile::encodeName(m_filePath).constData(), &entry) == 0)
            DurableFile::copy(m_filePath, m_backupPath, maxFileBytes);
        DurableFile::write(m_filePath, document);
    } catch (const CardFileStorageError &) {
        throw;
    } catch (const Error &error) {
        throw CardFileStorageError::unwritable(error.errorDescription());
    }
}

} // namespace kelvark
