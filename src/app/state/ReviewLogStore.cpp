#include "state/ReviewLogStore.h"

#include "library/ReviewLogFile.h"
#include "library/ReviewLogMerge.h"
#include "support/DiagnosticLog.h"
#include "support/Error.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <utility>

namespace kelvark {

namespace {

// The log's order: by time, then by id.
bool sortsBefore(const ReviewLogEntry &a, const ReviewLogEntry &b)
{
    const qint64 aAt = a.reviewedAt.toMSecsSinceEpoch();
    const qint64 bAt = b.reviewedAt.toMSecsSinceEpoch();
    return aAt < bAt || (aAt == bAt && a.id < b.id);
}

} // namespace

ReviewLogStore::ReviewLogStore(const QString &dataFolder, QObject *parent)
    : ReviewLogStore(dataFolder, QFuture<void>(), parent)
{ }

ReviewLogStore::ReviewLogStore(const QString &dataFolder, QFuture<void> readAfter, QObject *parent)
    : QObject(parent)
    , m_file(std::make_shared<ReviewLogFile>(dataFolder))
{
    m_writer.setMaxThreadCount(1);
    const std::shared_ptr<ReviewLogFile> file = m_file;
    m_loading = QtConcurrent::run([file, readAfter]() mutable {
        readAfter.waitForFinished();
        auto read = std::make_shared<ReadLog>();
        try {
            ReviewLogFile::LoadResult result = file->load();
            read->entries = std::move(result.entries);
            read->notice = result.notice;
        } catch (const Error &error) {
            read->notice = QStringLiteral("复习记录无法读取：") + error.errorDescription();
        }
        // The file's entries are unique (its reading merges them).
        read->ids.reserve(read->entries.size());
        for (const ReviewLogEntry &entry : std::as_const(read->entries))
            read->ids.insert(entry.id);
        return read;
    });
    auto *watcher = new QFutureWatcher<std::shared_ptr<ReadLog>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        const bool arrivedNow = !m_entries;
        (void)entries();
        if (arrivedNow)
            Q_EMIT entriesChanged();
    });
    watcher->setFuture(m_loading);
}

ReviewLogStore::~ReviewLogStore()
{
    waitForWrites();
}

bool ReviewLogStore::isLoaded() const
{
    // Read, whether or not its entries have been taken yet.
    return m_entries.has_value() || m_loading.isFinished();
}

const QList<ReviewLogEntry> &ReviewLogStore::entries() const
{
    if (!m_entries) {
        const std::shared_ptr<ReadLog> read = m_loading.result();
        m_entries = std::move(read->entries);
        m_ids = std::move(read->ids);
        const QString notice = read->notice;
        auto *self = const_cast<ReviewLogStore *>(this);
        if (!notice.isEmpty()) {
            diagnosticLog(QStringLiteral("review log: ") + notice);
            self->setStatus(notice);
        }
        // Answers given while the file was read join the log as read.
        for (const ReviewLogEntry &entry : std::exchange(self->m_answersWhileLoading, {}))
            self->appendLoaded(entry);
    }
    return *m_entries;
}

QString ReviewLogStore::filePath() const
{
    return m_file->filePath();
}

void ReviewLogStore::setStatus(const QString &status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void ReviewLogStore::append(const ReviewLogEntry &entry)
{
    if (!isLoaded()) {
        // A large log still being read: the answer joins it once read, waiting for nothing.
        m_answersWhileLoading.append(entry);
        return;
    }
    (void)entries();
    appendLoaded(entry);
}

void ReviewLogStore::appendLoaded(const ReviewLogEntry &entry)
{
    if (m_ids.contains(entry.id))
        return;
    // An answer given now sorts after every entry (by time, then id): it goes at the end,
    // without sorting a log of a million answers again. An earlier one goes in its place.
    const bool atEnd = m_entries->isEmpty() || sortsBefore(m_entries->constLast(), entry);
    if (atEnd) {
        m_entries->append(entry);
    } else {
        const auto place = std::upper_bound(m_entries->cbegin(), m_entries->cend(), entry, sortsBefore);
        m_entries->insert(place - m_entries->cbegin(), entry);
    }
    m_ids.insert(entry.id);
    if (m_unsent)
        m_unsent->insert(entry.id);
    dropBeyondLimit();
    Q_EMIT entriesChanged();
    submit(atEnd ? std::optional<ReviewLogEntry>(entry) : std::nullopt);
}

void ReviewLogStore::dropBeyondLimit()
{
    const qsizetype over = m_entries->size() - maxReviewLogEntries;
    if (over <= 0)
        return;
    for (qsizetype i = 0; i < over; ++i) {
        const QUuid &id = m_entries->at(i).id;
        m_ids.remove(id);
        if (m_unsent)
            m_unsent->remove(id);
    }
    m_entries->remove(0, over);
}

QCoro::Task<> ReviewLogStore::untilLoaded()
{
    if (isLoaded())
        co_return;
    // Only the future is used after the wait: the store may be gone by then.
    const QFuture<std::shared_ptr<ReadLog>> loading = m_loading;
    co_await loading;
}

std::optional<qsizetype> ReviewLogStore::unsentCount() const
{
    return m_unsent ? std::optional<qsizetype>(m_unsent->size()) : std::nullopt;
}

void ReviewLogStore::noteSent(const QList<ReviewLogEntry> &onServer)
{
    const QList<ReviewLogEntry> &log = entries();
    QSet<QUuid> unsent;
    if (m_unsent) {
        // The few answers not yet sent are looked for: no set of every id is built.
        QSet<QUuid> candidates = *m_unsent;
        for (const ReviewLogEntry &entry : onServer)
            candidates.remove(entry.id);
        for (qsizetype i = 0; i < log.size() && unsent.size() < candidates.size(); ++i) {
            if (candidates.contains(log.at(i).id))
                unsent.insert(log.at(i).id);
        }
    } else {
        QSet<QUuid> sent;
        sent.reserve(onServer.size());
        for (const ReviewLogEntry &entry : onServer)
            sent.insert(entry.id);
        for (const ReviewLogEntry &entry : log) {
            if (!sent.contains(entry.id))
                unsent.insert(entry.id);
        }
    }
    m_unsent = std::move(unsent);
}

QCoro::Task<bool> ReviewLogStore::replaceWithSyncedEntries(QList<ReviewLogEntry> merged)
{
    (void)entries();
    if (merged != *m_entries) {
        takeSyncedEntries(std::move(merged));
        Q_EMIT entriesChanged();
    }
    // Only the future is used after the wait: the store may be gone by then.
    QFuture<bool> written = submit(std::nullopt);
    const bool saved = co_await written;
    co_return saved;
}

void ReviewLogStore::takeSyncedEntries(QList<ReviewLogEntry> merged)
{
    if (!followIds(*m_entries, merged)) {
        // Not a merge's result: made one, so that every id is there once and in order.
        merged = mergeReviewLogs(merged, {});
        m_ids.clear();
        m_ids.reserve(merged.size());
        for (const ReviewLogEntry &entry : std::as_const(merged))
            m_ids.insert(entry.id);
    }
    m_entries = std::move(merged);
    dropBeyondLimit();
}

// A sync adds a few answers to a large log: both lists are walked side by side in the
// log's order (each time converted once), and only the ids that went or came are hashed.
// False when `after` is out of order or holds an id twice (the ids are then left for the
// caller to gather anew).
bool ReviewLogStore::followIds(const QList<ReviewLogEntry> &before, const QList<ReviewLogEntry> &after)
{
    struct Key {
        qint64 at;
        const QUuid *id;
        bool operator<(const Key &other) const { return at < other.at || (at == other.at && *id < *other.id); }
    };
    const auto keyOf = [](const ReviewLogEntry &entry) {
        return Key {entry.reviewedAt.toMSecsSinceEpoch(), &entry.id};
    };
    QList<QUuid> went;
    QList<QUuid> came;
    qsizetype old = 0;
    std::optional<Key> oldKey;
    if (!before.isEmpty())
        oldKey = keyOf(before.constFirst());
    const auto nextOld = [&] {
        ++old;
        oldKey = old < before.size() ? std::optional<Key>(keyOf(before.at(old))) : std::nullopt;
    };
    std::optional<Key> previous;
    for (const ReviewLogEntry &entry : after) {
        const Key key = keyOf(entry);
        if (previous && !(*previous < key))
            return false;
        previous = key;
        while (oldKey && *oldKey < key) {
            went.append(before.at(old).id);
            nextOld();
        }
        // The same time and id: the same answer, whatever else a forged copy changed.
        if (oldKey && oldKey->at == key.at && *oldKey->id == entry.id)
            nextOld();
        else
            came.append(entry.id);
    }
    for (; old < before.size(); ++old)
        went.append(before.at(old).id);
    for (const QUuid &id : std::as_const(went))
        m_ids.remove(id);
    for (const QUuid &id : std::as_const(came)) {
        if (m_ids.contains(id))
            return false;
        m_ids.insert(id);
    }
    return true;
}

QFuture<bool> ReviewLogStore::submit(std::optional<ReviewLogEntry> added)
{
    QPromise<bool> promise;
    QFuture<bool> future = promise.future();
    promise.start();
    std::lock_guard lock(m_mutex);
    const quint64 generation = ++m_generation;
    m_waiters.emplace_back(generation, std::move(promise));
    if (!m_pending)
        m_pending.emplace();
    m_pending->generation = generation;
    if (added && m_writerHasLog) {
        m_pending->added.append(*added);
    } else {
        // Shared until the writer takes its own copy, on its thread.
        m_pending->whole = *m_entries;
        m_pending->added.clear();
        m_writerHasLog = true;
    }
    if (!m_writerActive) {
        m_writerActive = true;
        m_writer.start([this] { writePending(); });
    }
    return future;
}

void ReviewLogStore::writePending()
{
    for (;;) {
        PendingWrite job;
        {
            std::lock_guard lock(m_mutex);
            if (!m_pending) {
                m_writerActive = false;
                return;
            }
            job = std::move(*m_pending);
            m_pending.reset();
        }
        if (job.whole) {
            m_written = std::move(*job.whole);
            // Copied here: the UI thread's next answer then changes a list of its own.
            m_written.detach();
        }
        m_written.append(job.added);
        if (m_written.size() > maxReviewLogEntries)
            m_written.remove(0, m_written.size() - maxReviewLogEntries);
        QString error;
        try {
            m_file->save(m_written);
        } catch (const Error &failure) {
            error = failure.errorDescription();
        } catch (const std::exception &failure) {
            error = QString::fromLocal8Bit(failure.what());
        }
        settle(job.generation, error.isEmpty(), error);
    }
}

void ReviewLogStore::settle(quint64 generation, bool ok, const QString &error)
{
    {
        std::lock_guard lock(m_mutex);
        m_lastWriteOk = ok;
        for (auto it = m_waiters.begin(); it != m_waiters.end();) {
            if (it->first > generation) {
                ++it;
                continue;
            }
            it->second.addResult(ok);
            it->second.finish();
            it = m_waiters.erase(it);
        }
    }
    QMetaObject::invokeMethod(
        this,
        [this, ok, error] {
            if (ok) {
                setStatus({});
            } else {
                diagnosticLog(QStringLiteral("review log write failed: ") + error);
                setStatus(QStringLiteral("复习记录保存失败：") + error);
            }
        },
        Qt::QueuedConnection);
}

bool ReviewLogStore::waitForWrites()
{
    // Answers given while the file is still read are written with it.
    if (!m_answersWhileLoading.isEmpty())
        (void)entries();
    m_writer.waitForDone();
    std::lock_guard lock(m_mutex);
    return m_lastWriteOk;
}

} // namespace kelvark
