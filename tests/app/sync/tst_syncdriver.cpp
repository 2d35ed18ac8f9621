#include "FaultProxy.h"
#include "SyncMachine.h"

#include "DiagnosticLog.h"
#include "SyncDriver.h"
#include "SyncServices.h"
#include "library/VocabularyMerge.h"
#include "speech/SpeechAudioCache.h"
#include "support/AwaitTask.h"
#include "support/Mp3Fixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace kelvark;
using namespace kelvark::test;
using namespace std::chrono_literals;

namespace {

// The card store as the driver sees it.
class MemoryLibrary : public SyncedLibrary
{
public:
    QList<VocabularyCard> cards;
    int replacements = 0;
    QList<VocabularyCard> currentCards() const override { return cards; }
    void replaceWithSynced(const QList<VocabularyCard> &merged) override
    {
        cards = merged;
        ++replacements;
    }
};

QString logText()
{
    QFile file(diagnosticLogPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList texts(const QList<VocabularyCard> &cards)
{
    QStringList list;
    for (const auto &card : cards)
        list << card.sourceText;
    list.sort();
    return list;
}

// One machine running the whole driver.
struct DriverMachine {
    QTemporaryDir folder;
    MemoryLibrary library;
    SyncServices services;
    SyncDriver driver;

    DriverMachine(QNetworkAccessManager *network, std::optional<WebDavAccount> account)
        : services(network, folder.path(), std::move(account))
        , driver(&library, services.cards(), services.audio(), services.database())
    {
        const QList<std::chrono::milliseconds> quick {5ms, 5ms, 5ms};
        services.cards()->setRetryDelays(quick);
        services.audio()->setRetryDelays(quick);
    }
    QString audioFolder() const { return QDir(folder.path()).filePath(QStringLiteral("PronunciationAudio")); }

    QSignalSpy finished {&driver, &SyncDriver::passFinished};

    // Waits until `passes` passes have ended and no pass runs.
    bool settle(int passes = 1, int timeoutMs = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (!driver.isSyncing() && finished.count() >= passes)
                return true;
            QTest::qWait(20);
        }
        return false;
    }
};

} // namespace

class TestSyncDriver : public QObject
{
    Q_OBJECT
private:
    QNetworkAccessManager m_network;
    WebDavTestServer m_apache;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_apache = webDavTestServer(QStringLiteral("apache"));
        QVERIFY2(m_apache.isValid(), "the WebDAV fixture did not run");
    }

    void statusAfterAPass_data()
    {
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<QString>("status");
        QTest::newRow("apache") << "apache" << QStringLiteral("WebDAV 已同步 · 发音 1/2");
        QTest::newRow("rclone") << "rclone" << QStringLiteral("WebDAV 已同步 · 发音 1/2 · 服务器不检查写入冲突");
    }
    void statusAfterAPass()
    {
        QFETCH(QString, serverName);
        QFETCH(QString, status);
        DriverMachine a(&m_network, webDavTestServer(serverName).freshAccount());
        QCOMPARE(a.driver.syncStatus(), QStringLiteral("WebDAV 等待同步"));
        VocabularyCard deleted = makeCard(QStringLiteral("gone"), at(2));
        deleted.deletedAt = at(3);
        deleted.updatedAt = at(3);
        // Audio counts the active cards only.
        a.library.cards
            = {makeCard(QStringLiteral("spoken"), at(0)), makeCard(QStringLiteral("silent"), at(1)), deleted};
        SpeechAudioCache(a.audioFolder())
            .store(mp3Audio("spoken"), QStringLiteral("spoken"), ElevenLabsSpeechConfiguration::standard());
        QSignalSpy statuses(&a.driver, &SyncDriver::syncStatusChanged);
        a.driver.syncNow();
        QVERIFY(a.settle());
        QCOMPARE(a.driver.syncStatus(), status);
        QVERIFY(statuses.count() >= 3); // syncing, audio, done
        QVERIFY(logText().contains(QStringLiteral("WebDAV sync started local_cards=3")));
        QVERIFY(logText().contains(QStringLiteral("WebDAV sync completed cards=3")));
    }

    void burstsOfRequestsBecomeOnePass()
    {
        DriverMachine a(&m_network, m_apache.freshAccount());
        QSignalSpy started(&a.driver, &SyncDriver::passStarted);
        QElapsedTimer sinceLast;
        for (int i = 0; i < 3; ++i) {
            a.driver.scheduleSync(SyncDriver::changeSyncDelay);
            sinceLast.start();
            QTest::qWait(300);
        }
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
        QVERIFY2(sinceLast.elapsed() >= 950, QByteArray::number(sinceLast.elapsed()));
        QVERIFY(a.settle());
        QTest::qWait(300);
        QCOMPARE(started.count(), 1);
    }

    void requestsDuringAPassMakeExactlyOneMore()
    {
        FaultProxy proxy(m_apache.url);
        WebDavAccount account = m_apache.freshAccount();
        account.serverUrl = proxy.url();
        DriverMachine a(&m_network, account);
        a.library.cards = {makeCard(QStringLiteral("early"), at(0))};
        bool slow = true;
        proxy.delayFor = [&](const ProxiedRequest &request) {
            return slow && request.method == "PROPFIND" && request.header("Depth") == "1" ? 700 : 0;
        };
        QSignalSpy started(&a.driver, &SyncDriver::passStarted);
        a.driver.syncNow();
        QTRY_VERIFY(a.driver.isSyncing());
        QTest::qWait(100);
        // Added while the card sync runs; several requests meanwhile.
        a.library.cards.append(makeCard(QStringLiteral("during"), at(1)));
        a.driver.syncNow();
        a.driver.scheduleSync(0ms);
        a.driver.syncNow();
        slow = false;
        QTRY_VERIFY_WITH_TIMEOUT(!a.driver.isSyncing(), 15000);
        QCOMPARE(started.count(), 2);
        QCOMPARE(texts(a.library.cards), (QStringList {"during", "early"}));

        DriverMachine b(&m_network, account);
        b.driver.syncNow();
        QVERIFY(b.settle());
        QCOMPARE(a.finished.count(), 2);
        QCOMPARE(texts(b.library.cards), (QStringList {"during", "early"}));
    }

    void activationReplacesAScheduledPass()
    {
        DriverMachine a(&m_network, m_apache.freshAccount());
        QSignalSpy started(&a.driver, &SyncDriver::passStarted);
        a.driver.scheduleSync(1500ms);
        a.driver.syncNow();
        QCOMPARE(started.count(), 1); // at once
        QVERIFY(a.settle());
        QTest::qWait(2000);
        QCOMPARE(started.count(), 1);
    }

    void aStoredAudioFileAsksForAPass()
    {
        DriverMachine a(&m_network, m_apache.freshAccount());
        QSignalSpy started(&a.driver, &SyncDriver::passStarted);
        QElapsedTimer timer;
        timer.start();
        SpeechAudioCache(a.audioFolder())
            .store(mp3Audio("new"), QStringLiteral("new"), ElevenLabsSpeechConfiguration::standard());
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
        QVERIFY(timer.elapsed() >= 950);
        QVERIFY(a.settle());
    }

    void choosingAServerStartsSyncing()
    {
        DriverMachine a(&m_network, std::nullopt);
        a.library.cards = {makeCard(QStringLiteral("local"), at(0))};
        a.driver.syncNow();
        QVERIFY(a.settle());
        QCOMPARE(a.driver.syncStatus(), QStringLiteral("仅存本机 · 当前环境不支持 WebDAV 同步"));
        const WebDavAccount account = m_apache.freshAccount();
        a.driver.setServices(std::make_shared<SyncServices>(&m_network, a.folder.path(), account));
        QVERIFY(a.settle(2));
        QCOMPARE(a.driver.syncStatus(), QStringLiteral("WebDAV 已同步 · 发音 0/1"));
        DriverMachine b(&m_network, account);
        b.driver.syncNow();
        QVERIFY(b.settle());
        QCOMPARE(texts(b.library.cards), QStringList {"local"});
    }

    void failuresShowInTheStatus_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("cardsKept");
        QTest::newRow("signed out") << "password" << QStringLiteral("仅存本机 · 登录 WebDAV 后可跨设备同步") << false;
        QTest::newRow("no server") << "none" << QStringLiteral("仅存本机 · 当前环境不支持 WebDAV 同步") << false;
        QTest::newRow("busy") << "503" << QStringLiteral("WebDAV 同步失败：WebDAV 服务暂时繁忙。系统会自动重试。")
                              << false;
        QTest::newRow("audio disk full")
            << "audio507" << QStringLiteral("词卡已同步 · 发音同步失败：WebDAV 服务器的存储空间已满。请在服务器上腾出空间，之后会自动再同步。")
            << true;
    }
    void failuresShowInTheStatus()
    {
        QFETCH(QString, fault);
        QFETCH(QString, status);
        QFETCH(bool, cardsKept);
        FaultProxy proxy(m_apache.url);
        WebDavAccount account = m_apache.freshAccount();
        account.serverUrl = proxy.url();
        if (fault == QLatin1String("password"))
            account.password = QStringLiteral("not it");
        proxy.intercept = [&](const ProxiedRequest &request) -> std::optional<ProxyReply> {
            if (fault == QLatin1String("503"))
                return ProxyReply {503, {}, {}};
            if (fault == QLatin1String("audio507") && request.method == "PUT" && request.path.contains("/KelvarkAudio/")
                && request.path.endsWith(".mp3"))
                return ProxyReply {507, {}, {}};
            return std::nullopt;
        };
        DriverMachine a(&m_network, fault == QLatin1String("none") ? std::nullopt : std::optional(account));
        a.library.cards = {makeCard(QStringLiteral("mine"), at(0))};
        SpeechAudioCache(a.audioFolder())
            .store(mp3Audio("mine"), QStringLiteral("mine"), ElevenLabsSpeechConfiguration::standard());
        const auto before = a.library.cards;
        a.driver.syncNow();
        QVERIFY(a.settle());
        QCOMPARE(a.driver.syncStatus(), status);
        QCOMPARE(a.library.cards, before); // nothing local lost or changed
        QCOMPARE(a.library.replacements, cardsKept ? 1 : 0);
        const QString log = logText();
        if (cardsKept)
            QVERIFY(log.contains(QStringLiteral("WebDAV sync completed cards=1")));
        else
            QVERIFY(log.contains(status));
        QVERIFY(!log.contains(m_apache.password));
    }
};

QTEST_GUILESS_MAIN(TestSyncDriver)
#include "tst_syncdriver.moc"
