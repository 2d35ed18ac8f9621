/*
 * Suspends a coroutine until a single-shot timer or a stop request fires one shared StopSignal,
 * whichever comes first.
 */
#include "async/Sleep.h"

#include "async/StopSignal.h"
#include "async/Cancellation.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace kelvark {

QCoro::Task<> sleepFor(std::chrono::milliseconds duration, std::stop_token token)
{
    throwIfCancelled(token);
    StopSignal wake(token);
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &wake, &StopSignal::fire);
    timer.start(duration);
    co_await qCoro(&wake, &StopSignal::fired);
    // fired() does not tell which of the two it was, so the token is asked again.
    throwIfCancelled(token);
}

} // namespace kelvark
