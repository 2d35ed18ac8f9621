/*
 * Fills a list model with one list, hands it a second, and compares the row signals from the
 * second call with the ranges in the test's table. Rows are matched by position, so a differing
 * row counts as changed, and only a difference in length, taken at the tail, counts as inserted or
 * removed. Each range becomes a short "first-last" text, which lets one table describe three kinds
 * of signal. A model tester watches the model's own bookkeeping throughout.
 */
#include "ui/InPlaceListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace kelvark;

namespace {

QVariantList listOf(const QStringList &texts)
{
    QVariantList values;
    for (const QString &text : texts)
        values.append(text);
    return values;
}

QVariantMap example(const QString &english, const QString &chinese)
{
    return {{QStringLiteral("english"), english}, {QStringLiteral("chinese"), chinese}};
}

// Each signal's rows as "first-last".
QStringList rangesOf(const QSignalSpy &spy, int firstArgument)
{
    QStringList ranges;
    for (const QList<QVariant> &arguments : spy) {
        // dataChanged carries its top-left and bottom-right indexes as arguments 0 and 1, while
        // rowsInserted and rowsRemoved carry the parent first and then plain row numbers. The
        // caller passes the position of the first row, and that decides how the arguments are
        // read.
        if (firstArgument == 0) {
            ranges.append(QStringLiteral("%1-%2")
                              .arg(arguments.at(0).toModelIndex().row())
                              .arg(arguments.at(1).toModelIndex().row()));
        } else {
            ranges.append(QStringLiteral("%1-%2").arg(arguments.at(1).toInt()).arg(arguments.at(2).toInt()));
        }
    }
    return ranges;
}

} // namespace

class InPlaceListModelTest : public QObject
{
    Q_OBJECT

private slots:
    void newListChangesOnlyWhatDiffers_data()
    {
        QTest::addColumn<QVariantList>("before");
        QTest::addColumn<QVariantList>("after");
        QTest::addColumn<QStringList>("changed");
        QTest::addColumn<QStringList>("inserted");
        QTest::addColumn<QStringList>("removed");
        const QVariantList three = listOf({"academic", "computing", "cet6"});
        QTest::newRow("the same texts") << three << three << QStringList {} << QStringList {} << QStringList {};
        QTest::newRow("one text differs") << three << listOf({"academic", "travel", "cet6"}) << QStringList {"1-1"}
                                          << QStringList {} << QStringList {};
        // Rows 0, 2 and 3 differ and row 1 does not, so neighbouring changes join into 2-3 while
        // the equal row keeps 0-0 apart.
        QTest::newRow("two runs differ") << listOf({"a", "b", "c", "d"}) << listOf({"x", "b", "y", "z"})
                                         << QStringList {"0-0", "2-3"} << QStringList {} << QStringList {};
        QTest::newRow("longer, same start") << three << listOf({"academic", "computing", "cet6", "ielts"})
                                            << QStringList {} << QStringList {"3-3"} << QStringList {};
        QTest::newRow("shorter, same start")
            << three << listOf({"academic"}) << QStringList {} << QStringList {} << QStringList {"1-2"};
        // Row 0 is rewritten in place, row 1 stays, and the surplus row 2 goes.
        QTest::newRow("shorter and rewritten")
            << three << listOf({"gre", "computing"}) << QStringList {"0-0"} << QStringList {} << QStringList {"2-2"};
        QTest::newRow("from nothing") << QVariantList {} << three << QStringList {} << QStringList {"0-2"}
                                      << QStringList {};
        QTest::newRow("to nothing") << three << QVariantList {} << QStringList {} << QStringList {}
                                    << QStringList {"0-2"};
        const QVariantList sentences {example("One.", "一。"), example("Two.", "二。")};
        QTest::newRow("sentences, one translation differs")
            << sentences << QVariantList {example("One.", "一。"), example("Two.", "两。")} << QStringList {"1-1"}
            << QStringList {} << QStringList {};
    }
    void newListChangesOnlyWhatDiffers()
    {
        QFETCH(QVariantList, before);
        QFETCH(QVariantList, after);
        QFETCH(QStringList, changed);
        QFETCH(QStringList, inserted);
        QFETCH(QStringList, removed);
        InPlaceListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The first fill comes before the spies exist, so its own insertion is not counted.
        model.setValues(before);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy counts(&model, &InPlaceListModel::countChanged);
        model.setValues(after);

        QCOMPARE(rangesOf(changes, 0), changed);
        QCOMPARE(rangesOf(insertions, 1), inserted);
        QCOMPARE(rangesOf(removals, 1), removed);
        QCOMPARE(resets.count(), 0);
        // countChanged must be emitted when the sizes differ and stay silent otherwise, as when
        // three texts replace three.
        QCOMPARE(counts.isEmpty(), before.size() == after.size());
        QCOMPARE(model.rowCount(), after.size());
        for (int row = 0; row < after.size(); ++row)
            QCOMPARE(model.data(model.index(row), InPlaceListModel::ValueRole), after.at(row));
    }
};

// A core application is enough here, since no window or clipboard is used.
QTEST_GUILESS_MAIN(InPlaceListModelTest)
#include "tst_inplacelistmodel.moc"
