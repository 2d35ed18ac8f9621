#pragma once

#include <QStringList>

namespace kelvark::flitespeech {

// Longer texts are cut (at a word where there is one): a selection of a whole page would
// otherwise keep the voice busy for many minutes.
inline constexpr qsizetype maximumTextLength = 1000;
// Each piece is synthesised in one go, so its length bounds how long a stop waits.
inline constexpr qsizetype maximumUtteranceLength = 200;

// The text as it is spoken, in pieces: at most maximumTextLength of it, split after each
// sentence and where a sentence is longer than maximumUtteranceLength, trimmed, none empty.
QStringList utterances(const QString &text);

// flite's duration_stretch for a rate from -1 (slowest) to 1 (fastest) around its normal
// pace (0), as speech-dispatcher maps its rates onto flite.
float durationStretch(double rate);

// flite's int_f0_target_mean for a pitch from -1 to 1 around the voice's own mean (0).
float targetPitchMean(float voiceMean, double pitch);

} // namespace kelvark::flitespeech
