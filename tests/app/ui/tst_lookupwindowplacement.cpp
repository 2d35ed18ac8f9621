/*
 * Checks the geometry behind the lookup window with plain rectangles and no real display: which
 * screen is chosen, how large the window is there, and where it ends up. The selection's rectangle
 * is tried first, by its centre and then by its overlap with the screens, and the pointer's
 * position after that. The last tests run the whole chain, including the fallbacks for when no
 * screen is found.
 */
#include "ui/LookupWindowPlacement.h"

#include <QTest>

using namespace kelvark;

// Lets QTest store this optional type in data columns and fetch it again. It has to stand at
// global scope, before the first use.
Q_DECLARE_METATYPE(std::optional<QRectF>)

namespace {
// Two screens: a 1440 x 900 secondary screen to the left of a 1920 x 1080 primary one
// (global coordinates put the primary at x = 0), each with a 25 px panel at the top.
QList<ScreenArea> twoScreens()
{
    // In each pair the full frame comes first and the part below the panel second. Index 0 is the
    // primary screen and index 1 the left one, which are the numbers the tests expect.
    return {
        {QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055)},
        {QRectF(-1440, 0, 1440, 900), QRectF(-1440, 25, 1440, 875)},
    };
}
} // namespace

class LookupWindowPlacementTest : public QObject
{
    Q_OBJECT

private slots:
    // The expected value is an index into twoScreens(), or -1 when neither the rectangle nor the
    // pointer finds a screen.
    void targetScreen_data()
    {
        QTest::addColumn<std::optional<QRectF>>("anchor");
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<int>("expected");

        QTest::newRow("selection on the left screen, pointer on the primary")
            << std::optional<QRectF>(QRectF(-800, 300, 120, 20)) << QPointF(500, 500) << 1;
        // The point (-10, 10) lies inside the left screen's 25 px panel, so the pointer is matched
        // with the full frame and not the visible one.
        QTest::newRow("no rectangle: the pointer's screen") << std::optional<QRectF>() << QPointF(-10, 10) << 1;
        // Overlap with the primary is 300 x 200, with the left screen 100 x 20, so index 0 wins
        // although the pointer is on the left.
        QTest::newRow("centre off every screen: largest overlap wins")
            << std::optional<QRectF>(QRectF(-100, 880, 400, 400)) << QPointF(-500, 100) << 0;
        // The centre is (0, 105). The overlaps are equal here, 50 x 10 each, and the pointer is on
        // the left screen.
        QTest::newRow("centre on the shared edge belongs to the right-hand screen")
            << std::optional<QRectF>(QRectF(-50, 100, 100, 10)) << QPointF(-500, 100) << 0;
        QTest::newRow("rectangle off every screen falls back to the pointer")
            << std::optional<QRectF>(QRectF(5000, 5000, 10, 10)) << QPointF(-1, 899) << 1;
        QTest::newRow("zero-height rectangle off screen does not count as overlap")
            << std::optional<QRectF>(QRectF(-1500, 2000, 100, 0)) << QPointF(100, 100) << 0;
        QTest::newRow("nothing found") << std::optional<QRectF>() << QPointF(9000, 9000) << -1;
    }
    void targetScreen()
    {
        QFETCH(std::optional<QRectF>, anchor);
        QFETCH(QPointF, pointer);
        QFETCH(int, expected);
        QCOMPARE(lookupPlacement::targetScreen(anchor, pointer, twoScreens()), expected);
    }

    // On a tie the earlier list entry is taken. The pointer is off both screens, so the result
    // cannot come from it.
    void equalOverlapsTakeTheFirstScreen()
    {
        const QList<ScreenArea> screens {
            {QRectF(0, 0, 100, 100), QRectF(0, 0, 100, 100)}, {QRectF(100, 0, 100, 100), QRectF(100, 0, 100, 100)}};
        // Centre (100, 150) lies on neither screen; both overlaps are 50 x 50.
        QCOMPARE(lookupPlacement::targetScreen(QRectF(50, 50, 100, 200), QPointF(-5, -5), screens), 0);
    }

    // The height is 0.68 of the visible height, but 620 at the least: 875 would give 595 and
    // becomes 620. The margins come before that minimum, so 600 gives 600 - 32 = 568.
    void windowSize_data()
    {
        QTest::addColumn<QSizeF>("visible");
        QTest::addColumn<QSizeF>("expected");
        QTest::newRow("1440 x 875") << QSizeF(1440, 875) << QSizeF(840, 620);
        QTest::newRow("1920 x 1055") << QSizeF(1920, 1055) << QSizeF(980, 0.68 * 1055);
        QTest::newRow("small screen keeps 16 px margins") << QSizeF(800, 600) << QSizeF(768, 568);
        QTest::newRow("wide screen caps the width at 980") << QSizeF(3840, 2100) << QSizeF(980, 0.68 * 2100);
    }
    void windowSize()
    {
        QFETCH(QSizeF, visible);
        QFETCH(QSizeF, expected);
        const QSizeF size = lookupPlacement::windowSize(QRectF(QPointF(0, 0), visible));
        // Compared with a tolerance, since products such as 0.68 * 1055 are not exact in floating
        // point.
        QVERIFY2(qFuzzyCompare(size.width(), expected.width()), qPrintable(QString::number(size.width())));
        QVERIFY2(qFuzzyCompare(size.height(), expected.height()), qPrintable(QString::number(size.height())));
    }

    void placeCentresOnTheChosenScreen_data()
    {
        QTest::addColumn<std::optional<QRectF>>("anchor");
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<bool>("withScreens");
        QTest::addColumn<std::optional<QRectF>>("primary");
        QTest::addColumn<QRectF>("expected");
        // Left screen: visible (-1440, 25) 1440 x 875 → 840 x 620 around (-720, 462.5).
        QTest::newRow("selection on the left screen")
            << std::optional<QRectF>(QRectF(-800, 300, 120, 20)) << QPointF(500, 500) << true
            << std::optional<QRectF>(QRectF(0, 25, 1920, 1055)) << QRectF(-1140, 152.5, 840, 620);
        // The primary frame passed here is 1440 wide, unlike the one in the screen list, so the
        // expected x of 720 - 420 = 300 shows that the argument is used.
        QTest::newRow("no screen found: the primary's visible frame")
            << std::optional<QRectF>() << QPointF(9000, 9000) << true << std::optional<QRectF>(QRectF(0, 25, 1440, 875))
            << QRectF(300, 152.5, 840, 620);
        // The centre of the area is (600, 400), and half of 840 x 620 taken off gives (180, 90).
        QTest::newRow("no screen at all: a 1200 x 800 area") << std::optional<QRectF>() << QPointF(9000, 9000) << false
                                                             << std::optional<QRectF>() << QRectF(180, 90, 840, 620);
    }
    void placeCentresOnTheChosenScreen()
    {
        QFETCH(std::optional<QRectF>, anchor);
        QFETCH(QPointF, pointer);
        QFETCH(bool, withScreens);
        QFETCH(std::optional<QRectF>, primary);
        QFETCH(QRectF, expected);
        const QList<ScreenArea> screens = withScreens ? twoScreens() : QList<ScreenArea> {};
        QCOMPARE(lookupPlacement::place(anchor, pointer, screens, primary), expected);
    }
};

// Only rectangles are calculated, so no application object is created.
QTEST_APPLESS_MAIN(LookupWindowPlacementTest)
#include "tst_lookupwindowplacement.moc"
