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
            outcome.cards = CardFileStorage(folder).load();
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

QList<VocabularyCard> LibraryLoading::take()
{
    Outcome outcome = m_result.takeResult();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return std::move(outcome.cards);
}

} // namespace kelvark
