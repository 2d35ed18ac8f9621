/*
 * Checks a card store against real files: what it holds in memory, what reaches the disk, and when
 * it asks for a sync. Every test works in a temporary folder made for it, often with a library
 * file written there through CardFileStorage before the store is built. Changes show in memory at
 * once while the disk is written on a worker, so tests call waitForWrites() before they read files
 * or count writes, then read back through CardFileStorage or a second store. RecordingTrigger
 * takes the place of the sync driver and only notes the requests. Functions ending in _data supply
 * the rows that the test of the same name fetches.
 */
#include "card/CardDocument.h"
#include "card/LookupDraft.h"
#include "library/CardFileStorage.h"
#include "library/VocabularySearch.h"
#include "library/VocabularySearchIndex.h"
#include "state/CardStore.h"
#include "state/LibraryLoading.h"
#include "support/DiagnosticLog.h"

#include "core/library/RealisticCards.h"
#include "support/AwaitTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace kelvark;
using namespace kelvark::test;
using namespace std::chrono_literals;

namespace {

// Records what the store asks of the sync driver.
class RecordingTrigger : public LibrarySyncTrigger
{
public:
    // Delays in the order asked for. The first entry is the pass requested once the library is
    // read, so tests on later changes skip it or count it in.
    QList<std::chrono::milliseconds> scheduled;
    int immediate = 0;
    void scheduleSync(std::chrono::milliseconds delay) override { scheduled.append(delay); }
    void syncNow() override { ++immediate; }
};

// Goes through LookupDraft, the way a lookup makes a card, with only the text and the Chinese
// definition chosen by the test; the other fields are whatever the draft fills in.
VocabularyCard lookedUp(const QString &text, const QString &definition)
{
    LookupDraft draft;
    draft.chineseDefinition = definition;
    return draft.card(text);
}

// The texts end in Z, so the result is in UTC and has no fraction of a second. A text that is not
// an ISO date gives an invalid QDateTime.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The folder is the only state kept between functions; stores and triggers are locals of each
// test, so nothing in memory passes from one test to the next.
class CardStoreTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;

    // Valid only between init() and the next init(), which deletes the folder along with its
    // files.
    QString folder() const { return m_folder->path(); }

private Q_SLOTS:
    // Moves the QStandardPaths locations to test directories for the whole run, before a store
    // exists, so code that asks Qt for a path does not reach the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Qt Test calls this before each test and each data row. The new folder is created first, then
    // the assignment destroys the previous one and removes it from disk.
    void init() { m_folder = std::make_unique<QTemporaryDir>(); }

    // Follows one new card through its fields, its place in the list, the sync requests and the
    // file read by a second store.
    void newCardIsScheduledWrittenAndSynced()
    {
        // Declared before the store so that it is destroyed after it: the store is given a plain
        // pointer and does not own the trigger.
        RecordingTrigger trigger;
        CardStore store(folder(), &trigger);
        // The first pass is asked for once the library has been read (on a worker thread).
        QTRY_COMPARE(trigger.scheduled, (QList<std::chrono::milliseconds> {200ms}));
        QVERIFY(store.isLoaded());
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("first"), QStringLiteral("一"))));
        // Taken between the two saves, so the time check below concerns the second card alone.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("second"), QStringLiteral("二"))));

        const VocabularyCard card = store.cards().constFirst();
        QCOMPARE(card.sourceText, QStringLiteral("second")); // newest first
        QCOMPARE(card.schemaVersion, 3);
        QCOMPARE(card.reviewStage, 0);
        QVERIFY(!card.lastReviewedAt);
        QVERIFY(card.nextReviewAt);
        // The first review is due about a day after the save: 86400 seconds, accepted from 82800
        // to 90000.
        const qint64 wait = card.updatedAt.secsTo(*card.nextReviewAt);
        QVERIFY2(wait >= 23 * 3600 && wait <= 25 * 3600, qPrintable(QString::number(wait)));
        // The second of slack allows for stamps cut to whole seconds: a save at 10:00:00.700 may
        // be stamped 10:00:00, which is before the time noted.
        QVERIFY(card.updatedAt >= before.addSecs(-1));
        // Leaves out the 200 ms pass that followed the reading; each of the two saves asked for
        // its own sync a second later.
        QCOMPARE(trigger.scheduled.mid(1), (QList<std::chrono::milliseconds> {1000ms, 1000ms}));

        // What another start reads back is what is on screen.
        store.waitForWrites();
        // Calling cards() straight after construction has to give the whole library, so it waits
        // for the reading; cardsSoFar() is the call that does not.
        CardStore reopened(folder());
        QCOMPARE(reopened.cards().size(), 2);
        QCOMPARE(reopened.cards().constFirst().id, card.id);
        QCOMPARE(reopened.cards().constLast().sourceText, QStringLiteral("first"));
    }

    // The card on disk has the text "take off" and the headword "TakeOff". The first row matches
    // the text once blanks are trimmed and case ignored, the second matches only the headword, and
    // the third matches a card marked as deleted.
    void savingAKnownTextRefreshesTheCard_data()
    {
        QTest::addColumn<QString>("savedText");
        QTest::addColumn<bool>("deletedBefore");
        QTest::newRow("same source text, other case and blanks") << QStringLiteral("  Take Off\n") << false;
        QTest::newRow("text equal to the headword only") << QStringLiteral("takeoff") << false;
        QTest::newRow("soft-deleted card comes back") << QStringLiteral("take off") << true;
    }
    // Saving a text the library already holds must not add a second card: the old one keeps its
    // identity and review progress and takes the new text and answer.
    void savingAKnownTextRefreshesTheCard()
    {
        QFETCH(QString, savedText);
        QFETCH(bool, deletedBefore);
        // The dates and the review stage differ from what a new card would have, so a field that
        // was reset instead of kept shows up below.
        VocabularyCard existing = lookedUp(QStringLiteral("take off"), QStringLiteral("old"));
        existing.headword = QStringLiteral("TakeOff");
        existing.createdAt = at("2024-01-02T03:04:05Z");
        existing.updatedAt = existing.createdAt;
        existing.reviewStage = 4;
        existing.lastReviewedAt = at("2024-02-01T00:00:00Z");
        existing.nextReviewAt = at("2024-03-02T00:00:00Z");
        if (deletedBefore)
            existing.deletedAt = at("2024-02-10T00:00:00Z");
        const VocabularyCard other = lookedUp(QStringLiteral("other"), QStringLiteral("x"));
        // The known card goes second on purpose: a refresh that moved it to the front, as a new
        // card would be, fails the check at index 1.
        CardFileStorage(folder()).save({other, existing});

        CardStore store(folder());
        QVERIFY(store.saveCard(lookedUp(savedText, QStringLiteral("new"))));
        QCOMPARE(store.cards().size(), 2);
        const VocabularyCard refreshed = store.cards().at(1); // kept at its position
        QCOMPARE(refreshed.id, existing.id);
        QCOMPARE(refreshed.createdAt, existing.createdAt);
        QCOMPARE(refreshed.reviewStage, 4);
        QCOMPARE(refreshed.lastReviewedAt, existing.lastReviewedAt);
        QCOMPARE(refreshed.nextReviewAt, existing.nextReviewAt);
        QCOMPARE(refreshed.chineseDefinition, QStringLiteral("new"));
        // The text is stored exactly as given, blanks and line break included; trimming and case
        // folding serve the match only.
        QCOMPARE(refreshed.sourceText, savedText);
        QVERIFY(!refreshed.deletedAt);
        QVERIFY(refreshed.updatedAt > existing.updatedAt);
        // Counts the other card and the refreshed one, so in the last row saving has also undone
        // the deletion.
        QCOMPARE(store.activeCards().size(), 2);
    }

    // Deletion only marks a card: it stays in cards() at the same index and moves between the
    // active and deleted views, which is what makes restoring possible.
    void deleteAndRestore()
    {
        RecordingTrigger trigger;
        CardStore store(folder(), &trigger);
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("gone"), QStringLiteral("x"))));
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("stays"), QStringLiteral("y"))));
        // New cards go to the front, so "gone", saved first, is now at index 1.
        const VocabularyCard card = store.cards().at(1);
        // Attached after the saves, so the count of 2 below stands for the deletion and the
        // restore.
        QSignalSpy changed(&store, &CardStore::cardsChanged);

        // Deletion by id takes the UUID as text without braces; other calls here pass the card
        // itself.
        QVERIFY(store.deleteCard(card.id.toString(QUuid::WithoutBraces)));
        QCOMPARE(store.deletedCards().size(), 1);
        QCOMPARE(store.deletedCards().constFirst().id, card.id);
        QCOMPARE(store.activeCards().size(), 1);
        const VocabularyCard deleted = store.deletedCards().constFirst();
        QVERIFY(deleted.deletedAt);
        // Both times come from one stamp, so the moment of deletion is also the version that a
        // sync compares.
        QCOMPARE(*deleted.deletedAt, deleted.updatedAt);
        QCOMPARE(store.cards().at(1).id, card.id); // never removed, never moved

        QVERIFY(store.restoreCard(deleted));
        QVERIFY(store.deletedCards().isEmpty());
        QVERIFY(!store.cards().at(1).deletedAt);
        QCOMPARE(changed.size(), 2);
        // One request after the reading, two for the saves, one for the deletion and one for the
        // restore make 5.
        QCOMPARE(trigger.scheduled.size(), 5); // first pass, then one per change
    }

    // An update replaces the stored card as a whole; the store does not merge fields or reset the
    // review state.
    void updateReplacesTheCardUnchanged()
    {
        CardStore store(folder());
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("word"), QStringLiteral("x"))));
        VocabularyCard reviewed = store.cards().constFirst();
        reviewed.reviewStage = 2;
        // A stamp already later than the stored one is kept as given, so the whole card can be
        // compared. An equal or older stamp would be moved forward instead.
        reviewed.updatedAt = at("2030-01-01T00:00:00Z");
        QVERIFY(store.updateCard(reviewed));
        QCOMPARE(store.cards().constFirst(), reviewed);
    }

    // Changes aimed at a card the store does not hold, or at a malformed id, return false and
    // leave the file, the write count and the sync requests alone.
    void unknownCardChangesNothing()
    {
        RecordingTrigger trigger;
        CardStore store(folder(), &trigger);
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("word"), QStringLiteral("x"))));
        // The first save must have landed before the bytes and the counter are noted, or its own
        // write would look like one caused by the refused calls.
        store.waitForWrites();
        const QByteArray before = fileBytes(store.libraryFilePath());
        const quint64 writes = store.writesDone();
        const VocabularyCard stranger = lookedUp(QStringLiteral("stranger"), QStringLiteral("y"));
        QVERIFY(!store.updateCard(stranger));
        QVERIFY(!store.deleteCard(stranger));
        QVERIFY(!store.restoreCard(stranger));
        QVERIFY(!store.deleteCard(QStringLiteral("not-a-uuid")));
        // Gives a wrongly queued write the time to finish and be counted.
        store.waitForWrites();
        QCOMPARE(store.writesDone(), writes);
        QCOMPARE(fileBytes(store.libraryFilePath()), before);
        // The pass after the reading and the one successful save; the four refused calls add
        // nothing.
        QCOMPARE(trigger.scheduled.size(), 2);
    }

    void randomCardLeavesOutTheLookedUpText()
    {
        CardStore store(folder());
        // An empty library has no card to offer, so the result is nullopt and not a default card.
        QCOMPARE(store.randomCard(QStringLiteral("anything")), std::nullopt);
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("only"), QStringLiteral("x"))));
        // With a single card in the library there is no alternative, so it is returned although
        // its text is the one to leave out.
        QCOMPARE(store.randomCard(QStringLiteral(" ONLY ")).value().sourceText, QStringLiteral("only"));
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("deleted"), QStringLiteral("x"))));
        // The newest card is first, so this deletes the one just saved and leaves it in the list
        // as a card that must not be picked.
        QVERIFY(store.deleteCard(store.cards().constFirst()));
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("other"), QStringLiteral("x"))));
        // The choice is random, so one draw proves little: if "only" were drawn half of the time,
        // 50 draws would miss it with odds of 1 in 2 to the power 50.
        for (int i = 0; i < 50; ++i)
            QCOMPARE(store.randomCard(QStringLiteral("only")).value().sourceText, QStringLiteral("other"));
    }

    // A change shows at once and is written on a worker. When the disk refuses the write the
    // store says so, in the texts that say what to do, keeps the card in memory and writes
    // it with the next change: it is never reported as saved, and never lost.
    void refusedWriteIsToldAndWrittenLater_data()
    {
        // Two ways to make the disk refuse: the first blocks the file's name, the second its size.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("says");
        QTest::newRow("a folder where the file should be") << QStringLiteral("folder") << QString();
        QTest::newRow("file-size limit") << QStringLiteral("fsize") << QStringLiteral("超过了系统允许的文件大小");
    }
    // Goes through a good write, a refused one and a recovery. The obstacle has to be in place
    // before the second save and gone before the third.
    void refusedWriteIsToldAndWrittenLater()
    {
        QFETCH(QString, cause);
        QFETCH(QString, says);
        RecordingTrigger trigger;
        CardStore store(folder(), &trigger);
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("kept"), QStringLiteral("x"))));
        store.waitForWrites();
        const QByteArray before = fileBytes(store.libraryFilePath());
        QSignalSpy changed(&store, &CardStore::cardsChanged);
        QSignalSpy unsaved(&store, &CardStore::hasUnsavedChangesChanged);
        // Starts from an absent log, so the status text found in it later was put there by this
        // test.
        QFile::remove(diagnosticLogPath());

        struct rlimit old {
        };
        // The limit applies to the whole process, so the old value is kept to be put back before
        // other files are written.
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // Going over the size limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored the write fails with an error the store can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (cause == u"folder") {
            // The write cannot replace a folder (even as root).
            QVERIFY(QFile::rename(store.libraryFilePath(), folder() + QStringLiteral("/aside.json")));
            // The call makes cards.json itself a folder and puts a child in it, while the real
            // library waits under another name.
            QVERIFY(QDir(folder()).mkpath(QStringLiteral("cards.json/blocked")));
        } else {
            struct rlimit small = old;
            // Room for the present file plus 64 bytes: if it has 400 bytes the limit is 464, too
            // little for a list with a second card. Only the soft limit is lowered, because an
            // ordinary process may not raise the hard one again.
            small.rlim_cur = rlim_t(before.size() + 64);
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        // Returns true although the write is going to fail: the result speaks of the change in
        // memory, and the failure is known only later from the worker.
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("unsaved"), QStringLiteral("y"))));
        QCOMPARE(store.cards().constFirst().sourceText, QStringLiteral("unsaved")); // on screen at once
        QCOMPARE(changed.size(), 1);
        // The write has to be tried while the obstacle stands; lifting the limit before this wait
        // could let it succeed.
        store.waitForWrites();
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        const QString status = store.storageStatus();
        QVERIFY2(status.startsWith(QStringLiteral("生词库保存失败：")), qPrintable(status));
        QVERIFY2(status.contains(says), qPrintable(status));
        QVERIFY(store.hasUnsavedChanges());
        QCOMPARE(unsaved.size(), 1);
        // The log holds the same words as the status, so what a user quotes can be found there.
        QVERIFY(fileBytes(diagnosticLogPath()).contains(status.toUtf8()));
        QCOMPARE(store.cards().size(), 2); // still in memory
        if (cause == u"fsize")
            QCOMPARE(fileBytes(store.libraryFilePath()), before); // the previous file, whole

        if (cause == u"folder") {
            // Clears the folder away first, since QFile::rename does not replace something that
            // already has the target name.
            QVERIFY(QDir(folder() + QStringLiteral("/cards.json")).removeRecursively());
            QVERIFY(QFile::rename(folder() + QStringLiteral("/aside.json"), store.libraryFilePath()));
        }
        // A write carries the whole list, so this one also brings the card that was refused to the
        // disk.
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("later"), QStringLiteral("z"))));
        store.waitForWrites();
        QCOMPARE(store.storageStatus(), QString());
        QVERIFY(!store.hasUnsavedChanges());
        // One signal when the flag went up and one when it came down; the recovery adds no others.
        QCOMPARE(unsaved.size(), 2);
        QStringList texts;
        for (const VocabularyCard &card : CardFileStorage(folder()).load())
            texts.append(card.sourceText);
        QCOMPARE(texts, (QStringList {QStringLiteral("later"), QStringLiteral("unsaved"), QStringLiteral("kept")}));
    }

    // A burst of changes is written as few whole lists, the last one holding every change.
    void burstOfChangesIsFewWrites()
    {
        // Written directly, so the store starts with a library large enough for changes to arrive
        // while a write is still running.
        CardFileStorage(folder()).save(realisticCards(2000));
        CardStore store(folder());
        QCOMPARE(store.cards().size(), 2000);
        // Taken once: the whole list is made card by card, far slower than a change.
        const QList<VocabularyCard> cards = store.cards();
        // Noted after the library is there, so the difference below counts only writes caused by
        // the deletions.
        const quint64 before = store.writesDone();
        const int changes = 200;
        for (int i = 0; i < changes; ++i)
            QVERIFY(store.deleteCard(cards.at(i)));
        store.waitForWrites();
        const quint64 writes = store.writesDone() - before;
        // For 200 deletions, 1 to 99 writes pass. One write per change would give 200 and fail.
        QVERIFY2(writes >= 1 && writes < quint64(changes) / 2, qPrintable(QString::number(writes)));
        const QList<VocabularyCard> read = CardFileStorage(folder()).load();
        const QList<VocabularyCard> after = store.cards();
        QCOMPARE(read.size(), after.size());
        // The file must match memory in order too, and the deleted mark must be on each of the
        // first 200 cards, the last change included.
        for (int i = 0; i < changes; ++i) {
            QCOMPARE(read.at(i).id, after.at(i).id);
            QVERIFY(read.at(i).deletedAt);
        }
    }

    // Quitting while a large library is being written: the program waits, and the file is
    // whole and holds the last change.
    void quitDuringAWrite_data()
    {
        QTest::addColumn<bool>("byQuitSignal");
        QTest::newRow("store destroyed") << false;
        QTest::newRow("application quits") << true;
    }
    // Nothing here calls waitForWrites(): either the end of the event loop or the destructor has
    // to finish the pending write.
    void quitDuringAWrite()
    {
        QFETCH(bool, byQuitSignal);
        CardFileStorage(folder()).save(realisticCards(10000));
        // Lives outside the inner block so that it can still be compared after the store is
        // destroyed.
        VocabularyCard last;
        {
            CardStore store(folder());
            for (int i = 0; i < 3; ++i) {
                last = store.cards().constLast();
                last.chineseDefinition = QStringLiteral("最后一次修改 %1").arg(i);
                QVERIFY(store.updateCard(last));
            }
            // Read again because the store may have moved updatedAt forward; the copy passed to
            // updateCard() could then differ from what is written.
            last = store.cards().constLast();
            if (byQuitSignal) {
                // The timer fires only once exec() runs the event loop, so quit() ends a loop that
                // has really started.
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                QCoreApplication::exec();
                QCOMPARE(store.writesDone() >= 1, true);
                // Read while the store still exists, so the file was completed by the quitting and
                // not by the destructor.
                QCOMPARE(CardFileStorage(folder()).load().constLast(), last);
            }
        }
        // The store is gone by now, so in the first row its destructor must have waited for the
        // write.
        const QList<VocabularyCard> read = CardFileStorage(folder()).load();
        QCOMPARE(read.size(), 10000);
        QCOMPARE(read.constLast(), last);
    }

    void unreadableLibraryIsKeptBesideIt()
    {
        // Valid JSON of the wrong shape: the text of a card is a number. Parsing alone would
        // accept it, so the card's types have to be checked as well.
        const QByteArray damaged = "[{\"sourceText\": 42}]";
        {
            // The inner block closes the file, which flushes it before the store begins to read.
            QFile file(folder() + QStringLiteral("/cards.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(damaged);
        }
        CardStore store(folder());
        QVERIFY(store.cards().isEmpty());
        QVERIFY2(
            store.storageStatus().startsWith(QStringLiteral("生词库读取失败：")), qPrintable(store.storageStatus()));
        // The varying part of the name is matched by a wildcard; the status must then give the
        // exact name so that the user can find the copy.
        const QStringList kept = QDir(folder()).entryList({QStringLiteral("cards.unreadable-*.json")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QVERIFY(store.storageStatus().contains(kept.constFirst()));

        // Two saves replace the file and then its backup; the kept copy survives both.
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("a"), QStringLiteral("x"))));
        store.waitForWrites();
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("b"), QStringLiteral("y"))));
        store.waitForWrites();
        QCOMPARE(fileBytes(folder() + QStringLiteral("/") + kept.constFirst()), damaged);
        // A successful write clears the message left by the failed reading.
        QCOMPARE(store.storageStatus(), QString());
    }

    // What the user and the log are told about a library file that could not be read.
    void libraryReadProblemsAreTold_data()
    {
        // Two rules run through the rows: a card is shown only where a good backup exists, and a
        // copy is kept only of a damaged file, not of a pipe, whatever the backup.
        QTest::addColumn<QString>("library");
        QTest::addColumn<bool>("goodBackup");
        QTest::addColumn<int>("cardsShown");
        QTest::addColumn<QString>("statusStart");
        QTest::addColumn<bool>("keptBeside");
        QTest::newRow("damaged, good backup")
            << QStringLiteral("damaged") << true << 1 << QStringLiteral("生词库文件“cards.json”已损坏") << true;
        QTest::newRow("damaged, no backup")
            << QStringLiteral("damaged") << false << 0 << QStringLiteral("生词库读取失败：") << true;
        QTest::newRow("named pipe, no backup")
            << QStringLiteral("fifo") << false << 0 << QStringLiteral("生词库读取失败：") << false;
        QTest::newRow("named pipe, good backup")
            << QStringLiteral("fifo") << true << 1 << QStringLiteral("生词库文件“cards.json”无法读取") << false;
    }
    void libraryReadProblemsAreTold()
    {
        QFETCH(QString, library);
        QFETCH(bool, goodBackup);
        QFETCH(int, cardsShown);
        QFETCH(QString, statusStart);
        QFETCH(bool, keptBeside);
        const QString file = folder() + QStringLiteral("/cards.json");
        const QByteArray damaged = "[{\"sourceText\": 42}]";
        if (library == u"fifo") {
            // Opening a pipe for reading normally blocks until someone writes to it. No one does
            // here, so a store that simply opened the path would hang.
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(damaged);
        }
        if (goodBackup) {
            QFile out(folder() + QStringLiteral("/cards.backup.json"));
            QVERIFY(out.open(QIODevice::WriteOnly));
            // The backup is in the library's own format, holding one card, which gives the count
            // of 1 in the rows that have it.
            out.write(cards::encodeList({lookedUp(QStringLiteral("kept"), QStringLiteral("留"))}));
        }
        // The exact count at the end needs a log without messages from earlier rows.
        QFile::remove(diagnosticLogPath());

        CardStore store(folder());
        QCOMPARE(store.cards().size(), cardsShown);
        const QString status = store.storageStatus();
        QVERIFY2(status.startsWith(statusStart), qPrintable(status));
        const QStringList kept = QDir(folder()).entryList({QStringLiteral("cards.unreadable-*.json")}, QDir::Files);
        QCOMPARE(kept.size(), keptBeside ? 1 : 0);
        if (keptBeside) {
            QVERIFY(status.contains(kept.constFirst()));
            QCOMPARE(fileBytes(folder() + u'/' + kept.constFirst()), damaged);
        }
        // Said once, in the log as on screen.
        QCOMPARE(fileBytes(diagnosticLogPath()).count(status.toUtf8()), 1);
    }

    // A list that came from a sync is stored, but must not ask for a sync in turn, or each one
    // would call for the next.
    void syncedListIsWrittenWithoutAnotherSync()
    {
        RecordingTrigger trigger;
        CardStore store(folder(), &trigger);
        // The sync works through this interface, so the calls below take the same route.
        SyncedLibrary &library = store;
        const QList<VocabularyCard> merged {lookedUp(QStringLiteral("remote"), QStringLiteral("x"))};
        // The sync hears that the list is on disk only once it is.
        QVERIFY(awaitTask(library.replaceWithSynced(merged)));
        QCOMPARE(library.currentCards(), merged);
        // There is no waitForWrites() before this second store: the finished task alone must mean
        // that the file holds the list.
        QCOMPARE(CardStore(folder()).cards().constFirst().id, merged.constFirst().id);
        // Only the pass after the reading; replacing the list added none.
        QCOMPARE(trigger.scheduled.size(), 1);
        store.syncNow();
        QCOMPARE(trigger.immediate, 1);
    }

    // The synced list is packed off the UI thread; a change made here meanwhile is neither
    // lost nor undone by the list the sync had merged before it.
    void changeWhileASyncedListIsPackedIsKept_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("a new lookup") << "save";
        QTest::newRow("a card deleted") << "delete";
        QTest::newRow("a review answer") << "update";
    }
    // The merged list is older than the local change when it lands, so the store has to combine
    // the two card by card instead of taking the list whole.
    void changeWhileASyncedListIsPackedIsKept()
    {
        QFETCH(QString, change);
        CardStore store(folder());
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("local"), QStringLiteral("本地"))));
        store.waitForWrites();
        const VocabularyCard local = store.cards().constFirst();
        // Carries the local card as it was before the change below, which is the version that must
        // not win.
        QList<VocabularyCard> merged = store.cards();
        merged.append(lookedUp(QStringLiteral("remote"), QStringLiteral("远程")));
        SyncedLibrary &library = store;
        // A QCoro task starts running when it is called, so the work begins here, while its result
        // is collected only after the local change.
        QCoro::Task<bool> replacing = library.replaceWithSynced(merged);
        // The packing is under way: the event loop has not turned since.
        VocabularyCard reviewed = local;
        if (change == u"save") {
            QVERIFY(store.saveCard(lookedUp(QStringLiteral("meanwhile"), QStringLiteral("其间"))));
        } else if (change == u"delete") {
            QVERIFY(store.deleteCard(local));
        } else {
            reviewed.reviewStage = 3;
            // Clearly newer than the version in the merged list, so the review is the one to keep.
            reviewed.updatedAt = local.updatedAt.addSecs(5);
            QVERIFY(store.updateCard(reviewed));
        }
        // The task can be moved but not copied, so it is handed over.
        QVERIFY(awaitTask(std::move(replacing)));
        store.waitForWrites();
        // The same checks run on memory and on a store opened afresh from the file.
        for (const QList<VocabularyCard> &cards : {store.cards(), CardStore(folder()).cards()}) {
            QStringList texts;
            for (const VocabularyCard &card : cards)
                texts.append(card.sourceText);
            // Order is not part of what is checked here, so the texts are sorted before the
            // comparison.
            texts.sort();
            QCOMPARE(texts,
                change == u"save" ? QStringList({"local", "meanwhile", "remote"}) : QStringList({"local", "remote"}));
            const auto kept = std::find_if(
                cards.cbegin(), cards.cend(), [&local](const VocabularyCard &card) { return card.id == local.id; });
            QVERIFY(kept != cards.cend());
            // A deleted card still counts among the texts above, so the mark has to be checked
            // separately.
            QCOMPARE(kept->isDeleted(), change == u"delete");
            QCOMPARE(kept->reviewStage, change == u"update" ? 3 : local.reviewStage);
        }
    }

    // The library keeps whole seconds: a change must be newer than the version it replaces
    // at that precision, or no other machine could tell the two apart.
    void aChangeIsAlwaysNewerThanTheVersionItReplaces_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("secondsAhead"); // the card's updatedAt, ahead of now (another machine's clock)
        QTest::newRow("refresh in the same second") << "save" << 0;
        QTest::newRow("delete in the same second") << "delete" << 0;
        QTest::newRow("restore in the same second") << "restore" << 0;
        QTest::newRow("review in the same second") << "update" << 0;
        QTest::newRow("delete of a card from a clock ahead") << "delete" << 30;
    }
    // Gives the stored card a stamp of now or later, changes it at once, and expects a stamp at
    // least one whole second further on.
    void aChangeIsAlwaysNewerThanTheVersionItReplaces()
    {
        QFETCH(QString, change);
        QFETCH(int, secondsAhead);
        CardStore store(folder());
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("swift"), QStringLiteral("快"))));
        VocabularyCard card = store.cards().constFirst();
        // Set just before the change, so that taking the current time as it is would usually fall
        // in the same second, or 30 seconds behind in the last row.
        card.updatedAt = QDateTime::currentDateTimeUtc().addSecs(secondsAhead);
        if (change == QLatin1String("restore"))
            card.deletedAt = card.updatedAt;
        // Makes this card the whole list, stamp included, since saving it as a lookup would give
        // it a new one.
        QVERIFY(store.persist({card}, false));
        const QDateTime before = card.updatedAt;
        if (change == QLatin1String("save")) {
            QVERIFY(store.saveCard(lookedUp(QStringLiteral("swift"), QStringLiteral("迅速"))));
        } else if (change == QLatin1String("delete")) {
            QVERIFY(store.deleteCard(card));
        } else if (change == QLatin1String("restore")) {
            QVERIFY(store.restoreCard(card));
        } else {
            VocabularyCard reviewed = card;
            reviewed.reviewStage = 1;
            reviewed.updatedAt = before; // as the scheduler stamps it, within the same second
            QVERIFY(store.updateCard(reviewed));
        }
        const QDateTime after = store.cards().constFirst().updatedAt;
        // Compared in whole seconds: from 12:00:00.400, a stamp of 12:00:00.900 is later but reads
        // the same in the file, so 12:00:01 is the least that passes. With a card stamped 12:00:30
        // at noon, it is 12:00:31, ahead of the local clock.
        QVERIFY2(after.toSecsSinceEpoch() > before.toSecsSinceEpoch(),
            qPrintable(
                before.toString(Qt::ISODateWithMs) + QStringLiteral(" -> ") + after.toString(Qt::ISODateWithMs)));
        if (change == QLatin1String("delete"))
            QCOMPARE(*store.cards().constFirst().deletedAt, after);
    }

    // No call to cards() comes before the signal, as that would wait for the reading and hide a
    // store that never announces it.
    void cardsArriveWithoutBeingAskedFor()
    {
        const QList<VocabularyCard> stored {lookedUp(QStringLiteral("kept"), QStringLiteral("留"))};
        CardFileStorage(folder()).save(stored);
        RecordingTrigger trigger;
        CardStore store(folder(), &trigger);
        QSignalSpy changed(&store, &CardStore::cardsChanged);
        // Turns the event loop until the reading is announced, which is why a spy attached after
        // construction is still in time.
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(store.isLoaded());
        QCOMPARE(trigger.scheduled.size(), 1);
        QCOMPARE(store.cards().size(), 1);
        QCOMPARE(store.cards().constFirst().id, stored.constFirst().id);
    }

    // Whatever changes the library before its file has been read must not be undone when
    // the reading lands.
    void changesBeforeTheReadingEndsAreKept_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("synced list") << QStringLiteral("synced");
        QTest::newRow("saved card") << QStringLiteral("saved");
    }
    // A synced list stands for the whole library and replaces the 3000 old cards, leaving 1; a
    // saved card is added to them, giving 3001.
    void changesBeforeTheReadingEndsAreKept()
    {
        QFETCH(QString, change);
        // Large enough that the reading is still under way when the change comes.
        QList<VocabularyCard> stored;
        for (int i = 0; i < 3000; ++i)
            stored.append(lookedUp(QStringLiteral("old%1").arg(i), QStringLiteral("旧")));
        CardFileStorage(folder()).save(stored);
        CardStore store(folder());
        QSignalSpy changed(&store, &CardStore::cardsChanged);
        const VocabularyCard fresh = lookedUp(QStringLiteral("fresh"), QStringLiteral("新"));
        if (change == QStringLiteral("synced")) {
            QVERIFY(awaitTask(store.replaceWithSynced({fresh})));
            QCOMPARE(store.cards().size(), 1);
        } else {
            QVERIFY(store.saveCard(fresh));
            QCOMPARE(store.cards().size(), stored.size() + 1);
        }
        // Let the reading's own announcement arrive, then look again, in memory and on disk.
        QTRY_VERIFY(changed.count() >= 2);
        // One more turn of the event loop, so that something still queued behind the second signal
        // can do its harm before the checks.
        QCoreApplication::processEvents();
        const qsizetype expected = change == QStringLiteral("synced") ? 1 : stored.size() + 1;
        QCOMPARE(store.cards().size(), expected);
        QCOMPARE(store.cards().constFirst().sourceText, QStringLiteral("fresh"));
        store.waitForWrites();
        QCOMPARE(CardFileStorage(folder()).load().size(), expected);
    }

    // A change made while a large library is still being read returns at once, shows among
    // the cards known so far, writes nothing over the unread file, and is applied to the
    // library once it has arrived.
    void aChangeWhileTheLibraryIsReadWaitsForNothing_data()
    {
        // The steps in "change" are separated by a comma and a blank. "announced" tells whether
        // the event loop may deliver the end of the reading before the write is waited for.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("expectedActive");
        QTest::addColumn<QStringList>("expectedDeleted");
        QTest::addColumn<bool>("announced");
        const QStringList library {QStringLiteral("known"), QStringLiteral("other")};
        QTest::newRow("new word") << QStringLiteral("save fresh")
                                  << QStringList {QStringLiteral("fresh"), "known", "other"} << QStringList {} << true;
        QTest::newRow("word the unread library holds")
            << QStringLiteral("save known") << library << QStringList {} << true;
        QTest::newRow("saved, then deleted")
            << QStringLiteral("save fresh, delete fresh") << library << QStringList {QStringLiteral("fresh")} << true;
        QTest::newRow("written at quit, before the reading was announced")
            << QStringLiteral("save fresh") << QStringList {QStringLiteral("fresh"), "known", "other"} << QStringList {}
            << false;
    }
    // Holds the reading back with a gate, makes the changes, checks that the file is untouched,
    // then opens the gate and checks the combined result.
    void aChangeWhileTheLibraryIsReadWaitsForNothing()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, expectedActive);
        QFETCH(QStringList, expectedDeleted);
        QFETCH(bool, announced);
        const VocabularyCard known = lookedUp(QStringLiteral("known"), QStringLiteral("旧的"));
        CardFileStorage(folder()).save({known, lookedUp(QStringLiteral("other"), QStringLiteral("别的"))});
        const QByteArray before = fileBytes(CardFileStorage(folder()).filePath());
        // A promise that stays unfinished until finish() is called. It keeps the library unread
        // for as long as the test needs, without relying on a large file or on timing.
        QPromise<void> gate;
        gate.start();
        RecordingTrigger trigger;
        CardStore store(std::make_shared<LibraryLoading>(folder(), gate.future()), &trigger);
        QSignalSpy loaded(&store, &CardStore::loadedChanged);

        QFuture<bool> written;
        for (const QString &step : change.split(QStringLiteral(", "))) {
            // Takes what follows the first blank: "save fresh, delete fresh" gives two steps, each
            // with the text "fresh".
            const QString text = step.section(u' ', 1);
            if (step.startsWith(QStringLiteral("save"))) {
                QVERIFY(store.saveCard(lookedUp(text, QStringLiteral("新的"))));
            } else {
                // Uses cardsSoFar() because cards() would wait for a reading that the closed gate
                // holds back, and the test would never go on.
                const qsizetype index = VocabularySearch::exactMatchIndex(store.cardsSoFar(), text, true);
                QVERIFY(index >= 0);
                QVERIFY(store.deleteCard(store.cardsSoFar().at(index)));
            }
        }
        QVERIFY(!store.isLoaded());
        QCOMPARE(store.cardsSoFar().constFirst().chineseDefinition, QStringLiteral("新的"));
        // Writing now would replace the unread library with the few cards known so far.
        QCOMPARE(store.writesDone(), quint64(0));
        QCOMPARE(fileBytes(CardFileStorage(folder()).filePath()), before);

        gate.finish();
        if (announced) {
            QTRY_COMPARE(loaded.count(), 1);
            QVERIFY(store.isLoaded());
        }
        // In the row that is not announced, the event loop has not turned since the gate opened,
        // so this call itself has to take in the library and apply the changes before writing.
        store.waitForWrites();
        // One write covers all the waiting changes, also in the row with a save and a deletion.
        QCOMPARE(store.writesDone(), quint64(1));
        const auto textsOf = [](const QList<VocabularyCard> &cards) {
            QStringList texts;
            for (const VocabularyCard &card : cards)
                texts.append(card.sourceText);
            return texts;
        };
        for (const QList<VocabularyCard> &cards : {store.cards(), CardFileStorage(folder()).load()}) {
            QCOMPARE(textsOf(CardStore::activeOf(cards)), expectedActive);
            QCOMPARE(textsOf(CardStore::deletedOf(cards)), expectedDeleted);
        }
        // A word the library held keeps its card, now with the newer answer.
        const qsizetype kept = VocabularySearch::exactMatchIndex(store.cards(), QStringLiteral("known"), true);
        QCOMPARE(store.cards().at(kept).id, known.id);
        QCOMPARE(store.cards().at(kept).chineseDefinition,
            change == QStringLiteral("save known") ? QStringLiteral("新的") : QStringLiteral("旧的"));
        QVERIFY(!store.hasUnsavedChanges());
    }

    // The store's search index follows every change.
    void searchIndexFollowsTheCards()
    {
        CardStore store(folder());
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("serene"), QStringLiteral("平静的"))));
        QCOMPARE(store.searchIndex().filter(QStringLiteral("平静")).size(), 1);
        VocabularyCard changed = store.cards().constFirst();
        changed.chineseDefinition = QStringLiteral("安详的");
        QVERIFY(store.updateCard(changed));
        QCOMPARE(store.searchIndex().filter(QStringLiteral("平静")).size(), 0);
        QCOMPARE(store.searchIndex().filter(QStringLiteral("安详")).size(), 1);
    }

    // Views receive cards as maps with the JSON field names, and a map they send back must give
    // the same card.
    void cardsReachTheViewsInTheirJsonForm()
    {
        CardStore store(folder());
        QVERIFY(store.saveCard(lookedUp(QStringLiteral("word"), QStringLiteral("词"))));
        const QVariantMap shown = store.activeCardsForView().constFirst().toMap();
        QCOMPARE(shown.value(QStringLiteral("chineseDefinition")).toString(), QStringLiteral("词"));
        QCOMPARE(CardStore::fromVariant(shown).toJson(), store.cards().constFirst().toJson());
        // A map with a field of the wrong type is refused whole: the call returns false and no
        // partly filled card is added.
        QVERIFY(!store.saveCard(QVariantMap {{QStringLiteral("tags"), QStringLiteral("not a list")}}));
        QCOMPARE(store.cards().size(), 1);
    }
};

QTEST_GUILESS_MAIN(CardStoreTest)
#include "tst_cardstore.moc"
