#pragma once

#include "card/RestingCard.h"

#include <QList>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class QObject;

namespace kelvark {

// Writes whole card lists on a thread of its own, one write at a time and coalesced: a list
// handed over while another is being written waits, and a newer one replaces it unwritten
// (every list is the complete library, so only the newest needs to reach the disk).
//
// Each list gets a generation number. When a write ends, the listener hears, on the
// context object's thread, the generation written and the failure's text (empty when the
// write succeeded); every earlier generation is settled with it, since a later list holds
// every change an earlier one held.
class CardSaveQueue
{
public:
    using Write = std::function<void(const QList<RestingCard> &cards)>;
    struct Outcome {
        quint64 generation = 0;
        QString error; // the user-facing text of the failure; empty when written
    };
    using Listener = std::function<void(const Outcome &outcome)>;

    // `write` runs on the queue's thread and throws on failure (kelvark::Error or any
    // std::exception). The context must outlive the queue (its owner, typically).
    CardSaveQueue(Write write, QObject *context, Listener listener);
    // Waits for the list being written and the one waiting, if any.
    ~CardSaveQueue();
    CardSaveQueue(const CardSaveQueue &) = delete;
    CardSaveQueue &operator=(const CardSaveQueue &) = delete;

    // Hands a list over (a cheap copy: the list is implicitly shared) and returns its generation.
    quint64 submit(QList<RestingCard> cards);
    // Blocks until every list handed over is written or has failed; the outcome of the last
    // write, or nothing when none ever ran.
    std::optional<Outcome> waitUntilIdle();

    // Writes that have run (succeeded or failed) so far.
    quint64 writesDone() const;

private:
    void run();

    Write m_write;
    QObject *m_context;
    Listener m_listener;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<QList<RestingCard>> m_pending;
    quint64 m_pendingGeneration = 0;
    quint64 m_lastGeneration = 0;
    bool m_writing = false;
    bool m_stopping = false;
    quint64 m_writesDone = 0;
    std::optional<Outcome> m_lastOutcome;
    std::thread m_thread;
};

} // namespace kelvark
