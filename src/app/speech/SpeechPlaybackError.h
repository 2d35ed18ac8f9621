#pragma once

#include "support/Error.h"

namespace kelvark {

// An audio file that could not be played; says why (the file, the decoder or the sound server).
class SpeechPlaybackError : public Error
{
public:
    explicit SpeechPlaybackError(QString message)
        : m_message(std::move(message))
    { }
    QString errorDescription() const override { return m_message; }

private:
    QString m_message;
};

} // namespace kelvark
