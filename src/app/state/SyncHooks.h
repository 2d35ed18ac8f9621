#pragma once

#include "card/RestingCard.h"
#include "card/VocabularyCard.h"

#include <QList>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <utility>

namespace kelvark {

struct ReviewLogEntry;

// What the card store asks of the sync driver: a pass after a delay (coalescing earlier
// requests) or at once.
class LibrarySyncTrigger
{
public:
    virtual ~LibrarySyncTrigger() = default;
    virtual void scheduleSync(std::chrono::milliseconds delay) = 0;
    virtual void syncNow() = 0;
};

// What the sync driver needs of the card store: the list as it is now, and a way to put
// a merged list in its place (the task ends once the library file holds it: true, or
// false when that write failed, so the sync keeps its state where it was).
//
// A pass works on the cards as the library holds them (packed, sharing the library's own
// data): a whole card costs three times as much, and a pass over a large library must not
// leave it holding whole ones.
class SyncedLibrary
{
public:
    virtual ~SyncedLibrary() = default;
    virtual QList<RestingCard> currentRestingCards() const = 0;
    // How many cards the library holds, without making a list of them.
    virtual qsizetype cardCount() const { return currentRestingCards().size(); }
    virtual QCoro::Task<bool> replaceWithSyncedPacked(QList<RestingCard> merged) = 0;
    // Ends once the list can be had without waiting (a library still being read).
    virtual QCoro::Task<> untilLoaded() { co_return; }

    // The same with whole cards, for callers that hold them so.
    QList<VocabularyCard> currentCards() const
    {
        const QList<RestingCard> packed = currentRestingCards();
        QList<VocabularyCard> whole;
        whole.reserve(packed.size());
        for (const RestingCard &card : packed)
            whole.append(card.card());
        return whole;
    }
    virtual QCoro::Task<bool> replaceWithSynced(QList<VocabularyCard> merged)
    {
        QList<RestingCard> packed;
        packed.reserve(merged.size());
        for (const VocabularyCard &card : std::as_const(merged))
            packed.append(RestingCard(card));
        // Named first: GCC 12 mishandles temporaries inside a co_await expression.
        QCoro::Task<bool> replacing = replaceWithSyncedPacked(std::move(packed));
        const bool saved = co_await std::move(replacing);
        co_return saved;
    }
};

// What the sync driver needs of the review log: the entries as they are now, and a way to
// put the merged log in their place (true once it is written).
//
// The log also keeps count of the answers given here that the server has not been sent,
// as they are added and as the driver reports what the server holds, so that a pass with
// nothing new looks at no entry. Until the driver has reported once (after a start, or
// when the server changed) the count is not known.
class SyncedReviewLog
{
public:
    virtual ~SyncedReviewLog() = default;
    virtual QList<ReviewLogEntry> currentEntries() const = 0;
    virtual QCoro::Task<bool> replaceWithSyncedEntries(QList<ReviewLogEntry> merged) = 0;
    // Ends once the entries can be had without waiting (a log still being read).
    virtual QCoro::Task<> untilLoaded() { co_return; }
    // The answers not yet sent; none while that is not known.
    virtual std::optional<qsizetype> unsentCount() const { return std::nullopt; }
    // The server holds these entries: any other entry of the log is still to be sent.
    virtual void noteSent(const QList<ReviewLogEntry> &onServer) { Q_UNUSED(onServer); }
    // Another server: what was sent to the last one says nothing.
    virtual void forgetSent() { }
};

} // namespace kelvark
