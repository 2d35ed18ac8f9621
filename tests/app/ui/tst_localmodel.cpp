// The real program on its own Xvfb display with a local model chosen in its settings file
// (a server on this machine, as Ollama or llama.cpp run) and no key anywhere in the private
// keyring: a word selected in xterm is looked up through that server and its card saved.
#include "support/ProgramDesktop.h"
#include "support/ProgramEnvironment.h"
#include "support/StandInChatService.h"
#include "support/TestHttpServer.h"
#include "support/X11Desktop.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace kelvark;

class LocalModelTest : public QObject
{
    Q_OBJECT

    test::TestHttpServer m_localModel;
    // Where DeepSeek would be: it must see nothing.
    test::TestHttpServer m_deepSeek;
    QProcess m_program;
    QProcess m_terminal;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        for (const char *tool : {"xterm", "xdotool", "xclip"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        QVERIFY(test::useAsCustomChatService(m_localModel));
    }

    void cleanupTestCase()
    {
        for (QProcess *process : {&m_program, &m_terminal})
            test::stopProcess(*process);
    }

    void lookUpWithoutAKey()
    {
        QVERIFY(test::launchProgram(m_program, QStringLiteral(KELVARK_PROGRAM), m_deepSeek.url().toString()));
        QTRY_VERIFY_WITH_TIMEOUT(test::programLogText().contains(QStringLiteral("create libraryWindow")), 20000);

        const QString terminal = test::startWordTerminal(m_terminal, QStringLiteral("serendipity"));
        QVERIFY(!terminal.isEmpty());
        QVERIFY(test::highlightTerminalWord(terminal, QStringLiteral("serendipity")));

        const qsizetype before = test::programLogText().size();
        test::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+e")});
        QTRY_VERIFY_WITH_TIMEOUT(
            test::programLogText().mid(before).contains(QStringLiteral("lookup cache=miss")), 20000);
        QVERIFY2(!test::programLogText().mid(before).contains(QStringLiteral("lookup failed")),
            qPrintable(test::programLogText().mid(before)));

        // The local server got the lookup, with no key and the model chosen; DeepSeek nothing.
        const auto requests = m_localModel.requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].path, std::string("/v1/chat/completions"));
        QCOMPARE(requests[0].header("Authorization"), std::string());
        QCOMPARE(QJsonDocument::fromJson(requests[0].bodyBytes()).object().value("model").toString(),
            QStringLiteral("qwen2.5:7b"));
        QCOMPARE(m_deepSeek.requestCount(), size_t(0));

        // The card is shown and saved with Return, as any other.
        QString lookup;
        QVERIFY(test::waitUntil(
            [&lookup] {
                lookup = test::visibleWindowNamed(QStringLiteral("查询 — Quillmere English"));
                return !lookup.isEmpty();
            },
            10000));
        test::xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), lookup});
        test::xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        const QString cardsPath = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Kelvark/cards.json");
        QTRY_VERIFY_WITH_TIMEOUT(
            [cardsPath] {
                QFile cards(cardsPath);
                return cards.open(QIODevice::ReadOnly)
                    && QString::fromUtf8(cards.readAll()).contains(QStringLiteral("机缘巧合"));
            }(),
            10000);
    }
};

QTEST_GUILESS_MAIN(LocalModelTest)
#include "tst_localmodel.moc"
