#pragma once

#include "speech/AudioPlayback.h"

#include <atomic>

struct pa_mainloop;

namespace kelvark {

// mpg123 decodes, libpulse sends, on the thread that calls play(). Connects to the server
// only while it plays; dropping the connection makes the server discard what it holds.
class PulseAudioPlayback : public AudioPlayback
{
public:
    PulseAudioPlayback(QString streamName, std::chrono::milliseconds targetLatency);
    ~PulseAudioPlayback() override;
    PulseAudioPlayback(const PulseAudioPlayback &) = delete;
    PulseAudioPlayback &operator=(const PulseAudioPlayback &) = delete;

    void requestStop() override;
    bool play(
        const QString &path, const std::function<void()> &onStarted, const std::function<void()> &onDamaged) override;

private:
    const QString m_streamName;
    const std::chrono::milliseconds m_targetLatency;
    std::atomic<bool> m_stopRequested {false};
    // Made with the playback, before any thread plays, so that requestStop() can always
    // wake it.
    pa_mainloop *const m_mainloop;
};

} // namespace kelvark
