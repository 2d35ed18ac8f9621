/*
 * Exercises the card library's storage on real folders: what loading, saving, the backup and the
 * clean-up of temporaries leave on disk. A test puts a chosen state into its own temporary folder,
 * runs one load or save through the storage, then compares the cards, the error text and the bytes
 * or modes of the files left behind. Small helpers prepare files without going through the
 * storage, so that a fault in it cannot hide itself. Tests with many situations are table driven:
 * a function with the suffix _data fills the rows and its partner fetches one row per run. The
 * disk-full case runs this same program again as a child process on a tiny file system.
 */
#include "library/CardFileStorage.h"

#include "card/CardDocument.h"
#include "library/CardFileStorageError.h"
#include "library/DurableFile.h"
#include "support/Error.h"

#include "CardBuilder.h"
#include "RealisticCards.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvark;
using kelvark::test::cardAt;

namespace {

// Writes bytes straight to the path, replacing what was there. QVERIFY2 returns from this helper
// alone, so after a failed open the calling test is marked as failed but still runs on. The file
// is closed when the helper returns, so a load that follows sees all the bytes.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(bytes);
}

// Gives an empty array both for a file that cannot be opened and for one with no bytes. Tests that
// must tell the two apart also ask for existence or size.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One card that was updated and has a definition and a review date, and one that is marked as
// deleted five seconds after its creation. All times are whole seconds, so they survive being
// written. Each call makes new ids, so a test that compares cards has to keep one list and reuse
// it rather than call this twice.
QList<VocabularyCard> twoCards()
{
    VocabularyCard first = cardAt(QStringLiteral("abide"), 0, 30);
    first.chineseDefinition = QStringLiteral("遵守");
    first.nextReviewAt = first.createdAt.addDays(1);
    VocabularyCard second = cardAt(QStringLiteral("endure"), 10);
    second.deletedAt = second.createdAt.addSecs(5);
    return {first, second};
}

// Runs the action and turns its outcome into text: the description of an Error, or a fixed phrase
// when nothing was thrown. That phrase matches none of the expected messages, so a missing error
// fails the caller's text check. Exceptions of other types pass through.
QString expectDescription(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &error) {
        return error.errorDescription();
    }
    return QStringLiteral("(no error)");
}

// Dates the entry (a link itself, not what it points at) ageSeconds into the past; a
// negative age is in the future.
bool setAge(const QString &path, qint64 ageSeconds)
{
    // An age of 3600 gives a time one hour ago, and -3600 gives one hour ahead. Access and
    // modification time are both set to it.
    const std::time_t when = std::time(nullptr) - std::time_t(ageSeconds);
    const timespec times[2] = {{when, 0}, {when, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the name exists, as whatever it is (a dangling link counts).
bool entryExists(const QString &path)
{
    struct stat status {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// A folder that no one, root included, can create files in.
QString readOnlyFolder(QTemporaryDir &dir)
{
    const QString folder = dir.filePath(QStringLiteral("locked"));
    QDir().mkpath(folder);
    // Read and enter rights without write rights let the folder be looked into but refuse new
    // names in it. The probe below then finds out whether that holds for the user running the
    // test.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    const QString probe = folder + QStringLiteral("/probe");
    if (QFile file(probe); file.open(QIODevice::WriteOnly)) {
        // Root ignores permission bits; the per-process fd folder refuses new files for anyone.
        file.remove();
        return QStringLiteral("/proc/self/fdinfo");
    }
    return folder;
}

// Looks at the entry itself through lstat, so a link to a pipe does not count as a pipe. Nothing
// is opened, because opening a pipe for reading would wait for a writer.
bool isFifo(const QString &path)
{
    struct stat status {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// Tells whether the entry is still a device node. A save that put a regular file in its place
// would make this false.
bool isCharacterDevice(const QString &path)
{
    struct stat status {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISCHR(status.st_mode);
}

// The permission bits together with the set-id and sticky bits, without the file type. A missing
// entry gives a value with all bits set, which no masked mode can equal, so a comparison with 0600
// or 0700 fails when the file is absent.
mode_t modeOf(const QString &path)
{
    struct stat status {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & 07777) : mode_t(-1);
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order of
// declaration, initTestCase before the others. The class has no fields, so nothing passes from one
// test to the next through the object, and a row can be run alone by name.
class CardFileStorageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Sends Qt's standard locations to a separate test area, so code that asks for them does not
    // reach the data of the user running the tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The parent folder "share" does not exist either, so loading has to create the whole path. It
    // must not create a library file along with it: an absent file is what marks a first start,
    // and the seed tests below depend on that.
    void firstStartCreatesTheFolder()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("share/Kelvark"));
        CardFileStorage storage(folder);
        QCOMPARE(storage.filePath(), folder + QStringLiteral("/cards.json"));
        QCOMPARE(storage.backupPath(), folder + QStringLiteral("/cards.backup.json"));
        QVERIFY(storage.load().isEmpty());
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(!QFile::exists(storage.filePath()));
    }

    // The last extension alone is split off, so "my.cards.json" keeps its first dot and becomes
    // "my.cards.backup.json". A name without an extension still gets ".backup.json".
    void backupPath_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("backup");
        QTest::newRow("cards.json") << QStringLiteral("/a/cards.json") << QStringLiteral("/a/cards.backup.json");
        QTest::newRow("no extension") << QStringLiteral("/a/cards") << QStringLiteral("/a/cards.backup.json");
        QTest::newRow("two dots") << QStringLiteral("/a/my.cards.json") << QStringLiteral("/a/my.cards.backup.json");
    }
    void backupPath()
    {
        QFETCH(QString, file);
        QFETCH(QString, backup);
        QCOMPARE(CardFileStorage::backupPathFor(file), backup);
    }

    // The first card has no deletedAt and the second no nextReviewAt, so the round trip also
    // covers optional members that are unset.
    void saveAndLoadRoundTrip()
    {
        QTemporaryDir dir;
        CardFileStorage storage(dir.path());
        QList<VocabularyCard> cards = twoCards();
        storage.save(cards);
        QCOMPARE(storage.load(), cards);
        QVERIFY(!QFile::exists(storage.backupPath())); // nothing to back up on the first save

        // Pretty-printed, one member per line, sorted keys, optional members left out.
        const QByteArray bytes = readFile(storage.filePath());
        // The eight spaces are two levels of indentation, one for the array and one for the card.
        // Finding chineseDefinition directly before createdAt shows the sorted order, and the raw
        // characters show that Chinese text is not written as escapes.
        QVERIFY(bytes.contains("\n        \"chineseDefinition\": \"遵守\",\n        \"createdAt\""));
        QVERIFY(!bytes.contains("null"));

        // Fractions of a second do not survive; whole seconds do.
        cards[0].updatedAt = cards[0].updatedAt.addMSecs(750);
        // The first card was updated at second 30 and is now at 30.750. It is read back as 30, so
        // the difference is exactly 750 ms: the fraction is cut off and not rounded up, which
        // would give -250.
        storage.save(cards);
        const QList<VocabularyCard> read = storage.load();
        QVERIFY(read[0].updatedAt != cards[0].updatedAt);
        QCOMPARE(read[0].updatedAt.msecsTo(cards[0].updatedAt), 750);
    }

    // The backup lags one save behind the library. After saving one card and then two, it holds
    // the bytes of the first save. After saving an empty list it holds the two cards, while the
    // library itself loads as empty, so an emptied library is not mistaken for a damaged one and
    // restored.
    void twoSavesKeepThePreviousFile()
    {
        QTemporaryDir dir;
        CardFileStorage storage(dir.path());
        const QList<VocabularyCard> cards = twoCards();
        storage.save(cards.mid(0, 1));
        const QByteArray first = readFile(storage.filePath());
        storage.save(cards);
        QCOMPARE(readFile(storage.backupPath()), first);
        storage.save({});
        QCOMPARE(cards::decodeList(readFile(storage.backupPath())), cards);
        QVERIFY(storage.load().isEmpty());
    }

    // The fixture is copied into the temporary folder first, because loading may change what lies
    // in its folder. The folder of the fixture comes from a macro that the build defines.
    void macosFileReads()
    {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(
            QStringLiteral(KELVARK_CARD_FIXTURES "/cards-macos.json"), dir.filePath(QStringLiteral("cards.json"))));
        const QList<VocabularyCard> cards = CardFileStorage(dir.path()).load();
        QCOMPARE(cards.size(), 3);
        QCOMPARE(cards[1].headword, QStringLiteral("It dawned on me later"));
    }

    // No bytes at all count as an empty library and not as damage. The backup with its two cards
    // therefore must neither be loaded nor changed, and the load must not write anything into the
    // file, whose size stays 0.
    void zeroByteFileIsAnEmptyLibrary()
    {
        QTemporaryDir dir;
        CardFileStorage storage(dir.path());
        writeFile(storage.filePath(), QByteArray());
        const QByteArray backup = cards::encodeList(twoCards());
        writeFile(storage.backupPath(), backup);
        QVERIFY(storage.load().isEmpty());
        QCOMPARE(readFile(storage.backupPath()), backup);
        QCOMPARE(QFileInfo(storage.filePath()).size(), 0);
    }

    // A row with directory set to false writes contents into the library file as they are. With
    // true, contents is a marker word that tells the test what to build in the file's place:
    // "fifo" a named pipe, "sparse" an oversized file, and nothing a real directory. The cause is
    // the part of the message that must name the problem.
    void damagedFile_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<QString>("cause");
        // Cutting the encoded list after 200 bytes ends it in the middle of a string, which is why
        // this cause is expected and not a missing bracket.
        QTest::newRow("truncated") << cards::encodeList(twoCards()).left(200) << false
                                   << QStringLiteral("unterminated string");
        QTest::newRow("wrong member type") << QByteArray(R"([{"sourceText":"a","reviewStage":"two"}])") << false
                                           << QStringLiteral("\"reviewStage\" of a card is not an integer");
        // The literal is split because E is a hexadecimal digit and would otherwise be read as
        // part of the escape before it. The explicit length keeps the bytes after the embedded
        // zero, where a plain conversion would stop: ten bytes and the literal's closing zero make
        // 11.
        QTest::newRow("binary garbage") << QByteArray("\x7f"
                                                      "ELF\x02\x01\x01\x00\xff\xfe",
            11) << false << QStringLiteral("illegal value");
        QTest::newRow("not an array") << QByteArray(R"({"cards":[]})") << false
                                      << QStringLiteral("not an array of cards");
        QTest::newRow("named pipe") << QByteArray(
            "fifo") << true << QStringLiteral("The file “cards.json” couldn’t be opened: it is not a regular file");
        QTest::newRow("far over the size limit")
            << QByteArray("sparse") << true << QStringLiteral("“cards.json”大于 512 MiB，远远超过这个文件应有的大小");
        QTest::newRow("directory") << QByteArray() << true
                                   << QStringLiteral("The file “cards.json” couldn’t be opened: Is a directory");
    }
    void damagedFile()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, directory);
        QFETCH(QString, cause);
        QTemporaryDir dir;
        CardFileStorage storage(dir.path());
        if (directory && contents == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(storage.filePath()).constData(), 0600), 0);
        else if (directory && contents == "sparse") {
            // The file starts like a real list and is then stretched to one byte over the limit,
            // the smallest size that must be refused.
            writeFile(storage.filePath(), "[");
            QVERIFY(QFile::resize(storage.filePath(), CardFileStorage::maxFileBytes + 1)); // holes, no space
        } else if (directory)
            QVERIFY(QDir().mkdir(storage.filePath()));
        else
            writeFile(storage.filePath(), contents);

        // Without a backup: the read error, naming the main file's problem.
        const QString description = expectDescription([&] { storage.load(); });
        QVERIFY2(description.startsWith(QStringLiteral("生词库读取失败：")), qPrintable(description));
        QVERIFY2(description.contains(cause), qPrintable(description));
        // Loads a second time to look at the type of the error, since the helper above hands back
        // its text alone. The second attempt also shows that the first one left the folder in a
        // state that can be loaded again.
        try {
            storage.load();
        } catch (const CardFileStorageError &error) {
            QCOMPARE(error.kind(), CardFileStorageError::Case::Unreadable);
        }
        // For the other rows contents is a marker or empty and not what lies in the folder, and
        // reading a pipe that has no writer would hang the test.
        if (!directory)
            QCOMPARE(readFile(storage.filePath()), contents);
        // A failed load must not turn the damaged file into a backup, where it could later be
        // taken for a good copy.
        QVERIFY(!QFile::exists(storage.backupPath()));

        // With a good backup: its cards, and the backup put back in place.
        const QList<VocabularyCard> saved = twoCards();
        const QByteArray backup = cards::encodeList(saved);
        writeFile(storage.backupPath(), backup);
        // The same storage object is used again after its failed load, so it must notice the
        // backup that has appeared since and must not hold on to the earlier error.
        QCOMPARE(storage.load(), saved);
        QCOMPARE(readFile(storage.backupPath()), backup);
        if (!directory)
            QCOMPARE(readFile(storage.filePath()), backup);
    }

    // Read as the library holds them, the cards are those a whole reading gives, also when
    // the reading starts over (a bad card late in the file, read on several threads, then
    // the backup).
    void restingLoadGivesTheCardsOfALoad_data()
    {
        // The backup column left empty means that no backup file exists, not that it has zero
        // bytes. The expected result is not in the table, because the test takes it from the
        // ordinary load.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("backup");
        QList<VocabularyCard> many = test::realisticCards(3000);
        const QByteArray good = cards::encodeList(many);
        QJsonArray objects = QJsonDocument::fromJson(good).array();
        // Card 2500 of 3000 lies far enough back that many good cards come before it. Cards
        // already gathered when the bad one is met must not show up in the result next to those of
        // the backup.
        QJsonObject late = objects.at(2500).toObject();
        late.insert(QStringLiteral("reviewStage"), QStringLiteral("two"));
        objects.replace(2500, late);
        const QByteArray badLate = QJsonDocument(objects).toJson();
        QTest::newRow("good, several threads") << good << QByteArray();
        QTest::newRow("bad card late, good backup") << badLate << cards::encodeList(twoCards());
        QTest::newRow("truncated, good backup") << good.left(good.size() / 2) << good;
        // Here the backup is good but must stay unused, since a library of zero bytes is a valid
        // empty one. Both ways of loading have to agree on that.
        QTest::newRow("zero bytes") << QByteArray() << good;
        // Without a backup both ways have to fail, and with the same message.
        QTest::newRow("bad card late, no backup") << badLate << QByteArray();
    }
    void restingLoadGivesTheCardsOfALoad()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, backup);
        QTemporaryDir dir;
        const CardFileStorage storage(dir.path());
        // Puts the folder back into the state of the row. A load that recovers replaces the
        // library file with the backup, so without placing the files again the second load would
        // read a repaired library and not the damaged one.
        const auto place = [&] {
            writeFile(storage.filePath(), file);
            if (!backup.isEmpty())
                writeFile(storage.backupPath(), backup);
            else
                QFile::remove(storage.backupPath());
        };
        place();
        QList<VocabularyCard> whole;
        const QString error = expectDescription([&] { whole = storage.load(); });
        place();
        CardFileStorage::RestingLoadResult resting;
        // If both loads succeed, both texts are the helper's fixed phrase and still compare equal.
        // The one check thus covers success and failure.
        QCOMPARE(expectDescription([&] { resting = storage.loadResting(); }), error);
        QList<VocabularyCard> unpacked;
        // Each resting card is unpacked before the comparison, which then covers the members of
        // the cards as well as their number and order.
        for (const RestingCard &card : resting.cards)
            unpacked.append(card.card());
        QCOMPARE(unpacked, whole);
    }

    // When both files are unreadable, the message has to speak of the library and not of the
    // backup. The word "tags" occurs in the backup's contents alone, so finding it would mean that
    // the wrong error was passed on. Both files must keep their bytes, since either could still be
    // repaired by hand.
    void damagedBackupReportsTheMainError()
    {
        QTemporaryDir dir;
        CardFileStorage storage(dir.path());
        writeFile(storage.filePath(), "[{\"sourceText\":");
        writeFile(storage.backupPath(), R"([{"tags":"wrong"}])");
        const QString description = expectDescription([&] { storage.load(); });
        QVERIFY2(description.startsWith(QStringLiteral("生词库读取失败：")), qPrintable(description));
        QVERIFY2(!description.contains(QStringLiteral("tags")), qPrintable(description));
        QCOMPARE(readFile(storage.filePath()), QByteArray("[{\"sourceText\":"));
        QCOMPARE(readFile(storage.backupPath()), QByteArray(R"([{"tags":"wrong"}])"));
    }

    // A backup of zero bytes is a readable, empty library, just as the main file would be.
    // Recovery therefore succeeds with no cards, and the seven bytes of "garbage" give way to a
    // file of size 0.
    void emptyBackupRecoversAnEmptyLibrary()
    {
        QTemporaryDir dir;
        CardFileStorage storage(dir.path());
        writeFile(storage.filePath(), "garbage");
        writeFile(storage.backupPath(), QByteArray());
        QVERIFY(storage.load().isEmpty());
        QCOMPARE(QFileInfo(storage.filePath()).size(), 0);
    }

    // A missing library is a first start and not damage, so the two cards of the backup do not
    // come back.
    void missingFileIgnoresTheBackup()
    {
        QTemporaryDir dir;
        CardFileStorage storage(dir.path());
        writeFile(storage.backupPath(), cards::encodeList(twoCards()));
        QVERIFY(storage.load().isEmpty());
    }

    // The seed stands in for a library that does not exist yet, and it follows the same rules:
    // zero bytes are an empty list, and invalid JSON is a read error.
    void seedFile_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("fails");
        QTest::newRow("two cards") << cards::encodeList(twoCards()) << 2 << false;
        QTest::newRow("zero bytes") << QByteArray() << 0 << false;
        QTest::newRow("invalid JSON") << QByteArray("[{") << 0 << true;
    }
    void seedFile()
    {
        QFETCH(QByteArray, seed);
        QFETCH(int, count);
        QFETCH(bool, fails);
        QTemporaryDir dir;
        const QString seedPath = dir.filePath(QStringLiteral("seed.json"));
        writeFile(seedPath, seed);
        CardFileStorage storage(dir.filePath(QStringLiteral("Kelvark")));
        if (fails) {
            const QString description = expectDescription([&] { storage.load(seedPath); });
            QVERIFY2(description.startsWith(QStringLiteral("生词库读取失败：")), qPrintable(description));
        } else {
            QCOMPARE(storage.load(seedPath).size(), count);
        }
        // Loading from a seed writes no library file, whether the seed was good or bad. The
        // library begins to exist with the first save.
        QVERIFY(!QFile::exists(storage.filePath()));

        // A missing seed file is an unreadable seed.
        QVERIFY_THROWS_EXCEPTION(CardFileStorageError, storage.load(dir.filePath(QStringLiteral("absent.json"))));
        // Once the library file exists, the seed is not used.
        storage.save(twoCards().mid(0, 1));
        // One card was saved while the seed of the first row holds two, and the invalid seed would
        // throw. A result of 1 can come from the library file alone.
        QCOMPARE(storage.load(seedPath).size(), 1);
    }

    void saveFailures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("read-only folder") << QStringLiteral("read-only");
        QTest::newRow("directory in place of the file") << QStringLiteral("directory");
        QTest::newRow("file in place of the folder") << QStringLiteral("file-as-folder");
    }
    // Each situation must end in the Unwritable error with a reason in it, whatever step of the
    // save failed.
    void saveFailures()
    {
        QFETCH(QString, situation);
        QTemporaryDir dir;
        QString folder = dir.filePath(QStringLiteral("Kelvark"));
        if (situation == u"read-only") {
            folder = readOnlyFolder(dir);
        } else if (situation == u"directory") {
            // Creating the path to its end makes cards.json itself a directory, which a finished
            // temporary cannot replace by a rename.
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/cards.json")));
        } else {
            // The data folder would have to lie inside a regular file, so it cannot be created at
            // all and the save fails before any card is written.
            writeFile(dir.filePath(QStringLiteral("Kelvark")), "a file");
            folder += QStringLiteral("/inner");
        }
        CardFileStorage storage(folder);
        try {
            storage.save(twoCards());
            QFAIL("saved where nothing can be written");
        } catch (const CardFileStorageError &error) {
            QCOMPARE(error.kind(), CardFileStorageError::Case::Unwritable);
            QVERIFY2(error.errorDescription().startsWith(QStringLiteral("生词库保存失败：")),
                qPrintable(error.errorDescription()));
            // More than five characters means that a real cause follows the general prefix and not
            // an empty or stub text.
            QVERIFY(error.reason().size() > 5);
        }
        if (situation == u"file-as-folder") {
            // Loading passes the folder error on as it is.
            QVERIFY_THROWS_EXCEPTION(SystemError, storage.load());
        }
    }

    // Our writer names its temporary ".<file>.tmp-" and twelve of [0-9a-z]. A name a person
    // could have given a copy is never taken for one: QSaveFile's old "<file>.XXXXXX" shape
    // is exactly the shape of "cards.json.MyCopy".
    void temporaryName_data()
    {
        // An empty target asks whether the candidate is the temporary of any file. Otherwise the
        // name between the leading dot and ".tmp-" has to be the target exactly, including its
        // case.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("temporary");
        const QString cards = QStringLiteral("cards.json");
        QTest::newRow("temporary") << cards << QStringLiteral(".cards.json.tmp-0a1b2c3d4e5f") << true;
        QTest::newRow("any file's, asked for all") << QString() << QStringLiteral(".a.mp3.tmp-0a1b2c3d4e5f") << true;
        QTest::newRow("the file itself") << cards << cards << false;
        QTest::newRow("user's copy") << cards << QStringLiteral("cards.json.MyCopy") << false;
        QTest::newRow("user's old one") << cards << QStringLiteral("cards.json.OldOne") << false;
        QTest::newRow("QSaveFile's shape") << cards << QStringLiteral("cards.json.LMVpnO") << false;
        QTest::newRow("not hidden") << cards << QStringLiteral("cards.json.tmp-0a1b2c3d4e5f") << false;
        QTest::newRow("other case of the name") << cards << QStringLiteral(".Cards.json.tmp-0a1b2c3d4e5f") << false;
        QTest::newRow("upper case random part") << cards << QStringLiteral(".cards.json.tmp-0A1B2C3D4E5F") << false;
        QTest::newRow("random part one short") << cards << QStringLiteral(".cards.json.tmp-0a1b2c3d4e5") << false;
        QTest::newRow("random part one long") << cards << QStringLiteral(".cards.json.tmp-0a1b2c3d4e5f6") << false;
        QTest::newRow("punctuation in the random part")
            << cards << QStringLiteral(".cards.json.tmp-0a1b2c-d4e5f") << false;
        // Temporaries of other files in the same folder must not match, or cleaning up after the
        // library could delete what the writer of another file still needs.
        QTest::newRow("another file's temporary")
            << cards << QStringLiteral(".lookup-cache.json.tmp-0a1b2c3d4e5f") << false;
        QTest::newRow("longer name ending alike")
            << cards << QStringLiteral(".old-cards.json.tmp-0a1b2c3d4e5f") << false;
        // Even when any file is accepted there must be a name. Between the leading dot and ".tmp-"
        // nothing is left here.
        QTest::newRow("no name, asked for all") << QString() << QStringLiteral("..tmp-0a1b2c3d4e5f") << false;
    }
    void temporaryName()
    {
        QFETCH(QString, target);
        QFETCH(QString, candidate);
        QFETCH(bool, temporary);
        QCOMPARE(DurableFile::isTemporaryName(target, candidate), temporary);
    }

    // Loads and saves remove what interrupted saves of the library and its backup left,
    // and nothing else.
    void leftoversOfInterruptedSaves_data()
    {
        // The rows vary one property at a time around a case that is removed: a regular file, an
        // hour old, with the exact name. A row that expects false therefore shows which single
        // difference protects the entry.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("removed");
        const QString file = QStringLiteral("file");
        const QString save = QStringLiteral("save");
        const QString load = QStringLiteral("load");
        const QString library = QStringLiteral(".cards.json.tmp-0a1b2c3d4e5f");
        const qint64 hour = 3600;
        QTest::newRow("library's, by a save") << library << file << hour << save << true;
        QTest::newRow("backup's, by a save")
            << QStringLiteral(".cards.backup.json.tmp-zz09ab12cd34") << file << hour << save << true;
        QTest::newRow("library's, by a load") << library << file << hour << load << true;
        QTest::newRow("backup's, by a load")
            << QStringLiteral(".cards.backup.json.tmp-hjklmn012345") << file << hour << load << true;
        // Together with the row for five minutes this brackets the quiet time: 11 minutes are
        // enough and 5 are not. The limit can move between the two without the test noticing.
        QTest::newRow("just past the quiet time") << library << file << qint64(11 * 60) << save << true;
        QTest::newRow("fresh: a save elsewhere may be writing it") << library << file << qint64(0) << save << false;
        QTest::newRow("five minutes old") << library << file << qint64(5 * 60) << save << false;
        // A clock that was set back can leave such a date. The age comes out negative, so it is
        // below the quiet time and the file stays.
        QTest::newRow("dated in the future") << library << file << -hour << save << false;
        QTest::newRow("the cache's temporary")
            << QStringLiteral(".lookup-cache.json.tmp-0a1b2c3d4e5f") << file << hour << save << false;
        QTest::newRow("random part one short")
            << QStringLiteral(".cards.json.tmp-0a1b2c3d4e5") << file << hour << save << false;
        QTest::newRow("random part one long")
            << QStringLiteral(".cards.json.tmp-0a1b2c3d4e5f6") << file << hour << save << false;
        QTest::newRow("upper case in the random part")
            << QStringLiteral(".cards.json.tmp-0A1B2C3D4E5F") << file << hour << save << false;
        // Shaped like the temporaries of earlier versions (QSaveFile's), as a user may name a copy.
        QTest::newRow("cards.json.MyCopy") << QStringLiteral("cards.json.MyCopy") << file << hour << save << false;
        QTest::newRow("cards.json.OldOne, by a load")
            << QStringLiteral("cards.json.OldOne") << file << hour << load << false;
        QTest::newRow("QSaveFile's temporary shape")
            << QStringLiteral("cards.json.LMVpnO") << file << hour << save << false;
        QTest::newRow("copy made by hand") << QStringLiteral("cards.json.backup") << file << hour << save << false;
        QTest::newRow("cards.json.bak") << QStringLiteral("cards.json.bak") << file << hour << save << false;
        QTest::newRow("folder") << library << QStringLiteral("folder") << hour << save << false;
        QTest::newRow("link to a file elsewhere") << library << QStringLiteral("link") << hour << save << false;
        QTest::newRow("second name of a file elsewhere")
            << library << QStringLiteral("hard link") << hour << save << false;
        QTest::newRow("someone else's") << library << QStringLiteral("foreign") << hour << save << false;
        QTest::newRow("the backup itself")
            << QStringLiteral("cards.backup.json") << QStringLiteral("existing") << hour << load << false;
    }
    void leftoversOfInterruptedSaves()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(qint64, ageSeconds);
        QFETCH(QString, trigger);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Kelvark"));
        CardFileStorage storage(folder);
        const QList<VocabularyCard> cards = twoCards();
        storage.save(cards);
        // The second save is what creates the backup, because the first one finds nothing to copy.
        storage.save(cards); // the library and its backup in place
        const QByteArray backup = readFile(storage.backupPath());
        QVERIFY(!backup.isEmpty());
        const QString outside = dir.filePath(QStringLiteral("elsewhere/precious.json"));
        QVERIFY(QDir().mkpath(QFileInfo(outside).absolutePath()));
        writeFile(outside, "precious");
        // The file outside is made old as well. A link or second name that leads to it is then
        // spared for what it is and not because the file behind it looks fresh.
        QVERIFY(setAge(outside, 3600));

        const QString path = QDir(folder).filePath(name);
        if (kind == u"file") {
            writeFile(path, "[{\"half\": ");
        } else if (kind == u"folder") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == u"link") {
            QVERIFY(QFile::link(outside, path));
        } else if (kind == u"hard link") {
            QCOMPARE(::link(QFile::encodeName(outside).constData(), QFile::encodeName(path).constData()), 0);
        } else if (kind == u"foreign") {
            writeFile(path, "[{\"half\": ");
            // Picks a user id that differs from the one running the test, so the file surely
            // belongs to someone else. Handing a file over needs root, and for other users the row
            // is skipped.
            const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
            if (::chown(QFile::encodeName(path).constData(), other, other) != 0)
                QSKIP("giving a file to another user needs root");
        }
        // Must come after the entry is created and filled, since writing would set its time to now
        // again. For the hard link this dates the shared file itself, for the symbolic link the
        // link alone.
        QVERIFY(setAge(path, ageSeconds));

        if (trigger == u"save")
            storage.save(cards);
        else
            QCOMPARE(storage.load(), cards);

        // Looks for the name without following links, so a link that was removed is told apart
        // from one whose target is gone.
        QCOMPARE(entryExists(path), !removed);
        QCOMPARE(readFile(outside), QByteArray("precious"));
        if (trigger == u"load")
            QCOMPARE(readFile(storage.backupPath()), backup);
        // A new storage object reads the folder again from the start, so the cards must really be
        // on disk after the clean-up.
        QCOMPARE(CardFileStorage(folder).load(), cards);
    }

    // The library name is something other than a readable file and the backup is good:
    // the backup's cards come back, a damaged regular file is kept beside before the backup
    // replaces it, and nothing that is not a regular file is replaced or written through.
    void libraryThatIsNotAPlainFile_data()
    {
        // The backup is good in each row, so the cards come back every time. What differs is
        // whether the library's place may be touched. In the two rows with a regular file in the
        // folder itself it is restored. Through a link to a regular file a later save may write,
        // but the recovery leaves it alone.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("restored"); // the backup put in the file's place
        QTest::addColumn<bool>("saves"); // a later save succeeds
        QTest::newRow("damaged file") << QStringLiteral("damaged") << true << true;
        QTest::newRow("file far over the size limit") << QStringLiteral("huge") << true << true;
        QTest::newRow("link to a damaged file outside") << QStringLiteral("link-file") << false << true;
        QTest::newRow("link to a named pipe outside") << QStringLiteral("link-fifo") << false << false;
        QTest::newRow("named pipe in its place") << QStringLiteral("fifo") << false << false;
        QTest::newRow("link to nothing") << QStringLiteral("dangling") << false << false;
        QTest::newRow("link to /dev/null") << QStringLiteral("link-device") << false << false;
    }
    void libraryThatIsNotAPlainFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, restored);
        QFETCH(bool, saves);
        // As root the folder of the real device can be written, so a wrong save could replace
        // /dev/null for the whole system.
        if (kind == u"link-device" && ::geteuid() == 0)
            QSKIP("a device node is never a test target as root");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Kelvark"));
        const QString outsideFolder = dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(outsideFolder));
        CardFileStorage storage(folder);
        const QList<VocabularyCard> saved = twoCards();
        const QByteArray backup = cards::encodeList(saved);
        writeFile(storage.backupPath(), backup);
        // Valid JSON with a number where text belongs, so the damage is found when the card is
        // read and not by the parser.
        const QByteArray damaged = "[{\"sourceText\": 42}]";
        const QString outside = outsideFolder + QStringLiteral("/target");
        if (kind == u"damaged") {
            writeFile(storage.filePath(), damaged);
        } else if (kind == u"huge") {
            writeFile(storage.filePath(), damaged);
            QVERIFY(QFile::resize(storage.filePath(), CardFileStorage::maxFileBytes + 1)); // sparse
        } else if (kind == u"link-file") {
            writeFile(outside, damaged);
            QVERIFY(QFile::link(outside, storage.filePath()));
        } else if (kind == u"link-fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(outside).constData(), 0600), 0);
            QVERIFY(QFile::link(outside, storage.filePath()));
        } else if (kind == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(storage.filePath()).constData(), 0600), 0);
        } else if (kind == u"dangling") {
            QVERIFY(QFile::link(outside, storage.filePath()));
        } else if (kind == u"link-device") {
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), storage.filePath()));
        }
        // Taken after the target is set up and before the first load. The listing includes hidden
        // and system entries, so temporaries with a leading dot, pipes and dangling links are
        // covered by the comparison at the end.
        const QStringList outsideBefore = QDir(outsideFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);

        const CardFileStorage::LoadResult loaded = storage.loadReporting();
        QCOMPARE(loaded.cards, saved);
        QVERIFY2(!loaded.notice.isEmpty(), "a recovery from the backup is told");
        QVERIFY2(loaded.notice.contains(QStringLiteral("cards.json")), qPrintable(loaded.notice));
        QCOMPARE(readFile(storage.backupPath()), backup);
        // The kept copy carries a name of its own between "cards.unreadable-" and ".json". The
        // pattern finds it without knowing that part.
        const QStringList kept = QDir(folder).entryList({QStringLiteral("cards.unreadable-*.json")}, QDir::Files);
        if (restored) {
            QVERIFY2(loaded.notice.contains(QStringLiteral("已从备份恢复")), qPrintable(loaded.notice));
            QCOMPARE(kept.size(), 1);
            // The path that was reported, the file in the folder and the name in the notice must
            // all be the same, since the notice is how the user finds the damaged file again.
            QCOMPARE(QDir(folder).filePath(kept.constFirst()), loaded.keptPath);
            QVERIFY(loaded.notice.contains(kept.constFirst()));
            // The size is enough here, because reading the stretched file back would take hundreds
            // of megabytes of memory.
            if (kind == u"huge")
                QCOMPARE(QFileInfo(loaded.keptPath).size(), CardFileStorage::maxFileBytes + 1);
            else
                QCOMPARE(readFile(loaded.keptPath), damaged);
            QCOMPARE(readFile(storage.filePath()), backup);
        } else {
            QVERIFY2(loaded.notice.contains(QStringLiteral("没有改动")), qPrintable(loaded.notice));
            QCOMPARE(kept, QStringList());
            QVERIFY(loaded.keptPath.isEmpty());
            // The obstacle is still in place after the recovery. Copying the backup over the name
            // would have turned the link or pipe into a regular file.
            QVERIFY(QFileInfo(storage.filePath()).isSymLink() || isFifo(storage.filePath()));
        }

        // A later save: through a link only to a regular file; never over anything else.
        bool saved2 = true;
        // The error is caught here and not left to the helper, because both outcomes are right for
        // some row. The flag records which one happened, and a refusal must be of the Unwritable
        // kind.
        try {
            storage.save(saved.mid(0, 1));
        } catch (const CardFileStorageError &error) {
            saved2 = false;
            QCOMPARE(error.kind(), CardFileStorageError::Case::Unwritable);
        }
        QCOMPARE(saved2, saves);
        if (saves)
            QCOMPARE(storage.load(), saved.mid(0, 1));
        // The save follows the link: the link remains and the file it points to holds the one
        // saved card. Renaming a temporary over the link itself would have cut the connection.
        if (kind == u"link-file") {
            QVERIFY(QFileInfo(storage.filePath()).isSymLink());
            QCOMPARE(cards::decodeList(readFile(outside)), saved.mid(0, 1));
        }
        if (kind == u"link-fifo")
            QVERIFY(isFifo(outside));
        if (kind == u"fifo")
            QVERIFY(isFifo(storage.filePath()));
        // A save through the link must not create the file it points to.
        if (kind == u"dangling")
            QVERIFY(!entryExists(outside));
        if (kind == u"link-device")
            QVERIFY(isCharacterDevice(QStringLiteral("/dev/null")));
        // No temporary, copy or other trace outside the data folder.
        QCOMPARE(QDir(outsideFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), outsideBefore);
    }

    // The folder and every file written in it are private, whatever the umask and
    // whatever an earlier version left.
    void filesArePrivate_data()
    {
        // The umask of 0 takes no bits away from a new file, so a mode of 0600 in that row must
        // have been asked for and cannot be a gift of the environment.
        QTest::addColumn<bool>("existingOpenFolder");
        QTest::addColumn<mode_t>("umask");
        QTest::newRow("new folder") << false << mode_t(022);
        QTest::newRow("open folder of an earlier version") << true << mode_t(022);
        QTest::newRow("umask that takes nothing away") << false << mode_t(0);
    }
    void filesArePrivate()
    {
        QFETCH(bool, existingOpenFolder);
        QFETCH(mode_t, umask);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("share/Kelvark"));
        if (existingOpenFolder) {
            QVERIFY(QDir().mkpath(folder));
            // The modes are set explicitly, because those given at creation depend on the umask of
            // whoever runs the test. The folder and the file in it start out readable for
            // everyone.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
            writeFile(folder + QStringLiteral("/cards.json"), "[]");
            QVERIFY(::chmod(QFile::encodeName(folder + QStringLiteral("/cards.json")).constData(), 0644) == 0);
        }
        // The umask belongs to the whole process and applies when something is created, so it is
        // set before the storage makes its first folder or file.
        const mode_t previous = ::umask(umask);
        CardFileStorage storage(folder);
        storage.load();
        // Checked between the load and the saves: loading alone already has to close the folder to
        // others, also when it existed before.
        QCOMPARE(modeOf(folder), mode_t(0700));
        storage.save(twoCards());
        storage.save(twoCards());
        ::umask(previous);
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(storage.filePath()), mode_t(0600));
        QCOMPARE(modeOf(storage.backupPath()), mode_t(0600));
        // The folder "share" is checked where the storage created it. In the other row the test
        // made it, and a folder that was there before the data folder is not the storage's to
        // restrict.
        if (!existingOpenFolder)
            QCOMPARE(modeOf(dir.filePath(QStringLiteral("share"))), mode_t(0700));
    }

    // What a failed write says: the causes a user can act on are named, in Chinese, with
    // what to do; the rest keep the system's text.
    void fileFailureTexts_data()
    {
        // The error numbers are handed to the describing function directly, so causes that are
        // hard to bring about, such as a used-up quota, can be checked too. The operation travels
        // as an int and is cast back in the test.
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("says");
        const int write = int(FileOperation::Write);
        const int read = int(FileOperation::Read);
        QTest::newRow("disk full") << ENOSPC << write
                                   << QStringLiteral("磁盘空间已满，“cards.json”没有写入。请清理磁盘空间");
        QTest::newRow("quota used up") << EDQUOT << write << QStringLiteral("磁盘配额已用完");
        QTest::newRow("file-size limit") << EFBIG << write << QStringLiteral("超过了系统允许的文件大小");
        QTest::newRow("no right to write") << EACCES << write << QStringLiteral("没有写入“cards.json”的权限。请检查");
        QTest::newRow("not permitted") << EPERM << write << QStringLiteral("没有写入“cards.json”的权限");
        // The same error number as in the row for writing, with a different verb: the text depends
        // on the operation as well as on the error.
        QTest::newRow("no right to read") << EACCES << read << QStringLiteral("没有读取“cards.json”的权限");
        QTest::newRow("read-only disk") << EROFS << write << QStringLiteral("所在的磁盘是只读的");
        QTest::newRow("anything else") << EIO << write << QStringLiteral("The file “cards.json” couldn’t be saved: ");
    }
    void fileFailureTexts()
    {
        QFETCH(int, error);
        QFETCH(int, operation);
        QFETCH(QString, says);
        const QString text = describeFileFailure(FileOperation(operation), QStringLiteral("cards.json"), error);
        QVERIFY2(text.contains(says), qPrintable(text));
    }

    // The same texts from real failures of a save; the previous library stays in place.
    void realSaveFailuresSayWhatToDo_data()
    {
        // Each row brings about one failure for real: a limit on the file size, a file system
        // without room, and a folder without write rights.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("says");
        QTest::newRow("file-size limit") << QStringLiteral("fsize") << QStringLiteral("超过了系统允许的文件大小");
        QTest::newRow("disk full") << QStringLiteral("full") << QStringLiteral("磁盘空间已满");
        QTest::newRow("no right to write") << QStringLiteral("rights") << QStringLiteral("的权限");
    }
    void realSaveFailuresSayWhatToDo()
    {
        QFETCH(QString, cause);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Kelvark"));
        if (cause == u"full") {
            // A tiny file system of our own, mounted in a private namespace of a child that
            // runs this test program's child part below.
            QVERIFY(QDir().mkpath(folder));
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // Tells the child which folder to use. The child part skips itself when this variable
            // is missing, so it does nothing in an ordinary run.
            environment.insert(QStringLiteral("KELVARK_FULL_DISK_FOLDER"), folder);
            child.setProcessEnvironment(environment);
            // The new user namespace maps the user to root inside it, which permits the mount
            // without real root rights, and the mount is gone when the child ends. After the
            // script, sh takes the folder as $0 and this program as $1. The word "mounted" is
            // printed before the test starts, so a system that refuses the mount can be told from
            // a test that failed.
            child.start(QStringLiteral("unshare"),
                {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                    QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$0\" || exit 77; echo mounted; "
                                   "exec \"$1\" saveOnFullDiskInChildProcess"),
                    folder, QCoreApplication::applicationFilePath()});
            QVERIFY(child.waitForFinished(60'000));
            const QByteArray output = child.readAllStandardOutput();
            // unshare itself fails in a chroot or a container that forbids user namespaces.
            if (!output.startsWith("mounted") || child.exitStatus() != QProcess::NormalExit)
                QSKIP("no private mount namespace here");
            // A Qt test program returns the number of its failed tests, so 0 means that the
            // child's own checks passed. Its output is also searched for the message, which the
            // child prints.
            QVERIFY2(child.exitCode() == 0, output.constData());
            QVERIFY2(output.contains(says.toUtf8()), output.constData());
            return;
        }
        if (cause == u"rights" && ::geteuid() == 0)
            QSKIP("root writes whatever the rights");
        CardFileStorage storage(folder);
        storage.save(twoCards());
        const QByteArray previous = readFile(storage.filePath());
        QList<VocabularyCard> many;
        // Forty cards take far more room than the two saved before, so the new library passes the
        // size limit set below.
        for (int i = 0; i < 40; ++i)
            many.append(cardAt(QStringLiteral("word%1").arg(i), i));

        QString description;
        if (cause == u"fsize") {
            // Writes past the limit fail with EFBIG instead of ending the process.
            struct rlimit old {
            };
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = old;
            // The backup, a copy of the previous file, still fits under this limit with 1024 bytes
            // to spare, so it is the larger new library that runs into it. The hard limit stays as
            // it was, because an ordinary user could not raise it again afterwards.
            small.rlim_cur = rlim_t(previous.size() + 1024);
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
            description = expectDescription([&] { storage.save(many); });
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        } else {
            // The folder can still be read and entered, but no temporary can be created in it. The
            // rights are given back straight after the save, since the checks below and the
            // removal of the temporary folder need them.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0500) == 0);
            description = expectDescription([&] { storage.save(many); });
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        }
        QVERIFY2(description.startsWith(QStringLiteral("生词库保存失败：")), qPrintable(description));
        QVERIFY2(description.contains(says), qPrintable(description));
        QCOMPARE(readFile(storage.filePath()), previous);
        // Temporaries begin with a dot, so a list of hidden files shows one that a failed save
        // left behind.
        QCOMPARE(QDir(folder).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden),
            QStringList()); // no temporary left
    }
    // The child of the test above, on its tiny file system.
    void saveOnFullDiskInChildProcess()
    {
        // The folder is the mount point that the parent prepared. The first save fits on the 64
        // KiB file system and gives the second one something to preserve.
        const QString folder = qEnvironmentVariable("KELVARK_FULL_DISK_FOLDER");
        if (folder.isEmpty())
            QSKIP("runs only as the child of realSaveFailuresSayWhatToDo");
        CardFileStorage storage(folder);
        storage.save(twoCards());
        const QByteArray previous = readFile(storage.filePath());
        QList<VocabularyCard> many;
        // 64 KiB would leave 400 cards about 164 bytes each, before counting the library and the
        // backup already there. The test relies on their indented JSON needing more than that.
        for (int i = 0; i < 400; ++i)
            many.append(cardAt(QStringLiteral("word%1").arg(i), i));
        const QString description = expectDescription([&] { storage.save(many); });
        // Standard output is how the message reaches the parent, which looks for the disk-full
        // text in it.
        std::printf("%s\n", description.toUtf8().constData());
        QVERIFY(description.startsWith(QStringLiteral("生词库保存失败：")));
        QCOMPARE(readFile(storage.filePath()), previous);
        QCOMPARE(QDir(folder).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden),
            QStringList()); // no temporary left
    }

    // A folder of many files (the audio cache) is cleared of every file's temporaries at once.
    void leftoversOfAnyFileInAFolder_data()
    {
        // No target name is given here, so the shape of the name and the age decide alone.
        // Ordinary hidden files such as ".notes" have to survive although they start with a dot
        // too.
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<bool>("removed");
        QTest::newRow("a file's temporary") << QStringLiteral(".ab12.mp3.tmp-0123456789ab") << qint64(3600) << true;
        QTest::newRow("fresh temporary") << QStringLiteral(".ab12.mp3.tmp-0123456789ab") << qint64(0) << false;
        QTest::newRow("the file itself") << QStringLiteral("ab12.mp3") << qint64(3600) << false;
        QTest::newRow("QSaveFile's shape") << QStringLiteral("ab12.mp3.LMVpnO") << qint64(3600) << false;
        QTest::newRow("hidden file of the user") << QStringLiteral(".notes") << qint64(3600) << false;
    }
    void leftoversOfAnyFileInAFolder()
    {
        QFETCH(QString, name);
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        writeFile(path, "ID3");
        QVERIFY(setAge(path, ageSeconds));
        DurableFile::removeLeftoversIn(dir.path());
        QCOMPARE(entryExists(path), !removed);
    }

    // Shows the order inside a save: the backup is written first, and the library is replaced
    // after that has worked. The first save makes no backup, so its name is free for a directory,
    // which blocks the copy. Were the error passed over, the empty list would replace both cards
    // with no backup of them.
    void failedSaveKeepsThePreviousFile()
    {
        QTemporaryDir dir;
        CardFileStorage storage(dir.path());
        storage.save(twoCards());
        const QByteArray current = readFile(storage.filePath());
        // The backup cannot be written: the save stops before touching the library file.
        QVERIFY(QDir().mkdir(storage.backupPath()));
        const QString description = expectDescription([&] { storage.save({}); });
        QVERIFY2(description.startsWith(QStringLiteral("生词库保存失败：")), qPrintable(description));
        QCOMPARE(readFile(storage.filePath()), current);
    }
};

// Provides a main with a QCoreApplication and no window system, so the tests run without a
// display. The application object is also what the disk-full test asks for the path of this
// program. The include after it brings in the meta-object code, needed here because the class is
// declared in a source file and not in a header.
QTEST_GUILESS_MAIN(CardFileStorageTest)
#include "tst_cardfilestorage.moc"
