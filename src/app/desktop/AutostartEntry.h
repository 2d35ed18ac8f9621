#pragma once

#include <QByteArray>
#include <QString>

namespace kelvark {

// The XDG autostart entry that starts the program with the desktop session
// (<config>/autostart/app.quillmere.english.desktop). The file on disk is the truth: whether
// the program starts at login is read from it every time, never remembered.
class AutostartEntry
{
public:
    // folder: the autostart folder; program: what Exec names (autostartProgram()).
    AutostartEntry(QString folder, QString program);

    static QString defaultFolder();
    static QString fileName();
    QString filePath() const { return m_folder + u'/' + fileName(); }

    // Whether the session starts the program: the entry exists and is neither hidden nor
    // switched off (as desktop settings tools do). Throws SystemError (File) when the file
    // is there but cannot be read.
    bool isEnabled() const;
    // Writes the entry (atomically) or removes it, then reads it back; throws SystemError
    // (File) with the text to show when the file is not as asked afterwards.
    void setEnabled(bool enabled);

    // The entry's text.
    QByteArray contents() const;

private:
    QString m_folder;
    QString m_program;
};

// The program the entry starts: its bare name when that is what the search path finds
// (an installed program keeps working across upgrades), else its full path.
// ownPath: this executable; foundOnPath: what the search path finds for its name ("" none).
QString autostartProgram(const QString &ownPath, const QString &foundOnPath);

// One argument of an Exec line: quoted where the desktop entry rules ask for it, with the
// string escapes applied on top. Empty for an argument no Exec line can hold (a line break).
QString desktopExecArgument(const QString &argument);

// Whether the text of a desktop entry says to start it: its [Desktop Entry] group has
// neither Hidden=true nor X-GNOME-Autostart-enabled=false (a text without that group starts nothing).
bool autostartEntryEnabled(const QByteArray &contents);

} // namespace kelvark
