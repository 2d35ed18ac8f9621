#pragma once

#include "support/Error.h"

namespace kelvark {

// An audio file that could not be played; says why (the file, the decoder or the sound server).
class SpeechPlaybackError : public Error
{
public:
    // Damaged: the file's bytes are at fault (not MP3 audio, cut short, undecodable), so
    // the file is worth nothing; otherwise the sound output or the file system failed.
    enum class Cause { Output, DamagedFile };

    explicit SpeechPlaybackError(QString message, Cause cause = Cause::Output)
        : m_message(std::move(message))
        , m_cause(cause)
    { }
    QString errorDescription() const override { return m_message; }
    Cause cause() const { return m_cause; }

private:
    QString m_message;
    Cause m_cause;
};

} // namespace kelvark
