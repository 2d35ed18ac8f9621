/*
 * Installs the lookup shortcut into GNOME's custom keybindings and checks the result with the
 * gsettings program, so that what counts is what was really stored. The first test calls
 * GnomeShortcutInstaller directly, beside shortcuts the user already has; the second goes through
 * WaylandHotKey, as the button does. Both write to one settings store, which initTestCase() first
 * makes sure is the test's own. The second test therefore empties the list before it starts.
 */
#include "session/GlobalShortcutsPortal.h"
#include "session/GnomeShortcutInstaller.h"
#include "session/SessionKind.h"
#include "session/ShortcutRules.h"
#include "session/WaylandHotKey.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace kelvark;

namespace {

// This schema holds the list of entry paths. The other one describes a single entry and has no
// fixed place, so each use of it must add a path.
constexpr const char *listSchema = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char *entrySchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
// Paths of entries start and end with a slash, so names are appended as "custom0/".
const QString folder = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");

// Through the gsettings program: another process reading what was stored, as GNOME's
// settings daemon does.
QString gsettings(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("gsettings"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QStringLiteral("<gsettings failed: %1>").arg(QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Reads one key of one entry, addressed as "schema:path". gsettings prints strings in single
// quotes, which is why the expected values carry them.
QString entryKey(const QString &path, const char *key)
{
    return gsettings({QStringLiteral("get"), QLatin1String(entrySchema) + QLatin1Char(':') + path, QLatin1String(key)});
}

} // namespace

class GnomeShortcutInstallerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void keepsTheUsersShortcutsAndAddsOnce();
    void buttonAddsTheShortcutAndTheHintGoes();
};

// These checks come before anything is written: with another backend or config folder the tests
// would change the real shortcuts of whoever runs them.
void GnomeShortcutInstallerTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // The keyfile backend in this test's own home, and the schemas of the fixture.
    QVERIFY(qEnvironmentVariable("GSETTINGS_BACKEND") == QLatin1String("keyfile"));
    QVERIFY(qEnvironmentVariable("XDG_CONFIG_HOME").startsWith(qEnvironmentVariable("HOME")));
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty());
    QVERIFY(GnomeShortcutInstaller::available());
}

void GnomeShortcutInstallerTest::keepsTheUsersShortcutsAndAddsOnce()
{
    // The user's own shortcuts, as GNOME's settings panel makes them.
    const QString custom0 = folder + QStringLiteral("custom0/");
    const QString custom1 = folder + QStringLiteral("custom1/");
    QCOMPARE(gsettings({"set", QLatin1String(entrySchema) + ':' + custom0, "command", "gnome-terminal"}), QString());
    QCOMPARE(gsettings({"set", QLatin1String(entrySchema) + ':' + custom0, "binding", "<Super>t"}), QString());
    // custom1 is listed but none of its keys is set, so the list also holds an entry with nothing
    // stored for it.
    QCOMPARE(gsettings({"set", QLatin1String(listSchema), "custom-keybindings",
                 QStringLiteral("['%1', '%2']").arg(custom0, custom1)}),
        QString());

    const QString command = shortcutRules::lookupCommand();
    QVERIFY(!GnomeShortcutInstaller::installed(command));
    QCOMPARE(GnomeShortcutInstaller::install(QStringLiteral("Quillmere English 查词"), command, "<Control><Alt>e"),
        GnomeShortcutInstaller::Outcome::Added);
    const QString ours = folder + QStringLiteral("quillmere-english/");
    // The new path stands at the end and the user's two keep their places.
    QCOMPARE(gsettings({"get", QLatin1String(listSchema), "custom-keybindings"}),
        QStringLiteral("['%1', '%2', '%3']").arg(custom0, custom1, ours));
    QCOMPARE(entryKey(ours, "command"), QStringLiteral("'quillmere-english --lookup'"));
    QCOMPARE(entryKey(ours, "binding"), QStringLiteral("'<Control><Alt>e'"));
    QCOMPARE(entryKey(custom0, "command"), QStringLiteral("'gnome-terminal'"));
    QCOMPARE(entryKey(custom0, "binding"), QStringLiteral("'<Super>t'"));
    QVERIFY(GnomeShortcutInstaller::installed(command));

    // Again with another combination: the same entry, changed.
    QCOMPARE(GnomeShortcutInstaller::install(QStringLiteral("Quillmere English 查词"), command, "<Control><Alt>k"),
        GnomeShortcutInstaller::Outcome::Updated);
    // Still three paths: a second install must not list the entry twice.
    QCOMPARE(gsettings({"get", QLatin1String(listSchema), "custom-keybindings"}),
        QStringLiteral("['%1', '%2', '%3']").arg(custom0, custom1, ours));
    QCOMPARE(entryKey(ours, "binding"), QStringLiteral("'<Control><Alt>k'"));

    // The stored file is in this test's home.
    QVERIFY(QFile::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/glib-2.0/settings/keyfile")));
}

void GnomeShortcutInstallerTest::buttonAddsTheShortcutAndTheHintGoes()
{
    // Only the list is emptied; keys stored under an entry's path stay, so installed() has to turn
    // false although the command may still be there.
    QCOMPARE(gsettings({"set", QLatin1String(listSchema), "custom-keybindings", "[]"}), QString());
    // Removed in another process (the settings panel): seen once the file's change is.
    QTRY_VERIFY(!GnomeShortcutInstaller::installed(shortcutRules::lookupCommand()));
    const SessionEnvironment gnome {"wayland", "wayland-0", ":0", {}, "GNOME"};
    // With no portal given there is no answer to wait for, so the hot key is expected to be
    // settled as soon as start() returns.
    WaylandHotKey hotKey(gnome, nullptr);
    hotKey.start(HotKeyCombination::standard());
    QVERIFY(hotKey.settled());
    QVERIFY(hotKey.canAddDesktopShortcut());
    QVERIFY(hotKey.instructions().isEmpty());
    QVERIFY2(hotKey.hint().contains(QStringLiteral("添加桌面快捷键")), qPrintable(hotKey.hint()));

    hotKey.addDesktopShortcut();
    QVERIFY(!hotKey.messageIsFailure());
    // The standard combination Ctrl+Alt+E in GNOME's form. The test before left the binding with
    // k, so finding e shows that the entry was written again.
    QCOMPARE(entryKey(folder + QStringLiteral("quillmere-english/"), "binding"), QStringLiteral("'<Control><Alt>e'"));
    QVERIFY(hotKey.hint().isEmpty());
}

QTEST_GUILESS_MAIN(GnomeShortcutInstallerTest)
#include "tst_gnomeshortcutinstaller.moc"
