/*
 * Answers HTTP calls out of in-memory tables, so code that talks to Anki can be tested without it.
 * A test prepares the state through the public methods, points its client at url(), and afterwards
 * reads back copies of what was stored and recorded. Each request passes from serve(), which
 * checks the envelope, to perform(), which picks the action by name and changes the tables;
 * refusal() decides there whether a note may be added. One mutex guards all the tables, taken once
 * per request and once per public call that touches them.
 */
#pragma once

#include "support/TestHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

namespace kelvark::test {

// An Anki with the AnkiConnect add-on, as far as the program uses it: API version 6 calls
// POSTed as JSON to 127.0.0.1 on a free port, answered {"result", "error"}; decks, note
// types, notes (refused when their first field is already a note of the same type) and
// media files kept in memory. Records every action, batched ones included, in order.
class FakeAnkiConnect
{
public:
    struct Note {
        qint64 id = 0;
        QString deck;
        QString noteType;
        QJsonObject fields;
        QStringList tags;
    };

    FakeAnkiConnect()
    {
        // The handler keeps a pointer to this object, so it must stay at one address; the mutex
        // member already rules out copying and moving.
        m_server.setHandler([this](const RecordedRequest &request) { return serve(request); });
    }

    QUrl url() const { return m_server.url(QStringLiteral("/")); }

    // What an action answers instead of doing its work: an error text, or a whole reply body.
    void failAction(const QString &action, const QString &error)
    {
        std::lock_guard lock(m_mutex);
        // The failure lasts for the life of the object, and a second call for the same action
        // replaces the text. It also hits the action inside a "multi", where only that entry
        // fails.
        m_failures.insert(action, error);
    }
    void answerWithBody(const std::string &body, int status = 200)
    {
        std::lock_guard lock(m_mutex);
        // While this body is non-empty it replaces every reply before the request is parsed, so no
        // action is performed or recorded. Passing an empty body restores normal answers.
        m_rawBody = body;
        m_rawStatus = status;
    }
    void setVersion(int version)
    {
        std::lock_guard lock(m_mutex);
        // Changes only what the "version" action reports; serve() still demands 6 in each request.
        m_version = version;
    }
    void addNoteType(const QString &name, const QStringList &fields)
    {
        std::lock_guard lock(m_mutex);
        // Order matters: the first field is the one refusal() tests for emptiness and duplicates.
        m_noteTypes.insert(name, fields);
    }
    qint64 addExistingNote(const QString &noteType, const QString &firstFieldName, const QString &firstField)
    {
        std::lock_guard lock(m_mutex);
        // Bypasses refusal(), so the note type need not be registered. For a later duplicate to be
        // noticed, the field name must equal the first field of that type.
        Note note {m_nextId++, QStringLiteral("Default"), noteType, {{firstFieldName, firstField}}, {}};
        m_notes.append(note);
        return note.id;
    }
    void deleteNote(qint64 id)
    {
        std::lock_guard lock(m_mutex);
        m_notes.removeIf([id](const Note &note) { return note.id == id; });
    }

    QStringList actions() const
    {
        std::lock_guard lock(m_mutex);
        return m_actions;
    }
    void clearActions()
    {
        std::lock_guard lock(m_mutex);
        // Forgets only the record of calls; notes, decks, media and set failures stay, so a test
        // can prepare state and then watch one step.
        m_actions.clear();
    }
    QList<Note> notes() const
    {
        std::lock_guard lock(m_mutex);
        return m_notes;
    }
    QMap<QString, QByteArray> media() const
    {
        std::lock_guard lock(m_mutex);
        return m_media;
    }
    QStringList decks() const
    {
        std::lock_guard lock(m_mutex);
        return m_decks;
    }
    QMap<QString, QStringList> noteTypes() const
    {
        std::lock_guard lock(m_mutex);
        return m_noteTypes;
    }
    // The top-level requests' bodies, as sent.
    std::vector<RecordedRequest> requests() const { return m_server.requests(); }

private:
    static ScriptedReply reply(const QJsonValue &result, const std::optional<QString> &error = std::nullopt)
    {
        // Exactly one side carries the answer: a set error, even an empty one, forces the result
        // to null.
        const QJsonObject body {{QStringLiteral("result"), error ? QJsonValue() : result},
            {QStringLiteral("error"), error ? QJsonValue(*error) : QJsonValue()}};
        return ScriptedReply {200, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString()};
    }

    ScriptedReply serve(const RecordedRequest &request)
    {
        // Held for the whole request. The mutex is not recursive, so perform() and refusal() rely
        // on this lock and must not call the public methods that take it.
        std::lock_guard lock(m_mutex);
        if (!m_rawBody.empty())
            return ScriptedReply {m_rawStatus, m_rawBody, "text/html"};
        const QJsonObject call = QJsonDocument::fromJson(request.bodyBytes()).object();
        // A body that is not a JSON object parses to an empty one, whose version reads as 0, so it
        // ends here too, unrecorded.
        if (call.value(QStringLiteral("version")).toInt() != 6)
            return reply({}, QStringLiteral("unsupported version"));
        const auto [result, error] = perform(call);
        return reply(result, error);
    }

    std::pair<QJsonValue, std::optional<QString>> perform(const QJsonObject &call)
    {
        const QString action = call.value(QStringLiteral("action")).toString();
        const QJsonObject params = call.value(QStringLiteral("params")).toObject();
        // Recorded before the failure lookup, so refused and unknown actions show up in actions()
        // as well.
        m_actions.append(action);
        if (const auto it = m_failures.constFind(action); it != m_failures.constEnd())
            return {QJsonValue(), *it};
        if (action == QLatin1String("version"))
            return {m_version, std::nullopt};
        if (action == QLatin1String("deckNames"))
            return {QJsonArray::fromStringList(m_decks), std::nullopt};
        if (action == QLatin1String("createDeck")) {
            m_decks.append(params.value(QStringLiteral("deck")).toString());
            return {m_nextId++, std::nullopt};
        }
        if (action == QLatin1String("modelNames"))
            return {QJsonArray::fromStringList(m_noteTypes.keys()), std::nullopt};
        if (action == QLatin1String("modelFieldNames"))
            return {QJsonArray::fromStringList(m_noteTypes.value(params.value(QStringLiteral("modelName")).toString())),
                std::nullopt};
        if (action == QLatin1String("createModel")) {
            QStringList fields;
            for (const QJsonValue &field : params.value(QStringLiteral("inOrderFields")).toArray())
                fields.append(field.toString());
            m_noteTypes.insert(params.value(QStringLiteral("modelName")).toString(), fields);
            return {QJsonObject {{QStringLiteral("id"), m_nextId++}}, std::nullopt};
        }
        if (action == QLatin1String("findNotes")) {
            const QString query = params.value(QStringLiteral("query")).toString();
            QJsonArray ids;
            for (const Note &note : m_notes) {
                // The only query understood is the quoted note type, such as "note:Basic" with its
                // quotes; anything else matches no notes.
                if (query == QStringLiteral("\"note:%1\"").arg(note.noteType))
                    ids.append(note.id);
            }
            return {ids, std::nullopt};
        }
        if (action == QLatin1String("canAddNotes")) {
            QJsonArray answers;
            for (const QJsonValue &note : params.value(QStringLiteral("notes")).toArray())
                answers.append(!refusal(note.toObject()));
            return {answers, std::nullopt};
        }
        if (action == QLatin1String("addNote")) {
            const QJsonObject note = params.value(QStringLiteral("note")).toObject();
            // Checked before an id is drawn, so a refused note uses up none.
            if (const std::optional<QString> refused = refusal(note))
                return {QJsonValue(), *refused};
            Note added {m_nextId++, note.value(QStringLiteral("deckName")).toString(),
                note.value(QStringLiteral("modelName")).toString(), note.value(QStringLiteral("fields")).toObject(),
                {}};
            for (const QJsonValue &tag : note.value(QStringLiteral("tags")).toArray())
                added.tags.append(tag.toString());
            m_notes.append(added);
            return {added.id, std::nullopt};
        }
        if (action == QLatin1String("storeMediaFile")) {
            const QString name = params.value(QStringLiteral("filename")).toString();
            m_media.insert(name, QByteArray::fromBase64(params.value(QStringLiteral("data")).toString().toLatin1()));
            return {name, std::nullopt};
        }
        if (action == QLatin1String("multi")) {
            QJsonArray results;
            for (const QJsonValue &inner : params.value(QStringLiteral("actions")).toArray()) {
                // Entries run in order on the same state, and a failing one does not stop the
                // rest. A batch of createDeck and addNote is recorded as multi, createDeck,
                // addNote, and the note may use the new deck.
                const auto [result, error] = perform(inner.toObject());
                results.append(QJsonObject {{QStringLiteral("result"), error ? QJsonValue() : result},
                    {QStringLiteral("error"), error ? QJsonValue(*error) : QJsonValue()}});
            }
            return {results, std::nullopt};
        }
        return {QJsonValue(), QStringLiteral("unsupported action")};
    }

    // Why Anki would not add the note: its deck or note type is missing, its first field
    // is empty, or a note of the same type has that first field already.
    std::optional<QString> refusal(const QJsonObject &note) const
    {
        const QString noteType = note.value(QStringLiteral("modelName")).toString();
        if (!m_noteTypes.contains(noteType))
            return QStringLiteral("model was not found: ") + noteType;
        if (!m_decks.contains(note.value(QStringLiteral("deckName")).toString()))
            return QStringLiteral("deck was not found");
        // A type without fields gives an empty name here rather than an out-of-range access.
        const QString firstName = m_noteTypes.value(noteType).value(0);
        const QString first = note.value(QStringLiteral("fields")).toObject().value(firstName).toString();
        if (first.isEmpty())
            return QStringLiteral("cannot create note because it is empty");
        for (const Note &existing : m_notes) {
            // The comparison is exact and ignores the deck, so the same "Front" text in another
            // deck is still a duplicate.
            if (existing.noteType == noteType && existing.fields.value(firstName).toString() == first)
                return QStringLiteral("cannot create note because it is a duplicate");
        }
        return std::nullopt;
    }

    TestHttpServer m_server;
    // Mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    int m_version = 6;
    std::string m_rawBody;
    int m_rawStatus = 200;
    QMap<QString, QString> m_failures;
    QStringList m_decks {QStringLiteral("Default")};
    QMap<QString, QStringList> m_noteTypes {
        {QStringLiteral("Basic"), {QStringLiteral("Front"), QStringLiteral("Back")}}};
    QList<Note> m_notes;
    QMap<QString, QByteArray> m_media;
    QStringList m_actions;
    // One counter serves notes, decks and note types: creating a deck first takes 1700000000000
    // and the next note gets 1700000000001. The values exceed 32 bits, so clients must read them
    // as 64-bit.
    qint64 m_nextId = 1700000000000;
};

} // namespace kelvark::test
