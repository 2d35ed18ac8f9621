// Three machines, each the real card store, sync driver, card sync and audio sync over the
// WebDAV adapter, share one account while things go wrong: concurrent passes, edits of the
// same cards, a damaged bucket, a process killed mid-pass, a folder reset, a full disk. Once
// the faults stop, a bounded number of passes must leave every machine - and a fresh one
// reading only the server - with the same cards and the same audio files.
#include "FaultProxy.h"
#include "FaultSchedule.h"
#include "StoreMachine.h"
#include "SyncCards.h"
#include "WebDavTestServers.h"

#include "cloud/CloudSpeechAudioSync.h"
#include "cloud/CloudVocabularySync.h"
#include "cloud/webdav/WebDavLayout.h"
#include "library/VocabularySearch.h"
#include "speech/ElevenLabsSpeechConfiguration.h"
#include "speech/Mp3Check.h"
#include "support/Mp3Fixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTest>

#include <sys/resource.h>

#include <csignal>
#include <functional>

using namespace kelvark;
using namespace kelvark::test;

namespace {

enum class Scenario {
    ConcurrentFirstPasses,
    ConcurrentEdits,
    DamagedBucket,
    KillBeforeLibrarySave,
    FolderReset,
    FullDiskDuringAudioStore,
    LookalikeEditsInOneSecond,
};

constexpr int healingRounds = 3;

// What the speech service would have sent for the text: a few frames, the text in a tag.
QByteArray mp3For(const QString &text)
{
    return mp3Audio(text.toUtf8(), 6);
}

QString audioKey(const QString &text)
{
    return ElevenLabsSpeechConfiguration::standard().cacheIdentifier(text.trimmed());
}

QString audioPath(const StoreMachine &machine, const QString &text)
{
    return QDir(machine.audioFolder()).filePath(audioKey(text) + QStringLiteral(".mp3"));
}

// As a file the speech cache left (no store notice: passes here run when the test says).
void putAudioFile(const StoreMachine &machine, const QString &text, const QByteArray &bytes)
{
    QDir().mkpath(machine.audioFolder());
    QSaveFile file(audioPath(machine, text));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    QVERIFY(file.commit());
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString bucketOf(const VocabularyCard &card)
{
    return webdav::bucketFileName(webdav::bucketIndex(CloudVocabularySync::recordName(card)));
}

QByteArray versionText(const VocabularyCard &card)
{
    return QJsonDocument(card.toJson()).toJson(QJsonDocument::Compact);
}

// Lowers the largest file this process may write while it lives (a disk that is full for
// every file larger than that); writes beyond it fail with EFBIG instead of a signal.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limited = m_previous;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_previous); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_previous {};
};

// The machines, the server between them and what they made, to judge the outcome by.
struct World {
    QNetworkAccessManager *network = nullptr;
    WebDavTestServer server;
    WebDavAccount direct; // straight to the server, for what a user does by hand
    WebDavAccount shared; // what the machines use (through the faulty proxy where there is one)
    std::unique_ptr<FaultProxy> proxy;
    std::unique_ptr<FaultSchedule> faults;
    std::vector<std::unique_ptr<StoreMachine>> machines;
    // Every version of every card any machine made, and the audio made for each text.
    QHash<QUuid, QList<VocabularyCard>> versions;
    QHash<QString, QByteArray> audio;

    StoreMachine &machine(int index) { return *machines.at(size_t(index)); }
    StoreMachine &a() { return machine(0); }
    StoreMachine &b() { return machine(1); }
    StoreMachine &c() { return machine(2); }

    void note(const VocabularyCard &card) { versions[card.id].append(card); }

    void faultsOn()
    {
        if (faults)
            faults->start();
    }
    void faultsOff()
    {
        if (faults)
            faults->stop();
    }

    // Cards of a machine that has not run yet, and the audio files its speech cache holds.
    void seed(StoreMachine &machine, const QList<VocabularyCard> &cards, const QStringList &spoken)
    {
        machine.writeLibrary(cards);
        for (const auto &card : cards)
            note(card);
        for (const QString &text : spoken) {
            audio.insert(text, mp3For(text));
            putAudioFile(machine, text, mp3For(text));
        }
    }

    bool add(StoreMachine &machine, const QList<VocabularyCard> &cards)
    {
        for (const auto &card : cards)
            note(card);
        return machine.store()->persist(machine.cards() + cards, true);
    }
    bool change(StoreMachine &machine, VocabularyCard card)
    {
        note(card);
        return machine.store()->updateCard(card);
    }
    VocabularyCard cardOn(StoreMachine &machine, const QUuid &id)
    {
        for (const auto &card : machine.cards()) {
            if (card.id == id)
                return card;
        }
        return {};
    }

    bool allIdle()
    {
        for (const auto &m : machines) {
            if (!m->waitUntilIdle())
                return false;
        }
        return true;
    }
    // Each machine starts a pass at the same moment.
    bool concurrentPasses()
    {
        for (const auto &m : machines)
            m->syncNow();
        return allIdle();
    }
    bool sequentialPasses()
    {
        for (const auto &m : machines) {
            m->syncNow();
            if (!m->waitUntilIdle())
                return false;
        }
        return true;
    }
    // Machines start one after the other, each with its first pass done.
    bool startInTurn()
    {
        for (const auto &m : machines) {
            m->start();
            if (!m->waitForPasses(1))
                return false;
        }
        return true;
    }

    // The same request as a user's file manager sends, straight to the server.
    int request(const QByteArray &verb, const QString &path, const QByteArray &body = {})
    {
        QUrl url = direct.serverUrl;
        url.setPath(url.path() + direct.folder + QLatin1Char('/') + path);
        QNetworkRequest http(url);
        http.setRawHeader(
            "Authorization", "Basic " + (direct.userName + QLatin1Char(':') + direct.password).toUtf8().toBase64());
        QNetworkReply *reply = network->sendCustomRequest(http, verb, body);
        waitUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(30));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }
    // Deletes on the server; rclone refuses to remove a folder now and then while a file
    // in it is written, so the user tries again.
    bool remove(const QString &path)
    {
        int status = 0;
        for (int attempt = 0; attempt < 10; ++attempt) {
            status = request("DELETE", path);
            if ((status >= 200 && status < 300) || status == 404)
                return true;
        }
        qWarning("DELETE %s: %d", qPrintable(path), status);
        return false;
    }
    QString serverPath(const QString &relative) const
    {
        return server.dataFolder + QLatin1Char('/') + direct.folder + QLatin1Char('/') + relative;
    }
};

} // namespace

Q_DECLARE_METATYPE(Scenario)

class TestConvergence : public QObject
{
    Q_OBJECT
private:
    QNetworkAccessManager m_network;

    // Every scenario starts from three machines that hold the same 60 cards.
    static void commonStart(World &world, const QStringList &spoken = {})
    {
        QList<VocabularyCard> cards;
        for (int i = 0; i < 60; ++i)
            cards.append(makeCard(QStringLiteral("word %1").arg(i), atSecond(i)));
        world.seed(world.a(), cards, spoken);
        QVERIFY(world.startInTurn());
        QCOMPARE(world.c().cards().size(), 60);
    }

    static QList<VocabularyCard> byText(StoreMachine &machine, int from, int to)
    {
        QList<VocabularyCard> found;
        for (int i = from; i < to; ++i) {
            for (const auto &card : machine.cards()) {
                if (card.sourceText == QStringLiteral("word %1").arg(i))
                    found.append(card);
            }
        }
        return found;
    }

    static void concurrentFirstPasses(World &world)
    {
        // Hundreds of cards each; a few texts looked up on every machine (separate cards).
        const QStringList names {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        for (int m = 0; m < 3; ++m) {
            QList<VocabularyCard> cards;
            QStringList spoken;
            for (int i = 0; i < 200; ++i) {
                cards.append(makeCard(QStringLiteral("%1 word %2").arg(names[m]).arg(i), atSecond(i)));
                if (i < 8)
                    spoken.append(cards.last().sourceText);
            }
            for (int i = 0; i < 10; ++i)
                cards.append(makeCard(QStringLiteral("shared %1").arg(i), atSecond(1000 + 10 * i + m)));
            spoken << QStringLiteral("shared 0") << QStringLiteral("shared 1");
            world.seed(world.machine(m), cards, spoken);
        }
        world.faultsOn();
        for (int m = 0; m < 3; ++m)
            world.machine(m).start();
        for (int m = 0; m < 3; ++m)
            QVERIFY(world.machine(m).waitForPasses(1));
    }

    static void concurrentEdits(World &world)
    {
        commonStart(world, {QStringLiteral("word 50"), QStringLiteral("word 51")});
        if (QTest::currentTestFailed())
            return;
        world.faultsOn();
        const int base = 10000;
        // Edited on A, then later on B: B's version.
        for (const auto &card : byText(world.a(), 0, 15)) {
            VocabularyCard edit = card;
            edit.chineseDefinition = QStringLiteral("A 改");
            edit.updatedAt = atSecond(base + 10);
            QVERIFY(world.change(world.a(), edit));
            edit = world.cardOn(world.b(), card.id);
            edit.chineseDefinition = QStringLiteral("B 改");
            edit.updatedAt = atSecond(base + 20);
            QVERIFY(world.change(world.b(), edit));
        }
        // Deleted on B and edited on C in the same second.
        for (const auto &card : byText(world.b(), 15, 30)) {
            VocabularyCard gone = card;
            gone.deletedAt = atSecond(base + 30);
            gone.updatedAt = atSecond(base + 30);
            QVERIFY(world.change(world.b(), gone));
            VocabularyCard edit = world.cardOn(world.c(), card.id);
            edit.usageNotes = QStringLiteral("C 同一秒");
            edit.updatedAt = atSecond(base + 30).addMSecs(600);
            QVERIFY(world.change(world.c(), edit));
        }
        // Deleted on A, edited on C a second later: the card stays.
        for (const auto &card : byText(world.a(), 30, 45)) {
            VocabularyCard gone = card;
            gone.deletedAt = atSecond(base + 40);
            gone.updatedAt = atSecond(base + 40);
            QVERIFY(world.change(world.a(), gone));
            VocabularyCard edit = world.cardOn(world.c(), card.id);
            edit.chineseDefinition = QStringLiteral("C 后改");
            edit.updatedAt = atSecond(base + 41);
            QVERIFY(world.change(world.c(), edit));
        }
        // All three in the same second, each differently.
        for (const auto &card : byText(world.a(), 45, 60)) {
            for (int m = 0; m < 3; ++m) {
                VocabularyCard edit = world.cardOn(world.machine(m), card.id);
                edit.chineseDefinition = QStringLiteral("同一秒 %1").arg(m);
                edit.updatedAt = atSecond(base + 50).addMSecs(100 * m);
                QVERIFY(world.change(world.machine(m), edit));
            }
        }
        const int passesOfA = world.a().finishedPasses();
        for (int m = 0; m < 3; ++m)
            world.machine(m).syncNow();
        // A edits again while its pass runs: the pass keeps it, one more pass sends it.
        for (const auto &card : byText(world.a(), 0, 5)) {
            VocabularyCard edit = card;
            edit.chineseDefinition = QStringLiteral("A 同步中改");
            edit.updatedAt = atSecond(base + 60);
            QVERIFY(world.change(world.a(), edit));
        }
        QVERIFY(world.a().waitForPasses(passesOfA + 2));
        QVERIFY(world.allIdle());
    }

    static void damagedBucket(World &world)
    {
        commonStart(world);
        if (QTest::currentTestFailed())
            return;
        const VocabularyCard victim = world.a().cards().value(0);
        const QString bucket = bucketOf(victim);
        const QString relative = QStringLiteral("Kelvark/KelvarkCards/") + bucket;
        const QByteArray garbage = "{\"records\": {\"damaged " + QUuid::createUuid().toByteArray() + " \x01\xff";
        if (world.server.name == QLatin1String("apache")) {
            // By hand in the server's own folder (where a full disk or a bad tool leaves it).
            QFile file(world.serverPath(relative));
            QVERIFY2(file.exists(), qPrintable(file.fileName()));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(garbage);
            file.close();
        } else {
            QVERIFY(world.request("PUT", relative, garbage) < 300);
        }
        world.faultsOn();
        // New cards of B land in the damaged bucket; C edits a card that lived there.
        QList<VocabularyCard> added;
        for (int i = 0; i < 5; ++i) {
            VocabularyCard card = makeCard(QStringLiteral("into damaged %1").arg(i), atSecond(20000 + i));
            while (bucketOf(card) != bucket)
                card.id = QUuid::createUuid();
            added.append(card);
        }
        QVERIFY(world.add(world.b(), added));
        VocabularyCard edit = world.cardOn(world.c(), victim.id);
        edit.chineseDefinition = QStringLiteral("损坏之后改");
        edit.updatedAt = atSecond(20010);
        QVERIFY(world.change(world.c(), edit));
        QVERIFY(world.concurrentPasses());

        world.faultsOff();
        QVERIFY(world.sequentialPasses());
        // The damaged file is kept somewhere on the server, not silently replaced.
        bool kept = false;
        QDirIterator files(world.serverPath(QString()), QDir::Files, QDirIterator::Subdirectories);
        while (!kept && files.hasNext())
            kept = fileContent(files.next()).contains(garbage);
        QVERIFY2(kept, "the damaged bucket is gone from the server");
    }

    static void killBeforeLibrarySave(World &world)
    {
        commonStart(world);
        if (QTest::currentTestFailed())
            return;
        QList<VocabularyCard> added;
        for (int i = 0; i < 30; ++i)
            added.append(makeCard(QStringLiteral("from b %1").arg(i), atSecond(30000 + i)));
        QVERIFY(world.add(world.b(), added));
        for (const auto &card : byText(world.b(), 0, 5)) {
            VocabularyCard edit = card;
            edit.chineseDefinition = QStringLiteral("B 改");
            edit.updatedAt = atSecond(30100);
            QVERIFY(world.change(world.b(), edit));
        }
        world.b().syncNow();
        QVERIFY(world.b().waitUntilIdle());

        // A's pass fetches B's cards, and A dies before they are in its library file (its
        // save cannot replace the backup, which is in the way).
        const QString obstacle = CardFileStorage(world.a().dataFolder()).backupPath();
        QFile::remove(obstacle);
        QVERIFY(QDir().mkpath(obstacle));
        world.a().syncNow();
        QVERIFY(world.a().waitUntilIdle());
        QVERIFY2(!world.a().store()->storageStatus().isEmpty(), "the save went through; the kill did not happen");
        world.a().stop();
        QVERIFY(QDir(obstacle).removeRecursively());

        world.faultsOn();
        world.a().start();
        QVERIFY(world.a().waitForPasses(1));
        for (const auto &card : byText(world.c(), 5, 10)) {
            VocabularyCard edit = card;
            edit.chineseDefinition = QStringLiteral("C 改");
            edit.updatedAt = atSecond(30200);
            QVERIFY(world.change(world.c(), edit));
        }
        QVERIFY(world.concurrentPasses());
    }

    static void folderReset(World &world)
    {
        QStringList spoken;
        for (int i = 0; i < 10; ++i)
            spoken << QStringLiteral("word %1").arg(i);
        commonStart(world, spoken);
        if (QTest::currentTestFailed())
            return;
        world.faultsOn();
        QList<VocabularyCard> added;
        for (int i = 0; i < 10; ++i)
            added.append(makeCard(QStringLiteral("after reset %1").arg(i), atSecond(40000 + i)));
        QVERIFY(world.add(world.a(), added));
        for (const auto &card : byText(world.b(), 10, 15)) {
            VocabularyCard edit = card;
            edit.chineseDefinition = QStringLiteral("B 改");
            edit.updatedAt = atSecond(40100);
            QVERIFY(world.change(world.b(), edit));
        }
        for (const auto &card : byText(world.c(), 20, 25)) {
            VocabularyCard gone = card;
            gone.deletedAt = atSecond(40200);
            gone.updatedAt = atSecond(40200);
            QVERIFY(world.change(world.c(), gone));
        }
        int finished = 0;
        for (int m = 0; m < 3; ++m) {
            finished += world.machine(m).finishedPasses();
            world.machine(m).syncNow();
        }
        // As soon as one pass is over, the user removes the card folder's marker and the whole
        // audio folder, while the other machines are still at work.
        const auto onePassOver = [&] {
            return world.a().finishedPasses() + world.b().finishedPasses() + world.c().finishedPasses() > finished;
        };
        QVERIFY(waitUntil(onePassOver, std::chrono::seconds(90)));
        QVERIFY(world.remove(QStringLiteral("Kelvark/KelvarkCards/") + webdav::markerFileName));
        QVERIFY(world.remove(QStringLiteral("Kelvark/KelvarkAudio/")));
        QVERIFY(world.allIdle());
        QVERIFY(world.concurrentPasses());
    }

    static void fullDiskDuringAudioStore(World &world)
    {
        commonStart(world);
        if (QTest::currentTestFailed())
            return;
        QStringList spoken;
        for (int i = 0; i < 15; ++i)
            spoken << QStringLiteral("word %1").arg(i);
        for (const QString &text : spoken) {
            world.audio.insert(text, mp3For(text));
            putAudioFile(world.b(), text, mp3For(text));
        }
        // What a full disk left on C: one file cut short, one empty.
        putAudioFile(world.c(), spoken[0], mp3For(spoken[0]).chopped(200));
        putAudioFile(world.c(), spoken[1], QByteArray());
        world.b().syncNow();
        QVERIFY(world.b().waitUntilIdle());

        // A's disk is full while its pass stores the downloaded audio.
        {
            std::unique_ptr<FileSizeLimit> full;
            QObject guard;
            QObject::connect(world.a().driver(), &SyncDriver::syncStatusChanged, &guard, [&] {
                if (world.a().driver()->syncStatus().startsWith(QStringLiteral("正在同步高质量发音")))
                    full = std::make_unique<FileSizeLimit>(1024);
            });
            QObject::connect(world.a().driver(), &SyncDriver::passFinished, &guard, [&] { full.reset(); });
            world.a().syncNow();
            QVERIFY(world.a().waitUntilIdle());
        }
        int missing = 0;
        for (const QString &text : spoken)
            missing += fileContent(audioPath(world.a(), text)) == mp3For(text) ? 0 : 1;
        QVERIFY2(missing > 0, "the full disk did not hold up any file");

        world.faultsOn();
        QVERIFY(world.concurrentPasses());
    }

    // Edits in one second on two or three machines that differ only where a card held packed
    // keeps the boundaries of its texts (examples, tags and related words are joined for the
    // search), the capitals of a folded text, or whether the related words are there at all.
    // Every machine must still tell the versions apart and keep the same one: a tie-break or
    // a comparison with the server that saw them as one would leave each machine its own.
    static void lookalikeEditsInOneSecond(World &world)
    {
        commonStart(world);
        if (QTest::currentTestFailed())
            return;
        world.faultsOn();
        const int second = 20000;
        using Edit = std::function<void(VocabularyCard &, int machine)>;
        const QList<Edit> edits {
            [](VocabularyCard &card, int m) {
                card.examples = {m == 0 ? ExampleSentence {QStringLiteral("a b"), QStringLiteral("c")}
                                        : ExampleSentence {QStringLiteral("a"), QStringLiteral("b c")}};
            },
            [](VocabularyCard &card, int m) {
                card.tags = m == 0 ? QStringList {QStringLiteral("x y")} : QStringList {"x", "y"};
            },
            [](VocabularyCard &card, int m) {
                card.chineseDefinition = QStringLiteral("同");
                if (m == 0)
                    card.relatedWords = RelatedWords {};
            },
            [](VocabularyCard &card, int m) {
                card.englishExplanation = m == 0 ? QStringLiteral("Apple pie") : QStringLiteral("apple Pie");
            },
            [](VocabularyCard &card, int m) {
                RelatedWords related;
                (m == 0 ? related.sameRoot : (m == 1 ? related.synonyms : related.antonyms))
                    .append(QStringLiteral("a b"));
                card.relatedWords = related;
            },
            [](VocabularyCard &card, int m) {
                card.examples = {{QStringLiteral("one"), QString()}, {QStringLiteral("two"), QString()}};
                if (m == 1)
                    card.examples = {{QStringLiteral("one two"), QString()}};
                if (m == 2)
                    card.tags = {QStringLiteral("one two")};
            },
        };
        const QList<VocabularyCard> cards = byText(world.a(), 0, int(edits.size()));
        QCOMPARE(cards.size(), edits.size());
        for (qsizetype e = 0; e < edits.size(); ++e) {
            // The last two shapes on all three machines, the others on the first two.
            const int machines = e >= edits.size() - 2 ? 3 : 2;
            for (int m = 0; m < machines; ++m) {
                VocabularyCard edit = world.cardOn(world.machine(m), cards[e].id);
                edits[e](edit, m);
                edit.updatedAt = atSecond(second).addMSecs(100 + 300 * m);
                QVERIFY(world.change(world.machine(m), edit));
            }
        }
        QVERIFY(world.concurrentPasses());
    }

    static void checkConverged(World &world)
    {
        // The fourth machine knows only the server.
        world.machines.push_back(std::make_unique<StoreMachine>(world.network, world.shared));
        StoreMachine &fresh = *world.machines.back();
        fresh.start();
        QVERIFY(fresh.waitForPasses(1));

        QHash<QString, QList<VocabularyCard>> candidates; // normalised text -> every version made
        for (const auto &list : std::as_const(world.versions)) {
            for (const auto &card : list)
                candidates[VocabularySearch::normalized(card.sourceText)].append(card);
        }
        const QList<VocabularyCard> reference = world.a().cards();
        QHash<QUuid, QByteArray> referenceVersions;
        QSet<QString> texts;
        for (const auto &card : reference) {
            QVERIFY2(!referenceVersions.contains(card.id), "a card is there twice");
            referenceVersions.insert(card.id, versionText(card));
            const QString text = VocabularySearch::normalized(card.sourceText);
            QVERIFY2(!texts.contains(text), qPrintable(QStringLiteral("two cards for \"%1\"").arg(text)));
            texts.insert(text);
            const QList<VocabularyCard> made = candidates.value(text);
            QVERIFY2(!made.isEmpty(), qPrintable(QStringLiteral("a card nobody made: %1").arg(text)));
            QDateTime newest;
            bool madeSo = false;
            for (const auto &version : made) {
                const QDateTime second = isodateSecond(version.updatedAt);
                if (!newest.isValid() || second > newest)
                    newest = second;
                madeSo = madeSo || versionText(version) == versionText(card);
            }
            QVERIFY2(madeSo, qPrintable(QStringLiteral("a version nobody made of \"%1\"").arg(text)));
            QVERIFY2(isodateSecond(card.updatedAt) == newest,
                qPrintable(QStringLiteral("an older version of \"%1\" won").arg(text)));
        }
        QStringList lost;
        for (auto it = candidates.constBegin(); it != candidates.constEnd(); ++it) {
            if (!texts.contains(it.key()))
                lost << it.key();
        }
        lost.sort();
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("lost: ") + lost.mid(0, 10).join(QStringLiteral(", "))));

        for (size_t m = 1; m < world.machines.size(); ++m) {
            const QList<VocabularyCard> other = world.machines[m]->cards();
            QStringList differing;
            QHash<QUuid, QByteArray> otherVersions;
            for (const auto &card : other)
                otherVersions.insert(card.id, versionText(card));
            for (auto it = referenceVersions.constBegin(); it != referenceVersions.constEnd(); ++it) {
                if (otherVersions.value(it.key()) != it.value())
                    differing << it.key().toString(QUuid::WithoutBraces).left(8);
            }
            QVERIFY2(differing.isEmpty() && other.size() == reference.size(),
                qPrintable(QStringLiteral("machine %1 holds %2 cards, the first %3; %4 differ: %5")
                               .arg(m)
                               .arg(other.size())
                               .arg(reference.size())
                               .arg(differing.size())
                               .arg(differing.mid(0, 5).join(QStringLiteral(", ")))));
        }

        // Audio of every active card that has any, byte for byte, on every machine.
        QStringList wrongAudio;
        for (const auto &card : reference) {
            if (card.isDeleted() || !world.audio.contains(card.sourceText))
                continue;
            const QByteArray expected
                = QCryptographicHash::hash(world.audio.value(card.sourceText), QCryptographicHash::Sha256);
            for (size_t m = 0; m < world.machines.size(); ++m) {
                const QByteArray held = fileContent(audioPath(*world.machines[m], card.sourceText));
                if (QCryptographicHash::hash(held, QCryptographicHash::Sha256) != expected)
                    wrongAudio
                        << QStringLiteral("%1 on machine %2 (%3 bytes)").arg(card.sourceText).arg(m).arg(held.size());
            }
        }
        QVERIFY2(wrongAudio.isEmpty(), qPrintable(wrongAudio.mid(0, 6).join(QStringLiteral("; "))));
        for (const auto &machine : world.machines)
            QVERIFY2(machine->store()->storageStatus().isEmpty(), qPrintable(machine->store()->storageStatus()));
    }

    static QDateTime isodateSecond(const QDateTime &date)
    {
        QDateTime second = date.toUTC();
        second.setTime(QTime(second.time().hour(), second.time().minute(), second.time().second()));
        return second;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TZ", "UTC");
        qputenv("LANG", "C.UTF-8");
        // The full-disk case lowers RLIMIT_FSIZE: a write beyond it must fail, not kill us.
        std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY2(webDavTestServer(QStringLiteral("apache")).isValid(), "the WebDAV fixture did not run");
        QVERIFY(looksLikeMp3(mp3For(QStringLiteral("fixture"))));
    }

    void everyMachineEndsWithTheSameLibrary_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<bool>("faulty");
        QTest::addColumn<bool>("keepNoBuckets"); // each write reads its bucket afresh
        const QList<QPair<const char *, Scenario>> scenarios {
            {"concurrent first passes", Scenario::ConcurrentFirstPasses},
            {"concurrent edits and deletes", Scenario::ConcurrentEdits},
            {"damaged bucket", Scenario::DamagedBucket},
            {"killed before the library save", Scenario::KillBeforeLibrarySave},
            {"folder reset", Scenario::FolderReset},
            {"full disk during an audio store", Scenario::FullDiskDuringAudioStore},
            {"lookalike edits in one second", Scenario::LookalikeEditsInOneSecond},
        };
        for (const auto &[name, scenario] : scenarios) {
            QTest::addRow("%s, apache", name) << scenario << QStringLiteral("apache") << false << false;
            QTest::addRow("%s, rclone", name) << scenario << QStringLiteral("rclone") << false << false;
            QTest::addRow("%s, faulty proxy", name) << scenario << QStringLiteral("apache") << true << false;
        }
        // The contents of buckets read by a pass are not kept for its writes (as for a
        // large library, where they would not fit what is kept).
        for (const Scenario scenario : {Scenario::ConcurrentEdits, Scenario::LookalikeEditsInOneSecond}) {
            const char *name = scenario == Scenario::ConcurrentEdits ? "concurrent edits and deletes"
                                                                     : "lookalike edits in one second";
            QTest::addRow("%s, no bucket kept, apache", name) << scenario << QStringLiteral("apache") << false << true;
            QTest::addRow("%s, no bucket kept, rclone", name) << scenario << QStringLiteral("rclone") << false << true;
            QTest::addRow("%s, no bucket kept, faulty proxy", name)
                << scenario << QStringLiteral("apache") << true << true;
        }
    }

    void everyMachineEndsWithTheSameLibrary()
    {
        QFETCH(Scenario, scenario);
        QFETCH(QString, serverName);
        QFETCH(bool, faulty);
        QFETCH(bool, keepNoBuckets);
        World world;
        world.network = &m_network;
        world.server = webDavTestServer(serverName);
        QVERIFY2(world.server.isValid(), qPrintable(serverName));
        world.direct = world.server.freshAccount(QStringLiteral("converge"));
        world.shared = world.direct;
        if (faulty) {
            world.proxy = std::make_unique<FaultProxy>(world.server.url);
            world.shared.serverUrl = world.proxy->url();
            world.faults = std::make_unique<FaultSchedule>(
                world.proxy.get(), qChecksum(QByteArrayView(QTest::currentDataTag())));
        }
        for (int m = 0; m < 3; ++m) {
            world.machines.push_back(std::make_unique<StoreMachine>(&m_network, world.shared));
            if (keepNoBuckets)
                world.machines.back()->bucketCacheLimit = 0;
        }

        switch (scenario) {
        case Scenario::ConcurrentFirstPasses:
            concurrentFirstPasses(world);
            break;
        case Scenario::ConcurrentEdits:
            concurrentEdits(world);
            break;
        case Scenario::DamagedBucket:
            damagedBucket(world);
            break;
        case Scenario::KillBeforeLibrarySave:
            killBeforeLibrarySave(world);
            break;
        case Scenario::FolderReset:
            folderReset(world);
            break;
        case Scenario::FullDiskDuringAudioStore:
            fullDiskDuringAudioStore(world);
            break;
        case Scenario::LookalikeEditsInOneSecond:
            lookalikeEditsInOneSecond(world);
            break;
        }
        if (QTest::currentTestFailed())
            return;

        if (world.faults)
            qInfo("faults: %d failed replies, %d replies cut off", world.faults->failedReplies(),
                world.faults->cutReplies());
        // The faults stop; a bounded number of ordinary passes must repair everything.
        world.faultsOff();
        QVERIFY(world.allIdle());
        for (int round = 0; round < healingRounds; ++round)
            QVERIFY(world.sequentialPasses());
        checkConverged(world);
    }
};

QTEST_GUILESS_MAIN(TestConvergence)
#include "tst_convergence.moc"
