#pragma once

#include "support/Error.h"

#include <QString>

namespace kelvark {

// Pronunciation audio that is not kept: the bytes are no MP3 audio, or the disk took fewer
// of them than were written (nothing is stored either way).
class SpeechAudioError : public Error
{
public:
    enum class Case { NotAudio, IncompleteWrite };

    static SpeechAudioError notAudio() { return SpeechAudioError(Case::NotAudio); }
    static SpeechAudioError incompleteWrite(QString detail) { return SpeechAudioError(Case::IncompleteWrite, detail); }

    Case errorCase() const { return m_case; }
    QString errorDescription() const override;

private:
    explicit SpeechAudioError(Case errorCase, QString detail = {})
        : m_case(errorCase)
        , m_detail(std::move(detail))
    { }

    Case m_case;
    QString m_detail;
};

} // namespace kelvark
