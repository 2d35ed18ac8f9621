/*
 * Runs the vocabulary sync between simulated machines that share one account on a WebDAV test
 * server. A pass takes a machine's list of cards and returns the merged list, which the test keeps
 * as that machine's library for the next pass; a new machine that starts with an empty list then
 * shows what the server holds. Cards are stored in bucket files, so many cases steer cards into a
 * chosen bucket and damage, remove or race on it. A proxy injects faults and counts requests, and
 * a recording database shows how many cards were uploaded.
 */
#include "FaultProxy.h"
#include "RecordingDatabase.h"
#include "SyncMachine.h"
#include "WebDavServerTest.h"

#include "async/TaskHandle.h"
#include "cloud/CloudSyncErrors.h"
#include "cloud/webdav/WebDavLayout.h"
#include "library/VocabularyMerge.h"
#include "support/AwaitTask.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace kelvark;
using namespace kelvark::test;

namespace {

// The pointer leads into the list that was passed in and dies with it or when the list changes.
// Callers dereference it without a check, so the text must be known to be present.
const VocabularyCard *find(const QList<VocabularyCard> &cards, const QString &text)
{
    for (const auto &card : cards) {
        if (card.sourceText == text)
            return &card;
    }
    return nullptr;
}

// Draws new random ids until the record name falls into the wanted bucket. The number must be one
// that bucketIndex can return, or the loop never ends.
VocabularyCard cardInBucket(const QString &text, const QDateTime &updatedAt, int bucket)
{
    VocabularyCard card = makeCard(text, updatedAt);
    while (webdav::bucketIndex(CloudVocabularySync::recordName(card)) != bucket)
        card.id = QUuid::createUuid();
    return card;
}

// Where a server keeps a file of an account's folder on disk.
QString storedFile(const WebDavTestServer &dav, const QString &path)
{
    // Writing to the disk lets a test create a file that would be costly to upload. Whatever is
    // not called apache is taken for rclone, so a third kind of server needs its own branch here.
    if (dav.name == QLatin1String("apache"))
        return readFixtureFile(QStringLiteral("apache.root")) + QStringLiteral("/dav/") + path;
    return QProcessEnvironment::systemEnvironment().value(QStringLiteral("KELVARK_WEBDAV_FIXTURE"))
        + QStringLiteral("/rclone/data/") + path;
}

// Sorted, because the order in which a pass returns cards is not part of what is tested. Deleted
// cards are listed too, since a deletion is a mark on the card and not its removal.
QStringList texts(const QList<VocabularyCard> &cards)
{
    QStringList list;
    for (const auto &card : cards)
        list << card.sourceText;
    list.sort();
    return list;
}

} // namespace

// The cases build their own machines and accounts and leave nothing for one another. An updatedAt
// built with at() decides which version of a card wins, so the numbers given to it are the script
// of a test.
class TestCloudVocabularySync : public WebDavServerTest
{
    Q_OBJECT
private Q_SLOTS:
    // Takes three cards through an edit, a deletion, an addition and a restoration, and checks
    // that a machine joining late and one that slept through the last change both end with the
    // same cards.
    void cardsTravelBetweenThreeMachines()
    {
        const WebDavAccount account = server().freshAccount();
        SyncMachine a(&m_network, account), b(&m_network, account), c(&m_network, account);
        QList<VocabularyCard> onA {makeCard(QStringLiteral("apple"), at(0)), makeCard(QStringLiteral("pear"), at(1)),
            makeCard(QStringLiteral("plum"), at(2))};
        onA = awaitTask(a.cards->sync(onA, {}));
        QCOMPARE(onA.size(), 3);

        // First pass on a new machine: everything arrives, nothing is uploaded.
        QList<VocabularyCard> onB = awaitTask(b.cards->sync({}, {}));
        QCOMPARE(texts(onB), (QStringList {"apple", "pear", "plum"}));
        // After a first download b must know where it stands: a change token, and three versions
        // recorded as already on the server so that it does not upload them.
        QVERIFY(b.cards->metadata().changeTokenData);
        QCOMPARE(b.cards->metadata().uploadedVersions.size(), 3);
        QVERIFY(QFile::exists(b.cards->stateFilePath()));

        // B edits, deletes and adds; A restores what B deleted, later.
        VocabularyCard pear = *find(onB, QStringLiteral("pear"));
        pear.chineseDefinition = QStringLiteral("梨");
        pear.updatedAt = at(10);
        VocabularyCard plum = *find(onB, QStringLiteral("plum"));
        // Deleting sets deletedAt and moves updatedAt along with it. Without the newer updatedAt
        // the undeleted card on the server would count as just as recent.
        plum.deletedAt = at(11);
        plum.updatedAt = at(11);
        onB = {*find(onB, QStringLiteral("apple")), pear, plum, makeCard(QStringLiteral("fig"), at(12))};
        onB = awaitTask(b.cards->sync(onB, {}));

        onA = awaitTask(a.cards->sync(onA, {}));
        QCOMPARE(texts(onA), (QStringList {"apple", "fig", "pear", "plum"}));
        QCOMPARE(find(onA, QStringLiteral("pear"))->chineseDefinition, QStringLiteral("梨"));
        QVERIFY(find(onA, QStringLiteral("plum"))->isDeleted());
        // Restoring is one more edit: the mark goes away and at(20) beats the deletion at at(11).
        // Left at the old time, the card could lose to its own deletion.
        VocabularyCard restored = *find(onA, QStringLiteral("plum"));
        restored.deletedAt.reset();
        restored.updatedAt = at(20);
        for (auto &card : onA) {
            if (card.id == restored.id)
                card = restored;
        }
        onA = awaitTask(a.cards->sync(onA, {}));

        const QList<VocabularyCard> onC = awaitTask(c.cards->sync({}, {}));
        QCOMPARE(texts(onC), (QStringList {"apple", "fig", "pear", "plum"}));
        QVERIFY(!find(onC, QStringLiteral("plum"))->isDeleted());
        QCOMPARE(find(onC, QStringLiteral("pear"))->chineseDefinition, QStringLiteral("梨"));
        // Machine b made the deletion itself and must still accept the later restoration from a.
        onB = awaitTask(b.cards->sync(onB, {}));
        QVERIFY(!find(onB, QStringLiteral("plum"))->isDeleted());
    }

    // Both machines edit the same card from the same starting point, b at at(6) and a at at(5).
    // The order of syncing must not matter, just the time of the edit.
    void theNewerEditWinsEverywhere()
    {
        const WebDavAccount account = server().freshAccount();
        SyncMachine a(&m_network, account), b(&m_network, account);
        QList<VocabularyCard> onA = awaitTask(a.cards->sync({makeCard(QStringLiteral("tide"), at(0))}, {}));
        QList<VocabularyCard> onB = awaitTask(b.cards->sync({}, {}));
        onA[0].chineseDefinition = QStringLiteral("older edit");
        onA[0].updatedAt = at(5);
        onB[0].chineseDefinition = QStringLiteral("newer edit");
        onB[0].updatedAt = at(6);
        // The newer one syncs first; the older one must not overwrite it afterwards.
        onB = awaitTask(b.cards->sync(onB, {}));
        onA = awaitTask(a.cards->sync(onA, {}));
        // The pass on a replaces its own edit with the newer one in its library. The later passes
        // on b and on a new machine check that a did not also write the older one to the server.
        QCOMPARE(onA[0].chineseDefinition, QStringLiteral("newer edit"));
        onB = awaitTask(b.cards->sync(onB, {}));
        QCOMPARE(onB[0].chineseDefinition, QStringLiteral("newer edit"));
        SyncMachine c(&m_network, account);
        QCOMPARE(awaitTask(c.cards->sync({}, {})).value(0).chineseDefinition, QStringLiteral("newer edit"));
    }

    void sameSecondEditsEndAsOneVersionEverywhere_data()
    {
        QTest::addColumn<int>("msOnA"); // both edits fall in one second; the library keeps whole seconds
        QTest::addColumn<int>("msOnB");
        QTest::newRow("A's edit later in the second") << 700 << 200;
        QTest::newRow("B's edit later in the second") << 200 << 700;
        QTest::newRow("the same instant") << 400 << 400;
    }
    // No winner is named. What counts is that both libraries and the server agree, since with
    // times cut to whole seconds the two edits look equally recent.
    void sameSecondEditsEndAsOneVersionEverywhere()
    {
        QFETCH(int, msOnA);
        QFETCH(int, msOnB);
        const WebDavAccount account = server().freshAccount();
        SyncMachine a(&m_network, account), b(&m_network, account);
        QList<VocabularyCard> onA = awaitTask(a.cards->sync({makeCard(QStringLiteral("twin"), at(0))}, {}));
        QList<VocabularyCard> onB = awaitTask(b.cards->sync({}, {}));
        onA[0].chineseDefinition = QStringLiteral("A 的版本");
        onA[0].updatedAt = at(5).addMSecs(msOnA);
        onB[0].chineseDefinition = QStringLiteral("B 的版本");
        onB[0].updatedAt = at(5).addMSecs(msOnB);
        // In the first round a syncs before b has sent anything, so it cannot know of the
        // conflict. The second round brings it the result that b settled.
        for (int round = 0; round < 2; ++round) {
            onA = awaitTask(a.cards->sync(onA, {}));
            onB = awaitTask(b.cards->sync(onB, {}));
        }
        // Compares whole cards as JSON, so a mix of fields from both edits on one side would show
        // as well.
        QCOMPARE(onA[0].toJson(), onB[0].toJson());
        SyncMachine c(&m_network, account);
        QCOMPARE(awaitTask(c.cards->sync({}, {})).value(0).chineseDefinition, onA[0].chineseDefinition);
    }

    // Two machines change one card in the same second, in ways that differ only where a
    // packed card keeps the boundaries of its texts or the capitals of a folded one: every
    // machine ends with the version the rule for whole cards picks, so that machines that
    // hold their cards either way agree.
    void aCardChangedOnBothSidesEndsAsTheWholeCardRuleSays_data()
    {
        QTest::addColumn<int>("shape");
        QTest::newRow("other definitions") << 0;
        QTest::newRow("examples split differently") << 1;
        QTest::newRow("tags split differently") << 2;
        QTest::newRow("related words empty or absent") << 3;
        QTest::newRow("capitals of one text") << 4;
        QTest::newRow("related words in another list") << 5;
    }
    void aCardChangedOnBothSidesEndsAsTheWholeCardRuleSays()
    {
        QFETCH(int, shape);
        // Builds the two sides of a conflict. In most shapes the words are the same and just their
        // arrangement differs: "a b" with "c" and "a" with "b c" both run together as "a b c", and
        // the tag "x y" reads like the tags x and y. A comparison that joins the parts would call
        // the cards equal, and each machine would keep its own.
        const auto edited = [shape](VocabularyCard card, bool first, int ms) {
            switch (shape) {
            case 0:
                card.chineseDefinition = first ? QStringLiteral("甲") : QStringLiteral("乙");
                break;
            case 1:
                card.examples = {first ? ExampleSentence {QStringLiteral("a b"), QStringLiteral("c")}
                                       : ExampleSentence {QStringLiteral("a"), QStringLiteral("b c")}};
                break;
            case 2:
                card.tags = first ? QStringList {QStringLiteral("x y")} : QStringList {"x", "y"};
                break;
            case 3:
                // Both sides get the same usage note, so an empty RelatedWords against none at all
                // is the sole difference between them.
                card.usageNotes = QStringLiteral("同");
                if (first)
                    card.relatedWords = RelatedWords {};
                break;
            case 4:
                card.englishExplanation = first ? QStringLiteral("Apple pie") : QStringLiteral("apple Pie");
                break;
            default:
                card.relatedWords = RelatedWords {};
                (first ? card.relatedWords->sameRoot : card.relatedWords->antonyms).append(QStringLiteral("a b"));
                break;
            }
            // With 100 and 600 ms both edits fall in the same second, so the time cannot decide
            // and the content has to.
            card.updatedAt = at(5).addMSecs(ms);
            return card;
        };
        const WebDavAccount account = server().freshAccount();
        SyncMachine a(&m_network, account), b(&m_network, account);
        QList<VocabularyCard> onA = awaitTask(a.cards->sync({makeCard(QStringLiteral("twin"), at(0))}, {}));
        QList<VocabularyCard> onB = awaitTask(b.cards->sync({}, {}));
        QCOMPARE(onB.size(), 1);
        const VocabularyCard versionA = edited(onA[0], true, 100);
        const VocabularyCard versionB = edited(onB[0], false, 600);
        // Guards the test itself: if the two versions were equal, the rest would pass without a
        // conflict.
        QVERIFY(versionA.toJson() != versionB.toJson());
        // The choice must not depend on the order of the arguments, because each machine sees its
        // own card first. The RestingCard form has to give the same answer, or machines holding
        // cards in different forms would never agree.
        const VocabularyCard expected = VocabularyMerge::newer(versionA, versionB);
        QCOMPARE(VocabularyMerge::newer(versionB, versionA).toJson(), expected.toJson());
        QCOMPARE(VocabularyMerge::newer(RestingCard(versionA), RestingCard(versionB)).card(), expected);
        QCOMPARE(VocabularyMerge::newer(RestingCard(versionB), RestingCard(versionA)).card(), expected);

        onA = {versionA};
        onB = {versionB};
        for (int round = 0; round < 2; ++round) {
            onA = awaitTask(a.cards->sync(onA, {}));
            onB = awaitTask(b.cards->sync(onB, {}));
        }
        SyncMachine c(&m_network, account);
        const QList<VocabularyCard> onC = awaitTask(c.cards->sync({}, {}));
        for (const QList<VocabularyCard> &cards : {onA, onB, onC}) {
            QCOMPARE(cards.size(), 1);
            QCOMPARE(cards[0].toJson(), expected.toJson());
        }
    }

    void anEditDuringAnotherMachinesPassIsNotLost_data()
    {
        QTest::addColumn<bool>("weakETags");
        QTest::newRow("strong ETags") << false;
        QTest::newRow("weak ETags") << true;
    }
    // Machine a writes to the bucket in the middle of a pass on b, after b has read it. The edit
    // must survive b's write.
    void anEditDuringAnotherMachinesPassIsNotLost()
    {
        QFETCH(bool, weakETags);
        const auto dav = server();
        const WebDavAccount account = dav.freshAccount();
        SyncMachine a(&m_network, account);
        QList<VocabularyCard> onA = awaitTask(a.cards->sync({makeCard(QStringLiteral("anchor"), at(0))}, {}));
        // The race is about one file, so the test needs the name of the bucket that holds a's
        // card.
        const QString bucket = webdav::bucketFileName(webdav::bucketIndex(CloudVocabularySync::recordName(onA[0])));

        // Just b goes through the proxy. Machine a talks to the server directly, so its pass
        // inside the intercept below does not set off the intercept again.
        FaultProxy proxy(dav.url);
        proxy.weakETags = weakETags;
        WebDavAccount viaProxy = account;
        viaProxy.serverUrl = proxy.url();
        SyncMachine b(&m_network, viaProxy);
        QList<VocabularyCard> onB = awaitTask(b.cards->sync({}, {}));
        // B's new card lands in the same bucket as A's card.
        VocabularyCard added = makeCard(QStringLiteral("buoy"), at(3));
        while (webdav::bucketFileName(webdav::bucketIndex(CloudVocabularySync::recordName(added))) != bucket)
            added.id = QUuid::createUuid();
        onB.append(added);

        // Where the server enforces If-Match, A writes just before B's conditional write;
        // elsewhere B reads the bucket again right before writing, and A writes before that.
        const QByteArray racedMethod = dav.enforcesConditionalWrites && !weakETags ? "PUT" : "GET";
        bool edited = false;
        // The flag is set before a's pass starts, because that pass runs the event loop and
        // further requests from b may arrive meanwhile. Returning nullopt then lets b's held
        // request go on to the server, which by now has a's edit.
        proxy.intercept = [&](const ProxiedRequest &request) -> std::optional<ProxyReply> {
            if (!edited && request.method == racedMethod && request.path.endsWith(bucket.toUtf8())) {
                edited = true; // A's pass runs between B's fetch and B's write
                onA[0].chineseDefinition = QStringLiteral("edited on A");
                onA[0].updatedAt = at(4);
                onA = awaitTask(a.cards->sync(onA, {}));
            }
            return std::nullopt;
        };
        onB = awaitTask(b.cards->sync(onB, {}));
        // Makes sure the race took place; without the matching request the later checks would
        // prove nothing.
        QVERIFY(edited);
        // B's write merged A's edit instead of overwriting it; B's next pass reads it.
        proxy.intercept = nullptr;
        onB = awaitTask(b.cards->sync(onB, {}));
        QCOMPARE(find(onB, QStringLiteral("anchor"))->chineseDefinition, QStringLiteral("edited on A"));
        onA = awaitTask(a.cards->sync(onA, {}));
        QCOMPARE(texts(onA), (QStringList {"anchor", "buoy"}));
        QCOMPARE(find(onA, QStringLiteral("anchor"))->chineseDefinition, QStringLiteral("edited on A"));
    }

    // The setAside column follows from what is found: content that cannot be used as a bucket is
    // moved aside, while a readable but older bucket and a missing one leave nothing to keep.
    void aDamagedOrLostBucketIsRebuiltFromTheMachinesThatHoldIt_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("newMachineFirst"); // a machine without those cards meets the damage first
        QTest::addColumn<bool>("setAside");
        QTest::newRow("garbage, then an edit") << "garbage" << false << true;
        QTest::newRow("garbage, new machine first") << "garbage" << true << true;
        QTest::newRow("cut off") << "truncated" << false << true;
        QTest::newRow("records not an object") << "records" << false << true;
        QTest::newRow("far too large") << "oversized" << true << true;
        QTest::newRow("older copy without two records") << "older" << false << false;
        QTest::newRow("removed") << "deleted" << true << false;
    }
    // Damages bucket 7, which holds nine cards, while buckets 8 to 10 hold one card each. Machine
    // a still has all twelve in its library and must rebuild the bucket from them.
    void aDamagedOrLostBucketIsRebuiltFromTheMachinesThatHoldIt()
    {
        QFETCH(QString, fault);
        QFETCH(bool, newMachineFirst);
        QFETCH(bool, setAside);
        const auto dav = server();
        const WebDavAccount account = dav.freshAccount();
        SyncMachine a(&m_network, account);
        QList<VocabularyCard> onA;
        for (int i = 0; i < 9; ++i)
            onA.append(cardInBucket(QStringLiteral("seven %1").arg(i), at(i), 7));
        for (int i = 0; i < 3; ++i)
            onA.append(cardInBucket(QStringLiteral("other %1").arg(i), at(20 + i), 8 + i));
        onA = awaitTask(a.cards->sync(onA, {}));
        const QString bucketPath = account.folder + QStringLiteral("/Kelvark/KelvarkCards/bucket-07.json");
        QByteArray intact;
        QCOMPARE(rawRequest(m_network, dav, "GET", bucketPath, {}, &intact), 200);
        // The result is a valid bucket with seven of nine records, so nothing about the file
        // itself looks wrong. Machine a has to notice that two records it once uploaded are gone.
        if (fault == QLatin1String("older")) {
            // As a machine writing from a stale read would leave it.
            QJsonObject bucket = QJsonDocument::fromJson(intact).object();
            QJsonObject records = bucket.value(QStringLiteral("records")).toObject();
            records.remove(CloudVocabularySync::recordName(*find(onA, QStringLiteral("seven 0"))));
            records.remove(CloudVocabularySync::recordName(*find(onA, QStringLiteral("seven 1"))));
            bucket.insert(QStringLiteral("records"), records);
            QVERIFY(rawRequest(m_network, dav, "PUT", bucketPath, QJsonDocument(bucket).toJson()) < 300);
        } else if (fault == QLatin1String("deleted")) {
            QVERIFY(rawRequest(m_network, dav, "DELETE", bucketPath) < 300);
        } else if (fault == QLatin1String("oversized")) {
            // One MiB over the limit that the database sets for a bucket. The file is made on the
            // server's disk, which avoids sending that much through a PUT.
            QFile file(storedFile(dav, bucketPath));
            QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.fileName()));
            QVERIFY(file.resize(WebDavDatabase::maxBucketBytes + 1024 * 1024)); // sparse: no disk used
            file.close();
            // The server may run as a different user from the test, so the file is opened for
            // others to read; otherwise the case would test a refused read and not an oversized
            // bucket.
            file.setPermissions(file.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup);
        } else {
            // Three ways to be unusable: not JSON at all, JSON cut in half, and well-formed JSON
            // whose records are an array where an object belongs.
            const QByteArray damaged = fault == QLatin1String("garbage") ? QByteArray("\x89PNG not a bucket")
                : fault == QLatin1String("truncated")                    ? intact.left(intact.size() / 2)
                                                                         : QByteArray("{\"layout\":1,\"records\":[]}");
            QVERIFY(rawRequest(m_network, dav, "PUT", bucketPath, damaged) < 300);
        }

        QStringList movedAside;
        if (newMachineFirst) {
            SyncMachine fresh(&m_network, account);
            // A machine without the nine cards gets the three from the other buckets. Its pass
            // neither fails nor takes the lost bucket for a deletion of cards, so a can put them
            // back afterwards.
            QCOMPARE(awaitTask(fresh.cards->sync({}, {})).size(), 3);
            movedAside = fresh.cards->lastSetAside();
            onA = awaitTask(a.cards->sync(onA, {}));
        } else {
            // Here a meets the damage itself with a changed card in that very bucket. The edit at
            // at(100) is newer than the others, so it must be what ends up on the server.
            for (VocabularyCard &card : onA) {
                if (card.sourceText == QLatin1String("seven 3")) {
                    card.chineseDefinition = QStringLiteral("edited after the damage");
                    card.updatedAt = at(100);
                }
            }
            onA = awaitTask(a.cards->sync(onA, {}));
            movedAside = a.cards->lastSetAside();
        }
        QCOMPARE(movedAside.size(), setAside ? 1 : 0);
        for (const QString &name : movedAside) {
            QVERIFY2(
                QRegularExpression(QStringLiteral("^bucket-07\\.damaged-[0-9T.]+Z\\.json$")).match(name).hasMatch(),
                qPrintable(name));
            // Kept for the user, as it was.
            QByteArray kept;
            // For the oversized file the status is enough and the body is not read into memory;
            // kept then stays empty, which still differs from intact.
            QCOMPARE(rawRequest(m_network, dav, "GET", account.folder + QStringLiteral("/Kelvark/KelvarkCards/") + name,
                         {}, fault == QLatin1String("oversized") ? nullptr : &kept),
                200);
            QVERIFY(kept != intact);
        }
        SyncMachine c(&m_network, account);
        const QList<VocabularyCard> onC = awaitTask(c.cards->sync({}, {}));
        QCOMPARE(texts(onC), texts(onA));
        // Nine cards from bucket 7 and three from the others. Counting them rules out that a also
        // lost some and that the two lists agree for that reason.
        QCOMPARE(onC.size(), 12);
        if (!newMachineFirst)
            QCOMPARE(
                find(onC, QStringLiteral("seven 3"))->chineseDefinition, QStringLiteral("edited after the damage"));
    }

    void concurrentFirstPassesLoseNothing_data()
    {
        QTest::addColumn<bool>("weakETags"); // writes the server cannot check: read back instead
        QTest::newRow("as served") << false;
        QTest::newRow("weak ETags") << true;
    }
    // Three machines with 100 different cards each start their first pass together on an empty
    // account, so they compete to create the folders and to write the same buckets.
    void concurrentFirstPassesLoseNothing()
    {
        QFETCH(bool, weakETags);
        const auto dav = server();
        FaultProxy proxy(dav.url);
        proxy.weakETags = weakETags;
        WebDavAccount account = dav.freshAccount();
        account.serverUrl = proxy.url();
        constexpr int machines = 3;
        constexpr int cardsEach = 100;
        std::vector<std::unique_ptr<SyncMachine>> fleet;
        std::vector<QList<VocabularyCard>> libraries(machines);
        for (int m = 0; m < machines; ++m) {
            fleet.push_back(std::make_unique<SyncMachine>(&m_network, account));
            for (int i = 0; i < cardsEach; ++i)
                libraries[m].append(makeCard(QStringLiteral("m%1 card %2").arg(m).arg(i), at(i)));
        }
        // All first passes at once.
        std::vector<TaskHandle> passes;
        int failed = 0;
        for (int m = 0; m < machines; ++m) {
            // The loop variable is copied into the lambda because the pass goes on running after
            // the loop has moved on. If sync throws, the assignment does not happen and the
            // machine keeps its cards for the repair pass.
            passes.push_back(TaskHandle::start([&, m](std::stop_token) -> QCoro::Task<> {
                try {
                    libraries[m] = co_await fleet[m]->cards->sync(libraries[m], {});
                } catch (const std::exception &) {
                    ++failed; // retried by the next pass
                }
            }));
        }
        // The passes advance while the event loop runs, which this macro does as it waits, here
        // for at most a minute.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(passes.begin(), passes.end(), [](const TaskHandle &pass) { return pass.isFinished(); }), 60000);
        // One more pass each, one after the other: every machine repairs what it holds.
        for (int m = 0; m < machines; ++m)
            libraries[m] = awaitTask(fleet[m]->cards->sync(libraries[m], {}));
        SyncMachine fresh(&m_network, account);
        // The cards are all different, so 3 × 100 = 300 must arrive. Fewer means that one
        // machine's write wiped out another's.
        QCOMPARE(awaitTask(fresh.cards->sync({}, {})).size(), machines * cardsEach);
        qInfo("first passes that failed and were repaired: %d", failed);
    }

    void theServerIsSetUpAgainWithoutARestart_data()
    {
        QTest::addColumn<QString>("removed"); // what disappears from the server while the program runs
        QTest::newRow("the zone folder") << "Kelvark/KelvarkCards/";
        QTest::newRow("the layout marker") << "Kelvark/KelvarkCards/kelvark-layout.json";
        QTest::newRow("the whole sync folder") << "Kelvark/";
        QTest::newRow("a listed bucket, before its read") << "bucket";
    }
    // Machine a stays in use while the server loses part of its data. What a remembers about
    // existing folders is then out of date, and its next pass has to recover without being
    // reopened.
    void theServerIsSetUpAgainWithoutARestart()
    {
        QFETCH(QString, removed);
        const auto dav = server();
        FaultProxy proxy(dav.url);
        WebDavAccount account = dav.freshAccount();
        account.serverUrl = proxy.url();
        SyncMachine a(&m_network, account);
        QList<VocabularyCard> onA;
        // Odd numbers go to bucket 7 and even ones to bucket 9, three cards in each.
        for (int i = 0; i < 6; ++i)
            onA.append(cardInBucket(QStringLiteral("kept %1").arg(i), at(i), i % 2 ? 7 : 9));
        onA = awaitTask(a.cards->sync(onA, {}));
        if (removed == QLatin1String("bucket")) {
            // Listed, then gone when it is fetched.
            bool once = false;
            // Answers 404 once for a file the listing has just shown, as if another machine had
            // removed it between the two requests.
            proxy.intercept = [&](const ProxiedRequest &request) -> std::optional<ProxyReply> {
                if (!once && request.method == "GET" && request.path.endsWith("/bucket-07.json")) {
                    once = true;
                    return ProxyReply {404, {}, {}};
                }
                return std::nullopt;
            };
            SyncMachine b(&m_network, account);
            const QList<VocabularyCard> onB = awaitTask(b.cards->sync({}, {}));
            // The pass delivers the three cards of bucket 9 and does not fail over the missing
            // one. The next pass must try bucket 7 again and bring the count to six; if the first
            // had noted it as read, those cards would stay away.
            QCOMPARE(onB.size(), 3);
            QVERIFY(once);
            QCOMPARE(awaitTask(b.cards->sync(onB, {})).size(), 6);
            return;
        }
        QVERIFY(rawRequest(m_network, dav, "DELETE", account.folder + QLatin1Char('/') + removed) < 300);
        // The new card gives the pass something to write. It goes to bucket 7, so the cards of
        // bucket 9, which did not change, reach the last machine only if a restores them as well.
        onA.append(cardInBucket(QStringLiteral("added after"), at(10), 7));
        onA = awaitTask(a.cards->sync(onA, {}));
        SyncMachine c(&m_network, account);
        QCOMPARE(texts(awaitTask(c.cards->sync({}, {}))), texts(onA));
        QCOMPARE(onA.size(), 7);
    }

    // Follows what a pass uploads as the library grows quiet and then changes: 450 cards in
    // batches of 200, 200 and 50, then none, then one.
    void uploadsOnlyWhatTheServerLacks()
    {
        const WebDavAccount account = server().freshAccount();
        SyncMachine a(&m_network, account);
        RecordingDatabase recording(a.database.get());
        CloudVocabularySync sync(a.folder.path(), &recording);
        QList<VocabularyCard> cards;
        for (int i = 0; i < 450; ++i)
            cards.append(makeCard(QStringLiteral("word %1").arg(i), at(i)));
        cards = awaitTask(sync.sync(cards, {}));
        QCOMPARE(recording.batchSizes, (QList<qsizetype> {200, 200, 50}));

        recording.batchSizes.clear();
        cards = awaitTask(sync.sync(cards, {}));
        QVERIFY(recording.batchSizes.isEmpty());
        const int before = a.database->requestCount();
        // The cost of an idle pass is measured on the third one, after the second has had its
        // chance to catch up with the writes of the first.
        cards = awaitTask(sync.sync(cards, {}));
        QVERIFY(recording.batchSizes.isEmpty());
        QVERIFY2(a.database->requestCount() - before <= 3, QByteArray::number(a.database->requestCount() - before));

        // A card changed after its upload goes again; sub-second edits count by the second.
        cards[7].updatedAt = cards[7].updatedAt.addMSecs(400);
        cards = awaitTask(sync.sync(cards, {}));
        QVERIFY(recording.batchSizes.isEmpty());
        cards[7].updatedAt = at(1000);
        cards = awaitTask(sync.sync(cards, {}));
        QCOMPARE(recording.batchSizes, (QList<qsizetype> {1}));
    }

    // Puts three unusable records next to a good one: a foreign type, a payload with broken JSON,
    // and sound JSON whose sourceText is a number. A single bad record must not stop the pass or
    // turn into a card.
    void foreignAndDamagedRecordsAreSkipped()
    {
        const WebDavAccount account = server().freshAccount();
        SyncMachine a(&m_network, account);
        awaitTask(a.cards->sync({makeCard(QStringLiteral("valid"), at(0))}, {}));
        CloudRecord foreign;
        foreign.recordType = QStringLiteral("Something");
        foreign.recordName = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        foreign.fields.insert(QStringLiteral("payload"), QStringLiteral("{\"sourceText\":\"foreign\"}"));
        CloudRecord damaged;
        damaged.recordType = CloudVocabularySync::recordType;
        damaged.recordName = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        damaged.fields.insert(QStringLiteral("payload"), QStringLiteral("{\"sourceText\": 42"));
        // Starts as a copy of the damaged record, so it needs its own name; otherwise the two
        // would be one record on the server.
        CloudRecord wrongType = damaged;
        wrongType.recordName = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        wrongType.fields.insert(QStringLiteral("payload"), QStringLiteral("{\"sourceText\": 42}"));
        awaitTask(a.database->accountStatus({}));
        awaitTask(a.database->modifyRecords(CloudVocabularySync::zoneName, {{foreign, damaged, wrongType}}, {}, {}));

        SyncMachine b(&m_network, account);
        const auto cards = awaitTask(b.cards->sync({}, {}));
        QCOMPARE(texts(cards), QStringList {"valid"});
    }

    // The state file is a memory of what the server has, not a source of cards. Losing it may cost
    // a full download but no card and no needless upload.
    void anUnreadableStateFileMeansAFullPass()
    {
        const WebDavAccount account = server().freshAccount();
        SyncMachine a(&m_network, account);
        QList<VocabularyCard> cards {makeCard(QStringLiteral("one"), at(0)), makeCard(QStringLiteral("two"), at(1))};
        cards = awaitTask(a.cards->sync(cards, {}));
        QFile state(a.cards->stateFilePath());
        // Opening for writing empties the file, and the new content breaks off inside the JSON
        // object. After reopen the metadata must be empty, not partly filled.
        QVERIFY(state.open(QIODevice::WriteOnly));
        state.write("{\"changeTokenData\": 17");
        state.close();
        a.reopen();
        QVERIFY(a.cards->metadata().uploadedVersions.isEmpty());
        RecordingDatabase recording(a.database.get());
        CloudVocabularySync sync(a.folder.path(), &recording);
        cards.append(makeCard(QStringLiteral("three"), at(2)));
        cards = awaitTask(sync.sync(cards, {}));
        // Full fetch: what the server has is known again, only the new card goes up.
        QCOMPARE(recording.batchSizes, QList<qsizetype> {1});
        QCOMPARE(texts(cards), (QStringList {"one", "three", "two"}));
        // The pass has to replace the broken file with one that decodes again and lists three
        // versions, two found on the server and one just uploaded.
        const auto reread = CloudVocabularySync::decodeMetadata([&] {
            QFile file(sync.stateFilePath());
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }());
        QVERIFY(reread && reread->changeTokenData && reread->uploadedVersions.size() == 3);
    }

    // After the folder is recreated, a still holds a change token and a record of its upload from
    // the old one. Trusting either would hide "fresh" from it or leave "kept" missing on the
    // server.
    void aRecreatedFolderIsFetchedWhole()
    {
        const auto dav = server();
        const WebDavAccount account = dav.freshAccount();
        SyncMachine a(&m_network, account);
        QList<VocabularyCard> cards = awaitTask(a.cards->sync({makeCard(QStringLiteral("kept"), at(0))}, {}));
        // The folder is removed and set up again by another machine with its own card.
        QVERIFY(rawRequest(m_network, dav, "DELETE", account.folder + QStringLiteral("/Kelvark/")) < 300);
        SyncMachine b(&m_network, account);
        awaitTask(b.cards->sync({makeCard(QStringLiteral("fresh"), at(1))}, {}));

        cards = awaitTask(a.cards->sync(cards, {}));
        QCOMPARE(texts(cards), (QStringList {"fresh", "kept"}));
        SyncMachine c(&m_network, account);
        QCOMPARE(texts(awaitTask(c.cards->sync({}, {}))), (QStringList {"fresh", "kept"}));
    }

    void failuresLeaveTheLibraryAndTheNextPassRepairs_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("failingRequests"); // -1: every request
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("message");
        QTest::newRow("503 burst") << 503 << QByteArray() << 2 << true << QString();
        QTest::newRow("503 lasting") << 503 << QByteArray() << -1 << false
                                     << QStringLiteral("WebDAV 服务暂时繁忙。系统会自动重试。");
        QTest::newRow("blocked") << 403 << QByteArray("<s:message>BlockedTemporarily</s:message>") << -1 << false
                                 << QStringLiteral("WebDAV 请求暂时受限。系统会稍后自动重试。");
        QTest::newRow("disk full") << 507 << QByteArray() << -1 << false
                                   << QStringLiteral(
                                          "WebDAV 服务器的存储空间已满。请在服务器上腾出空间，之后会自动再同步。");
        QTest::newRow("dropped") << 0 << QByteArray() << -1 << false
                                 << QStringLiteral("网络连接暂时不稳定。系统会自动重试，也可以稍后下拉刷新。");
    }
    // Lets the first card through, then makes the writes of the second fail in the way the row
    // says. A burst of two failures has to be overcome inside the pass; lasting ones must throw an
    // error with the expected text.
    void failuresLeaveTheLibraryAndTheNextPassRepairs()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, failingRequests);
        QFETCH(bool, succeeds);
        QFETCH(QString, message);
        const auto dav = server();
        FaultProxy proxy(dav.url);
        WebDavAccount account = dav.freshAccount();
        account.serverUrl = proxy.url();
        SyncMachine a(&m_network, account);
        QList<VocabularyCard> cards {makeCard(QStringLiteral("first"), at(0))};
        cards = awaitTask(a.cards->sync(cards, {}));
        cards.append(makeCard(QStringLiteral("second"), at(1)));

        // The faults hit the writes of the next pass.
        int failed = 0;
        // Just PUT requests are refused, so listing and reading still work. With failingRequests
        // at -1 the limit does not apply and the refusals go on; with 2, the third PUT reaches the
        // server.
        proxy.intercept = [&](const ProxiedRequest &request) -> std::optional<ProxyReply> {
            if (request.method != "PUT" || (failingRequests >= 0 && failed >= failingRequests))
                return std::nullopt;
            ++failed;
            return ProxyReply {status, body, {}};
        };
        // A dropped connection has no status to answer with, so this row uses the proxy's own
        // switch. The count includes the requests of the first pass: after 9 of them the value
        // would be 11.
        if (status == 0) {
            proxy.intercept = nullptr;
            proxy.dropFromRequest = int(proxy.requests().size()) + 2; // after the listing
        }
        QString shown;
        try {
            const auto merged = awaitTask(a.cards->sync(cards, {}));
            QVERIFY(succeeds);
            QCOMPARE(texts(merged), (QStringList {"first", "second"}));
        } catch (const std::exception &error) {
            QVERIFY2(!succeeds, qPrintable(describeError(error)));
            // These faults pass by themselves, so they must not be shown as the state in which the
            // machine keeps its cards to itself.
            QVERIFY(!CloudSyncErrorDescription::localOnlyMessage(error, QStringLiteral("WebDAV")));
            shown = CloudSyncErrorDescription::message(error, QStringLiteral("WebDAV"));
        }
        QCOMPARE(shown, message);
        // The state did not move past what the server has.
        QCOMPARE(a.cards->metadata().uploadedVersions.size(), succeeds ? 2 : 1);

        proxy.intercept = nullptr;
        proxy.dropFromRequest = 0;
        // Passes the library as it was before the failure, which still contains the unsent card.
        // The repair needs nothing but an ordinary pass.
        awaitTask(a.cards->sync(cards, {}));
        SyncMachine b(&m_network, account);
        QCOMPARE(texts(awaitTask(b.cards->sync({}, {}))), (QStringList {"first", "second"}));
    }

    // A login that is refused will be refused again, so one request is all that may be sent. The
    // user is told that cards stay on this machine.
    void aWrongPasswordIsTheLocalOnlyPathWithoutRetry()
    {
        const auto dav = server();
        FaultProxy proxy(dav.url);
        WebDavAccount account = dav.freshAccount();
        account.serverUrl = proxy.url();
        account.password = QStringLiteral("wrong");
        SyncMachine a(&m_network, account);
        try {
            awaitTask(a.cards->sync({makeCard(QStringLiteral("mine"), at(0))}, {}));
            QFAIL("the pass succeeded");
        } catch (const std::exception &error) {
            QCOMPARE(CloudSyncErrorDescription::localOnlyMessage(error, QStringLiteral("WebDAV")),
                std::optional<QString>(QStringLiteral("仅存本机 · 登录 WebDAV 后可跨设备同步")));
            // The description may end up in a log or on screen, so the password must not appear in
            // it.
            QVERIFY(!describeError(error).contains(QLatin1String("wrong")));
        }
        QCOMPARE(proxy.requests().size(), 1);
        // Nothing was exchanged with the server, so no state may be saved that claims otherwise.
        QVERIFY(!QFile::exists(a.cards->stateFilePath()));
    }

    // A null database stands for a server that was never set up. The pass must throw and not
    // crash, with a message different from the one for a refused login, since the user has to fill
    // in the settings first.
    void withoutAServerEveryPassIsLocalOnly()
    {
        QTemporaryDir folder;
        CloudVocabularySync sync(folder.path(), nullptr);
        try {
            awaitTask(sync.sync({makeCard(QStringLiteral("alone"), at(0))}, {}));
            QFAIL("the pass succeeded");
        } catch (const std::exception &error) {
            QCOMPARE(CloudSyncErrorDescription::localOnlyMessage(error, QStringLiteral("WebDAV")),
                std::optional<QString>(QStringLiteral("仅存本机 · 未设置同步服务器（在设置的“同步”里填写）")));
        }
    }
};

QTEST_GUILESS_MAIN(TestCloudVocabularySync)
#include "tst_cloudvocabularysync.moc"
