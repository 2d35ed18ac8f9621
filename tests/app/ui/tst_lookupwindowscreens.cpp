/*
 * Opens the lookup window for given selection rectangles and pointer positions, then checks which
 * screen it is on, its size, and that it lies wholly inside that screen. One engine, one set of
 * controllers and one window controller are built before the first row and shared by the rows, so
 * a row begins by closing the window the row before it left open. The expected size is worked out
 * from the target screen with lookupPlacement::windowFrame, not written down as numbers.
 */
#include "ControllerFixtures.h"
#include "ui/LookupWindowPlacement.h"
#include "ui/UiModule.h"
#include "ui/WindowActions.h"
#include "ui/WindowController.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <optional>

#ifdef KELVARK_UI_STATIC_QML_PLUGIN
Q_IMPORT_QML_PLUGIN(Kelvark_UiPlugin)
#endif

using namespace kelvark;

// Two monitors of different sizes side by side (with-two-monitors.sh): the lookup window
// must land on the screen of the selection, else of the pointer, sized for that screen.
class LookupWindowScreensTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QQmlEngine> m_engine;
    // Declared ahead of m_windows, which is given its address, so it is destroyed after it.
    QObject m_appState;
    std::unique_ptr<test::Controllers> m_controllers;
    WindowActions m_actions;
    std::unique_ptr<WindowController> m_windows;

    static QScreen *screenNamed(const QString &name)
    {
        for (QScreen *screen : QGuiApplication::screens()) {
            if (screen->name() == name)
                return screen;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(screenNamed(QStringLiteral("left")) && screenNamed(QStringLiteral("right")),
            "the display should show two monitors");
        prepareUi();
        m_engine = std::make_unique<QQmlEngine>();
        configureEngine(*m_engine);
        m_controllers = std::make_unique<test::Controllers>();
        WindowController::Views views = m_controllers->views();
        views.actions = &m_actions;
        m_windows = std::make_unique<WindowController>(m_engine.get(), views);
        m_windows->setControllersOwner(&m_appState);
    }

    // The window controller goes first, while the engine, controllers and actions it was given by
    // pointer still exist.
    void cleanupTestCase() { m_windows.reset(); }

    void lookupWindowGoesToTheRightScreen_data()
    {
        QTest::addColumn<std::optional<QRectF>>("anchor");
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<QString>("screen");
        // Selection and pointer are on opposite monitors here and in the next row, so a choice
        // made by the pointer alone would fail.
        QTest::newRow("selection on the right, pointer on the left")
            << std::optional<QRectF>(QRectF(2000, 500, 90, 20)) << QPointF(100, 100) << QStringLiteral("right");
        QTest::newRow("selection on the left, pointer on the right")
            << std::optional<QRectF>(QRectF(300, 200, 90, 20)) << QPointF(2500, 900) << QStringLiteral("left");
        QTest::newRow("no selection rectangle, pointer on the right")
            << std::optional<QRectF>() << QPointF(2500, 900) << QStringLiteral("right");
        QTest::newRow("no selection rectangle, pointer on the left")
            << std::optional<QRectF>() << QPointF(20, 990) << QStringLiteral("left");
        // The rectangle spans x 1590 to 1650 and the pointer is on the left, so only the larger
        // share of the selection can lead to the right screen.
        QTest::newRow("selection straddling the edge, mostly on the right")
            << std::optional<QRectF>(QRectF(1590, 300, 60, 20)) << QPointF(100, 100) << QStringLiteral("right");
    }

    void lookupWindowGoesToTheRightScreen()
    {
        QFETCH(std::optional<QRectF>, anchor);
        QFETCH(QPointF, pointer);
        QFETCH(QString, screen);
        if (AppWindow *open = m_windows->lookupWindow())
            open->close();
        m_windows->showLookup(anchor, pointer);
        AppWindow *lookup = m_windows->lookupWindow();
        QVERIFY(lookup);
        QVERIFY(QTest::qWaitForWindowExposed(lookup));
        QScreen *target = screenNamed(screen);
        // The frame is computed from the available area, which leaves out panels and docks, while
        // the containment check below uses the full screen.
        const QRect expected = lookupPlacement::windowFrame(QRectF(target->availableGeometry())).toRect();
        // The window system may move and resize the window after it is first exposed, so these
        // checks retry instead of reading once.
        QTRY_COMPARE(lookup->screen(), target);
        QTRY_COMPARE(lookup->geometry().size(), expected.size());
        QTRY_VERIFY2(target->geometry().contains(lookup->geometry()),
            qPrintable(QStringLiteral("%1,%2 %3x%4")
                           .arg(lookup->x())
                           .arg(lookup->y())
                           .arg(lookup->width())
                           .arg(lookup->height())));
    }
};

QTEST_MAIN(LookupWindowScreensTest)
#include "tst_lookupwindowscreens.moc"
