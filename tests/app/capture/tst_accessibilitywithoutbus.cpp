#include "capture/atspi/AtSpiAccessibilitySource.h"

#include "support/AwaitTask.h"

#include <QStandardPaths>
#include <QTest>

using namespace kelvark;

// Run without a reachable session bus: the accessibility source must answer "no focused
// element" every time, and never take the process down.
class AccessibilityWithoutBusTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void answersNothingAndKeepsAnswering()
    {
        AtSpiAccessibilitySource source;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const AccessibilitySelection selection = test::awaitTask(source.readFocusedSelection());
            QVERIFY(!selection.focusFound);
            QCOMPARE(selection.focusStatus, AtSpiAccessibilitySource::noBusStatus);
            QVERIFY(!selection.busAvailable);
        }
        // Nothing to ask: the switch reads as off, and the reader names accessibility as
        // the cause of a failed read.
        QVERIFY(!test::awaitTask(source.accessibilityEnabled()));
    }
};

QTEST_GUILESS_MAIN(AccessibilityWithoutBusTest)
#include "tst_accessibilitywithoutbus.moc"
