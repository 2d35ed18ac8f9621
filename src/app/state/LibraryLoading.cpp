#include "LibraryLoading.h"

#include "library/CardFileStorage.h"

#include <QtConcurrent/QtConcurrentRun>

namespace kelvark {

LibraryLoading::LibraryLoading(QString dataFolder)
    : m_dataFolder(std::move(dataFolder))
{
    m_result = QtConcurrent::run([folder = m_dataFolder] {
        Outcome outcome;
        try {
            CardFileStorage::LoadResult loaded = CardFileStorage(folder).loadReporting();
            outcome.cards = std::move(loaded.cards);
            outcome.notice = std::move(loaded.notice);
        } catch (...) {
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

QList<VocabularyCard> LibraryLoading::take(QString *notice)
{
    Outcome outcome = m_result.takeResult();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if (notice)
        *notice = std::move(outcome.notice);
    return std::move(outcome.cards);
}

} // namespace kelvark
