/*
 * Reads and writes single keyring items through QtKeychain jobs, as coroutines that suspend
 * instead of blocking the caller's thread. Both public functions go through read(), which races
 * its job against keychainReadLimit; a save reads first to choose its wording, then writes with no
 * limit of its own and throws if the job reports an error. Jobs start with auto-deletion off so
 * that their results can still be read once they finish. release() then settles their deletion by
 * the kelvarkFinished property, so markFinishedWhenDone() has to come before start().
 */
#include "Keychain.h"

#include "state/KeychainFailureReason.h"
#include "state/KeychainOperationError.h"
#include "support/DiagnosticLog.h"
#include "support/TextRules.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace kelvark {

namespace {

enum class ReadResult { Found, NotFound, Failed };

struct ReadOutcome {
    ReadResult result = ReadResult::Failed;
    QString text;
};

// A missing entry is told apart from every other error: a save words its operation by that
// difference, while a plain read gives empty text for both.
ReadOutcome outcomeOf(const QKeychain::ReadPasswordJob &job)
{
    if (job.error() == QKeychain::NoError)
        return {ReadResult::Found, job.textData()};
    if (job.error() == QKeychain::EntryNotFound)
        return {ReadResult::NotFound, {}};
    return {ReadResult::Failed, {}};
}

QKeychain::ReadPasswordJob *newReadJob(const QString &service, const QString &account)
{
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setAutoDelete(false);
    // With the fallback off, a missing keyring ends in an error instead of a lookup in plain-text
    // settings.
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

// A job still running when its caller gave up deletes itself when it ends.
void release(QKeychain::Job *job)
{
    if (job->property("kelvarkFinished").toBool())
        job->deleteLater();
    else
        job->setAutoDelete(true);
}

void markFinishedWhenDone(QKeychain::Job *job)
{
    QObject::connect(job, &QKeychain::Job::finished, job, [job] { job->setProperty("kelvarkFinished", true); });
}

// Resumes once: when the job ends or when the limit passes, whichever is first.
class JobWait : public QObject
{
    Q_OBJECT
public:
    JobWait(QKeychain::Job *job, std::chrono::milliseconds limit)
    {
        connect(job, &QKeychain::Job::finished, this, [this] { end(false); });
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { end(true); });
        m_timer.start(limit);
    }
    bool ended() const { return m_ended; }
    bool timedOut() const { return m_timedOut; }

Q_SIGNALS:
    void done();

private:
    void end(bool timedOut)
    {
        // The job and the timer can both report; the first one fixes m_timedOut, and done() is not
        // emitted a second time.
        if (m_ended)
            return;
        m_ended = true;
        m_timedOut = timedOut;
        m_timer.stop();
        Q_EMIT done();
    }
    QTimer m_timer;
    bool m_ended = false;
    bool m_timedOut = false;
};

QCoro::Task<ReadOutcome> read(QString service, QString account)
{
    QKeychain::ReadPasswordJob *job = newReadJob(service, account);
    // Connected ahead of the wait's own handler, so the job is already marked when done() resumes
    // the coroutine and release() looks at the mark.
    markFinishedWhenDone(job);
    JobWait wait(job, keychainReadLimit);
    job->start();
    // A job that ends inside start() has already emitted done(), and awaiting it afterwards would
    // never resume.
    if (!wait.ended())
        co_await qCoro(&wait, &JobWait::done);
    // After a timeout the job is still running, so its error is not consulted: the default outcome
    // already says Failed.
    const ReadOutcome outcome = wait.timedOut() ? ReadOutcome {} : outcomeOf(*job);
    release(job);
    co_return outcome;
}

// Needs the job's error and text, so it runs before release(). Codes other than the three listed
// become Other, but the raw number still travels in the exception as its status.
KeychainOperationError writeError(const QString &operation, const QKeychain::Job &job)
{
    KeychainBackendError backend = KeychainBackendError::Other;
    switch (job.error()) {
    case QKeychain::NoBackendAvailable:
        backend = KeychainBackendError::NoBackendAvailable;
        break;
    case QKeychain::AccessDeniedByUser:
        backend = KeychainBackendError::AccessDeniedByUser;
        break;
    case QKeychain::AccessDenied:
        backend = KeychainBackendError::AccessDenied;
        break;
    default:
        break;
    }
    const QString message = job.errorString();
    const bool prompter = keyringPrompterOnBus();
    // The backend's own words are for the log; the settings show one of our texts.
    diagnosticLog(QStringLiteral("Keychain write failed code=%1 prompter=%2 message=%3")
                      .arg(int(job.error()))
                      .arg(prompter ? QStringLiteral("true") : QStringLiteral("false"))
                      .arg(message.left(300).simplified()));
    return KeychainOperationError(
        operation, keychainFailureReason(backend, message, prompter), static_cast<int>(job.error()), message);
}

} // namespace

QCoro::Task<QString> readKeychainValueAsync(QString service, QString account)
{
    const ReadOutcome outcome = co_await read(service, account);
    co_return outcome.result == ReadResult::Found ? outcome.text : QString();
}

QCoro::Task<> saveKeychainValue(QString value, QString service, QString account)
{
    const QString trimmed = text::trim(value);
    if (trimmed.isEmpty())
        co_return;

    // The keyring replaces an item in one call; whether one existed only decides the wording.
    const ReadOutcome existing = co_await read(service, account);
    // Only a definite NotFound gives 保存. A read that failed, or was given up after 5000 ms, gives
    // 更新 even if no item exists.
    const QString operation = existing.result == ReadResult::NotFound ? QStringLiteral("保存") : QStringLiteral("更新");

    auto *job = new QKeychain::WritePasswordJob(service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);
    job->setTextData(trimmed);
    markFinishedWhenDone(job);
    job->start();
    if (!job->property("kelvarkFinished").toBool())
        co_await qCoro(job, &QKeychain::Job::finished);
    const bool failed = job->error() != QKeychain::NoError;
    // Built while the job is still at hand but thrown after release(), so a failed write does not
    // leave its job behind.
    std::optional<KeychainOperationError> error;
    if (failed)
        error = writeError(operation, *job);
    release(job);
    if (error)
        throw *error;
}

} // namespace kelvark

#include "Keychain.moc"
