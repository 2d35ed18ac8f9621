/*
 * Hands card lists from callers to one worker thread through a single pending slot guarded by a
 * mutex. Submitting fills the slot and wakes the worker, which empties it, writes with the mutex
 * released, then records the outcome and posts it to the listener. Destruction lets the worker
 * drain the slot before joining it.
 */
#include "library/CardSaveQueue.h"

#include "support/Error.h"

#include <QMetaObject>
#include <QObject>

namespace kelvark {

CardSaveQueue::CardSaveQueue(Write write, QObject *context, Listener listener)
    : m_write(std::move(write))
    , m_context(context)
    , m_listener(std::move(listener))
{
    m_thread = std::thread([this] { run(); });
}

CardSaveQueue::~CardSaveQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // The thread writes what is still waiting before it ends.
    m_thread.join();
}

quint64 CardSaveQueue::submit(QList<RestingCard> cards)
{
    quint64 generation;
    {
        std::lock_guard lock(m_mutex);
        // Numbers start at 1. If 2 and 3 arrive while 1 is being written, 3 overwrites 2 and
        // outcomes come only for 1 and 3.
        generation = ++m_lastGeneration;
        m_pending = std::move(cards);
        m_pendingGeneration = generation;
    }
    m_wake.notify_all();
    return generation;
}

std::optional<CardSaveQueue::Outcome> CardSaveQueue::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    // The slot is already empty during a write, so m_writing must be checked too. The listener's
    // queued call may still be undelivered when this returns.
    m_idle.wait(lock, [this] { return !m_pending && !m_writing; });
    return m_lastOutcome;
}

quint64 CardSaveQueue::writesDone() const
{
    std::lock_guard lock(m_mutex);
    return m_writesDone;
}

void CardSaveQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_pending || m_stopping; });
        if (!m_pending)
            return; // stopping, nothing left to write
        const QList<RestingCard> cards = std::move(*m_pending);
        // A moved-from optional still counts as filled; without the reset the loop would write
        // again.
        m_pending.reset();
        Outcome outcome;
        // Copied before unlocking, since a submit during the write changes m_pendingGeneration.
        outcome.generation = m_pendingGeneration;
        m_writing = true;
        lock.unlock();
        try {
            m_write(cards);
        } catch (const std::exception &error) {
            outcome.error = describeError(error);
        } catch (...) {
            outcome.error = QStringLiteral("生词库保存失败：未知错误");
        }
        lock.lock();
        m_writing = false;
        ++m_writesDone;
        m_lastOutcome = outcome;
        if (m_context) {
            // The listener is captured by value, so a call delivered after the queue is gone
            // touches none of its members.
            QMetaObject::invokeMethod(
                m_context, [listener = m_listener, outcome] { listener(outcome); }, Qt::QueuedConnection);
        }
        m_idle.notify_all();
    }
}

} // namespace kelvark
