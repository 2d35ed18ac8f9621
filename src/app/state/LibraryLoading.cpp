/*
 * Loads the resting cards and builds their search index on a worker thread, then hands both over
 * through a future. The constructor starts the work, take() collects the one Outcome, and the
 * destructor waits for a result nobody took. Exceptions cross the threads inside the Outcome.
 */
#include "LibraryLoading.h"

#include "library/CardFileStorage.h"
#include "library/VocabularySearchIndex.h"
#include "state/CardStore.h"

#include <QtConcurrent/QtConcurrentRun>

namespace kelvark {

LibraryLoading::LibraryLoading(QString dataFolder, QFuture<void> startAfter)
    : m_dataFolder(std::move(dataFolder))
{
    // The worker holds its own copies of the folder and the future, and does not touch this
    // object.
    m_result = QtConcurrent::run([folder = m_dataFolder, startAfter]() mutable {
        startAfter.waitForFinished();
        Outcome outcome;
        try {
            CardFileStorage::RestingLoadResult loaded = CardFileStorage(folder).loadResting();
            outcome.cards = std::move(loaded.cards);
            outcome.notice = std::move(loaded.notice);
            outcome.searchIndex = std::make_shared<VocabularySearchIndex>();
            outcome.searchIndex->update(outcome.cards, nullptr, VocabularySearchIndex::Covered::Kept);
        } catch (...) {
            // Kept as a pointer so that take() can rethrow the original exception on the caller's
            // thread.
            outcome.error = std::current_exception();
        }
        return outcome;
    });
}

LibraryLoading::~LibraryLoading()
{
    // The reading may be putting the backup back: never leave it half done. (A taken
    // result leaves the future invalid, and waiting on that never ends.)
    if (m_result.isValid())
        m_result.waitForFinished();
}

QList<RestingCard> LibraryLoading::take(QString *notice, std::shared_ptr<VocabularySearchIndex> *searchIndex)
{
    Outcome outcome = m_result.takeResult();
    // Rethrown before either output is written, so after a failure the caller's notice and index
    // are unchanged.
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if (notice)
        *notice = std::move(outcome.notice);
    if (searchIndex)
        *searchIndex = std::move(outcome.searchIndex);
    return std::move(outcome.cards);
}

} // namespace kelvark
