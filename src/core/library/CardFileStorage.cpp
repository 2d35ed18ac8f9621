#include "library/CardFileStorage.h"

#include "card/CardDocument.h"
#include "library/CardFileStorageError.h"
#include "library/DurableFile.h"

#include <QDir>
#include <QFileInfo>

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
    DurableFile::ensureFolder(QFileInfo(m_filePath).absolutePath());
    DurableFile::removeLeftovers(m_filePath);
    DurableFile::removeLeftovers(m_backupPath);

    if (!QFileInfo::exists(m_filePath)) {
        if (!seedPath)
            return {};
        try {
            return decodeFile(DurableFile::read(*seedPath));
        } catch (const Error &error) {
            throw CardFileStorageError::unreadable(error.errorDescription());
        }
    }

    QString firstError;
    try {
        return decodeFile(DurableFile::read(m_filePath));
    } catch (const Error &error) {
        firstError = error.errorDescription();
    }

    QByteArray backup;
    QList<VocabularyCard> recovered;
    try {
        if (!QFileInfo::exists(m_backupPath))
            throw CardFileStorageError::unreadable(firstError);
        backup = DurableFile::read(m_backupPath);
        recovered = decodeFile(backup);
    } catch (const Error &) {
        throw CardFileStorageError::unreadable(firstError);
    }
    // Put the backup back in place. Written over the damaged file in one atomic step
    // (never removed first), so a crash here cannot leave the library without its file.
    try {
        DurableFile::write(m_filePath, backup);
    } catch (const Error &) {
        // The cards are recovered either way; the next save writes the file.
    }
    return recovered;
}

void CardFileStorage::save(const QList<VocabularyCard> &cards) const
{
    try {
        DurableFile::ensureFolder(QFileInfo(m_filePath).absolutePath());
        if (QFileInfo::exists(m_filePath))
            DurableFile::write(m_backupPath, DurableFile::read(m_filePath));
        DurableFile::write(m_filePath, cards::encodeList(cards, QJsonDocument::Indented));
    } catch (const CardFileStorageError &) {
        throw;
    } catch (const Error &error) {
        throw CardFileStorageError::unwritable(error.errorDescription());
    }
}

} // namespace kelvark
