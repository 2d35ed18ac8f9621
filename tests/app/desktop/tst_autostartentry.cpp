// The login entry in a private config folder: written, read back, removed, and what the
// desktop's own validator says about it.
#include "desktop/AutostartEntry.h"
#include "desktop/DesktopIntegration.h"
#include "support/Error.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace kelvark;

namespace {

// The parent folder must exist, since QFile does not make it. A failed QVERIFY here marks the test
// as failed but returns only from this helper, so the caller runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A missing or unreadable file gives the same empty array as an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The cases that write to disk each do so in a QTemporaryDir of their own, removed when the
// function returns, so they leave nothing behind for one another.
class AutostartEntryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The folder the session reads: the test's private XDG_CONFIG_HOME.
    void folderIsTheSessionsOwn()
    {
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (config.isEmpty())
            QSKIP("runs with a private XDG_CONFIG_HOME");
        // Test mode answers with its own folder instead of XDG_CONFIG_HOME, so it is off for this
        // one call. It must be on again before the QCOMPARE: a failed compare returns at once and
        // would leave the later tests with the real paths.
        QStandardPaths::setTestModeEnabled(false);
        const QString folder = AutostartEntry::defaultFolder();
        QStandardPaths::setTestModeEnabled(true);
        QCOMPARE(folder, config + QStringLiteral("/autostart"));
    }

    void writtenReadRemoved()
    {
        QTemporaryDir config;
        const QString folder = config.filePath(QStringLiteral("autostart"));
        AutostartEntry entry(folder, QStringLiteral("quillmere-english"));
        // Building the entry does not switch it on: neither the folder nor the file exists yet,
        // and that reads as off.
        QVERIFY(!entry.isEnabled());

        entry.setEnabled(true); // the folder is made on the way
        // The file name is fixed and does not follow the program's name, which is why fileName()
        // can be asked without an entry.
        QCOMPARE(entry.filePath(), folder + QStringLiteral("/app.quillmere.english.desktop"));
        QVERIFY(entry.isEnabled());
        const QByteArray written = readFile(entry.filePath());
        // The line breaks at both ends make this match a whole line: the plain program name stays
        // unquoted and --autostart is the only argument.
        QVERIFY(written.contains("\nExec=quillmere-english --autostart\n"));
        QVERIFY(written.startsWith("[Desktop Entry]\n"));

        // Written again: the same file, not a second one.
        entry.setEnabled(true);
        // QDir::Hidden makes the list include dot files, so a leftover temporary file with such a
        // name would fail this too.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList {AutostartEntry::fileName()});

        entry.setEnabled(false);
        QVERIFY(!QFile::exists(entry.filePath()));
        QVERIFY(!entry.isEnabled());
        entry.setEnabled(false); // nothing there: still off, no failure
        QVERIFY(!entry.isEnabled());
    }

    // The paths hold characters that are special in an Exec line, so the quoting is judged by the
    // validator as well as by the expected strings in execArgument_data.
    void validatorAcceptsIt_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("installed program") << QStringLiteral("quillmere-english");
        QTest::newRow("path with a space and a dollar") << QStringLiteral("/home/li lei/$build/quillmere-english");
        QTest::newRow("path with a percent and a backslash") << QStringLiteral("/opt/100%/a\\b/quillmere-english");
    }
    void validatorAcceptsIt()
    {
        QFETCH(QString, program);
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        // A machine without the tool fails here; the test is not skipped.
        QVERIFY2(!validator.isEmpty(), "desktop-file-validate (desktop-file-utils)");
        QTemporaryDir config;
        AutostartEntry entry(config.filePath(QStringLiteral("autostart")), program);
        entry.setEnabled(true);
        QProcess validate;
        validate.start(validator, {entry.filePath()});
        QVERIFY(validate.waitForFinished(30000));
        const QString said = QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
        // The exit code means something only after a normal exit, so the status is tested first.
        // Both output streams are joined above so that a failure prints whatever the validator
        // said.
        QVERIFY2(validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0, qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("error")), qPrintable(said));
    }

    // What the session does with an entry someone else changed: the switch shows that.
    void readFromDisk_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("enabled");
        // The text ends inside the [Desktop Entry] group, so a key appended by a row belongs to
        // that group. The row that opens [Desktop Action x] first puts its Hidden=true there
        // instead, where it must not switch the entry off.
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=Quillmere English\nExec=quillmere-english\n";
        QTest::newRow("plain entry") << head << true;
        QTest::newRow("hidden by a settings tool") << head + "Hidden=true\n" << false;
        QTest::newRow("switched off in GNOME") << head + "X-GNOME-Autostart-enabled=false\n" << false;
        QTest::newRow("switched on in GNOME") << head + "X-GNOME-Autostart-enabled=true\n" << true;
        QTest::newRow("Hidden=false") << head + "Hidden=false\n" << true;
        QTest::newRow("Hidden in another group") << head + "[Desktop Action x]\nName=X\nExec=x\nHidden=true\n" << true;
        QTest::newRow("no desktop entry group") << QByteArray("Exec=quillmere-english\n") << false;
        QTest::newRow("empty file") << QByteArray() << false;
    }
    void readFromDisk()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, enabled);
        // The rule is tried on the bytes alone first, then on the same bytes through a file, so a
        // failure tells parsing from file access.
        QCOMPARE(autostartEntryEnabled(contents), enabled);
        QTemporaryDir config;
        AutostartEntry entry(config.path(), QStringLiteral("quillmere-english"));
        writeFile(entry.filePath(), contents);
        QCOMPARE(entry.isEnabled(), enabled);
        // Switched on from here: ours again, and on.
        entry.setEnabled(true);
        // This holds for the rows that began with Hidden=true or without a group too, so switching
        // on must override what the file said before.
        QVERIFY(entry.isEnabled());
    }

    // Two layers of escaping are expected, and the C++ literals add a third. For the path /a\b,
    // quoting doubles the backslash to two and the desktop file's string rule doubles those to
    // four, so the file holds "/a\\\\b". A dollar sign becomes \$ by quoting and then \\$ in the
    // file.
    void execArgument_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain name") << QStringLiteral("quillmere-english") << QStringLiteral("quillmere-english");
        QTest::newRow("plain path") << QStringLiteral("/usr/bin/quillmere-english")
                                    << QStringLiteral("/usr/bin/quillmere-english");
        QTest::newRow("space: quoted") << QStringLiteral("/home/li lei/q") << QStringLiteral("\"/home/li lei/q\"");
        QTest::newRow("dollar and backtick escaped inside quotes")
            << QStringLiteral("/a/$x`y`") << QStringLiteral("\"/a/\\\\$x\\\\`y\\\\`\"");
        QTest::newRow("double quote") << QStringLiteral("/a\"b") << QStringLiteral("\"/a\\\\\"b\"");
        QTest::newRow("backslash: quoted, then string-escaped")
            << QStringLiteral("/a\\b") << QStringLiteral("\"/a\\\\\\\\b\"");
        // Doubling the percent sign is enough by itself: /opt/100% becomes /opt/100%% with no
        // quotes around it.
        QTest::newRow("percent is no field code") << QStringLiteral("/opt/100%") << QStringLiteral("/opt/100%%");
        QTest::newRow("semicolon") << QStringLiteral("/a;b") << QStringLiteral("\"/a;b\"");
        // An argument that cannot be written gives an empty string, the same result as an empty
        // argument, so a caller has to treat empty as "no usable command".
        QTest::newRow("line break: cannot be written") << QStringLiteral("/a\nb") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void execArgument()
    {
        QFETCH(QString, argument);
        QFETCH(QString, written);
        QCOMPARE(desktopExecArgument(argument), written);
    }

    void programNamed()
    {
        QTemporaryDir bin;
        const QString program = bin.filePath(QStringLiteral("quillmere-english"));
        writeFile(program, "#!/bin/sh\n");
        // This file has the same base name and contents as the program but is a different file, so
        // comparing names alone would wrongly accept it.
        const QString other = bin.filePath(QStringLiteral("other/quillmere-english"));
        QVERIFY(QDir().mkpath(QFileInfo(other).path()));
        writeFile(other, "#!/bin/sh\n");
        const QString link = bin.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(program, link));
        // The search path finds this very program: its name keeps working after an upgrade.
        QCOMPARE(autostartProgram(program, program), QStringLiteral("quillmere-english"));
        // The link leads to the program, so it counts as found, but the name kept is the link's
        // own and not its target's.
        QCOMPARE(autostartProgram(program, link), QStringLiteral("link"));
        // It finds another one, or none: this one by its full path.
        QCOMPARE(autostartProgram(program, other), program);
        QCOMPARE(autostartProgram(program, QString()), program);
    }

    // A failure is a clear message, and the switch shows what is on disk.
    void failureIsShown()
    {
        if (::geteuid() == 0)
            QSKIP("root writes into a folder without write rights");
        QTemporaryDir config;
        const QString folder = config.filePath(QStringLiteral("autostart"));
        QVERIFY(QDir().mkpath(folder));
        // Mode 0500 lets the owner list and enter the folder but not create files in it, so the
        // folder is found and the write itself fails.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0500) == 0);
        DesktopIntegration desktop(
            AutostartEntry(folder, QStringLiteral("quillmere-english")), [] { return true; }, QStringLiteral("GNOME"));
        QSignalSpy message(&desktop, &DesktopIntegration::autostartMessageChanged);
        desktop.setStartsAtLogin(true);
        QVERIFY(!desktop.startsAtLogin());
        // One failed attempt announces its message exactly once; an extra signal for clearing a
        // message that was already empty would make this 2.
        QCOMPARE(message.size(), 1);
        QVERIFY2(desktop.autostartMessage().startsWith(QStringLiteral("没能打开登录时启动：")),
            qPrintable(desktop.autostartMessage()));
        QVERIFY(desktop.autostartMessage().contains(QStringLiteral("权限")));
        // With write rights back, the same object must succeed on a second try and drop the old
        // message, with no refresh() in between.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        desktop.setStartsAtLogin(true);
        QVERIFY(desktop.startsAtLogin());
        QVERIFY(desktop.autostartMessage().isEmpty());
    }

    // The autostart folder cannot be made (a file has its name): said, and still off.
    void folderCannotBeMade()
    {
        QTemporaryDir config;
        const QString folder = config.filePath(QStringLiteral("autostart"));
        writeFile(folder, "not a folder");
        DesktopIntegration desktop(
            AutostartEntry(folder, QStringLiteral("quillmere-english")), [] { return true; }, QString());
        desktop.setStartsAtLogin(true);
        QVERIFY(!desktop.startsAtLogin());
        QVERIFY2(desktop.autostartMessage().startsWith(QStringLiteral("没能打开登录时启动：")),
            qPrintable(desktop.autostartMessage()));
        // The message names the path that is in the way, and the file there must come through
        // unchanged, as the next check shows.
        QVERIFY(desktop.autostartMessage().contains(folder));
        QCOMPARE(readFile(folder), QByteArray("not a folder"));
    }

    // A name the file cannot be written under: a folder in its place.
    void folderInTheWay()
    {
        QTemporaryDir config;
        AutostartEntry entry(config.path(), QStringLiteral("quillmere-english"));
        // mkpath makes a folder at the very path the entry would write. The entry is moved from
        // just below, so the last check builds that path again from config and fileName().
        QVERIFY(QDir().mkpath(entry.filePath()));
        DesktopIntegration desktop(
            std::move(entry), [] { return true; }, QString());
        desktop.setStartsAtLogin(true);
        QVERIFY(!desktop.startsAtLogin());
        QVERIFY(!desktop.autostartMessage().isEmpty());
        desktop.setStartsAtLogin(false);
        // Switching off must not pass silently either: the folder still holds the name, so a
        // message stays.
        QVERIFY(!desktop.autostartMessage().isEmpty());
        QVERIFY(QFileInfo(config.filePath(AutostartEntry::fileName())).isDir());
    }

    // The switch follows the file changed elsewhere; the tray hint follows the tray.
    void refreshReadsAgain()
    {
        QTemporaryDir config;
        bool tray = true;
        // The lambda captures tray by reference, so changing the variable changes what the object
        // is told the next time it asks.
        DesktopIntegration desktop(
            AutostartEntry(config.path(), QStringLiteral("quillmere-english")), [&tray] { return tray; },
            QStringLiteral("ubuntu:GNOME"));
        QVERIFY(!desktop.startsAtLogin());
        QVERIFY(desktop.trayHint().isEmpty());
        QSignalSpy switched(&desktop, &DesktopIntegration::startsAtLoginChanged);
        QSignalSpy trayChanged(&desktop, &DesktopIntegration::trayAvailableChanged);
        // Group and Exec line are enough to count as on; Type and Name are not needed for that.
        writeFile(config.filePath(AutostartEntry::fileName()), "[Desktop Entry]\nExec=quillmere-english\n");
        tray = false;
        desktop.refresh();
        QVERIFY(desktop.startsAtLogin());
        // A single refresh() picks up both changes, the file and the tray, and signals each once.
        QCOMPARE(switched.size(), 1);
        QCOMPARE(trayChanged.size(), 1);
        QVERIFY(!desktop.trayAvailable());
        QVERIFY(desktop.trayHint().contains(QStringLiteral("gnome-shell-extension-appindicator")));
        QFile::remove(config.filePath(AutostartEntry::fileName()));
        desktop.refresh();
        QVERIFY(!desktop.startsAtLogin());
        QCOMPARE(switched.size(), 2);
    }

    // The desktop name may be a list separated by colons, so ubuntu:GNOME must get the same GNOME
    // hint as GNOME alone. Other names, and an empty one, get the general wording about the system
    // tray.
    void trayHintNamesTheWayBack_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("says");
        QTest::newRow("GNOME") << QStringLiteral("GNOME") << QStringLiteral("gnome-shell-extension-appindicator");
        QTest::newRow("Ubuntu's GNOME") << QStringLiteral("ubuntu:GNOME")
                                        << QStringLiteral("gnome-shell-extension-appindicator");
        QTest::newRow("another desktop") << QStringLiteral("XFCE") << QStringLiteral("系统托盘");
        QTest::newRow("none named") << QString() << QStringLiteral("系统托盘");
    }
    void trayHintNamesTheWayBack()
    {
        QFETCH(QString, desktop);
        QFETCH(QString, says);
        const QString hint = missingTrayHint(desktop);
        QVERIFY2(hint.contains(says), qPrintable(hint));
        // How to quit without the tray's menu.
        QVERIFY(hint.contains(QStringLiteral("Ctrl+Q")));
    }
};

// This creates a QCoreApplication and no GUI application, so the tests run without a display.
QTEST_GUILESS_MAIN(AutostartEntryTest)
#include "tst_autostartentry.moc"
