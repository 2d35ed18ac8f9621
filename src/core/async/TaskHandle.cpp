#include "async/TaskHandle.h"

#include "support/DiagnosticLog.h"
#include "support/Error.h"

#include <QRegularExpression>

#include <qcoro/qcorosignal.h>

namespace kelvark {

namespace {

// The work's text is outside text (a service may repeat the key it was sent): anything
// shaped like a key or a token is masked before it reaches the log.
QString withoutCredentials(QString text)
{
    static const QRegularExpression credential(QStringLiteral(R"((?:sk-|xi-)[A-Za-z0-9_\-]+|[A-Za-z0-9_\-]{24,})"));
    return text.replace(credential, QStringLiteral("****"));
}

QCoro::Task<> runTask(std::shared_ptr<TaskState> state, std::function<QCoro::Task<>(std::stop_token)> work)
{
    QString failure;
    try {
        co_await work(state->stopSource.get_token());
    } catch (const CancellationError &) {
        // Expected: whoever cancelled knows.
    } catch (...) {
        failure = describeCurrentException();
    }
    if (!failure.isNull())
        diagnosticLog(QStringLiteral("warning task ended by an uncaught error: ") + withoutCredentials(failure));
    state->finished = true;
    Q_EMIT state->done();
}

} // namespace

TaskHandle TaskHandle::start(std::function<QCoro::Task<>(std::stop_token)> work)
{
    TaskHandle handle;
    handle.m_state = std::make_shared<TaskState>();
    runTask(handle.m_state, std::move(work));
    return handle;
}

void TaskHandle::cancel()
{
    // Work that has ended stays as it ended: its token never reads as cancelled later.
    if (m_state && !m_state->finished)
        m_state->stopSource.request_stop();
}

bool TaskHandle::isCancelled() const
{
    return m_state && m_state->stopSource.stop_requested();
}

bool TaskHandle::isFinished() const
{
    return !m_state || m_state->finished;
}

std::stop_token TaskHandle::token() const
{
    return m_state ? m_state->stopSource.get_token() : std::stop_token();
}

QCoro::Task<> TaskHandle::waitForFinished() const
{
    const std::shared_ptr<TaskState> state = m_state;
    if (!state || state->finished)
        co_return;
    co_await qCoro(state.get(), &TaskState::done);
}

} // namespace kelvark
