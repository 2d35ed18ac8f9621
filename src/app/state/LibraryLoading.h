#pragma once

#include "card/RestingCard.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <exception>
#include <memory>

namespace kelvark {

class VocabularySearchIndex;

// Reads the library file on a worker thread from the moment it is made, so that start-up
// goes on while a large library is parsed; the list of its active cards and their search
// index are prepared there too. The result is taken once, on the main thread.
class LibraryLoading
{
public:
    struct Outcome {
        QList<RestingCard> cards;
        // Set when the file was damaged and its backup stood in (see CardFileStorage).
        QString notice;
        std::shared_ptr<VocabularySearchIndex> searchIndex;
        std::exception_ptr error;
    };

    // The reading starts once `startAfter` has finished (at once without one).
    explicit LibraryLoading(QString dataFolder, QFuture<void> startAfter = {});
    ~LibraryLoading();
    LibraryLoading(const LibraryLoading &) = delete;
    LibraryLoading &operator=(const LibraryLoading &) = delete;

    QString dataFolder() const { return m_dataFolder; }
    bool isFinished() const { return m_result.isFinished(); }
    QFuture<Outcome> future() const { return m_result; }

    // Waits for the reading to end; returns the cards or rethrows what reading threw. The
    // notice of a recovery from the backup goes to `notice`, the cards' search index to
    // `searchIndex`, when given.
    QList<RestingCard> take(QString *notice = nullptr, std::shared_ptr<VocabularySearchIndex> *searchIndex = nullptr);

private:
    QString m_dataFolder;
    QFuture<Outcome> m_result;
};

} // namespace kelvark
