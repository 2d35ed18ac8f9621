#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace kelvark {

struct VocabularyCard;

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
class SyncedLibrary
{
public:
    virtual ~SyncedLibrary() = default;
    virtual QList<VocabularyCard> currentCards() const = 0;
    virtual QCoro::Task<bool> replaceWithSynced(QList<VocabularyCard> merged) = 0;
};

} // namespace kelvark
