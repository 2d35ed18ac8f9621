#include "FaultProxy.h"
#include "RecordingDatabase.h"
#include "SyncMachine.h"

#include "cloud/CloudSyncErrors.h"
#include "speech/SpeechAudioCache.h"
#include "support/AwaitTask.h"
#include "support/Mp3Fixture.h"

#include <QStandardPaths>
#include <QTest>

using namespace kelvark;
using namespace kelvark::test;

namespace {

QByteArray audioFor(const QString &text)
{
    return mp3Audio(text.toUtf8());
}

void generate(const SyncMachine &machine, const QStringList &texts)
{
    SpeechAudioCache cache(machine.audioFolder());
    for (const QString &text : texts)
        cache.store(audioFor(text), text, ElevenLabsSpeechConfiguration::standard());
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

namespace kelvark {
char *toString(const CloudSpeechAudioSyncSummary &summary)
{
    return qstrdup(QStringLiteral("total %1 downloaded %2 uploaded %3 available %4")
                       .arg(summary.total)
                       .arg(summary.downloaded)
                       .arg(summary.uploaded)
                       .arg(summary.available)
                       .toUtf8()
                       .constData());
}
} // namespace kelvark

class TestCloudSpeechAudioSync : public QObject
{
    Q_OBJECT
private:
    QNetworkAccessManager m_network;

    WebDavTestServer server()
    {
        QFETCH_GLOBAL(QString, serverName);
        return webDavTestServer(serverName);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(webDavTestServer(QStringLiteral("apache")).isValid(), "the WebDAV fixture did not run");
    }
    void initTestCase_data()
    {
        QTest::addColumn<QString>("serverName");
        QTest::newRow("apache") << QStringLiteral("apache");
        QTest::newRow("rclone") << QStringLiteral("rclone");
    }

    void nothingToDoContactsNothing()
    {
        const auto dav = server();
        FaultProxy proxy(dav.url);
        WebDavAccount account = dav.freshAccount();
        account.serverUrl = proxy.url();
        SyncMachine a(&m_network, account);
        QCOMPARE(awaitTask(a.audio->sync({}, {})), CloudSpeechAudioSyncSummary {});
        QCOMPARE(
            awaitTask(a.audio->sync({QStringLiteral("  "), QStringLiteral("\n")}, {})), CloudSpeechAudioSyncSummary {});
        QVERIFY(proxy.requests().isEmpty());
        QCOMPARE(a.audio->audioDescriptors({QStringLiteral("hello"), QStringLiteral("hello \n")}).size(), 1);
    }

    void audioMadeOnOneMachinePlaysFromCacheOnAnother()
    {
        const WebDavAccount account = server().freshAccount();
        SyncMachine a(&m_network, account), b(&m_network, account);
        const QStringList texts {QStringLiteral("harbour"), QStringLiteral("lantern"), QStringLiteral("quay"),
            QStringLiteral("never spoken"), QStringLiteral("not yet")};
        generate(a, texts.mid(0, 3));
        CloudSpeechAudioSyncSummary onA = awaitTask(a.audio->sync(texts, {}));
        QCOMPARE(onA, (CloudSpeechAudioSyncSummary {5, 0, 3, 3}));

        generate(b, {QStringLiteral("not yet")});
        const CloudSpeechAudioSyncSummary onB = awaitTask(b.audio->sync(texts, {}));
        QCOMPARE(onB, (CloudSpeechAudioSyncSummary {5, 3, 1, 4}));
        const SpeechAudioCache cacheOnB(b.audioFolder());
        for (const QString &text : texts.mid(0, 3)) {
            const auto file = cacheOnB.cachedFileURL(text, ElevenLabsSpeechConfiguration::standard());
            QVERIFY(file);
            QCOMPARE(contentOf(*file), audioFor(text));
        }
        QVERIFY(QDir(b.audioFolder()).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());

        onA = awaitTask(a.audio->sync(texts, {}));
        QCOMPARE(onA, (CloudSpeechAudioSyncSummary {5, 1, 0, 4}));
        QCOMPARE(awaitTask(a.audio->sync(texts, {})), (CloudSpeechAudioSyncSummary {5, 0, 0, 4}));
    }

    void manyFilesGoInBatches()
    {
        const WebDavAccount account = server().freshAccount();
        SyncMachine a(&m_network, account);
        QStringList texts;
        for (int i = 0; i < 230; ++i)
            texts << QStringLiteral("word %1").arg(i);
        generate(a, texts);
        RecordingDatabase recording(a.database.get());
        CloudSpeechAudioSync sync(a.audioFolder(), ElevenLabsSpeechConfiguration::standard(), &recording);
        QCOMPARE(awaitTask(sync.sync(texts, {})), (CloudSpeechAudioSyncSummary {230, 0, 230, 230}));
        QCOMPARE(recording.fetchSizes, (QList<qsizetype> {100, 100, 30}));
        QCOMPARE(recording.fetchKeys.value(0), std::optional<QStringList>(QStringList()));
        QCOMPARE(recording.batchSizes, (QList<qsizetype> {50, 50, 50, 50, 30}));

        SyncMachine b(&m_network, account);
        RecordingDatabase onB(b.database.get());
        CloudSpeechAudioSync syncB(b.audioFolder(), ElevenLabsSpeechConfiguration::standard(), &onB);
        QCOMPARE(awaitTask(syncB.sync(texts, {})), (CloudSpeechAudioSyncSummary {230, 230, 0, 230}));
        QCOMPARE(onB.fetchSizes, (QList<qsizetype> {50, 50, 50, 50, 30}));
        QCOMPARE(onB.fetchKeys.value(0), std::optional<QStringList>(QStringList {QStringLiteral("audio")}));
    }

    void aRecordWithoutItsFileIsSkipped()
    {
        const auto dav = server();
        const WebDavAccount account = dav.freshAccount();
        SyncMachine a(&m_network, account);
        generate(a, {QStringLiteral("kept"), QStringLiteral("lost")});
        awaitTask(a.audio->sync({QStringLiteral("kept"), QStringLiteral("lost")}, {}));
        const QString lost = ElevenLabsSpeechConfiguration::standard().cacheIdentifier(QStringLiteral("lost"));
        QNetworkRequest remove(QUrl(dav.url.toString() + account.folder + QStringLiteral("/Kelvark/KelvarkAudio/")
            + webdav::assetFilePath(lost)));
        remove.setRawHeader(
            "Authorization", "Basic " + (dav.user + QLatin1Char(':') + dav.password).toUtf8().toBase64());
        QNetworkReply *reply = m_network.deleteResource(remove);
        QTRY_VERIFY(reply->isFinished());
        QVERIFY(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() < 300);
        reply->deleteLater();

        SyncMachine b(&m_network, account);
        QCOMPARE(awaitTask(b.audio->sync({QStringLiteral("kept"), QStringLiteral("lost")}, {})),
            (CloudSpeechAudioSyncSummary {2, 1, 0, 1}));
    }

    void signedOutFailsAtOnce()
    {
        const auto dav = server();
        FaultProxy proxy(dav.url);
        WebDavAccount account = dav.freshAccount();
        account.serverUrl = proxy.url();
        account.password = QStringLiteral("wrong");
        SyncMachine a(&m_network, account);
        generate(a, {QStringLiteral("mine")});
        try {
            awaitTask(a.audio->sync({QStringLiteral("mine")}, {}));
            QFAIL("the pass succeeded");
        } catch (const std::exception &error) {
            QVERIFY(!isRetryable(error));
            QVERIFY(CloudSyncErrorDescription::localOnlyMessage(error, QStringLiteral("WebDAV")));
        }
        QCOMPARE(proxy.requests().size(), 1);
    }

    void aStrictServerStillConverges()
    {
        // Jianguoyun's limits: 404 for a PUT into a missing folder, 750-entry listings and a
        // request budget that answers "BlockedTemporarily" once spent.
        const auto dav = server();
        FaultProxy proxy(dav.url);
        proxy.missingFolderIs404 = true;
        proxy.listingLimit = 750;
        WebDavAccount account = dav.freshAccount();
        account.serverUrl = proxy.url();
        SyncMachine a(&m_network, account);
        QStringList texts;
        for (int i = 0; i < 60; ++i)
            texts << QStringLiteral("strict %1").arg(i);
        generate(a, texts);
        proxy.requestBudget = 40;
        try {
            awaitTask(a.audio->sync(texts, {}));
            QFAIL("the budget did not bite");
        } catch (const std::exception &error) {
            QCOMPARE(CloudSyncErrorDescription::message(error, QStringLiteral("WebDAV")),
                QStringLiteral("WebDAV 请求暂时受限。系统会稍后自动重试。"));
        }
        proxy.requestBudget = -1; // the next half hour
        QCOMPARE(awaitTask(a.audio->sync(texts, {})).available, 60);
        SyncMachine b(&m_network, account);
        QCOMPARE(awaitTask(b.audio->sync(texts, {})), (CloudSpeechAudioSyncSummary {60, 60, 0, 60}));
        QVERIFY(proxy.largestListing() <= 750);
    }
};

QTEST_GUILESS_MAIN(TestCloudSpeechAudioSync)
#include "tst_cloudspeechaudiosync.moc"
