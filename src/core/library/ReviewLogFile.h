#pragma once

#include "library/ReviewLogEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace kelvark {

// The review log beside the library: "review-log.json" in the data folder, a JSON object
// {"entries": [...], "version": 1}. The library file itself is left as it is.
//
// Written whole, durably and atomically (DurableFile), so a crash leaves the old or the new
// log. A log that cannot be read (damaged by something else, far too large, not JSON) is
// kept beside it ("review-log.unreadable-<time>.json") and the log starts empty: a sync
// brings back what the server holds. Entries that are not valid are skipped, the rest kept.
class ReviewLogFile
{
public:
    static inline const QString fileName = QStringLiteral("review-log.json");
    // An entry takes about 140 bytes: the most entries a log keeps fit in well under this.
    static constexpr qint64 maxFileBytes = qint64(256) * 1024 * 1024;

    struct LoadResult {
        QList<ReviewLogEntry> entries;
        // Set when the file could not be read (Chinese, shown once).
        QString notice;
        QString keptPath;
        qsizetype skippedEntries = 0;
    };

    explicit ReviewLogFile(const QString &folder);

    QString filePath() const { return m_filePath; }

    // Never throws for the file's content; throws SystemError when the folder cannot be made.
    LoadResult load() const;
    // Throws SystemError (File) and leaves the previous file in place.
    void save(const QList<ReviewLogEntry> &entries) const;

    static QByteArray encode(const QList<ReviewLogEntry> &entries);
    // Nothing when the bytes are not a log at all; invalid entries are skipped and counted.
    static std::optional<QList<ReviewLogEntry>> decode(const QByteArray &bytes, qsizetype *skipped = nullptr);

private:
    QString m_filePath;
};

} // namespace kelvark
