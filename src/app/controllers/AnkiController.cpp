/*
 * Runs two independent jobs over the store's active cards, sending them to Anki and writing them
 * to a text file, each as a cancellable coroutine. Both wait for the library when it is still
 * being read. A sending goes through beginSending(), then sendBody(), which feeds setProgress()
 * and ends with a message and finishSending(). The coroutines are static and hold a QPointer, so
 * they must test it after each wait before touching the controller. m_sending and m_exporting keep
 * a second job of the same kind from starting.
 */
#include "AnkiController.h"

#include "controllers/StartHints.h"

#include "anki/AnkiConnectClient.h"
#include "anki/AnkiSentNotes.h"
#include "anki/AnkiTextFile.h"
#include "async/TaskOutcome.h"
#include "controllers/StartHints.h"
#include "state/CardStore.h"
#include "support/Error.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace kelvark {

namespace {

// Writes the whole file or leaves what was there; the text of the failure otherwise.
std::optional<QString> writeWhole(const QString &path, const QByteArray &bytes)
{
    // QSaveFile collects the bytes in a temporary file and puts it in place of the old one only in
    // commit(), so the early returns leave the old file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace

AnkiController::AnkiController(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{ }

AnkiController::~AnkiController()
{
    // Cancelling does not wait for the coroutines to end; one that resumes later finds its
    // QPointer null and returns.
    m_sendTask.cancel();
    m_exportTask.cancel();
}

QString AnkiController::summaryText(const AnkiSendProgress &progress)
{
    return QStringLiteral("已发送 %1 张 · 跳过 %2 张").arg(progress.sent).arg(progress.skipped);
}

QString AnkiController::progressTextOf(const AnkiSendProgress &progress)
{
    return QStringLiteral("正在发送到 Anki：%1 / %2 张").arg(progress.done).arg(progress.total);
}

void AnkiController::setProgress(const AnkiSendProgress &progress)
{
    // Kept because a stopped or failed sending is reported with the last counts seen here.
    m_last = progress;
    // A total of 0 counts as complete, which avoids dividing by zero; 3 of 12 gives 0.25, where
    // integer division would give 0.
    m_progress = progress.total == 0 ? 1.0 : double(progress.done) / double(progress.total);
    m_progressText = progressTextOf(progress);
    Q_EMIT progressChanged();
}

void AnkiController::setMessage(const QString &message, bool failure)
{
    m_message = message;
    m_messageIsFailure = failure;
    Q_EMIT messageChanged();
}

void AnkiController::sendToAnki()
{
    if (sending() || !m_services.store || !m_services.client)
        return;
    if (!m_services.store->isLoaded()) {
        // A large library still being read: said, and sent once it has arrived.
        setMessage(startHints::libraryLoadingText(), false);
        // Set before the task starts, since the task may finish inside start() and its
        // finishSending() has to come last. It also makes a second call return at the guard above
        // while the library is read.
        setSendingShown(true);
        m_sendTask
            = TaskHandle::start([self = QPointer<AnkiController>(this), loaded = m_services.store->loadedFuture()](
                                    std::stop_token token) { return sendWhenLoaded(self, loaded, token); });
        return;
    }
    QList<VocabularyCard> cards = m_services.store->activeCards();
    if (!beginSending(cards))
        return;
    // The work may end before start() returns (an address refused at once).
    m_sendTask = TaskHandle::start([self = QPointer<AnkiController>(this), cards = std::move(cards)](
                                       std::stop_token token) { return sendBody(self, cards, token); });
}

bool AnkiController::beginSending(const QList<VocabularyCard> &cards)
{
    const qsizetype count = cards.size();
    if (count == 0) {
        // When sendWhenLoaded() calls this, the sending is already shown and has to be taken back;
        // from sendToAnki() it changes nothing.
        setSendingShown(false);
        setMessage(QStringLiteral("生词本里还没有可发送的卡片。"), true);
        return false;
    }
    // Made on the first sending and kept for the later ones of this controller.
    if (!m_sent)
        m_sent = std::make_shared<AnkiSentNotes>(m_services.dataFolder);
    setMessage(QString(), false);
    // Also resets m_last, so a sending that fails early cannot quote the counts of the one before.
    setProgress(AnkiSendProgress {0, static_cast<int>(count), 0, 0});
    setSendingShown(true);
    return true;
}

QCoro::Task<> AnkiController::sendWhenLoaded(QPointer<AnkiController> self, QFuture<void> loaded, std::stop_token token)
{
    co_await loaded;
    if (!self)
        co_return;
    // Stopped meanwhile (that was said then), or the store went away before its library arrived.
    if (token.stop_requested())
        co_return;
    if (loaded.isCanceled()) {
        self->setMessage(QString(), false);
        self->finishSending();
        co_return;
    }
    const QList<VocabularyCard> cards = self->m_services.store->activeCards();
    // The sending goes on inside the same task with the same token, so cancelSending() still
    // reaches it.
    if (self->beginSending(cards))
        co_await sendBody(self, cards, token);
}

void AnkiController::setSendingShown(bool sending)
{
    if (m_sending == sending)
        return;
    m_sending = sending;
    Q_EMIT sendingChanged();
}

void AnkiController::cancelSending()
{
    // Once cards are going out this only asks for a stop: the sending stays shown until sendBody()
    // has the outcome and says how far it got.
    m_sendTask.cancel();
    // Nothing has gone yet while the library is read: stopped at once.
    if (m_sending && m_services.store && !m_services.store->isLoaded()) {
        setMessage(QStringLiteral("已停止发送。"), false);
        finishSending();
    }
}

QCoro::Task<> AnkiController::sendBody(
    QPointer<AnkiController> self, QList<VocabularyCard> cards, std::stop_token token)
{
    auto progress = [self](const AnkiSendProgress &report) {
        if (self)
            self->setProgress(report);
    };
    const TaskOutcome<AnkiSendProgress> outcome = co_await outcomeOf(
        anki::sendToAnki(self->m_services.client, cards, self->m_sent, self->m_services.audio, progress, token));
    if (!self)
        co_return;
    if (outcome.succeeded()) {
        self->setProgress(*outcome.value);
        self->setMessage(summaryText(*outcome.value), false);
    } else if (outcome.cancelled()) {
        self->setMessage(QStringLiteral("已停止发送 · ") + summaryText(self->m_last), false);
    } else {
        QString text = outcome.error;
        // With 5 sent and 2 skipped, the error is followed by both counts; with none sent it
        // stands alone.
        if (self->m_last.sent > 0)
            text += QStringLiteral("（停止前") + summaryText(self->m_last) + QStringLiteral("）");
        self->setMessage(text, true);
    }
    // Comes last, so the progress and message are already final when sendingChanged goes out.
    self->finishSending();
}

void AnkiController::exportToFile(const QString &path)
{
    if (m_exporting || !m_services.store)
        return;
    QString target = path;
    const QUrl url(path);
    if (url.isLocalFile())
        target = url.toLocalFile();
    if (target.isEmpty())
        return;
    // "words" becomes "words.txt"; "words.v2" stays, because whatever follows the last dot counts
    // as a suffix.
    if (QFileInfo(target).suffix().isEmpty())
        target += QStringLiteral(".txt");
    m_exporting = true;
    Q_EMIT exportingChanged();
    setMessage(QString(), false);
    m_exportTask = TaskHandle::start([self = QPointer<AnkiController>(this), target](
                                         std::stop_token token) { return exportBody(self, target, token); });
}

QCoro::Task<> AnkiController::exportBody(QPointer<AnkiController> self, QString path, std::stop_token token)
{
    if (!self->m_services.store->isLoaded()) {
        // A large library still being read is waited for, never blocking the window.
        self->setMessage(startHints::libraryLoadingText(), false);
        const QFuture<void> loaded = self->m_services.store->loadedFuture();
        co_await loaded;
        if (!self)
            co_return;
        if (loaded.isCanceled()) {
            // This early end has to clear the flag itself, or every later export would be turned
            // away.
            self->m_exporting = false;
            Q_EMIT self->exportingChanged();
            self->setMessage(QString(), false);
            co_return;
        }
    }
    // Taken here and copied into the worker's lambda, so the other thread works on its own list
    // and never on the store.
    const QList<VocabularyCard> cards = self->m_services.store->activeCards();
    // A large library is some megabytes of text: made and written away from the window.
    // (The future is a local: GCC 12 mishandles temporaries inside a co_await expression.)
    QFuture<std::optional<QString>> writing
        = QtConcurrent::run([cards, path] { return writeWhole(path, anki::textFile(cards)); });
    const std::optional<QString> failure = co_await writing;
    if (!self)
        co_return;
    self->m_exporting = false;
    Q_EMIT self->exportingChanged();
    // A stop does not interrupt the writing: the file may be there already, and only the message
    // is left out. The flag is cleared before this test so that another export can start.
    if (token.stop_requested())
        co_return;
    // The name is filled in last or together with the error, so a "%1" or "%2" inside a file name
    // is not taken for a placeholder.
    const QString name = QFileInfo(path).fileName();
    if (failure)
        self->setMessage(QStringLiteral("无法导出到“%1”：%2").arg(name, *failure), true);
    else
        self->setMessage(QStringLiteral("已导出 %1 张卡片到“%2”。").arg(cards.size()).arg(name), false);
}

} // namespace kelvark
