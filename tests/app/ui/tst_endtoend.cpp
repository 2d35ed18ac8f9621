// The real program on its own Xvfb display, with a private keyring holding a DeepSeek key
// and a local server answering as DeepSeek: a word selected in xterm, the hot key pressed
// through XTest, the card saved with Return, the library and review windows.
#include "state/Keychain.h"
#include "support/AwaitTask.h"
#include "support/ChatReply.h"
#include "support/ProgramDesktop.h"
#include "support/ProgramEnvironment.h"
#include "support/TestHttpServer.h"
#include "support/X11Desktop.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <optional>

using namespace kelvark;

namespace {

// The visible window of that size among the program's windows (all are titled alike).
QString windowOfSize(const QString &title, QSize size)
{
    const QStringList ids = test::xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        const QString geometry = test::xdotool({QStringLiteral("getwindowgeometry"), id});
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(geometry);
        if (match.hasMatch() && match.captured(1).toInt() == size.width() && match.captured(2).toInt() == size.height())
            return id;
    }
    return {};
}

// Where the program's tray icon is: its small window embedded in the tray host (xdotool's
// search does not look inside other programs' windows; the hidden helper windows are 1 x 1).
std::optional<QPoint> trayIconPosition()
{
    const QString tree
        = test::runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    static const QRegularExpression line(QStringLiteral(
        "\"Quillmere English\": \\(\"quillmere-english\".*\\)\\s+(\\d+)x(\\d+)\\S*\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    for (const QString &entry : tree.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(entry);
        if (!match.hasMatch())
            continue;
        const int width = match.captured(1).toInt();
        const int height = match.captured(2).toInt();
        if (width >= 16 && width <= 64 && height >= 16 && height <= 64)
            return QPoint(match.captured(3).toInt(), match.captured(4).toInt());
    }
    return std::nullopt;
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
        {QStringLiteral("examples"),
            QJsonArray {QJsonObject {{QStringLiteral("english"), QStringLiteral("Pure serendipity.")},
                {QStringLiteral("chinese"), QStringLiteral("纯属巧合。")}}}},
        {QStringLiteral("roots"), QString()},
        {QStringLiteral("usageNotes"), QString()},
        {QStringLiteral("tags"), QJsonArray {QStringLiteral("literary")}},
    };
    return test::chatReply(draft);
}

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT

private:
    test::TestHttpServer m_deepSeek;
    QProcess m_program;
    QProcess m_terminal;
    QProcess m_trayHost;
    QString m_dataFolder;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        for (const char *tool : {"xterm", "xdotool", "xclip", "trayer"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        const QByteArray reply = deepSeekReply();
        m_deepSeek.setHandler([reply](const test::RecordedRequest &) {
            return test::ScriptedReply {200, std::string(reply.constData(), size_t(reply.size()))};
        });

        // The program's own folders, under this test's private home.
        m_dataFolder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Kelvark");
        QVERIFY(QDir().mkpath(m_dataFolder));
        // One card that is due already, for the review window.
        const QJsonArray seeded {QJsonObject {
            {QStringLiteral("id"), QStringLiteral("5B1E7C1A-2F4D-4C38-9E0B-6A1D2C3B4E5F")},
            {QStringLiteral("schemaVersion"), 3},
            {QStringLiteral("sourceText"), QStringLiteral("concurrent")},
            {QStringLiteral("headword"), QStringLiteral("concurrent")},
            {QStringLiteral("itemType"), QStringLiteral("word")},
            {QStringLiteral("pronunciation"), QString()},
            {QStringLiteral("partOfSpeech"), QString()},
            {QStringLiteral("chineseDefinition"), QStringLiteral("同时发生的")},
            {QStringLiteral("englishExplanation"), QString()},
            {QStringLiteral("examples"), QJsonArray {}},
            {QStringLiteral("roots"), QString()},
            {QStringLiteral("usageNotes"), QString()},
            {QStringLiteral("tags"), QJsonArray {}},
            {QStringLiteral("reviewStage"), 1},
            {QStringLiteral("nextReviewAt"), QStringLiteral("2020-01-02T08:00:00Z")},
            {QStringLiteral("createdAt"), QStringLiteral("2020-01-01T08:00:00Z")},
            {QStringLiteral("updatedAt"), QStringLiteral("2020-01-01T08:00:00Z")},
        }};
        QFile cards(m_dataFolder + QStringLiteral("/cards.json"));
        QVERIFY(cards.open(QIODevice::WriteOnly));
        cards.write(QJsonDocument(seeded).toJson());
        cards.close();

        m_trayHost.setProcessChannelMode(QProcess::ForwardedChannels);
        QVERIFY(test::startTrayHost(m_trayHost, false));

        test::awaitTask(
            saveKeychainValue(QStringLiteral("sk-test-end-to-end"), defaultKeychainService, deepSeekKeychainAccount));
    }

    void cleanupTestCase()
    {
        for (QProcess *process : {&m_program, &m_terminal, &m_trayHost})
            test::stopProcess(*process);
    }

    void lookUpSaveListPronounceReview()
    {
        QVERIFY(test::launchProgram(m_program, QStringLiteral(KELVARK_PROGRAM), m_deepSeek.url().toString()));
        QTRY_VERIFY_WITH_TIMEOUT(test::programLogText().contains(QStringLiteral("create libraryWindow")), 20000);
        QVERIFY(test::programLogText().contains(QStringLiteral("hotkey command_e registration_status=0")));

        // A word selected in a terminal (its PRIMARY selection), clear of the library window,
        // which is centred on the 1600 x 1000 screen and may be raised above it.
        const QString terminal = test::startWordTerminal(m_terminal, QStringLiteral("serendipity"));
        QVERIFY(!terminal.isEmpty());
        QVERIFY2(
            test::highlightTerminalWord(terminal, QStringLiteral("serendipity")), qPrintable(test::primarySelection()));

        // The hot key twice within 0.2 s: one lookup.
        const qsizetype before = test::programLogText().size();
        // Two separate presses, 50 ms apart, from one xdotool run: two runs would put a
        // process start between them, which takes over 200 ms on a busy machine (and one
        // `key` command with two keys paces them by half its delay per key event).
        test::xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("0"),
            QStringLiteral("ctrl+alt+e"), QStringLiteral("sleep"), QStringLiteral("0.05"), QStringLiteral("key"),
            QStringLiteral("--delay"), QStringLiteral("0"), QStringLiteral("ctrl+alt+e")});
        QTRY_VERIFY_WITH_TIMEOUT(test::programLogText().mid(before).contains(QStringLiteral("lookup cache=miss"))
                && test::programLogText().mid(before).contains(QStringLiteral("lookup duplicate trigger ignored")),
            20000);
        const QString lookupLog = test::programLogText().mid(before);
        QCOMPARE(lookupLog.count(QStringLiteral("lookup duplicate trigger ignored")), 1);
        QCOMPARE(lookupLog.count(QStringLiteral("showLookup")), 1);
        QVERIFY2(lookupLog.contains(QStringLiteral(" chars=11")), qPrintable(lookupLog));
        QCOMPARE(m_deepSeek.requests().size(), size_t(1));

        // The lookup window, placed by the rules for a 1600 x 1000 screen.
        QString lookup;
        QVERIFY(test::waitUntil(
            [&lookup] {
                lookup = windowOfSize(QStringLiteral("查询 — Quillmere English"), QSize(880, 680));
                return !lookup.isEmpty();
            },
            10000));
        test::xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), lookup});
        test::xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        const QString cardsPath = m_dataFolder + QStringLiteral("/cards.json");
        auto saved = [cardsPath] {
            QFile cards(cardsPath);
            return cards.open(QIODevice::ReadOnly)
                && QString::fromUtf8(cards.readAll()).contains(QStringLiteral("意外发现美好事物的运气"));
        };
        QTRY_VERIFY_WITH_TIMEOUT(saved(), 10000);

        // The library lists the new card and pronounces the selected one with the space bar.
        const QString library = windowOfSize(QStringLiteral("生词本 — Quillmere English"), QSize(900, 600));
        QVERIFY(!library.isEmpty());
        const qsizetype beforeSpace = test::programLogText().size();
        test::xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), library});
        test::xdotool({QStringLiteral("key"), QStringLiteral("space")});
        QTRY_VERIFY_WITH_TIMEOUT(QRegularExpression(QStringLiteral("space key speak chars=(10|11)"))
                                     .match(test::programLogText().mid(beforeSpace))
                                     .hasMatch(),
            10000);

        // Ctrl+R opens today's review with the due card, pronounced at once.
        const qsizetype beforeReview = test::programLogText().size();
        test::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+r")});
        QTRY_VERIFY_WITH_TIMEOUT(
            test::programLogText().mid(beforeReview).contains(QStringLiteral("review speak chars=10")), 10000);
        QVERIFY(test::programLogText().mid(beforeReview).contains(QStringLiteral("showReview")));
    }

    // Either button on the tray icon opens its menu, and the menu's entries open the windows.
    void trayMenuOpensTheWindows_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("line");
        QTest::newRow("other button, settings") << QStringLiteral("3") << 4 << QStringLiteral("create settingsWindow");
        QTest::newRow("click, library") << QStringLiteral("1") << 2 << QStringLiteral("showLibrary");
    }
    void trayMenuOpensTheWindows()
    {
        QFETCH(QString, button);
        QFETCH(int, entry);
        QFETCH(QString, line);
        std::optional<QPoint> icon;
        QVERIFY2(test::waitUntil(
                     [&icon] {
                         icon = trayIconPosition();
                         return icon.has_value();
                     },
                     10000),
            qPrintable(
                test::runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})));
        const qsizetype before = test::programLogText().size();
        test::xdotool({QStringLiteral("mousemove"), QString::number(icon->x() + 8), QString::number(icon->y() + 8),
            QStringLiteral("click"), button});
        // The menu takes the keyboard once it is open: walk down to the entry and take it.
        QStringList keys {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150")};
        for (int i = 0; i < entry; ++i)
            keys << QStringLiteral("Down");
        keys << QStringLiteral("Return");
        QTest::qWait(500);
        test::xdotool(keys);
        QTRY_VERIFY_WITH_TIMEOUT(test::programLogText().mid(before).contains(line), 10000);
    }
};

QTEST_GUILESS_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
