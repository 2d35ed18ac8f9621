#include "async/TaskHandle.h"

#include <qcoro/qcorosignal.h>

namespace kelvark {

namespace {

QCoro::Task<> runTask(std::shared_ptr<TaskState> state, std::function<QCoro::Task<>(std::stop_token)> work)
{
    try {
        co_await work(state->stopSource.get_token());
    } catch (...) {
        // The work owns its error reporting; a cancellation in particular is expected.
    }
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
