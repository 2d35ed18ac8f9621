#pragma once

#include "FaultProxy.h"

#include <QRandomGenerator>

namespace kelvark::test {

// Turns a FaultProxy into a bad hosted server for a while: conditional headers dropped,
// bursts of 503 / 500 / 507, replies cut off mid-body after the server did the work, and
// delays that reorder the machines' requests. Seeded, so a failing run can be repeated
// (the interleaving of concurrent passes still varies).
class FaultSchedule
{
public:
    struct Rates {
        int burstPerMille = 60; // a request starts a burst of 1-3 failed replies
        int cutPerMille = 50; // the reply is cut off mid-body
        int delayPerMille = 100; // the request waits up to maxDelayMs first
        int maxDelayMs = 25;
    };

    FaultSchedule(FaultProxy *proxy, quint32 seed, Rates rates);
    FaultSchedule(FaultProxy *proxy, quint32 seed)
        : FaultSchedule(proxy, seed, Rates {})
    { }
    ~FaultSchedule();

    void start();
    // The proxy forwards everything unchanged again.
    void stop();

    int failedReplies() const { return m_failed; }
    int cutReplies() const { return m_cut; }

private:
    FaultProxy *m_proxy;
    QRandomGenerator m_random;
    Rates m_rates;
    int m_burstLeft = 0;
    int m_burstStatus = 503;
    int m_failed = 0;
    int m_cut = 0;
};

} // namespace kelvark::test
