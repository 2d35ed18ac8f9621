#pragma once

#include "card/RestingCard.h"
#include "card/VocabularyCard.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelvark {

// The whole library in one JSON file ("cards.json" in the given folder) with one backup of
// its previous version ("cards.backup.json"). Every save rewrites the file durably and
// atomically; a load that finds the file damaged falls back to the backup and puts it back.
// Loads and saves remove what interrupted saves of both files left behind (see DurableFile).
//
// Nothing damaged is thrown away: a library file that cannot be read is kept beside it
// ("cards.unreadable-<time>.json") before the backup is put in its place. Only regular files
// are read or replaced: a library name that is a pipe, a device, a folder or a link (the
// backup is never written through a link) is left exactly as it is.
class CardFileStorage
{
public:
    // 100,000 cards, far more than anyone collects, take about 250 MB; a file twice that
    // size is not taken for a library (reading it would exhaust the memory first).
    static constexpr qint64 maxFileBytes = qint64(512) * 1024 * 1024;

    struct LoadResult {
        QList<VocabularyCard> cards;
        // Set when the file could not be read and the backup's cards came instead: what
        // the user is told, once (Chinese).
        QString notice;
        // Where the unreadable file was kept, or empty.
        QString keptPath;
    };

    explicit CardFileStorage(const QString &folder);

    QString filePath() const { return m_filePath; }
    QString backupPath() const { return m_backupPath; }

    // The stored cards in file order. A missing file gives the seed file's cards (when a
    // seed is given; the library file is not written) or an empty list; a zero-byte file
    // is an empty library. Throws CardFileStorageError (unreadable) when neither the file
    // nor its backup can be read, and SystemError when the folder cannot be created.
    QList<VocabularyCard> load(const std::optional<QString> &seedPath = std::nullopt) const;
    // The same, saying whether the backup stood in for the file.
    LoadResult loadReporting(const std::optional<QString> &seedPath = std::nullopt) const;
    // The same, each card packed as the library holds it as soon as it has been read (the
    // list never exists whole).
    struct RestingLoadResult {
        QList<RestingCard> cards;
        QString notice;
        QString keptPath;
    };
    RestingLoadResult loadResting() const;
    // Replaces the stored list; throws CardFileStorageError (unwritable), leaving the
    // previous file in place.
    void save(const QList<VocabularyCard> &cards) const;
    // The same from the cards as the library holds them, each made whole only to be written.
    void saveResting(const QList<RestingCard> &cards) const;

    // Keeps the library file, when it is a regular file, under a name of its own beside it
    // (see above); returns that path, or empty when there was nothing to keep or it failed.
    QString keepUnreadable() const;

    // Backup path for a library file: its extension replaced by "backup.json".
    static QString backupPathFor(const QString &filePath);

private:
    template<typename Result, typename Decode>
    Result loadWith(const std::optional<QString> &seedPath, const Decode &decode) const;
    // Keeps the previous file as the backup and puts the document in its place.
    void write(const QByteArray &document) const;
    QString m_filePath;
    QString m_backupPath;
};

} // namespace kelvark
