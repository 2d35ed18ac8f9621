#include "ControllerFixtures.h"
#include "LookupWindowPlacement.h"
#include "Palette.h"
#include "UiModule.h"
#include "WindowActions.h"
#include "WindowController.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kelvark_UiPlugin)

using namespace kelvark;
using singleKey::Action;

// Runs on its own Xvfb display with the real xcb platform.
class WindowControllerTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QObject> m_appState;
    std::unique_ptr<test::Controllers> m_controllers;
    WindowActions m_actions;
    std::unique_ptr<WindowController> m_windows;
    QList<Action> m_lookupKeys;
    QList<Action> m_reviewKeys;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        prepareUi();
        m_engine = std::make_unique<QQmlEngine>();
        configureEngine(*m_engine);
        m_appState = std::make_unique<QObject>();
        m_controllers = std::make_unique<test::Controllers>();
        WindowController::Views views = m_controllers->views();
        views.actions = &m_actions;
        m_windows = std::make_unique<WindowController>(m_engine.get(), views);
        m_windows->setLookupKeyHandler([this](Action action) { m_lookupKeys << action; });
        m_windows->setReviewKeyHandler([this](Action action) { m_reviewKeys << action; });
        connect(&m_actions, &WindowActions::closeWindowRequested, m_windows.get(), &WindowController::closeFrontWindow);
    }

    void cleanupTestCase() { m_windows.reset(); }

    void withoutTheApplicationStateNothingOpens()
    {
        m_windows->setControllersOwner(nullptr);
        m_windows->showLibrary();
        m_windows->showLookup(std::nullopt, QPointF(10, 10));
        QVERIFY(!m_windows->libraryWindow());
        QVERIFY(!m_windows->lookupWindow());
        m_windows->setControllersOwner(m_appState.get());
    }

    void libraryIsCreatedOnceAndCentredOnEveryShow()
    {
        m_windows->showLibrary();
        AppWindow *library = m_windows->libraryWindow();
        QVERIFY(library);
        QVERIFY(QTest::qWaitForWindowExposed(library));
        QCOMPARE(library->identifier(), QStringLiteral("KelvarkLibraryWindow"));
        QCOMPARE(library->title(), QStringLiteral("Quillmere English"));
        QCOMPARE(library->size(), QSize(900, 600));
        const QRect available = library->screen()->availableGeometry();
        library->setPosition(5, 5);
        library->close();
        QTRY_VERIFY(!library->isVisible());
        m_windows->showLibrary();
        QCOMPARE(m_windows->libraryWindow(), library);
        QTRY_VERIFY(library->isVisible());
        QTRY_VERIFY(qAbs(library->geometry().center().x() - available.center().x()) <= 2);
    }

    void lookupWindowIsPlacedByTheRules()
    {
        const QRectF anchor(300, 200, 80, 20);
        m_windows->showLookup(anchor, QPointF(0, 0));
        AppWindow *lookup = m_windows->lookupWindow();
        QVERIFY(lookup);
        QVERIFY(QTest::qWaitForWindowExposed(lookup));
        QVERIFY(lookup->flags().testFlag(Qt::WindowStaysOnTopHint));
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect expected = lookupPlacement::windowFrame(QRectF(screen->availableGeometry())).toRect();
        QTRY_COMPARE(lookup->geometry().size(), expected.size());
        QTRY_VERIFY(qAbs(lookup->geometry().center().x() - expected.center().x()) <= 2);
    }

    void singleKeysReachTheWindowActions()
    {
        AppWindow *lookup = m_windows->lookupWindow();
        QVERIFY(lookup);
        m_lookupKeys.clear();
        QTest::keyClick(lookup, Qt::Key_Space);
        QTest::keyClick(lookup, Qt::Key_Space, Qt::ShiftModifier);
        QCOMPARE(m_lookupKeys, QList<Action> {Action::Speak});

        m_windows->showReview();
        AppWindow *review = m_windows->reviewWindow();
        QVERIFY(QTest::qWaitForWindowExposed(review));
        QCOMPARE(review->title(), QStringLiteral("今日复习"));
        QCOMPARE(review->minimumSize(), QSize(560, 520));
        m_reviewKeys.clear();
        QTest::keyClick(review, Qt::Key_1);
        QTest::keyClick(review, Qt::Key_Return);
        QTest::keyClick(review, Qt::Key_2);
        QTest::keyClick(review, Qt::Key_Space);
        QTest::keyClick(review, Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(m_reviewKeys, (QList<Action> {Action::Again, Action::Reveal, Action::Remembered, Action::Speak}));
    }

    void closeFrontWindowTakesTheKeyWindowThenTheOrder()
    {
        m_windows->showSettings();
        QVERIFY(QTest::qWaitForWindowExposed(m_windows->settingsWindow()));
        QCOMPARE(m_windows->settingsWindow()->title(), QStringLiteral("Quillmere English 设置"));
        AppWindow *library = m_windows->libraryWindow();
        library->requestActivate();
        if (QTest::qWaitForWindowActive(library)) {
            m_windows->closeFrontWindow();
            QTRY_VERIFY(!library->isVisible());
        } else {
            library->close();
        }
        // No key window among ours: lookup, then review, then settings.
        m_windows->lookupWindow()->requestActivate();
        if (!QTest::qWaitForWindowActive(m_windows->lookupWindow()))
            qInfo("the lookup window did not become active");
        m_windows->closeFrontWindow();
        QTRY_VERIFY(!m_windows->lookupWindow()->isVisible());
        QGuiApplication::processEvents();
        if (!QGuiApplication::focusWindow()) {
            m_windows->closeFrontWindow();
            QTRY_VERIFY(!m_windows->reviewWindow()->isVisible());
            QVERIFY(m_windows->settingsWindow()->isVisible());
        }
    }

    void ctrlWClosesTheWindow()
    {
        m_windows->showSettings();
        AppWindow *settings = m_windows->settingsWindow();
        settings->requestActivate();
        if (!QTest::qWaitForWindowActive(settings))
            QSKIP("the display gave no window the keyboard");
        QTest::keyClick(settings, Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(!settings->isVisible());
    }

    void themeReachesEveryWindowAndLaterOnes()
    {
        m_windows->applyTheme(ViewStates::ThemeMode::Dark);
        QVERIFY(Palette::instance()->isDark());
        QCOMPARE(m_windows->libraryWindow()->color(), Palette::color(Palette::Role::Surface, true));
        QCOMPARE(m_windows->reviewWindow()->color(), Palette::color(Palette::Role::Surface, true));
        m_windows->applyTheme(ViewStates::ThemeMode::Light);
        QVERIFY(!Palette::instance()->isDark());
        QCOMPARE(m_windows->lookupWindow()->color(), Palette::color(Palette::Role::Surface, false));
    }
};

QTEST_MAIN(WindowControllerTest)
#include "tst_windowcontroller.moc"
