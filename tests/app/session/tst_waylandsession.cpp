#include "capture/SelectedTextReader.h"
#include "capture/SelectionSources.h"
#include "capture/wayland/WaylandSelectionPlatform.h"
#include "session/SessionKind.h"
#include "support/AwaitTask.h"
#include "support/DiagnosticLog.h"
#include "support/ProgramEnvironment.h"
#include "support/StandInChatService.h"
#include "support/TestHttpServer.h"
#include "support/X11Desktop.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace kelvark;

namespace {

const QString libraryTitle = QStringLiteral("生词本 — Quillmere English");
const QString lookupTitle = QStringLiteral("查询 — Quillmere English");

bool windowShown(const QString &title)
{
    return !test::runProgram(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QLatin1Char('^') + title + QLatin1Char('$')})
                .isEmpty();
}

// Selects the text in a Wayland-native client: wl-copy holds the primary selection as a
// program on the Wayland socket does (it stays in the background, serving it).
bool selectInWaylandClient(const QString &text)
{
    QProcess copy;
    copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--primary"), text});
    return copy.waitForFinished(10000) && copy.exitCode() == 0;
}

bool clearWaylandSelection()
{
    QProcess copy;
    copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--primary"), QStringLiteral("--clear")});
    return copy.waitForFinished(10000) && copy.exitCode() == 0;
}

// A focused program on the accessibility bus with nothing selected in it: accessibility is
// not the cause of a failure.
class NothingSelectedAccessibility : public AccessibilitySource
{
public:
    QCoro::Task<AccessibilitySelection> readFocusedSelection() override
    {
        AccessibilitySelection selection;
        selection.focusFound = true;
        selection.textFound = true;
        co_return selection;
    }
    QCoro::Task<bool> accessibilityEnabled() override { co_return true; }
};

QString logText()
{
    QFile log(diagnosticLogPath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

} // namespace

class WaylandSessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sessionIsRecognised();
    void selectionOfAWaylandClientIsRead();
    void noCopyIsSentToAWaylandWindow();
    void nothingSelectedSaysTheWordUnderThePointerIsUnavailable();
    void programOpensItsWindowThroughXWayland();
    void lookupCommandLooksUpTheWaylandSelection();
    void cleanupTestCase();

private:
    // A chat service on this machine, chosen in the settings file, so that no key is needed.
    test::TestHttpServer m_chatService;
    // Where DeepSeek would be: it must see nothing.
    test::TestHttpServer m_deepSeek;
    QProcess m_program;
};

void WaylandSessionTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    if (qEnvironmentVariableIsSet("KELVARK_NO_COMPOSITOR"))
        QSKIP(qPrintable(qEnvironmentVariable("KELVARK_NO_COMPOSITOR")));
    for (const char *tool : {"wl-copy", "wl-paste", "xdotool"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
    QVERIFY(test::useAsCustomChatService(m_chatService));
}

void WaylandSessionTest::sessionIsRecognised()
{
    const SessionEnvironment environment = SessionEnvironment::current();
    QCOMPARE(sessionKind(environment), SessionKind::Wayland);
    QCOMPARE(desktopKind(environment), DesktopKind::Sway);
    // main() chose the platform from the same rule, before the application object.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void WaylandSessionTest::selectionOfAWaylandClientIsRead()
{
    SelectedTextReader reader(createPlatformSelectionSources());
    for (const QString &word : {QStringLiteral("serendipity"), QStringLiteral("ephemeral")}) {
        QVERIFY(selectInWaylandClient(word));
        const auto context = test::awaitTask(reader.readSelection({}));
        QVERIFY(context);
        QCOMPARE(context->text, word);
    }
}

void WaylandSessionTest::noCopyIsSentToAWaylandWindow()
{
    // No X11 window has the focus in this session: a synthesised Ctrl+C would reach nothing.
    WaylandSelectionPlatform platform(SessionKind::Wayland, DesktopKind::Sway);
    QVERIFY(!test::awaitTask(platform.focusedWindowAcceptsCopy()));
}

void WaylandSessionTest::nothingSelectedSaysTheWordUnderThePointerIsUnavailable()
{
    QVERIFY(clearWaylandSelection());
    SelectionSources sources = createPlatformSelectionSources();
    sources.accessibility = std::make_unique<NothingSelectedAccessibility>();
    SelectedTextReader reader(std::move(sources));
    try {
        test::awaitTask(reader.readSelection({}));
        QFAIL("a selection was read where there is none");
    } catch (const SelectionNotReadError &error) {
        QCOMPARE(error.which(), SelectionNotReadError::Case::NothingFoundWithoutHover);
        QVERIFY(error.errorDescription().contains(QStringLiteral("Wayland")));
    }
}

void WaylandSessionTest::programOpensItsWindowThroughXWayland()
{
    std::optional<QProcessEnvironment> environment = test::programEnvironment(m_deepSeek.url().toString());
    QVERIFY(environment);
    m_program.setProcessEnvironment(*environment);
    m_program.setProcessChannelMode(QProcess::ForwardedChannels);
    m_program.start(QStringLiteral(KELVARK_PROGRAM), {});
    QVERIFY(m_program.waitForStarted());
    QVERIFY(test::waitUntil([] { return windowShown(libraryTitle); }, 30000));
    // No portal on this desktop: the hot key is a desktop shortcut to add, and the library
    // window says how (sway's configuration line).
    QVERIFY(
        test::waitUntil([] { return logText().contains(QStringLiteral("hotkey wayland portal_bound=false")); }, 20000));
    QVERIFY(!logText().contains(QStringLiteral("hotkey command_e registration_status")));
}

void WaylandSessionTest::lookupCommandLooksUpTheWaylandSelection()
{
    // What a desktop shortcut does on this desktop: a second start with --lookup, handed to
    // the program above, which reads what the Wayland client selected.
    QCOMPARE(m_program.state(), QProcess::Running);
    QVERIFY(selectInWaylandClient(QStringLiteral("serendipity")));
    const qsizetype before = logText().size();
    QProcess command;
    command.setProcessEnvironment(m_program.processEnvironment());
    command.setProcessChannelMode(QProcess::ForwardedChannels);
    command.start(QStringLiteral(KELVARK_PROGRAM), {QStringLiteral("--lookup")});
    QVERIFY(command.waitForFinished(20000));
    QCOMPARE(command.exitStatus(), QProcess::NormalExit);
    QCOMPARE(command.exitCode(), 0);

    const auto rowLog = [before] { return logText().mid(before); };
    QVERIFY2(test::waitUntil([&] { return rowLog().contains(QStringLiteral("lookup cache=miss")); }, 20000),
        qPrintable(rowLog()));
    QCOMPARE(rowLog().count(QStringLiteral("program request lookup\n")), 1);
    QVERIFY(rowLog().contains(QStringLiteral(" chars=11")));
    QVERIFY(!rowLog().contains(QStringLiteral("lookup failed")));
    const auto requests = m_chatService.requests();
    QCOMPARE(requests.size(), size_t(1));
    QVERIFY(QString::fromUtf8(requests[0].bodyBytes()).contains(QStringLiteral("serendipity")));
    QCOMPARE(m_deepSeek.requestCount(), size_t(0));
    QVERIFY(test::waitUntil([] { return windowShown(lookupTitle); }, 10000));

    // The window holds the card: Return in it saves that card to the library.
    const QString lookup = test::runProgram(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QLatin1Char('^') + lookupTitle + QLatin1Char('$')})
                               .section(QLatin1Char('\n'), 0, 0);
    test::runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), lookup});
    test::runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    const QString cardsPath = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Kelvark/cards.json");
    QVERIFY2(test::waitUntil(
                 [cardsPath] {
                     QFile cards(cardsPath);
                     return cards.open(QIODevice::ReadOnly)
                         && QString::fromUtf8(cards.readAll()).contains(QStringLiteral("机缘巧合"));
                 },
                 10000),
        qPrintable(logText().mid(before)));
}

void WaylandSessionTest::cleanupTestCase()
{
    if (m_program.state() != QProcess::NotRunning) {
        m_program.terminate();
        if (!m_program.waitForFinished(5000)) {
            m_program.kill();
            m_program.waitForFinished(5000);
        }
    }
}

int main(int argc, char *argv[])
{
    // As the program's main() does.
    if (const QByteArray platform = windowPlatformFor(SessionEnvironment::current()); !platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
    QGuiApplication app(argc, argv);
    WaylandSessionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_waylandsession.moc"
