#pragma once

#include <QObject>

#include <optional>
#include <stop_token>

namespace kelvark {

// Turns a stop request into a Qt signal on this object's thread. Stop may be requested
// from any thread; the signal is always delivered through the event loop, so a waiting
// coroutine never resumes inside request_stop().
class StopSignal : public QObject
{
    Q_OBJECT
public:
    explicit StopSignal(std::stop_token token, QObject *parent = nullptr);
    ~StopSignal() override;

    bool stopRequested() const { return m_token.stop_requested(); }

public Q_SLOTS:
    void fire();

Q_SIGNALS:
    void stopRequestedSignal();
    // Emitted once: by fire() or by a stop request, whichever comes first.
    void fired();

private:
    struct Callback {
        StopSignal *owner;
        void operator()() const;
    };
    std::stop_token m_token;
    bool m_fired = false;
    std::optional<std::stop_callback<Callback>> m_callback;
};

} // namespace kelvark
