#pragma once

#include "card/VocabularyCard.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <exception>

namespace kelvark {

// Reads the library file on a worker thread from the moment it is made, so that start-up
// goes on while a large library is parsed. The result is taken once, on the main thread.
class LibraryLoading
{
public:
    struct Outcome {
        QList<VocabularyCard> cards;
        // Set when the file was damaged and its backup stood in (see CardFileStorage).
        QString notice;
        std::exception_ptr error;
    };

    explicit LibraryLoading(QString dataFolder);
    ~LibraryLoading();
    LibraryLoading(const LibraryLoading &) = delete;
    LibraryLoading &operator=(const LibraryLoading &) = delete;

    QString dataFolder() const { return m_dataFolder; }
    bool isFinished() const { return m_result.isFinished(); }
    QFuture<Outcome> future() const { return m_result; }

    // Waits for the reading to end; returns the cards or rethrows what reading threw. The
    // notice of a recovery from the backup goes to `notice` when given.
    QList<VocabularyCard> take(QString *notice = nullptr);

private:
    QString m_dataFolder;
    QFuture<Outcome> m_result;
};

} // namespace kelvark
