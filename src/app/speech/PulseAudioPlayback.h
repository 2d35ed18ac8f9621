#pragma once

#include "speech/AudioPlayback.h"

#include <atomic>

#include <QByteArray>

struct pa_mainloop;
struct pa_sample_spec;

namespace kelvark {

// mpg123 decodes (or the caller makes samples), libpulse sends, on the thread that plays.
// Connects to the server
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
    bool playSamples(const SampleSource &next, const std::function<void()> &onStarted) override;

private:
    // Sends pending, then what more() appends (false: nothing after that), in this format.
    bool stream(const pa_sample_spec &format, QByteArray pending, bool decoded,
        const std::function<bool(QByteArray &)> &more, const std::function<void()> &onStarted);

    const QString m_streamName;
    const std::chrono::milliseconds m_targetLatency;
    std::atomic<bool> m_stopRequested {false};
    // Made with the playback, before any thread plays, so that requestStop() can always
    // wake it.
    pa_mainloop *const m_mainloop;
};

} // namespace kelvark
