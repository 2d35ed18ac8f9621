// The first minutes of a new user, in the real program on its own Xvfb display under openbox,
// with a tray, a private keyring that holds no key yet, xterm and a local server answering
// as DeepSeek. Every step asserts what the user sees: the active window, the stacking, the
// windows on screen, and the program's own account of its view in the diagnostic log.
#include "support/ChatReply.h"
#include "support/ProgramDesktop.h"
#include "support/ProgramEnvironment.h"
#include "support/TestHttpServer.h"
#include "support/X11Desktop.h"

#include <QDeadlineTimer>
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

class FirstMinutesTest : public QObject
{
    Q_OBJECT

private:
    TestHttpServer m_deepSeek;
    QProcess m_program;
    QProcess m_terminal;
    QProcess m_trayHost;
    QString m_terminalWindow;
    qsizetype m_stepStart = 0;
    // The program drops a trigger within 0.45 s of the last one on purpose (a bouncing key);
    // the scripted steps can come faster than any hand, so presses keep that distance.
    QDeadlineTimer m_nextPressAllowed {0};

    QString stepLog() const { return programLogText().mid(m_stepStart); }

    void startProgram()
    {
        QVERIFY(test::launchProgram(m_program, QStringLiteral(KELVARK_PROGRAM), m_deepSeek.url().toString()));
    }

    // The word shown in the terminal, highlighted by a triple click (its PRIMARY selection).
    void highlightWordInTerminal() { QVERIFY(highlightTerminalWord(m_terminalWindow, QStringLiteral("serendipity"))); }

    // The user is back in the terminal (no click: that would clear the highlight), with the
    // pointer off the word (so only the highlight can answer), and presses the hot key there.
    void pressHotKeyInTerminal()
    {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("995")});
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_terminalWindow});
        QVERIFY(waitUntil([this] { return activeWindow() == m_terminalWindow.toULongLong(); }, 10000));
        while (!m_nextPressAllowed.hasExpired())
            QTest::qWait(int(std::max<qint64>(1, m_nextPressAllowed.remainingTime())));
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+e")});
        m_nextPressAllowed.setRemainingTime(600);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        for (const char *tool : {"xterm", "xdotool", "xclip", "xprop", "trayer"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        const QByteArray reply = deepSeekReply();
        m_deepSeek.setHandler([reply](const RecordedRequest &) {
            return ScriptedReply {200, std::string(reply.constData(), size_t(reply.size()))};
        });
        m_trayHost.setProcessChannelMode(QProcess::ForwardedChannels);
        QVERIFY(startTrayHost(m_trayHost, true));

        // A terminal showing a word, clear of the centred windows.
        m_terminalWindow = startWordTerminal(m_terminal, QStringLiteral("serendipity"));
        QVERIFY(!m_terminalWindow.isEmpty());
    }

    void cleanupTestCase()
    {
        for (QProcess *process : {&m_program, &m_terminal, &m_trayHost})
            stopProcess(*process);
    }

    // One scenario, step by step: each row goes on from where the one before left the desktop.
    void firstMinutes_data()
    {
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
        m_stepStart = programLogText().size();

        if (step == QLatin1String("start")) {
            startProgram();
            QVERIFY(waitUntil([] { return inFront(libraryTitle, QString()); }, 20000));
            QVERIFY(programLogText().contains(QStringLiteral("showStartupWindow apiKeyEmpty=true")));
            QVERIFY(programLogText().contains(QStringLiteral("hotkey command_e registration_status=0")));
        } else if (step == QLatin1String("lookupWithoutKey")) {
            highlightWordInTerminal();
            pressHotKeyInTerminal();
            QVERIFY(waitUntil([] { return inFront(lookupTitle, libraryTitle); }, 10000));
            QTRY_VERIFY_WITH_TIMEOUT(stepLog().contains(QStringLiteral("lookup failed")), 10000);
            QVERIFY2(stepLog().contains(QStringLiteral(" chars=11")), qPrintable(stepLog()));
            QCOMPARE(m_deepSeek.requests().size(), size_t(0));
        } else if (step == QLatin1String("settingsFromLookup") || step == QLatin1String("settingsAgain")) {
            QVERIFY(inFront(lookupTitle, QString()));
            xdotool({QStringLiteral("key"), QStringLiteral("ctrl+comma")});
            QVERIFY(waitUntil([] { return inFront(settingsTitle, lookupTitle); }, 10000));
            QVERIFY(visibleWindow(lookupTitle));
        } else if (step == QLatin1String("enterKey")) {
            // Settings opened in the empty key field: typing goes there.
            xdotool({QStringLiteral("type"), QStringLiteral("sk-first-minutes")});
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            QVERIFY(waitUntil([] { return visibleWindow(settingsTitle) == 0; }, 10000));
            QCOMPARE(stepLog().count(keySaved), 1);
            QVERIFY(!stepLog().contains(QStringLiteral("save failed")));
        } else if (step == QLatin1String("lookup")) {
            highlightWordInTerminal();
            pressHotKeyInTerminal();
            QVERIFY(waitUntil([] { return inFront(lookupTitle, QString()); }, 10000));
            QTRY_VERIFY_WITH_TIMEOUT(stepLog().contains(QStringLiteral("lookup cache=miss")), 10000);
            QCOMPARE(m_deepSeek.requests().size(), size_t(1));
            // With the key the user typed, and only that key.
            const std::string authorization = m_deepSeek.requests().front().header("Authorization");
            QCOMPARE(QString::fromStdString(authorization), QStringLiteral("Bearer sk-first-minutes"));
            QCOMPARE(programLogText().count(keySaved), 1);
        } else if (step == QLatin1String("escape")) {
            QVERIFY(inFront(settingsTitle, lookupTitle));
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            QVERIFY(waitUntil([] { return visibleWindow(settingsTitle) == 0; }, 10000));
            QVERIFY(waitUntil([] { return inFront(lookupTitle, QString()); }, 10000));
        } else if (step == QLatin1String("lookupAgain")) {
            pressHotKeyInTerminal();
            QVERIFY2(waitUntil([] { return inFront(lookupTitle, QString()); }, 10000), qPrintable(stepLog()));
            QVERIFY2(waitUntil([this] { return stepLog().contains(QStringLiteral("lookup cache=recent")); }, 10000),
                qPrintable(stepLog()));
        }
    }
};

// The test has an event loop but no windows of its own, so it cannot take the focus from the
// windows it watches.
QTEST_GUILESS_MAIN(FirstMinutesTest)
#include "tst_firstminutes.moc"
