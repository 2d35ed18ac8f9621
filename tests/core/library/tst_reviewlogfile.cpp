/*
 * Checks how ReviewLogFile keeps a review log in a folder: what save writes, what load returns,
 * and what becomes of a file that cannot be used. The file tests work in a QTemporaryDir of their
 * own, so they share nothing and may run in any order. Some go through save and then load; others
 * put raw bytes at filePath() first and look at the entries, notice, keptPath and skippedEntries
 * that load hands back. The format test needs no file: it compares encode with the bytes Qt's own
 * JSON writer gives for the same entries.
 */
#include "library/ReviewLogFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace kelvark;

namespace {

// Two answers for one card a minute apart, then one for another card a day later. They are in time
// order, and the tests compare whole lists, so load has to return them in this order too.
QList<ReviewLogEntry> threeEntries()
{
    const QDateTime base(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC);
    const QUuid card = QUuid::createUuid();
    return {ReviewLogEntry::make(card, ReviewRating::Again, base),
        ReviewLogEntry::make(card, ReviewRating::Remembered, base.addSecs(60)),
        ReviewLogEntry::make(QUuid::createUuid(), ReviewRating::Remembered, base.addDays(1))};
}

void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readRaw(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList keptFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("review-log.unreadable-*")}, QDir::Files | QDir::Hidden);
}

} // namespace

class ReviewLogFileTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void missingFileIsAnEmptyLog()
    {
        QTemporaryDir folder;
        const auto result = ReviewLogFile(folder.path()).load();
        QVERIFY(result.entries.isEmpty());
        QVERIFY(result.notice.isEmpty());
    }

    void savedLogReadsBackPrivately()
    {
        QTemporaryDir folder;
        const ReviewLogFile file(folder.path());
        const auto entries = threeEntries();
        file.save(entries);
        QCOMPARE(file.load().entries, entries);
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        QVERIFY(!(QFile::permissions(file.filePath()) & others));
    }

    void writtenAsJsonWithSortedKeys_data()
    {
        // The writer formats dates and ids itself: each row is a date or an id where a
        // hand-written calendar or hex conversion would go wrong.
        QTest::addColumn<QDateTime>("reviewedAt");
        QTest::addColumn<QUuid>("id");
        const QUuid some = QUuid::createUuid();
        const auto utc = [](int year, int month, int day, int hour, int minute, int second) {
            return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
        };
        // The invalid date marks this row: the test then keeps the three entries and ignores the
        // id.
        QTest::newRow("three entries") << QDateTime() << QUuid();
        QTest::newRow("epoch") << utc(1970, 1, 1, 0, 0, 0) << some;
        // This is second -1 of the epoch. Division that rounds toward zero puts it on day 0, 1
        // January 1970, where rounding down gives day -1.
        QTest::newRow("before the epoch") << utc(1969, 12, 31, 23, 59, 59) << some;
        QTest::newRow("leap day, last second") << utc(2000, 2, 29, 23, 59, 59) << some;
        QTest::newRow("1 March of a leap year") << utc(2024, 3, 1, 0, 0, 0) << some;
        // 2100 divides by 100 but not by 400, so 1 March follows 28 February; 2000 divides by 400
        // and has its leap day.
        QTest::newRow("no leap day in 2100") << utc(2100, 3, 1, 12, 30, 5) << some;
        QTest::newRow("new year's eve") << utc(2026, 12, 31, 23, 59, 59) << some;
        QTest::newRow("last day of year 9999") << utc(9999, 12, 31, 8, 0, 0) << some;
        // Berlin's clocks jump from 02:00 to 03:00 on this date, so 02:30 falls in the skipped
        // hour.
        QTest::newRow("local time of another zone")
            << QDateTime(QDate(2026, 3, 29), QTime(2, 30), QTimeZone("Europe/Berlin")) << some;
        QTest::newRow("id of zeros") << utc(2026, 5, 1, 8, 0, 0) << QUuid();
        QTest::newRow("id of ones") << utc(2026, 5, 1, 8, 0, 0)
                                    << QUuid(QStringLiteral("{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"));
        QTest::newRow("id with each digit")
            << utc(2026, 5, 1, 8, 0, 0) << QUuid(QStringLiteral("{0123abcd-4567-89ef-fedc-ba9876543210}"));
    }

    void writtenAsJsonWithSortedKeys()
    {
        QFETCH(QDateTime, reviewedAt);
        QFETCH(QUuid, id);
        QList<ReviewLogEntry> entries = threeEntries();
        if (reviewedAt.isValid()) {
            ReviewLogEntry entry = ReviewLogEntry::make(id, ReviewRating::Remembered, reviewedAt);
            entry.id = id;
            entries = {entry};
        }
        QJsonArray array;
        for (const ReviewLogEntry &entry : entries)
            array.append(entry.toJson());
        // QJsonObject keeps its keys sorted and Compact adds no whitespace, so the comparison
        // fixes encode's output byte for byte: entries before version, with no blanks between.
        const QJsonObject object {{QStringLiteral("entries"), array}, {QStringLiteral("version"), 1}};
        QCOMPARE(ReviewLogFile::encode(entries), QJsonDocument(object).toJson(QJsonDocument::Compact));
    }

    void damagedFileIsKeptAndLogStartsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");

        const QByteArray whole = ReviewLogFile::encode(threeEntries());
        QTest::newRow("cut off mid-write by another program") << whole.left(whole.size() / 2);
        // The length is given because the first byte is zero, where a C string would end: 2
        // control bytes and 7 letters make 9.
        QTest::newRow("not JSON") << QByteArray("\x00\x01garbage", 9);
        QTest::newRow("a list, not a log") << QByteArray("[1,2,3]");
        QTest::newRow("entries of the wrong type") << QByteArray(R"({"entries":{"a":1},"version":1})");
    }

    void damagedFileIsKeptAndLogStartsEmpty()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir folder;
        const ReviewLogFile file(folder.path());
        writeRaw(file.filePath(), content);

        const auto result = file.load();
        QVERIFY(result.entries.isEmpty());
        QVERIFY(result.notice.contains(QStringLiteral("复习记录无法读取")));
        QCOMPARE(keptFiles(folder.path()).size(), 1);
        QCOMPARE(readRaw(result.keptPath), content);

        // The next write starts a new log and leaves the kept file as it was.
        const auto entries = threeEntries();
        file.save(entries);
        QCOMPARE(file.load().entries, entries);
        QCOMPARE(readRaw(result.keptPath), content);
    }

    void oversizedFileIsNotRead()
    {
        QTemporaryDir folder;
        const ReviewLogFile file(folder.path());
        {
            // The inner scope closes the file before load looks at it. One byte over the limit is
            // the smallest size that must be refused.
            QFile big(file.filePath());
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(ReviewLogFile::maxFileBytes + 1)); // sparse: costs no disk
        }
        const auto result = file.load();
        QVERIFY(result.entries.isEmpty());
        QVERIFY(!result.notice.isEmpty());
        QCOMPARE(QFileInfo(result.keptPath).size(), ReviewLogFile::maxFileBytes + 1);
    }

    void invalidEntriesAreSkipped()
    {
        QTemporaryDir folder;
        const ReviewLogFile file(folder.path());
        const auto entries = threeEntries();
        QJsonArray array;
        for (const ReviewLogEntry &entry : entries)
            array.append(entry.toJson());
        QJsonObject badRating = entries.first().toJson();
        badRating.insert(QStringLiteral("rating"), QStringLiteral("maybe"));
        // A new id keeps this entry from passing for a duplicate of the first. The next two keep
        // the first entry's id and still have to count as skipped, not as duplicates.
        badRating.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
        QJsonObject badCard = entries.first().toJson();
        badCard.insert(QStringLiteral("cardId"), QStringLiteral("../../etc/passwd"));
        QJsonObject badDate = entries.first().toJson();
        badDate.insert(QStringLiteral("reviewedAt"), 12345);
        array.append(badRating);
        array.append(badCard);
        array.append(badDate);
        array.append(QStringLiteral("not an entry"));
        array.append(entries.at(1).toJson()); // a duplicate
        // Eight items go in: three good, three with one bad field, one that is no object, and a
        // duplicate. Three come out and four count as skipped; the duplicate is dropped without
        // being counted. The file also has no version and is indented, and still loads.
        writeRaw(file.filePath(), QJsonDocument(QJsonObject {{QStringLiteral("entries"), array}}).toJson());

        const auto result = file.load();
        QCOMPARE(result.entries, entries);
        QCOMPARE(result.skippedEntries, 4);
        // Bad entries inside a readable file raise no notice and leave no kept copy; that is for
        // files that cannot be used as a whole.
        QVERIFY(result.notice.isEmpty());
        QVERIFY(keptFiles(folder.path()).isEmpty());
    }

    void leftoverOfAnInterruptedWriteIsIgnored()
    {
        QTemporaryDir folder;
        const ReviewLogFile file(folder.path());
        const auto entries = threeEntries();
        file.save(entries);
        // What a write killed before its rename leaves: a half-written temporary.
        const QString leftover = QDir(folder.path()).filePath(QStringLiteral(".review-log.json.tmp-0123456789ab"));
        writeRaw(leftover, QByteArray(R"({"entries":[{"id":)"));
        QCOMPARE(file.load().entries, entries);
        // The second log is shorter than the first, so anything left over from the old content
        // would show.
        file.save(entries.mid(0, 1));
        QCOMPARE(file.load().entries, entries.mid(0, 1));
    }
};

QTEST_GUILESS_MAIN(ReviewLogFileTest)
#include "tst_reviewlogfile.moc"
