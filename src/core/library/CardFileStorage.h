#pragma once

#include "card/VocabularyCard.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelvark {

// The whole library in one JSON file ("cards.json" in the given folder) with one backup of
// its previous version ("cards.backup.json"). Every save rewrites the file durably and
// atomically; a load that finds the file damaged falls back to the backup and puts it back.
// Loads and saves remove what interrupted saves of both files left behind (see DurableFile).
class CardFileStorage
{
public:
    explicit CardFileStorage(const QString &folder);

    QString filePath() const { return m_filePath; }
    QString backupPath() const { return m_backupPath; }

    // The stored cards in file order. A missing file gives the seed file's cards (when a
    // seed is given; the library file is not written) or an empty list; a zero-byte file
    // is an empty library. Throws CardFileStorageError (unreadable) when neither the file
    // nor its backup can be read, and SystemError when the folder cannot be created.
    QList<VocabularyCard> load(const std::optional<QString> &seedPath = std::nullopt) const;
    // Replaces the stored list; throws CardFileStorageError (unwritable), leaving the
    // previous file in place.
    void save(const QList<VocabularyCard> &cards) const;

    // Backup path for a library file: its extension replaced by "backup.json".
    static QString backupPathFor(const QString &filePath);

private:
    QString m_filePath;
    QString m_backupPath;
};

} // namespace kelvark
