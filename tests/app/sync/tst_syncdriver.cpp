#include "FaultProxy.h"
#include "SyncMachine.h"

#include "cloud/webdav/WebDavDatabase.h"
#include "library/VocabularyMerge.h"
#include "speech/SpeechAudioCache.h"
#include "speech/SpeechAudioNotifications.h"
#include "state/ReviewLogStore.h"
#include "support/AwaitTask.h"
#include "support/DiagnosticLog.h"
#include "support/Mp3Fixture.h"
#include "sync/SyncDriver.h"
#include "sync/SyncServices.h"

#include <QElapsedTimer>
#include <QPromise>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <qcoro/qcorofuture.h>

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
    bool saveFails = false; // as a full disk
    QList<RestingCard> currentRestingCards() const override
    {
        QList<RestingCard> packed;
        for (const VocabularyCard &card : cards)
            packed.append(RestingCard(card));
        return packed;
    }
    QCoro::Task<bool> replaceWithSyncedPacked(QList<RestingCard> merged) override
    {
        if (saveFails)
            co_return false;
        cards.clear();
        for (const RestingCard &card : std::as_const(merged))
            cards.append(card.card());
        ++replacements;
        co_return true;
    }
};

// The review log as the driver sees it.
class MemoryReviewLog : public SyncedReviewLog
{
public:
    QList<ReviewLogEntry> entries;
    QList<ReviewLogEntry> currentEntries() const override { return entries; }
    QCoro::Task<bool> replaceWithSyncedEntries(QList<ReviewLogEntry> merged) override
    {
        entries = merged;
        co_return true;
    }
};

// The program's review log, counting how often the driver takes its entries.
class WatchedReviewLog : public ReviewLogStore
{
public:
    using ReviewLogStore::ReviewLogStore;
    mutable int taken = 0;
    QList<ReviewLogEntry> currentEntries() const override
    {
        ++taken;
        return ReviewLogStore::currentEntries();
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
    // Sorted, so that comparisons do not depend on the order a merge leaves the cards in.
    list.sort();
    return list;
}

// One machine running the whole driver.
struct DriverMachine {
    // The order of the members matters. The services take the folder's path, and the driver takes
    // pointers to the library, the services' parts and storedAudio, so all of these are built
    // before the driver and destroyed after it.
    QTemporaryDir folder;
    MemoryLibrary library;
    SyncServices services;
    // What the speech player's cache announces its stored files through.
    SpeechAudioNotifications storedAudio;
    SyncDriver driver;

    DriverMachine(QNetworkAccessManager *network, std::optional<WebDavAccount> account)
        : services(network, folder.path(), std::move(account))
        , driver(&library, services.cards(), services.audio(), services.database(), &storedAudio)
    {
        // Three short waits: retries inside a pass add about 15 ms before it gives up, so tests of
        // lasting failures end soon.
        const QList<std::chrono::milliseconds> quick {5ms, 5ms, 5ms};
        services.cards()->setRetryDelays(quick);
        services.audio()->setRetryDelays(quick);
        // The database need not be a WebDavDatabase; the cast then gives null and there is no
        // back-off to shorten.
        if (auto *webDav = dynamic_cast<WebDavDatabase *>(services.database()))
            webDav->setWriteBackoff(1ms);
        // Failed passes come back on their own; the tests that watch that set their own.
        driver.setRetryBackoff(10min, 15min);
    }
    // Tests put audio files here for the services to find. The name has to match the folder the
    // services use, or the audio counts in the status would miss those files.
    QString audioFolder() const { return QDir(folder.path()).filePath(QStringLiteral("PronunciationAudio")); }

    // Listens from construction on, so its count covers all passes this machine has finished.
    QSignalSpy finished {&driver, &SyncDriver::passFinished};

    // Waits until `passes` passes have ended and no pass runs.
    bool settle(int passes = 1, int timeoutMs = 15000)
    {
        // Both conditions are needed: before the first pass nothing is syncing yet, and after a
        // finished pass another may already run. `passes` is a total since construction, so a test
        // that has seen one pass end waits for the next with settle(2). The wait keeps the event
        // loop running, which the network replies need.
        return QTest::qWaitFor([&] { return !driver.isSyncing() && finished.count() >= passes; }, timeoutMs);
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
        // Two of the three cards are active and one of them has audio, hence 1/2. The rclone row
        // also expects the note that the server lacks conditional writes.
        QTest::newRow("apache") << "apache" << QStringLiteral("WebDAV 已同步 · 发音 1/2");
        QTest::newRow("rclone") << "rclone"
                                << QStringLiteral("WebDAV 已同步 · 发音 1/2 · 服务器不支持条件写入，同步较慢");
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
        // Only “spoken” gets a file. The cache is built without a notifications object, so this
        // store asks for no pass and syncNow() below starts the only one.
        SpeechAudioCache(a.audioFolder())
            .store(mp3Audio("spoken"), QStringLiteral("spoken"), ElevenLabsSpeechConfiguration::standard());
        QSignalSpy statuses(&a.driver, &SyncDriver::syncStatusChanged);
        a.driver.syncNow();
        QVERIFY(a.settle());
        QCOMPARE(a.driver.syncStatus(), status);
        QVERIFY(statuses.count() >= 3); // syncing, audio, done
        // The log counts the deleted card too, 3 against the 2 in the status, because a deletion
        // has to travel to the other machines as well.
        QVERIFY(logText().contains(QStringLiteral("WebDAV sync started local_cards=3")));
        QVERIFY(logText().contains(QStringLiteral("WebDAV sync completed cards=3")));
    }

    void requestsPerPass_data()
    {
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<int>("afterAnEdit"); // the no-change pass after an edit pass
        // Apache names no ETag in its PUT replies (nor for the marker): what it wrote is read once more.
        QTest::newRow("apache") << "apache" << 3;
        QTest::newRow("rclone") << "rclone" << 2;
    }
    void requestsPerPass()
    {
        QFETCH(QString, serverName);
        QFETCH(int, afterAnEdit);
        // The driver talks to the proxy's address, so each of its requests is seen and can be
        // counted.
        FaultProxy proxy(webDavTestServer(serverName).url);
        WebDavAccount account = webDavTestServer(serverName).freshAccount();
        account.serverUrl = proxy.url();
        DriverMachine a(&m_network, account);
        for (int i = 0; i < 300; ++i)
            a.library.cards.append(makeCard(QStringLiteral("word %1").arg(i), at(i)));
        int passes = 0;
        // Runs one pass and returns its number of requests, or -1 if it does not end within 30
        // seconds. The list is cleared first so that earlier passes do not count, and `passes`
        // grows because settle() expects a total.
        const auto pass = [&] {
            proxy.clearRequests();
            a.driver.syncNow();
            const bool settled = a.settle(++passes, 30000);
            return settled ? int(proxy.requests().size()) : -1;
        };
        const int first = pass();
        QVERIFY(first > 0);
        // The bound below depends on the server, as afterAnEdit - 2 is 1 for apache and 0 for
        // rclone. That allows 2 + 64 + 2 = 68 requests for apache and just the 2 listings for
        // rclone.
        const int afterFirst = pass();
        // At most the two listings, each bucket written and each marker made once more.
        QVERIFY2(afterFirst <= 2 + 64 * (afterAnEdit - 2) + 2 * (afterAnEdit - 2), QByteArray::number(afterFirst));
        QCOMPARE(pass(), 2); // cards listing, audio listing
        a.library.cards[17].chineseDefinition = QStringLiteral("改过");
        // The edit carries a later time than the card had, as a real change does.
        a.library.cards[17].updatedAt = at(1000);
        // One changed card concerns one bucket. The next pass needs 2 + 1 = 3 requests on apache,
        // where that bucket is read once more, and the pass after that is back to 2.
        const int edit = pass();
        QCOMPARE(pass(), afterAnEdit);
        QCOMPARE(pass(), 2);
        qInfo("requests: first pass of 300 cards %d, the pass after it %d, an edit %d", first, afterFirst, edit);
        QVERIFY2(edit <= 6, QByteArray::number(edit));
    }

    void answersTravelWithTheCardsAndAQuietPassCostsNoMore()
    {
        FaultProxy proxy(m_apache.url);
        WebDavAccount account = m_apache.freshAccount();
        account.serverUrl = proxy.url();
        DriverMachine a(&m_network, account), b(&m_network, account);
        MemoryReviewLog logA, logB;
        a.driver.setReviewLog(&logA, a.services.reviewLog());
        b.driver.setReviewLog(&logB, b.services.reviewLog());
        a.library.cards.append(makeCard(QStringLiteral("apple"), at(0)));
        a.driver.syncNow();
        QVERIFY(a.settle(1));
        b.driver.syncNow();
        QVERIFY(b.settle(1));
        QCOMPARE(texts(b.library.cards), QStringList {QStringLiteral("apple")});

        // An answer on A: the card changes and the log grows.
        a.library.cards[0].reviewStage = 1;
        a.library.cards[0].updatedAt = at(100);
        logA.entries.append(ReviewLogEntry::make(a.library.cards[0].id, ReviewRating::Remembered, at(100)));
        a.driver.syncNow();
        QVERIFY(a.settle(2));
        QVERIFY(a.driver.syncStatus().contains(QStringLiteral("已同步")));
        b.driver.syncNow();
        QVERIFY(b.settle(2));
        QCOMPARE(b.library.cards.value(0).reviewStage, 1);
        QCOMPARE(logB.entries, logA.entries);

        // Nothing new anywhere: the two listings of a quiet pass, none for the log.
        proxy.clearRequests();
        b.driver.syncNow();
        QVERIFY(b.settle(3));
        QCOMPARE(proxy.requests().size(), 2);
    }

    // A pass with nothing new does not look through the review log: the log knows how many
    // answers are still to be sent. It looks once after the start, and sends each answer.
    void aQuietPassLooksAtNoReviewLogEntry()
    {
        DriverMachine a(&m_network, m_apache.freshAccount());
        a.library.cards.append(makeCard(QStringLiteral("apple"), at(0)));
        WatchedReviewLog log(a.folder.path());
        a.driver.setReviewLog(&log, a.services.reviewLog());
        log.append(ReviewLogEntry::make(a.library.cards[0].id, ReviewRating::Again, at(1)));
        a.driver.syncNow();
        QVERIFY(a.settle(1));
        QCOMPARE(a.services.reviewLog()->lastUploadCount(), 1);
        QCOMPARE(log.unsentCount(), std::optional<qsizetype>(0));

        const int before = log.taken;
        a.driver.syncNow();
        QVERIFY(a.settle(2));
        QCOMPARE(log.taken, before);

        log.append(ReviewLogEntry::make(a.library.cards[0].id, ReviewRating::Remembered, at(2)));
        QCOMPARE(log.unsentCount(), std::optional<qsizetype>(1));
        a.driver.syncNow();
        QVERIFY(a.settle(3));
        QCOMPARE(a.services.reviewLog()->lastUploadCount(), 1);
        QCOMPARE(log.unsentCount(), std::optional<qsizetype>(0));
        const int afterAnswer = log.taken;
        a.driver.syncNow();
        QVERIFY(a.settle(4));
        QCOMPARE(log.taken, afterAnswer);
        QVERIFY(log.waitForWrites());
    }

    void aFailingLogSyncLeavesTheCardsSyncedAndTriesAgain()
    {
        FaultProxy proxy(m_apache.url);
        WebDavAccount account = m_apache.freshAccount();
        account.serverUrl = proxy.url();
        proxy.intercept = [](const ProxiedRequest &request) -> std::optional<ProxyReply> {
            if (request.path.contains("KelvarkReviewLog"))
                return ProxyReply {503, "busy", {}};
            return std::nullopt;
        };
        DriverMachine a(&m_network, account);
        a.services.reviewLog()->setRetryDelays({1ms});
        MemoryReviewLog log;
        a.driver.setReviewLog(&log, a.services.reviewLog());
        a.library.cards.append(makeCard(QStringLiteral("apple"), at(0)));
        log.entries.append(ReviewLogEntry::make(a.library.cards[0].id, ReviewRating::Again, at(0)));
        a.driver.syncNow();
        QVERIFY(a.settle(1));
        QVERIFY2(a.driver.syncStatus().startsWith(QStringLiteral("词卡已同步 · 复习记录同步失败：")),
            qPrintable(a.driver.syncStatus()));
        QVERIFY(a.driver.pendingRetryDelay().count() > 0);
        QCOMPARE(log.entries.size(), 1);

        // The server answers again: the next pass sends the log.
        proxy.intercept = nullptr;
        a.driver.syncNow();
        QVERIFY(a.settle(2));
        QVERIFY2(a.driver.syncStatus().startsWith(QStringLiteral("WebDAV 已同步")), qPrintable(a.driver.syncStatus()));
        QCOMPARE(a.services.reviewLog()->lastUploadCount(), 1);
    }

    void burstsOfRequestsBecomeOnePass()
    {
        DriverMachine a(&m_network, m_apache.freshAccount());
        QSignalSpy started(&a.driver, &SyncDriver::passStarted);
        QElapsedTimer sinceLast;
        for (int i = 0; i < 3; ++i) {
            a.driver.scheduleSync(SyncDriver::changeSyncDelay);
            // Restarted on each round, so it measures from the last request only.
            sinceLast.start();
            QTest::qWait(300);
        }
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
        // Each request has to push the start back. If the first one set the time, the pass would
        // come about 600 ms earlier and miss this bound.
        QVERIFY2(sinceLast.elapsed() >= 950, QByteArray::number(sinceLast.elapsed()));
        QVERIFY(a.settle());
        QTest::qWait(300); // no second pass follows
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
        // A PROPFIND with depth 1 lists a folder. Holding it for 700 ms keeps the first pass busy
        // while the test adds a card and asks again.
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
        // The handler reads this variable by reference, so listings that arrive from now on are
        // not held.
        slow = false;
        QTRY_VERIFY_WITH_TIMEOUT(!a.driver.isSyncing(), 15000);
        // The first pass and one more that stands for all three requests made meanwhile.
        QCOMPARE(started.count(), 2);
        QCOMPARE(texts(a.library.cards), (QStringList {"during", "early"}));

        // A second machine with an empty library proves that the card added during the pass was
        // uploaded and not just kept locally.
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
        // Checked before the event loop runs again, so the pass has to start inside syncNow()
        // itself.
        QCOMPARE(started.count(), 1); // at once
        QVERIFY(a.settle());
        QTest::qWait(2000); // past the scheduled moment: that pass does not come
        QCOMPARE(started.count(), 1);
    }

    void aStoredAudioFileAsksForAPass()
    {
        DriverMachine a(&m_network, m_apache.freshAccount());
        QSignalSpy started(&a.driver, &SyncDriver::passStarted);
        QElapsedTimer timer;
        timer.start();
        // This cache announces its files through the object the driver was given, and that
        // announcement is the only thing here that asks for a pass.
        SpeechAudioCache(a.audioFolder(), &a.storedAudio)
            .store(mp3Audio("new"), QStringLiteral("new"), ElevenLabsSpeechConfiguration::standard());
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
        // The pass waits for a while as after a burst of requests, so that several files stored in
        // a row can share one.
        QVERIFY(timer.elapsed() >= 950);
        QVERIFY(a.settle());
    }

    void choosingAServerStartsSyncing()
    {
        DriverMachine a(&m_network, std::nullopt);
        a.library.cards = {makeCard(QStringLiteral("local"), at(0))};
        a.driver.syncNow();
        // Without a server a pass still starts and ends; it only leaves a status that says what is
        // missing.
        QVERIFY(a.settle());
        QCOMPARE(a.driver.syncStatus(), QStringLiteral("仅存本机 · 未设置同步服务器（在设置的“同步”里填写）"));
        const WebDavAccount account = m_apache.freshAccount();
        // Nothing calls syncNow() here, so the new services alone have to bring the second pass.
        // They work in the same folder as the old ones.
        a.driver.setServices(std::make_shared<SyncServices>(&m_network, a.folder.path(), account));
        QVERIFY(a.settle(2));
        QCOMPARE(a.driver.syncStatus(), QStringLiteral("WebDAV 已同步 · 发音 0/1"));
        DriverMachine b(&m_network, account);
        b.driver.syncNow();
        QVERIFY(b.settle());
        QCOMPARE(texts(b.library.cards), QStringList {"local"});
    }

    // The sync objects need the server's password from the keyring: a pass builds them
    // first and waits for that answer without blocking, and a change of the settings has
    // the next pass build them anew.
    void aPassAwaitsTheAccountBeforeItStarts()
    {
        DriverMachine a(&m_network, std::nullopt);
        a.library.cards = {makeCard(QStringLiteral("local"), at(0))};
        const WebDavAccount account = m_apache.freshAccount();
        QPromise<void> keyring;
        keyring.start();
        const QFuture<void> answered = keyring.future();
        int built = 0;
        a.driver.setServicesSource([&, answered]() -> QCoro::Task<std::shared_ptr<SyncServices>> {
            ++built;
            co_await answered;
            co_return std::make_shared<SyncServices>(&m_network, a.folder.path(), account);
        });
        QSignalSpy started(&a.driver, &SyncDriver::passStarted);
        a.driver.syncNow();
        QTRY_COMPARE(built, 1);
        QVERIFY(a.driver.isSyncing());
        QCOMPARE(started.count(), 0);
        QCOMPARE(a.driver.syncStatus(), QStringLiteral("WebDAV 等待同步"));

        keyring.finish();
        QVERIFY(a.settle());
        QCOMPARE(started.count(), 1);
        QCOMPARE(a.driver.syncStatus(), QStringLiteral("WebDAV 已同步 · 发音 0/1"));
        a.driver.syncNow();
        QVERIFY(a.settle(2));
        QCOMPARE(built, 1);
        a.driver.servicesChanged();
        QVERIFY(a.settle(3));
        QCOMPARE(built, 2);
    }

    void failuresShowInTheStatus_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("cardsKept");
        QTest::addColumn<bool>("retriedLater");
        QTest::addColumn<QString>("logged"); // the server's own words stay in the log
        // The rows signed out and no server expect no later retry: waiting does not help until the
        // user changes the settings.
        QTest::newRow("signed out") << "password" << QStringLiteral("仅存本机 · 登录 WebDAV 后可跨设备同步") << false
                                    << false << QString();
        QTest::newRow("no server") << "none" << QStringLiteral("仅存本机 · 未设置同步服务器（在设置的“同步”里填写）")
                                   << false << false << QString();
        QTest::newRow("busy") << "503" << QStringLiteral("WebDAV 同步失败：WebDAV 服务暂时繁忙。系统会自动重试。")
                              << false << true << QStringLiteral("status 503");
        QTest::newRow("server error") << "500"
                                      << QStringLiteral("WebDAV 同步失败：WebDAV 服务器出错了（HTTP "
                                                        "500）。系统会稍后自动重试；一直如此时请联系服务器的管理员。")
                                      << false << true << QStringLiteral("status 500");
        QTest::newRow("disk full")
            << "507"
            << QStringLiteral("WebDAV 同步失败：WebDAV 服务器的存储空间已满。请在服务器上腾出空间，之后会自动再同步。")
            << false << true << QStringLiteral("status 507");
        QTest::newRow("changed after every retry")
            << "412"
            << QStringLiteral("WebDAV 同步失败：WebDAV 上的词卡在同步时一直被别的设备改动。系统会稍后自动重试。")
            << false << true << QStringLiteral("changed during the write");
        QTest::newRow("time-out") << "timeout"
                                  << QStringLiteral(
                                         "WebDAV 同步失败：网络连接暂时不稳定。系统会自动重试，也可以稍后下拉刷新。")
                                  << false << true << QStringLiteral("timed out");
        // The only row with cardsKept: the card sync is through and saved before the audio upload
        // fails, and the status reports the two apart.
        QTest::newRow("audio disk full")
            << "audio507"
            << QStringLiteral(
                   "词卡已同步 · 发音同步失败：WebDAV 服务器的存储空间已满。请在服务器上腾出空间，之后会自动再同步。")
            << true << true << QStringLiteral("status 507");
    }
    void failuresShowInTheStatus()
    {
        QFETCH(QString, fault);
        QFETCH(QString, status);
        QFETCH(bool, cardsKept);
        QFETCH(bool, retriedLater);
        QFETCH(QString, logged);
        FaultProxy proxy(m_apache.url);
        WebDavAccount account = m_apache.freshAccount();
        account.serverUrl = proxy.url();
        if (fault == QLatin1String("password"))
            account.password = QStringLiteral("not it");
        // These codes are answered to bucket writes only. The listings still work, so the pass
        // gets as far as writing before it fails.
        const bool bucketWrite
            = fault == QLatin1String("500") || fault == QLatin1String("507") || fault == QLatin1String("412");
        proxy.intercept = [&](const ProxiedRequest &request) -> std::optional<ProxyReply> {
            // A busy server refuses every request, whatever it asks for.
            if (fault == QLatin1String("503"))
                return ProxyReply {503, {}, {}};
            // The row's name for the fault is also the reply code. A 412 says that the condition
            // of a write did not hold, so giving it each time looks like another device that is
            // always faster.
            if (bucketWrite && request.method == "PUT" && request.path.contains("/bucket-"))
                return ProxyReply {fault.toInt(), {}, {}};
            if (fault == QLatin1String("audio507") && request.method == "PUT" && request.path.contains("/KelvarkAudio/")
                && request.path.endsWith(".mp3"))
                return ProxyReply {507, {}, {}};
            return std::nullopt;
        };
        if (fault == QLatin1String("timeout")) {
            // 3000 ms is well beyond the 300 ms request time-out set below, so each folder listing
            // runs into it.
            proxy.delayFor = [](const ProxiedRequest &request) {
                return request.method == "PROPFIND" && request.header("Depth") == "1" ? 3000 : 0;
            };
        }
        DriverMachine a(&m_network, fault == QLatin1String("none") ? std::nullopt : std::optional(account));
        if (auto *webDav = dynamic_cast<WebDavDatabase *>(a.services.database()))
            webDav->setRequestTimeout(300ms);
        a.library.cards = {makeCard(QStringLiteral("mine"), at(0))};
        // Gives the audio sync a file to upload; without it the audio507 row would have no request
        // to refuse.
        SpeechAudioCache(a.audioFolder())
            .store(mp3Audio("mine"), QStringLiteral("mine"), ElevenLabsSpeechConfiguration::standard());
        const auto before = a.library.cards;
        // The log is shared by all rows and tests. Keeping its length in characters lets mid()
        // below cut out just what this pass wrote, so an earlier row's text can't satisfy the
        // checks.
        const qint64 logStart = logText().size();
        a.driver.syncNow();
        QVERIFY(a.settle(1, 30000));
        QCOMPARE(a.driver.syncStatus(), status);
        QCOMPARE(a.library.cards, before); // nothing local lost or changed
        // A failed card sync must not store anything in the library, while a failed audio sync
        // comes after the one save of the cards.
        QCOMPARE(a.library.replacements, cardsKept ? 1 : 0);
        // A delay of zero means that no retry is planned.
        QCOMPARE(a.driver.pendingRetryDelay() > 0ms, retriedLater);
        const QString log = logText().mid(logStart);
        if (cardsKept)
            QVERIFY(log.contains(QStringLiteral("WebDAV sync completed cards=1")));
        QVERIFY(log.contains(status));
        QVERIFY2(log.contains(logged), qPrintable(log));
        QVERIFY(!log.contains(m_apache.password));
    }

    void aFailedPassIsTriedAgainOnItsOwn()
    {
        FaultProxy proxy(m_apache.url);
        WebDavAccount account = m_apache.freshAccount();
        account.serverUrl = proxy.url();
        bool down = true;
        // Reads `down` by reference on each request, so the test can end the outage at any moment.
        proxy.intercept = [&](const ProxiedRequest &) -> std::optional<ProxyReply> {
            return down ? std::optional(ProxyReply {503, {}, {}}) : std::nullopt;
        };
        DriverMachine a(&m_network, account);
        // Replaces the ten minutes set by DriverMachine, which would outlast this test.
        a.driver.setRetryBackoff(100ms, 400ms);
        a.library.cards = {makeCard(QStringLiteral("patient"), at(0))};
        a.driver.syncNow();
        // Each failure waits longer, up to the longest delay (give or take a fifth).
        QList<std::chrono::milliseconds> delays;
        for (int pass = 1; pass <= 4; ++pass) {
            QVERIFY(a.settle(pass, 30000));
            // The delay is read while the driver waits between two passes. The next one starts by
            // itself, so the loop only has to wait for its end.
            QTRY_VERIFY(a.driver.pendingRetryDelay() > 0ms);
            delays.append(a.driver.pendingRetryDelay());
        }
        // The delays double from 100 ms: 100, 200, 400, each give or take 20 percent, which gives
        // the ranges 80 to 120 and 160 to 240. The fourth would be 800 but stops at the limit of
        // 400, so 320 to 480.
        QVERIFY2(delays[0] >= 80ms && delays[0] <= 120ms, qPrintable(QString::number(delays[0].count())));
        QVERIFY(delays[1] >= 160ms && delays[1] <= 240ms);
        QVERIFY(delays[3] >= 320ms && delays[3] <= 480ms);
        down = false; // the server is back: nothing else asks for a pass
        QTRY_COMPARE_WITH_TIMEOUT(a.driver.syncStatus(), QStringLiteral("WebDAV 已同步 · 发音 0/1"), 10000);
        // Four passes failed, so the fifth is the first that could succeed, and success clears the
        // planned retry.
        QVERIFY(a.settle(5));
        QCOMPARE(a.driver.pendingRetryDelay(), 0ms);
    }

    void aNewRequestEndsTheRetryWaitOfARunningPass_data()
    {
        QTest::addColumn<QByteArray>("zone"); // whose first folder listing fails once
        QTest::newRow("card sync waiting") << QByteArray("KelvarkCards");
        QTest::newRow("audio sync waiting") << QByteArray("KelvarkAudio");
    }
    void aNewRequestEndsTheRetryWaitOfARunningPass()
    {
        QFETCH(QByteArray, zone);
        FaultProxy proxy(m_apache.url);
        WebDavAccount account = m_apache.freshAccount();
        account.serverUrl = proxy.url();
        int listings = 0;
        proxy.intercept = [&](const ProxiedRequest &request) -> std::optional<ProxyReply> {
            // The counter stands last in the condition, so it grows only for listings of the
            // chosen zone. The first of them fails and the later ones go through.
            if (request.method == "PROPFIND" && request.header("Depth") == "1" && request.path.contains(zone)
                && ++listings == 1)
                return ProxyReply {503, {}, {}};
            return std::nullopt;
        };
        DriverMachine a(&m_network, account);
        // Replaces the 5 ms waits of DriverMachine. A pass that sat out this wait would miss the
        // 10 seconds allowed below by far, so only a wait cut short can pass the test.
        a.services.cards()->setRetryDelays({10min, 10min, 10min});
        a.services.audio()->setRetryDelays({10min, 10min, 10min});
        a.library.cards = {makeCard(QStringLiteral("waiting"), at(0))};
        a.driver.syncNow();
        QTRY_VERIFY(listings >= 1);
        QTest::qWait(100); // the pass does not end by itself
        QVERIFY(a.driver.isSyncing()); // in its ten-minute retry wait
        a.driver.syncNow();
        QTRY_COMPARE_WITH_TIMEOUT(a.driver.syncStatus(), QStringLiteral("WebDAV 已同步 · 发音 0/1"), 10000);
        // The second request ends the wait of the running pass and still gets a pass of its own,
        // which makes two.
        QVERIFY(a.settle(2));
    }

    void theSyncStateMovesOnlyOnceTheLibraryIsSaved_data()
    {
        QTest::addColumn<bool>("restart"); // the program stops before the library is saved
        // Two ways to go on after the failed save: the same driver tries again, or new services
        // start from what lies on disk.
        QTest::newRow("library save fails") << false;
        QTest::newRow("stopped before the save") << true;
    }
    void theSyncStateMovesOnlyOnceTheLibraryIsSaved()
    {
        QFETCH(bool, restart);
        const WebDavAccount account = m_apache.freshAccount();
        DriverMachine b(&m_network, account);
        b.library.cards = {makeCard(QStringLiteral("from b"), at(0)), makeCard(QStringLiteral("also from b"), at(1))};
        b.driver.syncNow();
        QVERIFY(b.settle());

        DriverMachine a(&m_network, account);
        a.library.cards = {makeCard(QStringLiteral("from a"), at(2))};
        // The first pass fetches b's cards but can't save them. Had it noted their buckets as seen
        // all the same, the next pass would skip them and the cards would stay missing on this
        // machine.
        a.library.saveFails = true;
        a.driver.syncNow();
        QVERIFY(a.settle());
        QCOMPARE(texts(a.library.cards), QStringList {"from a"});
        a.library.saveFails = false;
        // New services on the same folder stand for a restarted program. They know only the state
        // file, so this row shows that the file did not run ahead of the library either.
        if (restart)
            a.driver.setServices(std::make_shared<SyncServices>(&m_network, a.folder.path(), account));
        else
            a.driver.syncNow();
        QVERIFY(a.settle(2));
        // The fetched cards come again although their buckets did not change.
        QCOMPARE(texts(a.library.cards), (QStringList {"also from b", "from a", "from b"}));
        // The mask keeps the bits for owner, group and others and drops those for the current
        // user, which Qt reports separately. What remains has to be mode 0600.
        QCOMPARE(QFile::permissions(a.services.cards()->stateFilePath()) & QFileDevice::Permissions(0x7077),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
};

QTEST_GUILESS_MAIN(TestSyncDriver)
#include "tst_syncdriver.moc"
