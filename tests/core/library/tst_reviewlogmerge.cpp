/*
 * Checks mergeReviewLogs, which joins two review logs into one sorted log without repeats, cut to
 * a limit. Logs are written as short text such as "a1 B2": parse turns them into entries, the
 * merge runs, and describe turns the result back into text to compare. Each row runs with the
 * sides in both orders and must give the same text.
 */
#include "library/ReviewLogMerge.h"

#include <QStandardPaths>
#include <QTest>

using namespace kelvark;

namespace {

// Entries named by a letter: the same letter is the same entry on every side.
ReviewLogEntry entry(char name, int minute, ReviewRating rating = ReviewRating::Remembered)
{
    // The letter's character code becomes the last two hex digits of the id: 'a' is 0x61, so its
    // id ends in 61. Ids therefore sort like their letters.
    const QString id = QStringLiteral("00000000-0000-4000-8000-0000000000%1").arg(int(name), 2, 16, QChar(u'0'));
    ReviewLogEntry e;
    e.id = QUuid::fromString(id);
    e.cardId = QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111"));
    e.rating = rating;
    e.reviewedAt = QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC).addSecs(minute * 60);
    return e;
}

QList<ReviewLogEntry> parse(const QString &text)
{
    // "a1 b2 c3": entry a at minute 1, ...; "A1" is entry a answered again.
    QList<ReviewLogEntry> list;
    for (const QString &item : text.split(u' ', Qt::SkipEmptyParts)) {
        // Case goes into the rating alone, so "a1" and "A1" share an id and differ only in the
        // answer, which makes them a conflict.
        const char name = item.at(0).toLower().toLatin1();
        const auto rating = item.at(0).isUpper() ? ReviewRating::Again : ReviewRating::Remembered;
        list.append(entry(name, item.mid(1).toInt(), rating));
    }
    return list;
}

QString describe(const QList<ReviewLogEntry> &list)
{
    QStringList items;
    for (const ReviewLogEntry &e : list) {
        // Undoes entry: an id ending in 61 gives 0x61, the letter a, raised to A for Again.
        const int name = int(e.id.toString(QUuid::WithoutBraces).right(2).toInt(nullptr, 16));
        const QChar letter = e.rating == ReviewRating::Again ? QChar(name).toUpper() : QChar(name);
        const qint64 minute = QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC).secsTo(e.reviewedAt) / 60;
        items.append(QString(letter) + QString::number(minute));
    }
    return items.join(u' ');
}

} // namespace

class ReviewLogMergeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void merge_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");

        QTest::newRow("both empty") << ""
                                    << "" << 100 << "";
        QTest::newRow("remote only") << ""
                                     << "a1 b2" << 100 << "a1 b2";
        QTest::newRow("local only") << "a1 b2"
                                    << "" << 100 << "a1 b2";
        QTest::newRow("disjoint, interleaved by time") << "a1 c3"
                                                       << "b2 d4" << 100 << "a1 b2 c3 d4";
        QTest::newRow("shared entries once") << "a1 b2 c3"
                                             << "b2 c3 d4" << 100 << "a1 b2 c3 d4";
        QTest::newRow("duplicates within one side") << "a1 a1 b2"
                                                    << "b2 b2" << 100 << "a1 b2";
        QTest::newRow("unsorted input comes out sorted") << "c3 a1"
                                                         << "d4 b2" << 100 << "a1 b2 c3 d4";
        // Both are at minute 5, so the ids decide: 61 comes before 62.
        QTest::newRow("equal times ordered by id") << "b5"
                                                   << "a5" << 100 << "a5 b5";
        // A forged copy with another content resolves the same way whichever side holds it.
        QTest::newRow("conflict, local first") << "a1"
                                               << "A1" << 100 << "A1";
        QTest::newRow("conflict, remote first") << "A1"
                                                << "a1" << 100 << "A1";
        // Of two times for one id the earlier is kept, minute 1 over minute 9.
        QTest::newRow("conflicting time") << "a1"
                                          << "a9" << 100 << "a1";
        // Five entries against a limit of 3: the two oldest, a1 and b2, go, and the rest stays in
        // ascending order.
        QTest::newRow("over the limit keeps the newest") << "a1 b2 c3"
                                                         << "d4 e5" << 3 << "c3 d4 e5";
    }

    void merge()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(describe(mergeReviewLogs(parse(local), parse(remote), limit)), expected);
        // A union: the sides may swap.
        QCOMPARE(describe(mergeReviewLogs(parse(remote), parse(local), limit)), expected);
    }
};

QTEST_GUILESS_MAIN(ReviewLogMergeTest)
#include "tst_reviewlogmerge.moc"
