/*
 * Tests a lookup cache that keeps drafts in memory under a normalised text and writes them to one
 * JSON file in its folder. Each test works in its own temporary folder, and many look at both
 * sides: what the cache answers and which bytes are on disk. Loading, reading and storing have
 * separate duties that the tests pin down: loading ignores age, reading drops an expired entry
 * from memory, and a store rewrites the file. Helpers write entries, backdate files and replace
 * the clock, so expiry and eviction are tested without waiting.
 */
#include "lookup/LookupCache.h"

#include "support/Error.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

using namespace kelvark;

namespace {

// Whole seconds in UTC, so the value survives being written with Qt::ISODate, which has no
// milliseconds.
const QDateTime kNow = QDateTime(QDate(2026, 6, 1), QTime(8, 30), Qt::UTC);

LookupDraft draftFor(const QString &headword)
{
    LookupDraft draft;
    draft.headword = headword;
    draft.chineseDefinition = QStringLiteral("释义：") + headword;
    draft.examples = {{QStringLiteral("Use ") + headword + u'.', QStringLiteral("例句")}};
    return draft;
}

// QVERIFY leaves only this helper on failure: the calling test is marked as failed but goes on.
// The bytes reach the file at the latest when the QFile is destroyed at the end of the function.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds an entry in the cache's own file form. A separate headword tells entries apart whose
// texts share one key, as handEditedDuplicateKeys needs.
QByteArray entryJson(const QString &text, const QString &updatedAt, const QString &headword = QString())
{
    return QJsonDocument(
        QJsonObject {{QStringLiteral("draft"), draftFor(headword.isEmpty() ? text : headword).toJson()},
            {QStringLiteral("text"), text}, {QStringLiteral("updatedAt"), updatedAt}})
        .toJson(QJsonDocument::Compact);
}

// Dates the file ageSeconds into the past.
bool setAge(const QString &path, qint64 ageSeconds)
{
    const std::time_t when = std::time(nullptr) - std::time_t(ageSeconds);
    const timespec times[2] = {{when, 0}, {when, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// A clock the test moves by hand.
struct ManualClock {
    QDateTime now = kNow;
    // The returned function captures the address of this struct, so a ManualClock must stay in
    // place and outlive the cache. The tests declare it before the cache, which makes it the last
    // of the two to be destroyed.
    LookupCache::Clock function()
    {
        return [this] { return now; };
    }
};

} // namespace

class LookupCacheTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Lookups go by the trimmed, lower-cased text and need the whole key: app does not find apple.
    // The file keeps the text as it was typed, blanks included, so the key has to be worked out
    // again on loading.
    void keyIsTheNormalisedText()
    {
        QTemporaryDir dir;
        LookupCache cache(dir.path());
        cache.store(draftFor(QStringLiteral("Apple")), QStringLiteral("  Apple\n"));
        QCOMPARE(cache.value(QStringLiteral("apple")), std::optional(draftFor(QStringLiteral("Apple"))));
        QVERIFY(cache.value(QStringLiteral("APPLE ")));
        QVERIFY(!cache.value(QStringLiteral("app")));

        const QJsonArray file = QJsonDocument::fromJson(readFile(cache.filePath())).array();
        QCOMPARE(file.size(), 1);
        const QJsonObject entry = file[0].toObject();
        QCOMPARE(
            entry.keys(), (QStringList {QStringLiteral("draft"), QStringLiteral("text"), QStringLiteral("updatedAt")}));
        QCOMPARE(entry.value(QLatin1String("text")).toString(), QStringLiteral("  Apple\n"));
        QVERIFY(entry.value(QLatin1String("updatedAt")).toString().endsWith(u'Z'));
        QVERIFY(!readFile(cache.filePath()).contains('\n')); // compact

        // A new instance reads the same entry back.
        LookupCache reloaded(dir.path());
        QCOMPARE(reloaded.value(QStringLiteral("apple")), std::optional(draftFor(QStringLiteral("Apple"))));
    }

    void keepsTheNewestEntries()
    {
        QTemporaryDir dir;
        ManualClock clock;
        LookupCache cache(dir.path(), 200, LookupCache::defaultTtlSeconds, clock.function());
        // One store more than the limit of 200, so exactly word 0 has to go. It shares its whole
        // second with word 1, stored 500 ms later, and stamps cut to seconds could not tell the
        // two apart.
        for (int i = 0; i < 201; ++i) {
            // Two stores per second: equal whole-second stamps must still evict the oldest.
            clock.now = kNow.addMSecs(i * 500);
            cache.store(draftFor(QString::number(i)), QStringLiteral("word %1").arg(i));
        }
        QCOMPARE(cache.entries().size(), 200);
        QVERIFY(!cache.value(QStringLiteral("word 0")));
        QVERIFY(cache.value(QStringLiteral("word 1")));
        QVERIFY(cache.value(QStringLiteral("word 200")));
        QCOMPARE(QJsonDocument::fromJson(readFile(cache.filePath())).array().size(), 200);
        QVERIFY(!readFile(cache.filePath()).contains("\"word 0\""));

        // Reloaded, the next store evicts the oldest remaining one even though whole-second
        // time stamps tie on disk.
        LookupCache reloaded(dir.path(), 200, LookupCache::defaultTtlSeconds, clock.function());
        // The last store was at kNow plus 100 seconds (200 times 500 ms); one second more makes
        // the next entry clearly the newest.
        clock.now = clock.now.addSecs(1);
        reloaded.store(draftFor(QStringLiteral("x")), QStringLiteral("word 201"));
        QVERIFY(!reloaded.value(QStringLiteral("word 1")));
        QVERIFY(reloaded.value(QStringLiteral("word 2")));
    }

    // "Abide" and "abide " have the same key, so the second store replaces draft, text and time
    // together instead of adding an entry.
    void sameTextTwiceKeepsOneEntry()
    {
        QTemporaryDir dir;
        ManualClock clock;
        LookupCache cache(dir.path(), 200, LookupCache::defaultTtlSeconds, clock.function());
        cache.store(draftFor(QStringLiteral("first")), QStringLiteral("Abide"));
        clock.now = kNow.addSecs(60);
        cache.store(draftFor(QStringLiteral("second")), QStringLiteral("abide "));
        const QList<LookupCache::Entry> entries = cache.entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].draft, draftFor(QStringLiteral("second")));
        QCOMPARE(entries[0].text, QStringLiteral("abide "));
        QCOMPARE(entries[0].updatedAt, kNow.addSecs(60));
    }

    // The limit is 90 times 86,400, or 7,776,000 seconds, and an entry of exactly that age is
    // still answered; one second more is too old. A negative age puts the entry 30 days ahead of
    // the clock, which must not count as expired.
    void expiry_data()
    {
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<bool>("answered");
        QTest::newRow("exactly 90 days") << qint64(7'776'000) << true;
        QTest::newRow("90 days and a second") << qint64(7'776'001) << false;
        QTest::newRow("a day") << qint64(86'400) << true;
        QTest::newRow("in the future") << qint64(-86'400 * 30) << true;
    }
    void expiry()
    {
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, answered);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lookup-cache.json"));
        const QByteArray file = "[" + entryJson(QStringLiteral("aged"), kNow.addSecs(-ageSeconds).toString(Qt::ISODate))
            + "," + entryJson(QStringLiteral("fresh"), kNow.toString(Qt::ISODate)) + "]";
        writeFile(path, file);
        // Stays at kNow, so the age is exact to the second; a running clock could push the 90-day
        // row over the limit.
        ManualClock clock;
        LookupCache cache(dir.path(), 200, LookupCache::defaultTtlSeconds, clock.function());
        QCOMPARE(cache.entries().size(), 2); // loading ignores age
        // This read is what removes an expired entry from memory, so it has to stand between the
        // two counts.
        QCOMPARE(cache.value(QStringLiteral("aged")).has_value(), answered);
        QCOMPARE(cache.entries().size(), answered ? 2 : 1);
        // Dropping from memory does not rewrite the file; the next store does.
        QCOMPARE(readFile(path), file);
        cache.store(draftFor(QStringLiteral("new")), QStringLiteral("new"));
        QCOMPARE(readFile(path).contains("\"aged\""), answered);
    }

    void clockSetBackKeepsEntries()
    {
        QTemporaryDir dir;
        ManualClock clock;
        LookupCache cache(dir.path(), 200, LookupCache::defaultTtlSeconds, clock.function());
        cache.store(draftFor(QStringLiteral("abide")), QStringLiteral("abide"));
        clock.now = kNow.addDays(-400);
        QVERIFY(cache.value(QStringLiteral("abide")));
    }

    // A blank text has an empty key. store returns quietly, without an exception and without
    // creating the file.
    void blankTextIsNeverStored()
    {
        QTemporaryDir dir;
        LookupCache cache(dir.path());
        cache.store(draftFor(QStringLiteral("x")), QStringLiteral(" \n\t"));
        cache.store(draftFor(QStringLiteral("x")), QString());
        QVERIFY(!QFile::exists(cache.filePath()));
        QVERIFY(cache.entries().isEmpty());
        QVERIFY(!cache.value(QStringLiteral(" ")));
    }

    // Several rows pair a good entry with a malformed one: one bad entry makes the whole file
    // count as empty, unlike an oversized entry, which sizeLimits expects to be skipped alone.
    void badFileMeansEmptyCache_data()
    {
        QTest::addColumn<QByteArray>("contents");
        const QString date = kNow.toString(Qt::ISODate);
        const QByteArray good = entryJson(QStringLiteral("good"), date);
        QTest::newRow("entry without updatedAt") << "[" + good + R"(,{"draft":{},"text":"bad"}])";
        QTest::newRow("entry without draft") << "[" + good + R"(,{"text":"bad","updatedAt":"2026-06-01T08:30:00Z"}])";
        QTest::newRow("text as number") << "[" + good + R"(,{"draft":{},"text":3,"updatedAt":"2026-06-01T08:30:00Z"}])";
        QTest::newRow("date not ISO") << "[" + good + R"(,{"draft":{},"text":"bad","updatedAt":"June"}])";
        QTest::newRow("draft member mistyped")
            << "[" + good + R"(,{"draft":{"tags":"x"},"text":"bad","updatedAt":"2026-06-01T08:30:00Z"}])";
        // Half the length of good ends inside the first entry, so neither the entry nor the array
        // is closed.
        QTest::newRow("truncated") << QByteArray("[" + good).left(good.size() / 2);
        QTest::newRow("object, not array") << good;
        // The length is given because the bytes contain nulls; without it the array would end at
        // the first.
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\x00\x00\xff", 11);
        QTest::newRow("zero bytes") << QByteArray();
    }
    void badFileMeansEmptyCache()
    {
        QFETCH(QByteArray, contents);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lookup-cache.json"));
        writeFile(path, contents);
        LookupCache cache(dir.path());
        QVERIFY(cache.entries().isEmpty());
        QVERIFY(!cache.value(QStringLiteral("good")));
        QCOMPARE(readFile(path), contents); // left alone until the next store
        cache.store(draftFor(QStringLiteral("abide")), QStringLiteral("abide"));
        QCOMPARE(LookupCache(dir.path()).entries().size(), 1);
    }

    void handEditedDuplicateKeys()
    {
        QTemporaryDir dir;
        const QString date = kNow.toString(Qt::ISODate);
        // The first two texts share the key abide, and with equal dates the later one in the file
        // wins. The third has an empty key and is dropped, so three entries load as one.
        writeFile(dir.filePath(QStringLiteral("lookup-cache.json")),
            "[" + entryJson(QStringLiteral("Abide"), date, QStringLiteral("earlier")) + ","
                + entryJson(QStringLiteral(" abide"), date, QStringLiteral("later")) + ","
                + entryJson(QStringLiteral("  "), date, QStringLiteral("blank")) + "]");
        ManualClock clock;
        LookupCache cache(dir.path(), 200, LookupCache::defaultTtlSeconds, clock.function());
        QCOMPARE(cache.entries().size(), 1);
        QCOMPARE(cache.value(QStringLiteral("ABIDE"))->headword, QStringLiteral("later"));
    }

    void directoryInPlaceOfTheFile()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("lookup-cache.json")));
        // Opening gives an empty cache without an exception; the trouble shows only when store
        // tries to write.
        LookupCache cache(dir.path());
        QVERIFY(cache.entries().isEmpty());
        QVERIFY_THROWS_EXCEPTION(SystemError, cache.store(draftFor(QStringLiteral("a")), QStringLiteral("a")));
        // The draft stays in memory even though the file could not be written.
        QVERIFY(cache.value(QStringLiteral("a")));
    }

    void unwritableFolderKeepsTheEntryInMemory()
    {
        QTemporaryDir dir;
        // A file where the cache's folder should be: the folder cannot be created.
        writeFile(dir.filePath(QStringLiteral("Kelvark")), "not a folder");
        // Kelvark is a plain file, so the path cannot become a folder. The constructor must accept
        // it all the same, as the error is expected from store, with the domain File and a
        // description that is not empty.
        LookupCache cache(dir.filePath(QStringLiteral("Kelvark/deeper")));
        try {
            cache.store(draftFor(QStringLiteral("a")), QStringLiteral("a"));
            QFAIL("stored into a folder that cannot exist");
        } catch (const SystemError &error) {
            QCOMPARE(error.domain(), SystemError::Domain::File);
            QVERIFY(!error.errorDescription().isEmpty());
        }
        QVERIFY(cache.value(QStringLiteral("a")));
    }

    // What an interrupted write of the cache file left goes when the cache opens or writes
    // the file; the library's leftovers in the same folder are not the cache's to remove.
    void leftoversOfInterruptedWrites_data()
    {
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<bool>("whenOpening");
        QTest::addColumn<bool>("removed");
        QTest::newRow("stale, on opening") << qint64(3600) << true << true;
        QTest::newRow("stale, by the next store") << qint64(3600) << false << true;
        QTest::newRow("fresh") << qint64(0) << false << false;
    }
    void leftoversOfInterruptedWrites()
    {
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, whenOpening);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const QString leftover = dir.filePath(QStringLiteral(".lookup-cache.json.tmp-qwerty012345"));
        const QString libraryLeftover = dir.filePath(QStringLiteral(".cards.json.tmp-qwerty012345"));
        // Planted at a different moment in each branch: before the cache is built when opening
        // should remove the file, after it otherwise, so that only store can have removed it in
        // that case.
        auto plant = [&] {
            writeFile(leftover, "[{\"draft\":");
            writeFile(libraryLeftover, "[{\"headword\":");
            QVERIFY(setAge(leftover, ageSeconds));
            // Dated an hour back in each row, so it survives because of its name and not because
            // it is fresh.
            QVERIFY(setAge(libraryLeftover, 3600));
        };
        if (whenOpening) {
            plant();
            LookupCache cache(dir.path());
            QCOMPARE(QFile::exists(leftover), !removed);
            QVERIFY(cache.entries().isEmpty());
        } else {
            writeFile(dir.filePath(QStringLiteral("lookup-cache.json")),
                '[' + entryJson(QStringLiteral("kept"), QStringLiteral("2026-05-31T11:00:00Z")) + ']');
            LookupCache cache(dir.path());
            plant();
            cache.store(draftFor(QStringLiteral("new")), QStringLiteral("new"));
            QCOMPARE(QFile::exists(leftover), !removed);
            QCOMPARE(LookupCache(dir.path()).entries().size(), 2);
        }
        QVERIFY(QFile::exists(libraryLeftover));
    }

    // Bounds far above real use: an entry of 64 KB, a file of what 200 such entries take.
    // What passes them is refused without harm to what is cached.
    void sizeLimits_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a real draft") << QStringLiteral("real") << true;
        QTest::newRow("a draft just under the bound") << QStringLiteral("under") << true;
        QTest::newRow("a draft over the bound") << QStringLiteral("over") << false;
        QTest::newRow("a file over the bound") << QStringLiteral("huge file") << false;
        QTest::newRow("an oversized entry in the file") << QStringLiteral("huge entry") << false;
    }
    void sizeLimits()
    {
        QFETCH(QString, situation);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("lookup-cache.json"));
        const QByteArray kept = entryJson(QStringLiteral("kept"), QStringLiteral("2026-05-31T11:00:00Z"));
        // These two rows test loading. The oversized draft is put into JSON by hand, since store
        // refuses an entry of this size.
        if (situation.startsWith(u"huge")) {
            LookupDraft big = draftFor(QStringLiteral("big"));
            // The notes alone fill the limit, one byte per x, so with the rest of the JSON the
            // entry is certainly over it.
            big.usageNotes = QString(LookupCache::maxEntryBytes, u'x');
            const QByteArray bigEntry = QJsonDocument(
                QJsonObject {{QStringLiteral("draft"), big.toJson()}, {QStringLiteral("text"), QStringLiteral("big")},
                    {QStringLiteral("updatedAt"), QStringLiteral("2026-05-31T11:00:00Z")}})
                                            .toJson(QJsonDocument::Compact);
            if (situation == u"huge file") {
                // Valid JSON, one real entry and blanks: refused for its size alone.
                const qint64 limit = LookupCache(dir.path()).maxFileBytes();
                // The blanks alone take up the limit, so the brackets and the kept entry push the
                // file over it.
                writeFile(file, '[' + kept + QByteArray(limit, ' ') + ']');
            } else {
                writeFile(file, '[' + kept + ',' + bigEntry + ']');
            }
            // The fixed clock stands less than a day after the date of the entries, so a miss
            // cannot come from expiry.
            LookupCache cache(
                dir.path(), LookupCache::defaultMaxEntries, LookupCache::defaultTtlSeconds, [] { return kNow; });
            QVERIFY(!cache.value(QStringLiteral("big")));
            // An oversized file is not read at all; an oversized entry alone is skipped.
            QCOMPARE(bool(cache.value(QStringLiteral("kept"))), situation == u"huge entry");
            return;
        }
        writeFile(file, '[' + kept + ']');
        LookupCache cache(
            dir.path(), LookupCache::defaultMaxEntries, LookupCache::defaultTtlSeconds, [] { return kNow; });
        LookupDraft draft = draftFor(QStringLiteral("word"));
        // The 1,024 bytes left over hold the other draft members, the text, the date and the JSON
        // around them.
        if (situation == u"under")
            draft.usageNotes = QString(LookupCache::maxEntryBytes - 1024, u'x');
        else if (situation == u"over")
            draft.usageNotes = QString(LookupCache::maxEntryBytes, u'x');
        const QByteArray before = readFile(file);
        bool stored = true;
        try {
            cache.store(draft, QStringLiteral("word"));
        } catch (const Error &error) {
            stored = false;
            QVERIFY2(error.errorDescription().contains(QStringLiteral("过大")), qPrintable(error.errorDescription()));
        }
        QCOMPARE(stored, accepted);
        // A refused draft is not kept in memory either. This differs from a failed write, after
        // which the draft is still answered.
        QCOMPARE(bool(cache.value(QStringLiteral("word"))), accepted);
        QVERIFY(cache.value(QStringLiteral("kept")));
        if (!accepted)
            QCOMPARE(readFile(file), before);
        LookupCache reopened(
            dir.path(), LookupCache::defaultMaxEntries, LookupCache::defaultTtlSeconds, [] { return kNow; });
        QCOMPARE(bool(reopened.value(QStringLiteral("word"))), accepted);
    }

    void cacheFileIsPrivate()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Kelvark"));
        // With a umask of 0 the permissions come from what the cache asks for itself. The mask
        // belongs to the whole process, so it is put back before the checks, which may return
        // early.
        const mode_t previous = ::umask(0);
        LookupCache cache(folder);
        cache.store(draftFor(QStringLiteral("a")), QStringLiteral("a"));
        ::umask(previous);
        // Taking away the owner's bits must leave nothing, so a single group or other bit fails.
        // Qt reports the current user and the owner separately, hence both sets.
        QCOMPARE(QFileInfo(folder).permissions()
                & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadOwner | QFile::WriteOwner
                    | QFile::ExeOwner),
            QFile::Permissions());
        // The execute bits are not in this mask, so an executable cache file fails too.
        QCOMPARE(QFileInfo(cache.filePath()).permissions()
                & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
            QFile::Permissions());
    }

    // Three levels are missing here, so the cache has to create the parent folders as well.
    void createsItsFolder()
    {
        QTemporaryDir dir;
        LookupCache cache(dir.filePath(QStringLiteral("a/b/Kelvark")));
        cache.store(draftFor(QStringLiteral("a")), QStringLiteral("a"));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("a/b/Kelvark/lookup-cache.json"))));
    }
};

QTEST_GUILESS_MAIN(LookupCacheTest)
#include "tst_lookupcache.moc"
