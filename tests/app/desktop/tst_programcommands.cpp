// The real program's command line on its own Xvfb display under openbox, with and without a
// running program: each option's window (or none), what it prints, its exit status, and the
// request the running program received. No tray runs unless a row starts one, so a start
// by the user is seen as on a desktop without a tray.
#include "desktop/AutostartEntry.h"
#include "support/ProgramDesktop.h"
#include "support/ProgramEnvironment.h"
#include "support/TestHttpServer.h"
#include "support/X11Desktop.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvark;
using namespace kelvark::test;

namespace {

const QStringList windowTitles {QStringLiteral("查询 — Quillmere English"),
    QStringLiteral("生词本 — Quillmere English"), QStringLiteral("今日复习 — Quillmere English"),
    QStringLiteral("设置 — Quillmere English")};

// The program's windows on screen, by title.
QStringList visibleWindows()
{
    QStringList shown;
    for (const QString &title : windowTitles) {
        if (!xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                         QLatin1Char('^') + title + QLatin1Char('$')})
                 .isEmpty())
            shown.append(title);
    }
    return shown;
}

// The desktop's notification service, as far as the program uses it.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown {
        QString summary;
        QString body;
    };
    QList<Shown> shown;

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
        const QStringList &, const QVariantMap &, int)
    {
        shown.append({summary, body});
        return uint(shown.size());
    }
};

} // namespace

class ProgramCommandsTest : public QObject
{
    Q_OBJECT

private:
    TestHttpServer m_deepSeek;
    QProcessEnvironment m_environment;
    QProcess m_running;
    QProcess m_command;
    QProcess m_trayHost;
    QProcess m_terminal;
    QString m_terminalWindow;
    qsizetype m_rowStart = 0;

    QString rowLog() const { return programLogText().mid(m_rowStart); }

    void start(QProcess &process, const QStringList &arguments)
    {
        process.setProcessEnvironment(m_environment);
        process.start(QStringLiteral(KELVARK_PROGRAM), arguments);
        QVERIFY(process.waitForStarted());
    }

    void startTray() { QVERIFY(startTrayHost(m_trayHost, true)); }

    // The word in the terminal highlighted (its PRIMARY selection) and the terminal in
    // front with the pointer off the word, as when the user presses a desktop shortcut.
    void highlightWordInTerminal()
    {
        QVERIFY(highlightTerminalWord(m_terminalWindow, QStringLiteral("serendipity")));
        xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("995")});
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_terminalWindow});
        QVERIFY(waitUntil([this] { return activeWindow() == m_terminalWindow.toULongLong(); }, 10000));
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        for (const char *tool : {"xterm", "xdotool", "xclip", "xwininfo", "trayer"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        // No key in the keyring: a lookup fails after reading the selection, which is what
        // these rows look at; nothing may reach the service.
        m_deepSeek.setHandler([](const RecordedRequest &) { return ScriptedReply {500, std::string()}; });
        const std::optional<QProcessEnvironment> environment = programEnvironment(m_deepSeek.url().toString());
        QVERIFY(environment);
        m_environment = *environment;
        for (QProcess *process : {&m_running, &m_command, &m_trayHost, &m_terminal})
            process->setProcessChannelMode(QProcess::SeparateChannels);
        m_running.setProcessChannelMode(QProcess::ForwardedChannels);

        m_terminalWindow = startWordTerminal(m_terminal, QStringLiteral("serendipity"));
        QVERIFY(!m_terminalWindow.isEmpty());
    }

    void cleanup()
    {
        for (QProcess *process : {&m_command, &m_running, &m_trayHost})
            stopProcess(*process);
    }

    void cleanupTestCase() { stopProcess(m_terminal); }

    // The login entry as the program writes it for itself starts it without a window.
    void loginEntryStartsWithoutAWindow()
    {
        QTemporaryDir config;
        AutostartEntry entry(config.path(), autostartProgram(QStringLiteral(KELVARK_PROGRAM), QString()));
        entry.setEnabled(true);
        QFile file(entry.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString exec;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("Exec="))
                exec = QString::fromUtf8(line.mid(5));
        }
        // The build folder's path needs no quoting, so the line splits at its spaces.
        QStringList command = exec.split(u' ', Qt::SkipEmptyParts);
        QCOMPARE(command.size(), 2);
        QCOMPARE(QFileInfo(command.first()).canonicalFilePath(),
            QFileInfo(QStringLiteral(KELVARK_PROGRAM)).canonicalFilePath());

        m_rowStart = programLogText().size();
        m_running.setProcessEnvironment(m_environment);
        m_running.start(command.takeFirst(), command);
        QVERIFY(m_running.waitForStarted());
        QVERIFY2(waitUntil([this] { return rowLog().contains(QStringLiteral("start settled")); }, 20000),
            qPrintable(rowLog()));
        QVERIFY(rowLog().contains(QStringLiteral("program request background")));
        // Idling in the background it holds no window: the hot key or the launcher builds one.
        QVERIFY2(!rowLog().contains(QStringLiteral("create lookupWindow")), qPrintable(rowLog()));
        QVERIFY2(!rowLog().contains(QStringLiteral("create libraryWindow")), qPrintable(rowLog()));
        QCOMPARE(visibleWindows(), QStringList());
        QCOMPARE(m_running.state(), QProcess::Running);
    }

    // Without a tray, closing the last window leaves the program running for the hot key:
    // the desktop's notification says so once, a start from the launcher brings the
    // library back, and Ctrl+Q in it quits.
    void closingTheLastWindowWithoutATray()
    {
        NotificationServer notifications;
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), &notifications, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        const QString library = windowTitles.at(1);
        const auto closeLibrary = [&library] {
            const QString id = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), QLatin1Char('^') + library + QLatin1Char('$')})
                                   .section(QLatin1Char('\n'), 0, 0);
            QVERIFY(!id.isEmpty());
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
            QVERIFY(waitUntil([&id] { return activeWindow() == id.toULongLong(); }, 10000));
            // The window manager's close, as the title bar's button does. On a busy machine the
            // key can reach the window before the manager has taken the focus change: press again.
            bool closed = false;
            for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
                xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")});
                closed = waitUntil([] { return visibleWindows().isEmpty(); }, 5000);
            }
            QVERIFY(closed);
        };

        m_rowStart = programLogText().size();
        start(m_running, {});
        QVERIFY(waitUntil([&] { return visibleWindows() == QStringList {library}; }, 20000));
        closeLibrary();
        QTRY_COMPARE_WITH_TIMEOUT(notifications.shown.size(), 1, 10000);
        QCOMPARE(notifications.shown.first().summary, QStringLiteral("Quillmere English 仍在后台运行"));
        QVERIFY(notifications.shown.first().body.contains(QStringLiteral("Ctrl+Q")));
        QCOMPARE(m_running.state(), QProcess::Running);

        // The launcher's start reaches it.
        start(m_command, {});
        QVERIFY(m_command.waitForFinished(20000));
        QCOMPARE(m_command.exitCode(), 0);
        QVERIFY(waitUntil([&] { return visibleWindows() == QStringList {library}; }, 20000));
        // Told once a run.
        closeLibrary();
        QVERIFY(waitUntil([this] { return rowLog().count(QStringLiteral("last window closed")) == 2; }, 10000));
        QCOMPARE(rowLog().count(QStringLiteral("last window closed notice=shown")), 1);
        start(m_command, {QStringLiteral("--library")});
        QVERIFY(m_command.waitForFinished(20000));
        QVERIFY(waitUntil([&] { return visibleWindows() == QStringList {library}; }, 20000));

        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
        QVERIFY(m_running.waitForFinished(20000));
        QCOMPARE(m_running.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_running.exitCode(), 0);
        QVERIFY(rowLog().contains(QStringLiteral("quit action invoked")));
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    void commands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("running"); // a program started with the session runs already
        QTest::addColumn<bool>("tray");
        QTest::addColumn<int>("exitStatus"); // -1: this start is the program and goes on
        QTest::addColumn<QString>("window"); // the one window on screen afterwards, "" none
        QTest::addColumn<QString>("prints"); // on standard output, or on standard error for 2
        QTest::addColumn<QString>("request"); // what the program did, "" nothing

        const QString lookup = windowTitles.at(0);
        const QString library = windowTitles.at(1);
        const QString review = windowTitles.at(2);
        const QString settings = windowTitles.at(3);
        for (const bool running : {false, true}) {
            const auto row = [running](const QString &name) -> QTestData & {
                return QTest::addRow("%s, %s", qPrintable(name), running ? "running" : "not running");
            };
            const int started = running ? 0 : -1;
            row(QStringLiteral("--help")) << QStringList {QStringLiteral("--help")} << running << false << 0
                                          << QString() << QStringLiteral("--lookup") << QString();
            row(QStringLiteral("--version"))
                << QStringList {QStringLiteral("--version")} << running << false << 0 << QString()
                << QStringLiteral("quillmere-english " KELVARK_PROJECT_VERSION) << QString();
            row(QStringLiteral("unknown option")) << QStringList {QStringLiteral("--bogus")} << running << false << 2
                                                  << QString() << QStringLiteral("Unknown option 'bogus'") << QString();
            row(QStringLiteral("two options"))
                << QStringList {QStringLiteral("--library"), QStringLiteral("--review")} << running << false << 2
                << QString() << QStringLiteral("one option at a time") << QString();
            row(QStringLiteral("a start by the user, no tray"))
                << QStringList {} << running << false << started << library << QString() << QStringLiteral("show");
            row(QStringLiteral("--library, no tray")) << QStringList {QStringLiteral("--library")} << running << false
                                                      << started << library << QString() << QStringLiteral("library");
            row(QStringLiteral("--settings")) << QStringList {QStringLiteral("--settings")} << running << false
                                              << started << settings << QString() << QStringLiteral("settings");
            row(QStringLiteral("--review")) << QStringList {QStringLiteral("--review")} << running << false << started
                                            << review << QString() << QStringLiteral("review");
            row(QStringLiteral("--lookup")) << QStringList {QStringLiteral("--lookup")} << running << false << started
                                            << lookup << QString() << QStringLiteral("lookup");
            row(QStringLiteral("--autostart")) << QStringList {QStringLiteral("--autostart")} << running << false
                                               << started << QString() << QString() << QStringLiteral("background");
        }
        QTest::newRow("a toolkit option beside a command")
            << QStringList {QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--settings")} << false
            << false << -1 << windowTitles.at(3) << QString() << QStringLiteral("settings");
        QTest::newRow("--autostart with a tray: no window")
            << QStringList {QStringLiteral("--autostart")} << false << true << -1 << QString() << QString()
            << QStringLiteral("background");
        QTest::newRow("a start by the user with a tray")
            << QStringList {} << false << true << -1 << windowTitles.at(1) << QString() << QStringLiteral("show");
    }
    void commands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, running);
        QFETCH(bool, tray);
        QFETCH(int, exitStatus);
        QFETCH(QString, window);
        QFETCH(QString, prints);
        QFETCH(QString, request);

        if (tray)
            startTray();
        m_rowStart = programLogText().size();
        if (running) {
            start(m_running, {QStringLiteral("--autostart")});
            QVERIFY2(
                waitUntil([this] { return rowLog().contains(QStringLiteral("program request background")); }, 20000),
                qPrintable(rowLog()));
            QVERIFY(waitUntil([this] { return rowLog().contains(QStringLiteral("start settled")); }, 20000));
            QCOMPARE(visibleWindows(), QStringList());
            m_rowStart = programLogText().size();
        }
        if (request == u"lookup")
            highlightWordInTerminal();

        start(m_command, arguments);
        if (exitStatus >= 0) {
            QVERIFY(m_command.waitForFinished(20000));
            QCOMPARE(m_command.exitStatus(), QProcess::NormalExit);
            QCOMPARE(m_command.exitCode(), exitStatus);
            const QString output = QString::fromLocal8Bit(
                exitStatus == 2 ? m_command.readAllStandardError() : m_command.readAllStandardOutput());
            if (!prints.isEmpty())
                QVERIFY2(output.contains(prints), qPrintable(output));
        }

        if (!request.isEmpty()) {
            const QString done = QStringLiteral("program request ") + request + u'\n';
            QVERIFY2(waitUntil([&] { return rowLog().contains(done); }, 20000), qPrintable(rowLog()));
            QCOMPARE(rowLog().count(QStringLiteral("program request ")), 1);
        }
        if (request == u"background" && !running) {
            // What the start does next, so that a window it had shown would be on screen.
            QVERIFY(waitUntil([this] { return rowLog().contains(QStringLiteral("start settled")); }, 20000));
        }
        if (!window.isEmpty())
            QVERIFY(waitUntil([&] { return visibleWindows() == QStringList {window}; }, 20000));
        else
            QCOMPARE(visibleWindows(), QStringList());
        if (request == u"lookup") {
            // The selection was read as the hot key reads it: the word highlighted in the
            // terminal, which kept the focus.
            QVERIFY2(waitUntil([this] { return rowLog().contains(QStringLiteral(" chars=11")); }, 10000),
                qPrintable(rowLog()));
        }
        if (exitStatus < 0 && !running) {
            // This start became the program.
            QCOMPARE(m_command.state(), QProcess::Running);
            QCOMPARE(rowLog().contains(QStringLiteral("tray unavailable")), !tray);
        }
        if (request.isEmpty() && running)
            QVERIFY(!rowLog().contains(QStringLiteral("program request ")));
        QCOMPARE(m_deepSeek.requests().size(), size_t(0));
    }
};

QTEST_GUILESS_MAIN(ProgramCommandsTest)
#include "tst_programcommands.moc"
