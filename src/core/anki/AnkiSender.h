#pragma once

#include "anki/AnkiSendProgress.h"
#include "card/VocabularyCard.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace kelvark {

class AnkiConnectClient;
class AnkiSentNotes;

namespace anki {

// Notes per request: a large library goes in steps the progress can show, and no request
// waits long on Anki.
constexpr int notesPerBatch = 50;
// Pronunciations per request, by size: base64 makes a third more of them.
constexpr qint64 audioBytesPerBatch = 8 * 1024 * 1024;

// The cached pronunciation of a card, if there is one.
using AudioLookup = std::function<std::optional<QString>(const VocabularyCard &)>;
using ProgressReport = std::function<void(const AnkiSendProgress &)>;

// Puts the cards into Anki through AnkiConnect: makes the deck and the note type when the
// collection lacks them, leaves out the cards whose note from an earlier sending is still
// there, and adds the others with their pronunciation, a batch at a time. Anki refuses
// duplicates (the same headword in our note type); they count as skipped. What was added
// is recorded in `sent` after every batch, so a cancelled or failed sending keeps what
// got through. Throws AnkiConnectError, SystemError (the record cannot be written) or
// CancellationError.
QCoro::Task<AnkiSendProgress> sendToAnki(std::shared_ptr<AnkiConnectClient> client, QList<VocabularyCard> cards,
    std::shared_ptr<AnkiSentNotes> sent, AudioLookup audio, ProgressReport progress, std::stop_token token);

} // namespace anki
} // namespace kelvark
