#pragma once

#include "library/ReviewLogEntry.h"
#include "state/SyncHooks.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kelvark {

class ReviewLogFile;

// The review log while the program runs: every answer given in a review, kept beside the
// library ("review-log.json") and synced with it.
//
// As with the library, the file is read on a worker thread, and changes show at once and
// are written on a worker (a burst of answers is one write of the newest log). The writer
// keeps a copy of its own and is handed only the answers added at the end, so an answer
// given while a large log is written copies nothing on the UI thread. A failed write keeps
// the entries in memory and is tried again with the next change; quitting waits for the
// last write.
class ReviewLogStore : public QObject, public SyncedReviewLog
{
    Q_OBJECT

public:
    explicit ReviewLogStore(const QString &dataFolder, QObject *parent = nullptr);
    // The file is read once readAfter has finished.
    ReviewLogStore(const QString &dataFolder, QFuture<void> readAfter, QObject *parent = nullptr);
    ~ReviewLogStore() override;

    // Waits for the first read when it has not ended yet.
    const QList<ReviewLogEntry> &entries() const;
    // Whether the entries can be had without waiting for the file.
    bool isLoaded() const;
    QString filePath() const;
    // Why the file could not be read or written, for the user; empty when all is well.
    QString status() const { return m_status; }

    // Waits for nothing: while the file is still read, the answer joins the log once read.
    // An answer with an id the log holds already (read, synced or given) changes nothing.
    void append(const ReviewLogEntry &entry);
    // Blocks until every change so far is written or has failed; whether the last write succeeded.
    bool waitForWrites();

    // SyncedReviewLog
    QList<ReviewLogEntry> currentEntries() const override { return entries(); }
    QCoro::Task<bool> replaceWithSyncedEntries(QList<ReviewLogEntry> merged) override;
    QCoro::Task<> untilLoaded() override;
    std::optional<qsizetype> unsentCount() const override;
    void noteSent(const QList<ReviewLogEntry> &onServer) override;
    void forgetSent() override { m_unsent.reset(); }

Q_SIGNALS:
    void entriesChanged();
    void statusChanged();

private:
    // The file as read, with the ids of its entries (gathered on the reading thread).
    struct ReadLog {
        QList<ReviewLogEntry> entries;
        QSet<QUuid> ids;
        QString notice;
    };

    // Hands the change to the writer: the answer added at the end, or (none) the log whole.
    QFuture<bool> submit(std::optional<ReviewLogEntry> added);
    void writePending();
    void appendLoaded(const ReviewLogEntry &entry);
    // A full log lets its oldest answers go, as a merge would (the writer does the same).
    void dropBeyondLimit();
    // The log a sync merged, in place of the one before (which m_entries still holds).
    void takeSyncedEntries(QList<ReviewLogEntry> merged);
    bool followIds(const QList<ReviewLogEntry> &before, const QList<ReviewLogEntry> &after);
    void settle(quint64 generation, bool ok, const QString &error);
    void setStatus(const QString &status);

    std::shared_ptr<ReviewLogFile> m_file;
    // The read's result is moved out once taken: nothing else then shares the log or its
    // ids, and the first answer copies neither.
    mutable QFuture<std::shared_ptr<ReadLog>> m_loading;
    mutable std::optional<QList<ReviewLogEntry>> m_entries;
    // The id of every entry of m_entries: a known one is refused without a look at the log.
    mutable QSet<QUuid> m_ids;
    // Answers given before the file had been read, in order.
    QList<ReviewLogEntry> m_answersWhileLoading;
    // The ids of the answers the server has not been sent; none while that is not known.
    std::optional<QSet<QUuid>> m_unsent;
    QString m_status;

    std::mutex m_mutex;
    // What the writer has still to take: the log whole when it changed otherwise, and the
    // answers added at its end since.
    struct PendingWrite {
        quint64 generation = 0;
        std::optional<QList<ReviewLogEntry>> whole;
        QList<ReviewLogEntry> added;
    };
    std::optional<PendingWrite> m_pending;
    // Whether the writer has been given the log (it keeps its own copy and is then given
    // only the answers added: the UI thread's list is never shared while a write runs).
    bool m_writerHasLog = false;
    // The writer's copy of the log; only its thread touches it.
    QList<ReviewLogEntry> m_written;
    bool m_writerActive = false;
    bool m_lastWriteOk = true;
    quint64 m_generation = 0;
    std::vector<std::pair<quint64, QPromise<bool>>> m_waiters;
    // Last: its thread ends before anything it reports to goes.
    QThreadPool m_writer;
};

} // namespace kelvark
