/*
 * Maps card ids to Anki note numbers in memory and mirrors the map to one JSON file. The
 * constructor fills it from disk; lookups and recordings touch memory only, so a recorded note
 * reaches the file with the next save(), which rewrites it whole. An Error while loading is logged
 * and leaves the map empty, while one from saving goes to the caller.
 */
#include "anki/AnkiSentNotes.h"

#include "library/DurableFile.h"
#include "support/DiagnosticLog.h"
#include "support/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace kelvark {

namespace {

const QString notesKey = QStringLiteral("notes");

} // namespace

AnkiSentNotes::AnkiSentNotes(QString dataFolder)
    : m_folder(std::move(dataFolder))
    , m_path(QDir(m_folder).filePath(fileName))
{
    load();
}

void AnkiSentNotes::load()
{
    if (!QFileInfo::exists(m_path))
        return;
    QByteArray bytes;
    try {
        bytes = DurableFile::read(m_path, maxFileBytes);
    } catch (const Error &error) {
        diagnosticLog(QStringLiteral("Anki notes file: ") + error.errorDescription());
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // An empty or malformed file gives a null document, whose object() is empty; the lookup then
    // yields no object and the file counts as damaged.
    const QJsonValue notes = document.object().value(notesKey);
    bool damaged = !document.isObject() || !notes.isObject();
    // Filled apart from m_notes, which changes only once the whole file has passed: a single bad
    // key or non-numeric value discards every entry.
    QHash<QUuid, qint64> read;
    if (!damaged) {
        const QJsonObject object = notes.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QUuid card = QUuid::fromString(it.key());
            if (card.isNull() || !it.value().isDouble()) {
                damaged = true;
                break;
            }
            read.insert(card, it.value().toInteger());
        }
    }
    if (damaged) {
        try {
            DurableFile::keepAside(m_path, QStringLiteral("damaged"));
        } catch (const Error &error) {
            diagnosticLog(QStringLiteral("Anki notes file: ") + error.errorDescription());
        }
        return;
    }
    m_notes = std::move(read);
}

std::optional<qint64> AnkiSentNotes::noteOf(const QUuid &card) const
{
    const auto it = m_notes.constFind(card);
    if (it == m_notes.constEnd())
        return std::nullopt;
    return *it;
}

// A second note for the same card replaces the first.
void AnkiSentNotes::record(const QUuid &card, qint64 note)
{
    m_notes.insert(card, note);
}

void AnkiSentNotes::save() const
{
    QJsonObject notes;
    for (auto it = m_notes.constBegin(); it != m_notes.constEnd(); ++it)
        notes.insert(it.key().toString(QUuid::WithoutBraces), it.value());
    DurableFile::ensurePrivateFolder(m_folder);
    DurableFile::write(m_path, QJsonDocument(QJsonObject {{notesKey, notes}}).toJson(QJsonDocument::Compact));
}

} // namespace kelvark
