/*
 * Offers a guard two or three triggers at made-up time points and checks which ones it takes. The
 * times are passed in rather than read from a clock, so no case sleeps or depends on the speed of
 * the machine.
 */
#include "ui/DuplicateTriggerGuard.h"

#include <QTest>

using namespace kelvark;
using namespace std::chrono_literals;

class DuplicateTriggerGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void secondTrigger_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a key bounce") << 0 << false;
        QTest::newRow("pressed twice within 0.2 s") << 200 << false;
        QTest::newRow("just inside the window") << 449 << false;
        // The edge belongs to the accepted side: 449 ms is still refused, 450 ms is a new trigger.
        QTest::newRow("exactly 0.45 s apart") << 450 << true;
        QTest::newRow("well apart") << 2000 << true;
    }
    void secondTrigger()
    {
        QFETCH(int, gapMs);
        QFETCH(bool, accepted);
        DuplicateTriggerGuard guard;
        const auto start = DuplicateTriggerGuard::Clock::time_point(100s);
        QVERIFY(guard.accept(start));
        QCOMPARE(guard.accept(start + std::chrono::milliseconds(gapMs)), accepted);
    }

    void droppedTriggerDoesNotMoveTheWindow()
    {
        DuplicateTriggerGuard guard;
        const auto start = DuplicateTriggerGuard::Clock::time_point(100s);
        QVERIFY(guard.accept(start));
        // If this drop restarted the window, the trigger at 460 ms would come only 160 ms into it
        // and be refused.
        QVERIFY(!guard.accept(start + 300ms));
        // Measured from the accepted trigger, not from the dropped one.
        QVERIFY(guard.accept(start + 460ms));
    }
};

QTEST_APPLESS_MAIN(DuplicateTriggerGuardTest)
#include "tst_duplicatetriggerguard.moc"
