#pragma once

#include "async/Cancellation.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stop_token>

namespace kelvark {

class TaskState : public QObject
{
    Q_OBJECT
public:
    std::stop_source stopSource;
    bool finished = false;

Q_SIGNALS:
    void done();
};

// Holds a started asynchronous operation. The operation runs on its own (destroying the
// handle does not stop it); cancel() asks it to stop through its std::stop_token, and
// every awaitable of ours then ends with CancellationError. Work that has ended is left
// as it ended.
class TaskHandle
{
public:
    TaskHandle() = default;

    // Starts work(token) at once. An exception escaping the work ends it and is written to
    // the diagnostic log as a warning (a cancellation is expected and is not): callers that
    // report failures catch inside.
    static TaskHandle start(std::function<QCoro::Task<>(std::stop_token)> work);

    void cancel();
    bool isValid() const { return m_state != nullptr; }
    bool isCancelled() const;
    bool isFinished() const;
    std::stop_token token() const;
    // Resumes when the work has ended (at once if it already has, or if there is none).
    QCoro::Task<> waitForFinished() const;

private:
    std::shared_ptr<TaskState> m_state;
};

} // namespace kelvark
