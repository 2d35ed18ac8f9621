#pragma once

#include "state/SpeechPlayback.h"

#include <QList>
#include <QStringList>

namespace kelvark::speechvoices {

// Novelty voices of some systems that are never offered.
const QStringList &excludedVoiceIdentifiers();
// The order of voices of equal quality.
const QStringList &preferredVoiceNames();
// The name without " (Premium)" and " (Enhanced)".
QString cleanedName(const QString &name);
// en-US voices only, excluded ones dropped; best quality first, then the preferred names,
// then by name ignoring case in the user's locale.
QList<SpeechVoiceOption> offeredVoices(QList<SpeechVoiceOption> voices);
// The stored identifier when it is offered, else the first offered voice, else "".
QString chooseVoiceIdentifier(const QList<SpeechVoiceOption> &offered, const QString &stored);

} // namespace kelvark::speechvoices
