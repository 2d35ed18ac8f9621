/*
 * Checks the conversion between ISO 8601 text and QDateTime: a table of accepted and refused
 * inputs for parse, the UTC form that format writes, and a round trip through both that is exact
 * to the second.
 */
#include "support/IsoDate.h"

#include <QTest>

using namespace kelvark;

class IsoDateTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("epochMs");
        QTest::newRow("Z") << QStringLiteral("2025-01-31T08:15:00Z") << true << qint64(1738311300000);
        QTest::newRow("lower z") << QStringLiteral("2025-01-31t08:15:00z") << true << qint64(1738311300000);
        // 16:15 at +08:00 and, in the next row, 03:15 at -05:00 are both 08:15 UTC, so they share
        // the epoch value of the first row.
        QTest::newRow("offset") << QStringLiteral("2025-01-31T16:15:00+08:00") << true << qint64(1738311300000);
        QTest::newRow("negative offset") << QStringLiteral("2025-01-31T03:15:00-05:00") << true << qint64(1738311300000);
        // The fraction is kept when parsing: .250 adds 250 ms to that value.
        QTest::newRow("fraction") << QStringLiteral("2025-01-31T08:15:00.250Z") << true << qint64(1738311300250);
        QTest::newRow("leap day") << QStringLiteral("2024-02-29T00:00:00Z") << true << qint64(1709164800000);
        QTest::newRow("date only") << QStringLiteral("2025-01-31") << false << qint64(0);
        QTest::newRow("no zone") << QStringLiteral("2025-01-31T08:15:00") << false << qint64(0);
        QTest::newRow("bad month") << QStringLiteral("2025-13-01T00:00:00Z") << false << qint64(0);
        QTest::newRow("not a leap year") << QStringLiteral("2025-02-29T00:00:00Z") << false << qint64(0);
        QTest::newRow("bad hour") << QStringLiteral("2025-01-01T24:00:00Z") << false << qint64(0);
        QTest::newRow("blank around") << QStringLiteral(" 2025-01-31T08:15:00Z") << false << qint64(0);
        QTest::newRow("empty") << QString() << false << qint64(0);
    }
    void parse()
    {
        QFETCH(QString, input);
        QFETCH(bool, valid);
        QFETCH(qint64, epochMs);
        const auto parsed = isodate::parse(input);
        QCOMPARE(parsed.has_value(), valid);
        // Refused rows carry 0 only to fill the column; it is not compared.
        if (valid)
            QCOMPARE(parsed->toMSecsSinceEpoch(), epochMs);
    }

    void formatIsUtcWholeSecondsWithZ()
    {
        // 8 * 3600 seconds is the +08:00 offset, so 16:15:00.999 becomes 08:15:00Z. The 999 ms are
        // cut off, not rounded up to 08:15:01.
        const QDateTime local(QDate(2025, 1, 31), QTime(16, 15, 0, 999), Qt::OffsetFromUTC, 8 * 3600);
        QCOMPARE(isodate::format(local), QStringLiteral("2025-01-31T08:15:00Z"));
    }

    void roundTripToTheSecond()
    {
        // Since format drops milliseconds, the round trip can only be equal when it starts from a
        // whole second.
        const QDateTime now = isodate::nowWholeSeconds();
        QCOMPARE(now.time().msec(), 0);
        QCOMPARE(isodate::parse(isodate::format(now)), std::optional<QDateTime>(now));
    }
};

QTEST_GUILESS_MAIN(IsoDateTest)
#include "tst_isodate.moc"
