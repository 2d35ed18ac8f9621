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

ReviewLogStore::ReviewLogStore(const QString &dataFolder, QObject *parent)
    : ReviewLogStore(dataFolder, QFuture<void>(), parent)
{ }

ReviewLogStore::ReviewLogStore(const QString &dataFolder, QFuture<void> readAfter, QObject *parent)
    : QObject(parent)
    , m_file(std::make_shared<ReviewLogFile>(dataFolder))
{
    m_writer.setMaxThreadCount(1);
    const std::shared_ptr<ReviewLogFile> file = m_file;
    m_loading = QtConcurrent::run([file, readAfter]() mutable -> std::pair<QList<ReviewLogEntry>, QString> {
        readAfter.waitForFinished();
        try {
            ReviewLogFile::LoadResult result = file->load();
            return {std::move(result.entries), result.notice};
        } catch (const Error &error) {
            return {{}, QStringLiteral("复习记录无法读取：") + error.errorDescription()};
        }
    });
    auto *watcher = new QFutureWatcher<std::pair<QList<ReviewLogEntry>, QString>>(this);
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
        auto [entries, notice] = m_loading.result();
        m_entries = std::move(entries);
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
    // An answer given now sorts after every entry (by time, then id): it goes at the end,
    // without sorting a log of a million answers again.
    const auto sortsLast = [this](const ReviewLogEntry &added) {
        if (m_entries->isEmpty())
            return true;
        const ReviewLogEntry &last = m_entries->constLast();
        const qint64 addedAt = added.reviewedAt.toMSecsSinceEpoch();
        const qint64 lastAt = last.reviewedAt.toMSecsSinceEpoch();
        return addedAt > lastAt || (addedAt == lastAt && last.id < added.id);
    };
    const auto known = [this](const QUuid &id) {
        return std::any_of(
            m_entries->cbegin(), m_entries->cend(), [&id](const ReviewLogEntry &e) { return e.id == id; });
    };
    std::optional<ReviewLogEntry> added;
    if (sortsLast(entry) && !known(entry.id)) {
        m_entries->append(entry);
        added = entry;
        // A full log lets its oldest answer go, as a merge would (the writer does the same).
        if (m_entries->size() > maxReviewLogEntries)
            m_entries->remove(0, m_entries->size() - maxReviewLogEntries);
    } else {
        m_entries = mergeReviewLogs(*m_entries, {entry});
    }
    if (m_unsent)
        m_unsent->insert(entry.id);
    Q_EMIT entriesChanged();
    submit(added);
}

QCoro::Task<> ReviewLogStore::untilLoaded()
{
    if (isLoaded())
        co_return;
    // Only the future is used after the wait: the store may be gone by then.
    const QFuture<std::pair<QList<ReviewLogEntry>, QString>> loading = m_loading;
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
    const bool changed = merged != *m_entries;
    m_entries = std::move(merged);
    if (changed)
        Q_EMIT entriesChanged();
    // Only the future is used after the wait: the store may be gone by then.
    QFuture<bool> written = submit(std::nullopt);
    const bool saved = co_await written;
    co_return saved;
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
