#include "async/StopSignal.h"

#include <QMetaObject>

namespace kelvark {

StopSignal::StopSignal(std::stop_token token, QObject *parent)
    : QObject(parent)
    , m_token(std::move(token))
{
    m_callback.emplace(m_token, Callback{this});
}

StopSignal::~StopSignal()
{
    m_callback.reset();
}

void StopSignal::Callback::operator()() const
{
    // Queued even on our own thread: the waiter must not resume inside request_stop().
    QMetaObject::invokeMethod(
        owner,
        [target = owner] {
            Q_EMIT target->stopRequestedSignal();
            target->fire();
        },
        Qt::QueuedConnection);
}

void StopSignal::fire()
{
    if (m_fired)
        return;
    m_fired = true;
    Q_EMIT fired();
}

} // namespace kelvark
