// The first minutes of a new user, in the real program on its own Xvfb display under openbox,
// with a tray, a private keyring that holds no key yet, xterm and a local server answering
// as DeepSeek. Every step asserts what the user sees: the active window, the stacking, the
// windows on screen, and the program's own account of its view in the diagnostic log.
#include "support/ChatReply.h"
#include "support/DiagnosticLog.h"
#include "support/ProgramEnvironment.h"
#include "support/TestHttpServer.h"
#include "support/X11Desktop.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace kelvark;
using namespace kelvark::test;

namespace {

// visibleWindow puts these titles between ^ and $ in a search pattern and inFront compares them
// whole, so they must match the program's window titles exactly and hold no characters special to
// a pattern.
const QString lookupTitle = QStringLiteral("查询 — Quillmere English");
const QString libraryTitle = QStringLiteral("生词本 — Quillmere English");
const QString settingsTitle = QStringLiteral("设置 — Quillmere English");
const QString keySaved = QStringLiteral("API key saved to Keychain");

// Reads the whole log afresh on each call. A log that cannot be opened counts as empty, so a start
// offset taken before the program has written one is simply 0.
QString logText()
{
    QFile log(diagnosticLogPath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

QString xdotool(const QStringList &arguments)
{
    return runProgram(QStringLiteral("xdotool"), arguments);
}

// The visible window of that exact title, 0 when there is none.
quint64 visibleWindow(const QString &title)
{
    const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
        QLatin1Char('^') + title + QLatin1Char('$')});
    // xdotool prints one id per line and the first is taken. Empty output converts to 0, which is
    // how callers learn that no such window is visible.
    return ids.section(QLatin1Char('\n'), 0, 0).toULongLong();
}

// The window of that title is visible, active and stacked above the other one.
bool inFront(const QString &title, const QString &over)
{
    const quint64 window = visibleWindow(title);
    if (!window || activeWindow() != window || activeWindowName() != title)
        return false;
    // The stacking is compared only when the other window is visible; with an empty title or a
    // hidden window, being active is enough. A caller that needs both on screen has to check the
    // other one itself.
    const quint64 other = over.isEmpty() ? 0 : visibleWindow(over);
    return !other || stackedAbove(window, other);
}

QByteArray deepSeekReply()
{
    const QJsonObject draft {
        {QStringLiteral("itemType"), QStringLiteral("word")},
        {QStringLiteral("headword"), QStringLiteral("serendipity")},
        {QStringLiteral("pronunciation"), QStringLiteral("/ˌserənˈdɪpəti/")},
        {QStringLiteral("partOfSpeech"), QStringLiteral("noun")},
        {QStringLiteral("chineseDefinition"), QStringLiteral("意外发现美好事物的运气")},
        {QStringLiteral("englishExplanation"), QStringLiteral("finding good things by chance")},
        {QStringLiteral("examples"), QJsonArray {}},
        {QStringLiteral("roots"), QString()},
        {QStringLiteral("usageNotes"), QString()},
        {QStringLiteral("tags"), QJsonArray {}},
    };
    return test::chatReply(draft);
}

} // namespace

// Plays one continuous session. initTestCase starts the server, the tray and the terminal, the
// first row of firstMinutes starts the program, and each later row drives it through xdotool and
// then polls the desktop and the log. The processes, the desktop and the server's list of requests
// are shared by all rows, so a changed step can alter what the rows after it find.
class FirstMinutesTest : public QObject
{
    Q_OBJECT

private:
    TestHttpServer m_deepSeek;
    QProcess m_program;
    QProcess m_terminal;
    QProcess m_trayHost;
    // Kept as the decimal text xdotool printed, ready to be handed back to it; converted to a
    // number only for comparison with activeWindow.
    QString m_terminalWindow;
    // Length of the log when the current row began, counted in characters of the decoded text, the
    // same unit that stepLog cuts by.
    qsizetype m_stepStart = 0;

    QString stepLog() const { return logText().mid(m_stepStart); }

    void startProgram()
    {
        const std::optional<QProcessEnvironment> environment = test::programEnvironment(m_deepSeek.url().toString());
        QVERIFY(environment);
        // QProcess takes its environment at start, so this has to come first; it is built from the
        // local server's address.
        m_program.setProcessEnvironment(*environment);
        m_program.setProcessChannelMode(QProcess::ForwardedChannels);
        m_program.start(QStringLiteral(KELVARK_PROGRAM), {});
        QVERIFY(m_program.waitForStarted());
    }

    // The word shown in the terminal, highlighted by a triple click (its PRIMARY selection).
    void highlightWordInTerminal()
    {
        QVERIFY(waitUntil(
            [this] {
                // The click is repeated on every poll, because a window that is already mapped may
                // not have drawn its text yet and a click on an empty line selects nothing useful.
                xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), m_terminalWindow,
                    QStringLiteral("30"), QStringLiteral("10"), QStringLiteral("click"), QStringLiteral("--repeat"),
                    QStringLiteral("3"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
                return runProgram(QStringLiteral("xclip"),
                           {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")})
                    == QLatin1String("serendipity");
            },
            15000));
    }

    // The user is back in the terminal (no click: that would clear the highlight), with the
    // pointer off the word (so only the highlight can answer), and presses the hot key there.
    void pressHotKeyInTerminal()
    {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("995")});
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_terminalWindow});
        // Waiting here gives the later inFront checks their meaning: the terminal is active first,
        // so a lookup window left from an earlier row has to come forward again to pass.
        QVERIFY(waitUntil([this] { return activeWindow() == m_terminalWindow.toULongLong(); }, 10000));
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+e")});
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        for (const char *tool : {"xterm", "xdotool", "xclip", "xprop", "trayer"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        const QByteArray reply = deepSeekReply();
        // The reply is copied into the handler because requests arrive after this method has
        // returned. Every request gets the same answer with status 200, whatever it asks.
        m_deepSeek.setHandler([reply](const RecordedRequest &) {
            return ScriptedReply {200, std::string(reply.constData(), size_t(reply.size()))};
        });
        // A tray in the top right corner, as a desktop panel has one.
        m_trayHost.start(QStringLiteral("trayer"),
            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                QStringLiteral("120"), QStringLiteral("--height"), QStringLiteral("32"),
                QStringLiteral("--SetDockType"), QStringLiteral("true"), QStringLiteral("--transparent"),
                QStringLiteral("false")});
        m_trayHost.setProcessChannelMode(QProcess::ForwardedChannels);
        QVERIFY(m_trayHost.waitForStarted());

        // A terminal showing a word, in the lower right corner, clear of the centred windows.
        m_terminal.start(QStringLiteral("xterm"),
            {QStringLiteral("-T"), QStringLiteral("KelvarkTerm"), QStringLiteral("-geometry"),
                QStringLiteral("30x4+1300+860"), QStringLiteral("-fa"), QStringLiteral("DejaVu Sans Mono"),
                QStringLiteral("-fs"), QStringLiteral("12"), QStringLiteral("-e"), QStringLiteral("sh"),
                QStringLiteral("-c"), QStringLiteral("printf 'serendipity\\n'; exec sleep 600")});
        // The shell replaces itself with a 600 s sleep after printing, which keeps the window and
        // its word on screen. All rows together have to finish within that time.
        QVERIFY(m_terminal.waitForStarted());
        QVERIFY(waitUntil(
            [this] {
                // A started process has no window yet, so the search is repeated until one is
                // visible. The id is stored for all later rows.
                m_terminalWindow = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--name"), QStringLiteral("^KelvarkTerm$")})
                                       .section(QLatin1Char('\n'), 0, 0);
                return !m_terminalWindow.isEmpty();
            },
            10000));
    }

    void cleanupTestCase()
    {
        // The program goes first, while the terminal and the tray are still there. Each process
        // gets 5 s to end by itself before it is killed, and one that never started is skipped.
        for (QProcess *process : {&m_program, &m_terminal, &m_trayHost}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // One scenario, step by step: each row goes on from where the one before left the desktop.
    void firstMinutes_data()
    {
        // The text selects a branch in firstMinutes and must equal the one compared there. QTest
        // runs the rows in this order; a row picked alone would find no program running, since
        // only "start" launches it.
        QTest::addColumn<QString>("step");
        QTest::newRow("first start without a key: the library in front") << "start";
        QTest::newRow("hot key without a key: the lookup window in front, the failure shown") << "lookupWithoutKey";
        QTest::newRow("Ctrl+, in the lookup window: settings in front, over it") << "settingsFromLookup";
        QTest::newRow("the key typed and Return: saved once, settings closes") << "enterKey";
        QTest::newRow("the word highlighted in xterm and looked up") << "lookup";
        QTest::newRow("settings opened from the lookup window: active and visible") << "settingsAgain";
        QTest::newRow("Escape closes settings") << "escape";
        QTest::newRow("the still-highlighted word looked up again") << "lookupAgain";
    }
    void firstMinutes()
    {
        QFETCH(QString, step);
        // Taken before the step acts, so stepLog holds only what this row caused and a line from
        // an earlier lookup cannot satisfy it.
        m_stepStart = logText().size();

        if (step == QLatin1String("start")) {
            startProgram();
            // The two log checks that follow do not poll, so their lines have to be written by the
            // time the library is active.
            QVERIFY(waitUntil([] { return inFront(libraryTitle, QString()); }, 20000));
            QVERIFY(logText().contains(QStringLiteral("showStartupWindow apiKeyEmpty=true")));
            QVERIFY(logText().contains(QStringLiteral("hotkey command_e registration_status=0")));
        } else if (step == QLatin1String("lookupWithoutKey")) {
            highlightWordInTerminal();
            pressHotKeyInTerminal();
            QVERIFY(waitUntil([] { return inFront(lookupTitle, libraryTitle); }, 10000));
            QTRY_VERIFY_WITH_TIMEOUT(stepLog().contains(QStringLiteral("lookup failed")), 10000);
            // "serendipity" has 11 letters, so this shows that the whole highlighted word, and
            // nothing more, was looked up.
            QVERIFY2(stepLog().contains(QStringLiteral(" chars=11")), qPrintable(stepLog()));
            // Without a key nothing may reach the server. The "lookup" row relies on this too when
            // it expects a total of one request.
            QCOMPARE(m_deepSeek.requests().size(), size_t(0));
        } else if (step == QLatin1String("settingsFromLookup") || step == QLatin1String("settingsAgain")) {
            // Not polled: the row before, "lookupWithoutKey" or "lookup", ended with this window
            // in front, and the shortcut goes to whichever window has the keyboard.
            QVERIFY(inFront(lookupTitle, QString()));
            xdotool({QStringLiteral("key"), QStringLiteral("ctrl+comma")});
            QVERIFY(waitUntil([] { return inFront(settingsTitle, lookupTitle); }, 10000));
            // inFront would also pass with the lookup window gone, so its presence is checked
            // separately.
            QVERIFY(visibleWindow(lookupTitle));
        } else if (step == QLatin1String("enterKey")) {
            // Settings opened in the empty key field: typing goes there.
            xdotool({QStringLiteral("type"), QStringLiteral("sk-first-minutes")});
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            // Settings closing is the sign that the save went through; only then are the log lines
            // counted.
            QVERIFY(waitUntil([] { return visibleWindow(settingsTitle) == 0; }, 10000));
            QCOMPARE(stepLog().count(keySaved), 1);
            QVERIFY(!stepLog().contains(QStringLiteral("save failed")));
        } else if (step == QLatin1String("lookup")) {
            // Highlights again rather than relying on the selection made before the key was typed
            // into settings.
            highlightWordInTerminal();
            pressHotKeyInTerminal();
            QVERIFY(waitUntil([] { return inFront(lookupTitle, QString()); }, 10000));
            QTRY_VERIFY_WITH_TIMEOUT(stepLog().contains(QStringLiteral("lookup cache=miss")), 10000);
            // The server counts from its creation: 0 requests from the lookup without a key plus 1
            // now. A mismatch ends the row here, so front() below is never called on an empty
            // list.
            QCOMPARE(m_deepSeek.requests().size(), size_t(1));
            // With the key the user typed, and only that key.
            const std::string authorization = m_deepSeek.requests().front().header("Authorization");
            QCOMPARE(QString::fromStdString(authorization), QStringLiteral("Bearer sk-first-minutes"));
            // Counts over the whole log, not just this step, so a second save written after
            // settings had closed would show up as 2.
            QCOMPARE(logText().count(keySaved), 1);
        } else if (step == QLatin1String("escape")) {
            QVERIFY(inFront(settingsTitle, lookupTitle));
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            QVERIFY(waitUntil([] { return visibleWindow(settingsTitle) == 0; }, 10000));
            // The window manager hands the focus on some time after settings disappears, so this
            // is polled as well.
            QVERIFY(waitUntil([] { return inFront(lookupTitle, QString()); }, 10000));
        } else if (step == QLatin1String("lookupAgain")) {
            // No new highlighting here: the selection made in the "lookup" row must have outlived
            // opening and closing settings.
            pressHotKeyInTerminal();
            QVERIFY(waitUntil([] { return inFront(lookupTitle, QString()); }, 10000));
            // The same word logged cache=miss in the "lookup" row and must now be reported as
            // recent.
            QVERIFY2(waitUntil([this] { return stepLog().contains(QStringLiteral("lookup cache=recent")); }, 10000),
                qPrintable(stepLog()));
        }
    }
};

// The test has an event loop but no windows of its own, so it cannot take the focus from the
// windows it watches.
QTEST_GUILESS_MAIN(FirstMinutesTest)
#include "tst_firstminutes.moc"
