/*
 * Makes a proxy misbehave through three callbacks that draw from one seeded generator, so the
 * order in which requests arrive decides which callback gets which number. start() installs them
 * and stop(), which the destructor also calls, removes them, so the proxy has to outlive the
 * schedule. The counters are never reset.
 */
#include "FaultSchedule.h"

namespace kelvark::test {

FaultSchedule::FaultSchedule(FaultProxy *proxy, quint32 seed, Rates rates)
    : m_proxy(proxy)
    , m_random(seed)
    , m_rates(rates)
{ }

FaultSchedule::~FaultSchedule()
{
    stop();
}

void FaultSchedule::start()
{
    m_proxy->dropConditionalHeaders = true;
    m_proxy->intercept = [this](const ProxiedRequest &) -> std::optional<ProxyReply> {
        if (m_burstLeft == 0 && int(m_random.bounded(1000)) < m_rates.burstPerMille) {
            static constexpr int statuses[] {503, 500, 507};
            // The burst includes the request that starts it: a draw of 2 fails this request and
            // the next two.
            m_burstLeft = 1 + int(m_random.bounded(3));
            m_burstStatus = statuses[m_random.bounded(3)];
        }
        if (m_burstLeft == 0)
            return std::nullopt;
        --m_burstLeft;
        ++m_failed;
        return ProxyReply {m_burstStatus, "<error>injected</error>", {}};
    };
    m_proxy->cutReplyBody = [this](const ProxiedRequest &, const ProxyReply &reply) -> std::optional<qsizetype> {
        if (reply.body.size() < 2 || int(m_random.bounded(1000)) >= m_rates.cutPerMille)
            return std::nullopt;
        ++m_cut;
        // The bound is exclusive, so at least one byte is missing: of a 10-byte body, 0 to 9 bytes
        // are sent.
        return qsizetype(m_random.bounded(int(reply.body.size())));
    };
    m_proxy->delayFor = [this](const ProxiedRequest &) {
        return int(m_random.bounded(1000)) < m_rates.delayPerMille ? 1 + int(m_random.bounded(m_rates.maxDelayMs)) : 0;
    };
}

void FaultSchedule::stop()
{
    m_proxy->dropConditionalHeaders = false;
    m_proxy->intercept = nullptr;
    m_proxy->cutReplyBody = nullptr;
    m_proxy->delayFor = nullptr;
}

} // namespace kelvark::test
