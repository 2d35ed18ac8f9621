/*
 * Runs the speech audio sync against a WebDAV test server, with simulated machines that share one
 * account. A typical case puts MP3 files into a machine's cache folder, runs a pass for a list of
 * texts, checks the counts it returns, then syncs a second machine to see what reached the server.
 * Where the requests themselves matter, a proxy stands between machine and server; where batch
 * sizes matter, a recording database sits between sync and store. The cache identifier of a text
 * ties together the cached file, the record and the server's file. Slots ending in _data supply
 * rows to the slot of the same name.
 */
#include "FaultProxy.h"
#include "RecordingDatabase.h"
#include "SyncMachine.h"
#include "WebDavServerTest.h"

#include "cloud/CloudSyncErrors.h"
#include "speech/SpeechAudioCache.h"
#include "support/AwaitTask.h"
#include "support/Mp3Fixture.h"

#include <QStandardPaths>
#include <QTest>

using namespace kelvark;
using namespace kelvark::test;

namespace {

// The bytes come from the text alone, so a test can work out what another machine should hold
// without passing the content along.
QByteArray audioFor(const QString &text)
{
    return mp3Audio(text.toUtf8());
}

// Fills the cache directly, as if the machine had already spoken these texts. Nothing is sent
// until the test runs a pass, and the standard configuration must match the one used for lookups,
// since it goes into the cache identifier.
void generate(const SyncMachine &machine, const QStringList &texts)
{
    SpeechAudioCache cache(machine.audioFolder());
    for (const QString &text : texts)
        cache.store(audioFor(text), text, ElevenLabsSpeechConfiguration::standard());
}

// A file that cannot be opened reads as empty, so comparing the result with real audio fails the
// test instead of crashing it.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The same string serves as the name of the cached .mp3, as the record name and as input to
// webdav::assetFilePath, which lets tests plant or damage a file on either side.
QString keyOf(const QString &text)
{
    return ElevenLabsSpeechConfiguration::standard().cacheIdentifier(text);
}

// Ends the whole test program on failure, because a case run on a half-written fixture would prove
// nothing. Empty content is accepted: write returns 0, which equals its size.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A request to the audio zone straight on the server, past the sync.
int sendToServer(QNetworkAccessManager *network, const WebDavTestServer &dav, const WebDavAccount &account,
    const QByteArray &verb, const QString &pathInZone, const QByteArray &body = {})
{
    // The zone's folder is spelled out here and not built from CloudSpeechAudioSync::zoneName, so
    // a change to the server layout has to be repeated in this line. The result is the HTTP
    // status, which callers check themselves.
    return rawRequest(
        *network, dav, verb, account.folder + QStringLiteral("/Kelvark/KelvarkAudio/") + pathInZone, body);
}

} // namespace

namespace kelvark {
// QCOMPARE finds this through argument-dependent lookup, which is why it sits in the namespace of
// the summary type and not in the unnamed one. Qt Test frees the result with delete[], so it must
// come from qstrdup. The order shown is also the order of the numbers in the braces below: total,
// downloaded, uploaded, available.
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

// Each case takes a fresh account where it needs a server, so cases do not see one another's
// records. SyncMachine objects built on the same account stand for separate computers with
// separate cache folders.
class TestCloudSpeechAudioSync : public WebDavServerTest
{
    Q_OBJECT
private Q_SLOTS:
    // The proxy is there to prove silence: its request list must still be empty after a pass with
    // no texts and after one whose texts are blank once trimmed.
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
        // Trimming also removes duplicates: "hello" and "hello \n" come down to one descriptor, so
        // one text is not counted or sent twice.
        QCOMPARE(a.audio->audioDescriptors({QStringLiteral("hello"), QStringLiteral("hello \n")}).size(), 1);
    }

    // Follows five texts through four passes. Three start with audio on a, one gets audio on b,
    // and "never spoken" has none anywhere, so available ends at 4 while total stays 5.
    void audioMadeOnOneMachinePlaysFromCacheOnAnother()
    {
        const WebDavAccount account = server().freshAccount();
        SyncMachine a(&m_network, account), b(&m_network, account);
        const QStringList texts {QStringLiteral("harbour"), QStringLiteral("lantern"), QStringLiteral("quay"),
            QStringLiteral("never spoken"), QStringLiteral("not yet")};
        generate(a, texts.mid(0, 3));
        CloudSpeechAudioSyncSummary onA = awaitTask(a.audio->sync(texts, {}));
        // Texts without audio on either side are no error; they count in the total and nowhere
        // else. Here 3 of 5 go up and 3 are available.
        QCOMPARE(onA, (CloudSpeechAudioSyncSummary {5, 0, 3, 3}));

        generate(b, {QStringLiteral("not yet")});
        const CloudSpeechAudioSyncSummary onB = awaitTask(b.audio->sync(texts, {}));
        // One pass works in both directions: b fetches the three files from a and sends its own
        // "not yet", which makes 3 + 1 = 4 available.
        QCOMPARE(onB, (CloudSpeechAudioSyncSummary {5, 3, 1, 4}));
        const SpeechAudioCache cacheOnB(b.audioFolder());
        for (const QString &text : texts.mid(0, 3)) {
            const auto file = cacheOnB.cachedFileURL(text, ElevenLabsSpeechConfiguration::standard());
            QVERIFY(file);
            QCOMPARE(contentOf(*file), audioFor(text));
        }
        // A leftover .tmp file would mean that a download was not moved to its final name or
        // cleaned up.
        QVERIFY(QDir(b.audioFolder()).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());

        onA = awaitTask(a.audio->sync(texts, {}));
        // Now a fetches what b added. The pass after it must move nothing, which shows that
        // downloaded files are not sent back.
        QCOMPARE(onA, (CloudSpeechAudioSyncSummary {5, 1, 0, 4}));
        QCOMPARE(awaitTask(a.audio->sync(texts, {})), (CloudSpeechAudioSyncSummary {5, 0, 0, 4}));
    }

    // Checks how a large set is cut up. Of 230 texts, the side that has audio looks up records in
    // groups of 100, 100 and 30 and uploads in groups of 50, with 30 in the last.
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
        // The lookup before an upload asks for an empty list of fields, so the records come back
        // without their audio. A list that named the audio field would download files this machine
        // already has.
        QCOMPARE(recording.fetchKeys.value(0), std::optional<QStringList>(QStringList()));
        QCOMPARE(recording.batchSizes, (QList<qsizetype> {50, 50, 50, 50, 30}));

        SyncMachine b(&m_network, account);
        RecordingDatabase onB(b.database.get());
        CloudSpeechAudioSync syncB(b.audioFolder(), ElevenLabsSpeechConfiguration::standard(), &onB);
        QCOMPARE(awaitTask(syncB.sync(texts, {})), (CloudSpeechAudioSyncSummary {230, 230, 0, 230}));
        // Machine b has no audio, so it goes straight to fetching records with the audio field, in
        // the smaller groups of 50 because files come with them.
        QCOMPARE(onB.fetchSizes, (QList<qsizetype> {50, 50, 50, 50, 30}));
        QCOMPARE(onB.fetchKeys.value(0), std::optional<QStringList>(QStringList {QStringLiteral("audio")}));
    }

    // Removes the file but leaves its record, so the server promises audio it cannot deliver. The
    // pass on b has to finish and count one text of two, not fail as a whole.
    void aRecordWithoutItsFileIsSkipped()
    {
        const auto dav = server();
        const WebDavAccount account = dav.freshAccount();
        SyncMachine a(&m_network, account);
        generate(a, {QStringLiteral("kept"), QStringLiteral("lost")});
        awaitTask(a.audio->sync({QStringLiteral("kept"), QStringLiteral("lost")}, {}));
        const QString lost = ElevenLabsSpeechConfiguration::standard().cacheIdentifier(QStringLiteral("lost"));
        QVERIFY(sendToServer(&m_network, dav, account, "DELETE", webdav::assetFilePath(lost)) < 300);

        SyncMachine b(&m_network, account);
        QCOMPARE(awaitTask(b.audio->sync({QStringLiteral("kept"), QStringLiteral("lost")}, {})),
            (CloudSpeechAudioSyncSummary {2, 1, 0, 1}));
    }

    // The rows give the order in which sizes are trusted. A stored size is compared with the
    // record's declared size first and with the local size only if the record declares none. A
    // size the server does not give is no proof of damage, and neither is a key that was not
    // inspected.
    void whenTheServersCopyIsSentAgain_data()
    {
        QTest::addColumn<bool>("inspected");
        QTest::addColumn<qint64>("stored"); // -2: no file; -1: the server gives no size
        QTest::addColumn<qint64>("declared"); // -1: the record gives none
        QTest::addColumn<bool>("sendAgain");
        QTest::newRow("not looked at") << false << qint64(-2) << qint64(-1) << false;
        QTest::newRow("file missing") << true << qint64(-2) << qint64(900) << true;
        QTest::newRow("size not given") << true << qint64(-1) << qint64(900) << false;
        QTest::newRow("as its record says") << true << qint64(900) << qint64(900) << false;
        // Another machine may have made its own audio for the text: 1317 bytes on the server match
        // the record, so it stays although the local file has 900.
        QTest::newRow("as its record says, not as ours") << true << qint64(1317) << qint64(1317) << false;
        QTest::newRow("other than its record says") << true << qint64(24) << qint64(900) << true;
        // The reverse case: the server's 900 bytes equal the local size but not the 1317 in the
        // record. The record decides, so the file is sent again.
        QTest::newRow("ours, other than its record says") << true << qint64(900) << qint64(1317) << true;
        QTest::newRow("older record, as ours") << true << qint64(900) << qint64(-1) << false;
        QTest::newRow("older record, other than ours") << true << qint64(24) << qint64(-1) << true;
    }

    // Tests the decision by itself, with a hand-made inventory and no server.
    void whenTheServersCopyIsSentAgain()
    {
        QFETCH(bool, inspected);
        QFETCH(qint64, stored);
        QFETCH(qint64, declared);
        QFETCH(bool, sendAgain);
        const QString key = keyOf(QStringLiteral("word"));
        CloudAssetInventory inventory;
        if (inspected)
            inventory.inspected.insert(key);
        // The row's -2 becomes an absent entry, while -1 is stored as a value. The two must stay
        // apart: for an inspected key, absent means a missing file and leads to an upload, -1
        // means an unknown size and does not.
        if (stored > -2)
            inventory.storedSizes.insert(key, stored);
        if (declared >= 0)
            inventory.declaredSizes.insert(key, declared);
        const qint64 ours = 900;
        QCOMPARE(!CloudSpeechAudioSync::serverCopyIsWhole(inventory, key, ours), sendAgain);
    }

    // Three kinds of bad cache file. The cut MP3 begins with the same bytes as the good one, so
    // looking at the start of the file is not enough to refuse it.
    void onlyWholeAudioLeavesAMachine_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray audio = audioFor(QStringLiteral("word"));
        QTest::newRow("0-byte file left by a full disk") << QByteArray("");
        QTest::newRow("HTML page cached as audio") << QByteArray("<html><body>429 Too Many Requests</body></html>");
        QTest::newRow("MP3 cut short") << audio.left(audio.size() - 100);
    }

    // A bad file lies next to a good one in the same cache. The pass must send the good one, leave
    // the other out of the available count and delete it, all without failing.
    void onlyWholeAudioLeavesAMachine()
    {
        QFETCH(QByteArray, content);
        const WebDavAccount account = server().freshAccount();
        SyncMachine a(&m_network, account), b(&m_network, account);
        const QStringList texts {QStringLiteral("word"), QStringLiteral("fine")};
        generate(a, {QStringLiteral("fine")});
        const QString bad = QDir(a.audioFolder()).filePath(keyOf(QStringLiteral("word")) + QStringLiteral(".mp3"));
        writeFile(bad, content);
        QCOMPARE(awaitTask(a.audio->sync(texts, {})), (CloudSpeechAudioSyncSummary {2, 0, 1, 1}));
        // Gone, so that the player asks for the real audio next time.
        QVERIFY(!QFileInfo::exists(bad));
        // The second machine proves that no record or file for "word" got through: of two texts it
        // receives just "fine".
        QCOMPARE(awaitTask(b.audio->sync(texts, {})), (CloudSpeechAudioSyncSummary {2, 1, 0, 1}));
        QVERIFY(!QFileInfo::exists(QDir(b.audioFolder()).filePath(QFileInfo(bad).fileName())));
    }

    // Each row needs a different check. The empty file declares no size, so content must give it
    // away. The HTML page is exactly 24 bytes, as its record declares, so size alone would let it
    // pass. The last is a whole MP3, which nothing but the declared size, 417 bytes higher, can
    // refuse.
    void aDamagedCopyOnTheServerIsNotKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("declaredSize"); // -1: as older versions wrote records
        const QByteArray audio = audioFor(QStringLiteral("word"));
        QTest::newRow("0-byte file") << QByteArray("") << qint64(-1);
        QTest::newRow("HTML page") << QByteArray("<html>Bad Gateway</html>") << qint64(24);
        QTest::newRow("whole MP3 shorter than its record says") << audio << qint64(audio.size() + 417);
    }

    // Plants the record through the database itself, because a pass of the audio sync would refuse
    // to upload such content. The zone has to be saved before records go into it.
    void aDamagedCopyOnTheServerIsNotKept()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, declaredSize);
        const WebDavAccount account = server().freshAccount();
        SyncMachine other(&m_network, account), b(&m_network, account);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("sent.mp3"));
        writeFile(file, content);
        CloudRecord record;
        record.recordType = CloudSpeechAudioSync::recordType;
        record.recordName = keyOf(QStringLiteral("word"));
        record.fields.insert(QStringLiteral("audio"), CloudAsset {file, declaredSize});
        awaitTask(other.database->saveZone(CloudSpeechAudioSync::zoneName, {}));
        awaitTask(other.database->modifyRecords(
            CloudSpeechAudioSync::zoneName, {{record}}, CloudModifyOptions {false, CloudSavePolicy::ChangedKeys}, {}));
        // The text counts in the total but not as downloaded or available, and no .mp3 may stay in
        // the cache, where the player would take it for real audio.
        QCOMPARE(awaitTask(b.audio->sync({QStringLiteral("word")}, {})), (CloudSpeechAudioSyncSummary {1, 0, 0, 0}));
        QVERIFY(QDir(b.audioFolder()).entryList(QDir::Files).filter(QStringLiteral(".mp3")).isEmpty());
    }

    // Ways in which the server's file can change behind the record's back. The record stays as it
    // was, so its declared size no longer fits in the two PUT rows.
    void theServersLostOrDamagedCopyIsSentAgain_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("body");
        const QByteArray audio = audioFor(QStringLiteral("word"));
        QTest::newRow("deleted on the server") << QByteArrayLiteral("DELETE") << QByteArray();
        QTest::newRow("replaced by a page") << QByteArrayLiteral("PUT") << QByteArray("<html>It works!</html>");
        QTest::newRow("replaced by a shorter MP3") << QByteArrayLiteral("PUT") << audio.left(audio.size() - 417);
    }

    // Machine a uploads, the server's copy is damaged, and a has to notice and send its own file
    // again, although an earlier pass had already settled.
    void theServersLostOrDamagedCopyIsSentAgain()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, body);
        const WebDavTestServer dav = server();
        const WebDavAccount account = dav.freshAccount();
        SyncMachine a(&m_network, account), b(&m_network, account);
        const QStringList texts {QStringLiteral("word")};
        generate(a, texts);
        QCOMPARE(awaitTask(a.audio->sync(texts, {})), (CloudSpeechAudioSyncSummary {1, 0, 1, 1}));
        QCOMPARE(awaitTask(a.audio->sync(texts, {})), (CloudSpeechAudioSyncSummary {1, 0, 0, 1}));
        const int status
            = sendToServer(&m_network, dav, account, verb, webdav::assetFilePath(keyOf(texts.first())), body);
        QVERIFY2(status >= 200 && status < 300, qPrintable(QString::number(status)));

        // Machine b has no audio of its own, so it can neither use the damaged copy nor replace
        // it: no download, no upload, nothing available.
        QCOMPARE(awaitTask(b.audio->sync(texts, {})), (CloudSpeechAudioSyncSummary {1, 0, 0, 0}));
        // A new database object starts without what the old one remembered about folder dates, so
        // the next pass has to list the zone again.
        if (dav.name == QLatin1String("rclone")) {
            // rclone dates a folder by its first change only: this machine sees the damage
            // when it looks again after a start.
            a.database = std::make_unique<WebDavDatabase>(&m_network, account);
            a.reopen();
        }
        QCOMPARE(awaitTask(a.audio->sync(texts, {})), (CloudSpeechAudioSyncSummary {1, 0, 1, 1}));
        QCOMPARE(awaitTask(b.audio->sync(texts, {})), (CloudSpeechAudioSyncSummary {1, 1, 0, 1}));
        const SpeechAudioCache cacheOnB(b.audioFolder());
        const auto file = cacheOnB.cachedFileURL(texts.first(), ElevenLabsSpeechConfiguration::standard());
        QVERIFY(file);
        QCOMPARE(contentOf(*file), audioFor(texts.first()));
    }

    // The row "as its record says, not as ours" is this case for real: b's file differs in size
    // from the server's, but the server's fits its record.
    void twoMachinesWithTheirOwnAudioDoNotTakeTurns()
    {
        // Both made the audio of a text before either synced: each has a whole file of its
        // own size. The first upload stands; nobody sends over it pass after pass.
        const WebDavAccount account = server().freshAccount();
        SyncMachine a(&m_network, account), b(&m_network, account);
        const QString text = QStringLiteral("twice made");
        generate(a, {text});
        SpeechAudioCache(b.audioFolder())
            .store(mp3Audio("made on b", 5), text, ElevenLabsSpeechConfiguration::standard());
        QCOMPARE(awaitTask(a.audio->sync({text}, {})).uploaded, 1);
        // Two rounds are needed, since a machine that overwrote the other would be answered by it
        // in the next one.
        for (int pass = 0; pass < 2; ++pass) {
            QCOMPARE(awaitTask(b.audio->sync({text}, {})).uploaded, 0);
            QCOMPARE(awaitTask(a.audio->sync({text}, {})).uploaded, 0);
        }
    }

    // Sets the cost of an idle pass: one PROPFIND and nothing else, whatever the number of texts.
    // Code that adds a request to each pass fails here.
    void aPassWithNothingChangedOnlyListsTheZone()
    {
        const auto dav = server();
        FaultProxy proxy(dav.url);
        WebDavAccount account = dav.freshAccount();
        account.serverUrl = proxy.url();
        SyncMachine a(&m_network, account);
        QStringList texts;
        for (int i = 0; i < 40; ++i)
            texts << QStringLiteral("budget %1").arg(i);
        generate(a, texts);
        QCOMPARE(awaitTask(a.audio->sync(texts, {})).uploaded, 40);
        // Shard folders are looked at by listing them, never file by file.
        for (const ProxiedRequest &request : proxy.requests()) {
            // A path ending in a slash names a folder. One PROPFIND or HEAD for each file would
            // cost 40 requests for 40 texts.
            if (request.method == "PROPFIND")
                QVERIFY2(request.path.endsWith('/'), request.path.constData());
            QVERIFY(request.method != "HEAD");
        }
        // Folders just written are listed again until their dates lie well before a listing.
        int cost = 0;
        // Tries up to 40 passes with a quarter of a second between them, since the time needed
        // depends on the dates the server gives. Results must stay the same throughout; just the
        // number of requests may fall.
        for (int pass = 0; pass < 40; ++pass) {
            proxy.clearRequests();
            QCOMPARE(awaitTask(a.audio->sync(texts, {})), (CloudSpeechAudioSyncSummary {40, 0, 0, 40}));
            cost = int(proxy.requests().size());
            if (cost == 1)
                break;
            QTest::qWait(250);
        }
        QCOMPARE(cost, 1);
        proxy.clearRequests();
        QCOMPARE(awaitTask(a.audio->sync(texts, {})), (CloudSpeechAudioSyncSummary {40, 0, 0, 40}));
        QCOMPARE(proxy.requests().size(), 1);
        QCOMPARE(proxy.requests().first().method, QByteArray("PROPFIND"));
    }

    // A refused login must end the pass on its first request, with an error that is not retried
    // and that maps to the message for local-only use.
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

    // Cuts a first upload off in the middle and checks that the next pass completes it.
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
        // Sixty audio files have their own paths on the server, so 40 requests cannot carry them
        // and the first pass must fail.
        proxy.requestBudget = 40;
        try {
            awaitTask(a.audio->sync(texts, {}));
            QFAIL("the budget did not bite");
        } catch (const std::exception &error) {
            QCOMPARE(CloudSyncErrorDescription::message(error, QStringLiteral("WebDAV")),
                QStringLiteral("WebDAV 请求暂时受限。系统会稍后自动重试。"));
        }
        proxy.requestBudget = -1; // the next half hour
        // Checks available and not uploaded, because files sent before the budget ran out need not
        // go up again.
        QCOMPARE(awaitTask(a.audio->sync(texts, {})).available, 60);
        SyncMachine b(&m_network, account);
        QCOMPARE(awaitTask(b.audio->sync(texts, {})), (CloudSpeechAudioSyncSummary {60, 60, 0, 60}));
        QVERIFY(proxy.largestListing() <= 750);
    }
};

// Provides main with a QCoreApplication, enough for network and event loop without a display. The
// moc include after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCloudSpeechAudioSync)
#include "tst_cloudspeechaudiosync.moc"
