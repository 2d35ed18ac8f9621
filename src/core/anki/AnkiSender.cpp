/*
 * Sends vocabulary cards to Anki in batches and records which note each one became. sendToAnki()
 * checks the version, makes sure deck and note type exist, and passes over cards whose recorded
 * note is still in the collection. For each batch it then asks which notes can be added, and
 * stores the audio and adds the notes in one request. The record is saved after each such request,
 * so a later failure or cancellation keeps what was already added.
 */
#include "anki/AnkiSender.h"

#include "anki/AnkiConnectClient.h"
#include "anki/AnkiConnectError.h"
#include "anki/AnkiNoteFields.h"
#include "anki/AnkiNoteType.h"
#include "anki/AnkiSentNotes.h"
#include "async/Cancellation.h"
#include "library/DurableFile.h"
#include "support/DiagnosticLog.h"
#include "support/Error.h"

#include <QJsonArray>
#include <QSet>

namespace kelvark::anki {

namespace {

// A pronunciation file is seconds of audio; anything near this is not one of ours.
constexpr qint64 maxAudioFileBytes = 20 * 1024 * 1024;

// An entry that is not a string becomes an empty one and so matches none of the names looked for;
// only a value that is no array is an error.
QStringList stringsOf(const QJsonValue &value)
{
    if (!value.isArray())
        throw AnkiConnectError::invalidReply();
    QStringList strings;
    for (const QJsonValue &entry : value.toArray())
        strings.append(entry.toString());
    return strings;
}

QJsonObject noteJson(const VocabularyCard &card, bool hasAudio)
{
    const QStringList names = noteTypeFields();
    const QStringList values = noteFieldValues(card, hasAudio);
    QJsonObject fields;
    for (qsizetype i = 0; i < names.size(); ++i)
        fields.insert(names.at(i), values.at(i));
    // Duplicates are looked for in the whole collection, so a note the user has moved to another
    // deck still counts.
    return QJsonObject {
        {QStringLiteral("deckName"), deckName},
        {QStringLiteral("modelName"), noteTypeName},
        {QStringLiteral("fields"), fields},
        {QStringLiteral("tags"), QJsonArray::fromStringList(noteTags(card))},
        {QStringLiteral("options"),
            QJsonObject {{QStringLiteral("allowDuplicate"), false},
                {QStringLiteral("duplicateScope"), QStringLiteral("collection")}}},
    };
}

QJsonObject noteTypeJson()
{
    const QJsonObject card {
        {QStringLiteral("Name"), noteTypeName},
        {QStringLiteral("Front"), cardFrontTemplate()},
        {QStringLiteral("Back"), cardBackTemplate()},
    };
    return QJsonObject {
        {QStringLiteral("modelName"), noteTypeName},
        {QStringLiteral("inOrderFields"), QJsonArray::fromStringList(noteTypeFields())},
        {QStringLiteral("css"), cardStyling()},
        {QStringLiteral("isCloze"), false},
        {QStringLiteral("cardTemplates"), QJsonArray {card}},
    };
}

// GCC 12 cannot keep a string literal's array alive across co_await: the calls' names and
// parameters are made before it.
QCoro::Task<> prepareCollection(std::shared_ptr<AnkiConnectClient> client, std::stop_token token)
{
    // Only what is absent gets created; a deck or note type already there is left as it is, with
    // the user's changes to templates and styling.
    const QJsonObject none;
    const QString deckNames = QStringLiteral("deckNames");
    const QStringList decks = stringsOf(co_await client->invoke(deckNames, none, token));
    if (!decks.contains(deckName)) {
        const QString createDeck = QStringLiteral("createDeck");
        const QJsonObject params {{QStringLiteral("deck"), deckName}};
        co_await client->invoke(createDeck, params, token);
    }
    const QString modelNames = QStringLiteral("modelNames");
    const QStringList noteTypes = stringsOf(co_await client->invoke(modelNames, none, token));
    if (!noteTypes.contains(noteTypeName)) {
        const QString createModel = QStringLiteral("createModel");
        const QJsonObject params = noteTypeJson();
        co_await client->invoke(createModel, params, token);
        // A note type just made from noteTypeJson() has the fields already, so the check below is
        // for existing ones.
        co_return;
    }
    // The user's own note type of our name, or ours changed by hand: it must still take
    // every field the notes fill.
    const QString modelFieldNames = QStringLiteral("modelFieldNames");
    const QJsonObject params {{QStringLiteral("modelName"), noteTypeName}};
    const QStringList fields = stringsOf(co_await client->invoke(modelFieldNames, params, token));
    // Extra fields or another order do no harm, because notes are filled by field name. The
    // missing names are collected first so that one error lists them together.
    QStringList missing;
    for (const QString &field : noteTypeFields()) {
        if (!fields.contains(field))
            missing.append(field);
    }
    if (!missing.isEmpty())
        throw AnkiConnectError::noteTypeMissingFields(noteTypeName, missing);
}

// The notes of our note type now in the collection.
QCoro::Task<QSet<qint64>> notesInCollection(std::shared_ptr<AnkiConnectClient> client, std::stop_token token)
{
    const QString findNotes = QStringLiteral("findNotes");
    // The quotes enclose the whole term; without them the space in the note type's name would
    // split the search in two.
    const QJsonObject params {{QStringLiteral("query"), QStringLiteral("\"note:%1\"").arg(noteTypeName)}};
    const QJsonValue found = co_await client->invoke(findNotes, params, token);
    if (!found.isArray())
        throw AnkiConnectError::invalidReply();
    QSet<qint64> notes;
    for (const QJsonValue &note : found.toArray())
        notes.insert(note.toInteger());
    co_return notes;
}

// A card with the audio read for it. Empty audio means that the note goes out without a sound
// reference and no file is stored.
struct Outgoing {
    VocabularyCard card;
    QByteArray audio;
};

// No lookup, no path for the card and a failed read all give the same empty answer, so the caller
// need not tell them apart.
std::optional<QByteArray> readAudio(const AudioLookup &audio, const VocabularyCard &card)
{
    if (!audio)
        return std::nullopt;
    const std::optional<QString> path = audio(card);
    if (!path)
        return std::nullopt;
    try {
        return DurableFile::read(*path, maxAudioFileBytes);
    } catch (const Error &error) {
        // The note goes without its sound rather than not at all.
        diagnosticLog(QStringLiteral("Anki: pronunciation left out: ") + error.errorDescription());
        return std::nullopt;
    }
}

// The reply carries only a text for a failed call, so a duplicate has to be recognised by the word
// in it.
bool isDuplicateError(const QString &error)
{
    return error.contains(QLatin1String("duplicate"), Qt::CaseInsensitive);
}

} // namespace

QCoro::Task<AnkiSendProgress> sendToAnki(std::shared_ptr<AnkiConnectClient> client, QList<VocabularyCard> cards,
    std::shared_ptr<AnkiSentNotes> sent, AudioLookup audio, ProgressReport progress, std::stop_token token)
{
    AnkiSendProgress state;
    state.total = static_cast<int>(cards.size());
    const auto report = [&] {
        if (progress)
            progress(state);
    };

    co_await client->requireVersion(token);
    co_await prepareCollection(client, token);

    // The search for existing notes is worth its request only if some card has a recorded note;
    // otherwise present stays empty and all cards are pending.
    bool anySentBefore = false;
    for (const VocabularyCard &card : cards)
        anySentBefore = anySentBefore || sent->noteOf(card.id).has_value();
    // A note deleted in Anki since (or a collection of another profile) takes the card again.
    QSet<qint64> present;
    if (anySentBefore) // (not in a conditional expression: GCC 12 miscompiles co_await there)
        present = co_await notesInCollection(client, token);
    QList<VocabularyCard> pending;
    for (const VocabularyCard &card : cards) {
        const std::optional<qint64> note = sent->noteOf(card.id);
        if (note && present.contains(*note))
            ++state.skipped;
        else
            pending.append(card);
    }
    // Cards passed over count as done at once: with 3 of 10 still in Anki, the first report says 3
    // of 10.
    state.done = state.skipped;
    report();

    // First fields added in this sending: Anki checks a batch against the collection only,
    // not against the batch itself.
    QSet<QString> added;
    qsizetype next = 0;
    while (next < pending.size()) {
        QList<Outgoing> batch;
        qint64 audioBytes = 0;
        // The audio size is tested before the next file is read, so a batch may exceed
        // audioBytesPerBatch by part of its last file. An empty batch takes a card regardless of
        // size, so the outer loop moves on.
        while (next < pending.size() && batch.size() < notesPerBatch
            && (batch.isEmpty() || audioBytes < audioBytesPerBatch)) {
            Outgoing outgoing {pending.at(next++), {}};
            if (std::optional<QByteArray> bytes = readAudio(audio, outgoing.card)) {
                outgoing.audio = std::move(*bytes);
                audioBytes += outgoing.audio.size();
            }
            batch.append(std::move(outgoing));
        }

        QJsonArray notes;
        for (const Outgoing &outgoing : batch)
            notes.append(noteJson(outgoing.card, !outgoing.audio.isEmpty()));
        const QString canAddNotes = QStringLiteral("canAddNotes");
        const QJsonObject checkParams {{QStringLiteral("notes"), notes}};
        const QJsonValue addable = co_await client->invoke(canAddNotes, checkParams, token);
        // The answers belong to the notes by position, so another count cannot be matched to the
        // batch.
        if (!addable.isArray() || addable.toArray().size() != batch.size())
            throw AnkiConnectError::invalidReply();

        QList<AnkiAction> actions;
        QList<qsizetype> noteActions; // batch index of each addNote, in order
        for (qsizetype i = 0; i < batch.size(); ++i) {
            // The headword is compared in its final HTML form, already trimmed: "run" and " run "
            // match, while "Run" and "run" do not.
            const QString firstField = notes.at(i)[QStringLiteral("fields")][noteTypeFields().first()].toString();
            // A note Anki says it cannot add counts as skipped, not as a failure, and its audio is
            // not sent either.
            if (!addable.toArray().at(i).toBool() || added.contains(firstField)) {
                ++state.skipped;
                continue;
            }
            added.insert(firstField);
            if (!batch.at(i).audio.isEmpty()) {
                // Placed before the addNote that refers to the file. Base64 grows the data by a
                // third: 3 MB of audio become 4 MB of text.
                actions.append({QStringLiteral("storeMediaFile"),
                    {{QStringLiteral("filename"), audioFileName(batch.at(i).card)},
                        {QStringLiteral("data"), QString::fromLatin1(batch.at(i).audio.toBase64())}}});
            }
            actions.append({QStringLiteral("addNote"), {{QStringLiteral("note"), notes.at(i)}}});
            noteActions.append(i);
        }

        // The first failure is kept and thrown only after the loop, so the notes that did get in
        // are recorded first.
        std::optional<QString> failure;
        if (!actions.isEmpty()) {
            const QList<AnkiActionResult> results = co_await client->invokeAll(actions, token);
            qsizetype note = 0;
            for (qsizetype i = 0; i < results.size(); ++i) {
                const AnkiActionResult &result = results.at(i);
                // Only addNote results advance note. If batch card 0 has audio, card 1 is skipped
                // and card 2 has none, the actions are store, add, add and noteActions is 0, 2, so
                // results 1 and 2 belong to cards 0 and 2.
                if (actions.at(i).action != QLatin1String("addNote")) {
                    if (result.failed() && !failure)
                        failure = result.error;
                    continue;
                }
                const VocabularyCard &card = batch.at(noteActions.at(note++)).card;
                if (!result.failed() && result.result.isDouble()) {
                    sent->record(card.id, result.result.toInteger());
                    ++state.sent;
                } else if (result.failed() && isDuplicateError(*result.error)) {
                    // canAddNotes had allowed this note, yet Anki found a duplicate when adding
                    // it; the card is left out without ending the sending.
                    ++state.skipped;
                } else if (!failure) {
                    // An answer with neither an error nor a note id has no text to show, so the
                    // action's name is used.
                    failure = result.error.value_or(QStringLiteral("addNote"));
                }
            }
            // Saving comes before the throw and the cancellation check below, which would
            // otherwise leave notes in Anki without a record.
            sent->save();
        }
        // The whole batch counts as looked at, whether added, skipped or failed, so done equals
        // total after the last one.
        state.done += static_cast<int>(batch.size());
        report();
        if (failure)
            throw AnkiConnectError::refused(*failure);
        // A stop requested during the last batch also ends here, with an exception instead of the
        // final counts.
        throwIfCancelled(token);
    }
    co_return state;
}

} // namespace kelvark::anki
