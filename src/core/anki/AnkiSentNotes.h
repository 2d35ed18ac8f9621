#pragma once

#include <QHash>
#include <QString>
#include <QUuid>

#include <optional>

namespace kelvark {

// Which cards went into Anki, and as which note: a file of its own beside the library
// ("anki-notes.json"), so the library file keeps its format. Main thread; reads and
// writes are whole-file and small.
class AnkiSentNotes
{
public:
    static inline const QString fileName = QStringLiteral("anki-notes.json");
    // Some 60 bytes a card: far above any real library.
    static constexpr qint64 maxFileBytes = 64 * 1024 * 1024;

    // Reads the file of dataFolder, if there is one. A file that cannot be read as ours is
    // kept aside under another name (Anki's duplicate check still stops a second copy).
    explicit AnkiSentNotes(QString dataFolder);

    QString filePath() const { return m_path; }
    std::optional<qint64> noteOf(const QUuid &card) const;
    void record(const QUuid &card, qint64 note);
    qsizetype size() const { return m_notes.size(); }
    // Writes the file durably; throws SystemError (File).
    void save() const;

private:
    void load();

    QString m_folder;
    QString m_path;
    QHash<QUuid, qint64> m_notes;
};

} // namespace kelvark
