/*
 * Drives the program's real windows through one window controller on an X11 display, checking
 * placement, stacking, keyboard focus, shortcuts and theme. The engine, controllers and windows
 * are built once and shared by the whole run, and windows are hidden rather than destroyed, so
 * test order matters: early tests create windows that later ones use. Tests that need a clean
 * start call hideAll(), put the lookup into a chosen state and wait until the X server reports the
 * window as active. Input then goes either straight to a Qt window or through xdotool, which takes
 * the same path as a user's keys and clicks.
 */
#include "CardFixtures.h"
#include "ControllerFixtures.h"
#include "support/X11Desktop.h"
#include "ui/LookupWindowPlacement.h"
#include "ui/Palette.h"
#include "ui/UiModule.h"
#include "ui/WindowActions.h"
#include "ui/WindowController.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#ifdef KELVARK_UI_STATIC_QML_PLUGIN
// Nothing else refers to a statically linked QML plugin, so without this import the linker may
// drop it and its types would not be found.
Q_IMPORT_QML_PLUGIN(Kelvark_UiPlugin)
#endif

using namespace kelvark;
using namespace kelvark::test;
using singleKey::Action;

namespace {

// Walks the visual tree depth first, adding a parent before its children. itemShowing() depends on
// that order.
void collect(QQuickItem *item, QList<QQuickItem *> &out)
{
    out.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, out);
}

// Matches by class name, base classes included, so Qt's private item classes can be found without
// their headers and QML types derived from them count too. Visibility takes the ancestors into
// account, so items on a hidden page are left out.
QList<QQuickItem *> visibleItems(QQuickItem *root, const char *type)
{
    QList<QQuickItem *> all;
    collect(root, all);
    QList<QQuickItem *> found;
    for (QQuickItem *item : all) {
        if (item->isVisible() && item->inherits(type))
            found.append(item);
    }
    return found;
}

// The visible item that shows this text.
QQuickItem *itemShowing(QQuickItem *root, const QString &text)
{
    // The text must match exactly. With several matches the outermost item wins, as parents come
    // first in the list: a button is returned rather than the label inside it.
    QList<QQuickItem *> all;
    collect(root, all);
    for (QQuickItem *item : all) {
        if (item->isVisible() && item->property("text").toString() == text)
            return item;
    }
    return nullptr;
}

// A real click through the X server, as the user makes it, once the item's window has
// drawn a frame (its layouts have placed the item by then).
void clickOn(QQuickItem *item)
{
    if (QQuickWindow *window = item->window()) {
        // The spy is set up before the update is requested so that the frame cannot be missed.
        // Without a frame within five seconds the click is still made, after a warning.
        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        window->update();
        if (!frames.wait(5000))
            qWarning("no frame drawn");
    }
    // xdotool works in screen coordinates, so the item's centre is mapped from its own: an item of
    // 80 by 20 is clicked at its local point (40, 10).
    const QPointF centre = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2));
    runProgram(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(qRound(centre.x())), QString::number(qRound(centre.y())),
            QStringLiteral("click"), QStringLiteral("1")});
}

} // namespace

// Runs on its own Xvfb display with the real xcb platform, under openbox.
class WindowControllerTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QQmlEngine> m_engine;
    // Stands in for the object that owns the controllers; the window controller opens nothing
    // while it has no owner.
    std::unique_ptr<QObject> m_controllersOwner;
    std::unique_ptr<test::Controllers> m_controllers;
    WindowActions m_actions;
    // Declared after the engine, controllers and actions it works with, so it would also be
    // destroyed before them.
    std::unique_ptr<WindowController> m_windows;
    // Actions that reached the key handlers, in order. The lists keep growing across tests, so a
    // test clears one before it sends keys.
    QList<Action> m_lookupKeys;
    QList<Action> m_reviewKeys;

    void hideAll()
    {
        // A window that no test has opened yet is null and is skipped.
        for (AppWindow *window : {m_windows->lookupWindow(), m_windows->libraryWindow(), m_windows->reviewWindow(),
                 m_windows->settingsWindow()}) {
            if (window && window->isVisible())
                window->close();
        }
        QTRY_VERIFY(!m_windows->anyWindowVisible());
    }

    // Puts the lookup into a state directly, with no request made. Tests look for what these
    // states show: the definition "要点" of the ready card, and the "打开设置" button after the failure.
    // Any other name, "idle" included, resets it.
    void setLookupState(const QString &state)
    {
        LookupController &lookup = m_controllers->lookup;
        if (state == QLatin1String("ready"))
            lookup.setStatus(LookupStatus::ready(QStringLiteral("gist"),
                LookupDraft::fromCard(VocabularyCard::fromJson(
                    makeCard(QStringLiteral("gist"), {{QStringLiteral("chineseDefinition"), QStringLiteral("要点")}}))),
                LookupResultSource::DeepSeek));
        else if (state == QLatin1String("failed"))
            lookup.setStatus(
                LookupStatus::failed(QStringLiteral("gist"), QStringLiteral("连接失败：没有 DeepSeek API Key。")));
        else if (state == QLatin1String("loading"))
            lookup.setStatus(LookupStatus::loading(QStringLiteral("gist")));
        else
            lookup.setStatus(LookupStatus::idle());
    }

    // Asks the X server, not Qt, which window is active, because keys sent by xdotool follow the
    // server's view. Returns null after ten seconds so that the failure is reported in the calling
    // test.
    AppWindow *showLookupAndWait()
    {
        m_windows->showLookup(std::nullopt, QPointF(800, 500));
        AppWindow *lookup = m_windows->lookupWindow();
        if (!lookup || !waitUntil([lookup] { return activeWindow() == lookup->winId(); }, 10000))
            return nullptr;
        return lookup;
    }

    // Any name other than the first three means settings. The result is null for a window that has
    // not been created yet.
    AppWindow *windowNamed(const QString &name) const
    {
        if (name == QLatin1String("lookup"))
            return m_windows->lookupWindow();
        if (name == QLatin1String("library"))
            return m_windows->libraryWindow();
        if (name == QLatin1String("review"))
            return m_windows->reviewWindow();
        return m_windows->settingsWindow();
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        prepareUi();
        m_engine = std::make_unique<QQmlEngine>();
        configureEngine(*m_engine);
        m_controllersOwner = std::make_unique<QObject>();
        m_controllers = std::make_unique<test::Controllers>();
        WindowController::Views views = m_controllers->views();
        // Set before the window controller is built, since the views are handed over in its
        // constructor.
        views.actions = &m_actions;
        m_windows = std::make_unique<WindowController>(m_engine.get(), views);
        // The handlers record the actions instead of carrying them out, so the tests see exactly
        // which keys got through as actions.
        m_windows->setLookupKeyHandler([this](Action action) { m_lookupKeys << action; });
        m_windows->setReviewKeyHandler([this](Action action) { m_reviewKeys << action; });
        connect(&m_actions, &WindowActions::closeWindowRequested, m_windows.get(), &WindowController::closeFrontWindow);
        // As the program wires them.
        connect(&m_actions, &WindowActions::openReviewRequested, m_windows.get(), &WindowController::showReview);
        connect(&m_actions, &WindowActions::openSettingsRequested, m_windows.get(), &WindowController::showSettings);
        connect(&m_controllers->lookup, &LookupController::showSettingsRequested, m_windows.get(),
            &WindowController::showSettings);
        connect(&m_controllers->lookup, &LookupController::showLibraryRequested, m_windows.get(),
            &WindowController::showLibrary);
        // Tells the library controller when its window appears and disappears. It is also the
        // context object, so the connection ends with it.
        LibraryController *library = &m_controllers->library;
        connect(m_windows.get(), &WindowController::libraryVisibilityChanged, library, [library](bool visible) {
            if (visible)
                library->viewAppeared();
            else
                library->viewDisappeared();
        });
    }

    // Destroys the windows while the engine, the controllers and the application still exist.
    void cleanupTestCase() { m_windows.reset(); }

    // Has to run before any other test opens a window: it checks that the pointers are still null,
    // and windows are kept once created.
    void withoutTheControllersNothingOpens()
    {
        m_windows->setControllersOwner(nullptr);
        m_windows->showLibrary();
        m_windows->showLookup(std::nullopt, QPointF(10, 10));
        QVERIFY(!m_windows->libraryWindow());
        QVERIFY(!m_windows->lookupWindow());
        // The tests that follow need an owner, as no window opens without one.
        m_windows->setControllersOwner(m_controllersOwner.get());
    }

    void libraryIsCreatedOnceAndCentredOnEveryShow()
    {
        m_windows->showLibrary();
        AppWindow *library = m_windows->libraryWindow();
        QVERIFY(library);
        QVERIFY(QTest::qWaitForWindowExposed(library));
        QCOMPARE(library->identifier(), QStringLiteral("KelvarkLibraryWindow"));
        QCOMPARE(library->title(), QStringLiteral("生词本 — Quillmere English"));
        QCOMPARE(library->size(), QSize(900, 600));
        const QRect available = library->screen()->availableGeometry();
        // Moved to a corner first, so that being centred after the second show cannot be left over
        // from the first.
        library->setPosition(5, 5);
        library->close();
        QTRY_VERIFY(!library->isVisible());
        m_windows->showLibrary();
        QCOMPARE(m_windows->libraryWindow(), library);
        QTRY_VERIFY(library->isVisible());
        // Two pixels of tolerance cover rounding; only the horizontal centre is compared.
        QTRY_VERIFY(qAbs(library->geometry().center().x() - available.center().x()) <= 2);
    }

    void lookupWindowIsPlacedByTheRules()
    {
        const QRectF anchor(300, 200, 80, 20);
        m_windows->showLookup(anchor, QPointF(0, 0));
        AppWindow *lookup = m_windows->lookupWindow();
        QVERIFY(lookup);
        QVERIFY(QTest::qWaitForWindowExposed(lookup));
        QTRY_VERIFY(lookup->flags().testFlag(Qt::WindowStaysOnTopHint));
        QScreen *screen = QGuiApplication::primaryScreen();
        // The expected frame is worked out from the screen's free area alone. The anchor passed
        // above has no part in it.
        const QRect expected = lookupPlacement::windowFrame(QRectF(screen->availableGeometry())).toRect();
        // The window manager applies size and position some time after the request, hence the
        // polling.
        QTRY_COMPARE(lookup->geometry().size(), expected.size());
        QTRY_VERIFY(qAbs(lookup->geometry().center().x() - expected.center().x()) <= 2);
    }

    void singleKeysReachTheWindowActions()
    {
        setLookupState(QStringLiteral("ready"));
        // The window left by the placement test. Key clicks from QTest go straight to it, so it
        // does not need the X keyboard focus.
        AppWindow *lookup = m_windows->lookupWindow();
        QVERIFY(lookup);
        m_lookupKeys.clear();
        QTest::keyClick(lookup, Qt::Key_Space);
        QTest::keyClick(lookup, Qt::Key_Space, Qt::ShiftModifier);
        // Two presses, one action: Space speaks, while Shift+Space must not count as a single key.
        QCOMPARE(m_lookupKeys, QList<Action> {Action::Speak});

        m_windows->showReview();
        AppWindow *review = m_windows->reviewWindow();
        QVERIFY(QTest::qWaitForWindowExposed(review));
        QCOMPARE(review->title(), QStringLiteral("今日复习 — Quillmere English"));
        QCOMPARE(review->minimumSize(), QSize(560, 520));
        m_reviewKeys.clear();
        QTest::keyClick(review, Qt::Key_1);
        QTest::keyClick(review, Qt::Key_Return);
        QTest::keyClick(review, Qt::Key_2);
        QTest::keyClick(review, Qt::Key_Space);
        QTest::keyClick(review, Qt::Key_2, Qt::ControlModifier);
        // Five presses, four actions: 1, Return, 2 and Space each map to one, and Ctrl+2 is left
        // out because of its modifier.
        QCOMPARE(m_reviewKeys, (QList<Action> {Action::Again, Action::Reveal, Action::Remembered, Action::Speak}));
    }

    // Closing takes the window that has the keyboard, and falls back to a fixed order when none of
    // ours has it. The test builds on windows left open by the earlier ones, the review window
    // among them.
    void closeFrontWindowTakesTheKeyWindowThenTheOrder()
    {
        m_windows->showSettings();
        QVERIFY(QTest::qWaitForWindowExposed(m_windows->settingsWindow()));
        QCOMPARE(m_windows->settingsWindow()->title(), QStringLiteral("设置 — Quillmere English"));
        AppWindow *library = m_windows->libraryWindow();
        library->requestActivate();
        // Both branches leave the library closed, so the rest starts from the same state even if
        // the window manager withholds the focus.
        if (QTest::qWaitForWindowActive(library)) {
            m_windows->closeFrontWindow();
            QTRY_VERIFY(!library->isVisible());
        } else {
            library->close();
        }
        // No key window among ours: lookup, then review, then settings.
        m_windows->lookupWindow()->requestActivate();
        // Not a failure: the lookup window comes first in the fallback order as well, so the next
        // call closes it either way.
        if (!QTest::qWaitForWindowActive(m_windows->lookupWindow()))
            qInfo("the lookup window did not become active");
        m_windows->closeFrontWindow();
        QTRY_VERIFY(!m_windows->lookupWindow()->isVisible());
        // Lets Qt take in the focus change that follows the closing before the focus window is
        // read.
        QGuiApplication::processEvents();
        // The fallback order applies only while none of our windows has the focus. If the window
        // manager has passed it on to one, that window would be closed instead, so the check is
        // left out.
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
        // A window manager may refuse the focus request; the shortcut cannot be tried then, so the
        // test is skipped rather than failed.
        if (!QTest::qWaitForWindowActive(settings))
            QSKIP("the display gave no window the keyboard");
        QTest::keyClick(settings, Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(!settings->isVisible());
    }

    // The lookup window floats above other programs, never above the window the user just
    // opened from it.
    void aWindowOpenedFromTheLookupWindowComesToTheFront_data()
    {
        QTest::addColumn<QString>("state");
        // Each row fills in either the button or the keys, and the test takes the keys when the
        // button is empty. Keys are written as xdotool names them, so a comma is "comma".
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("opened");
        QTest::newRow("打开设置 after a failure") << "failed"
                                                  << "打开设置" << QString() << "settings";
        QTest::newRow("生词本 from a result") << "ready"
                                              << "生词本" << QString() << "library";
        QTest::newRow("Ctrl+R from a result") << "ready" << QString() << "ctrl+r"
                                              << "review";
        QTest::newRow("Ctrl+, while typing") << "idle" << QString() << "ctrl+comma"
                                             << "settings";
    }
    void aWindowOpenedFromTheLookupWindowComesToTheFront()
    {
        QFETCH(QString, state);
        QFETCH(QString, button);
        QFETCH(QString, keys);
        QFETCH(QString, opened);
        hideAll();
        setLookupState(state);
        AppWindow *lookup = showLookupAndWait();
        QVERIFY(lookup);

        if (!button.isEmpty()) {
            QQuickItem *control = itemShowing(lookup->rootObject(), button);
            QVERIFY(control);
            clickOn(control);
        } else {
            // Goes to whichever window the X server holds as active, which is why the lookup
            // window had to be active first.
            runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
        }
        AppWindow *window = nullptr;
        // Focus and stacking are both checked, because a window can hold the keyboard and still
        // lie beneath one that stays on top. The window is looked up again on each try, since it
        // may not exist until the click or key has been handled.
        QVERIFY(waitUntil(
            [&] {
                window = windowNamed(opened);
                return window && activeWindow() == window->winId() && stackedAbove(window->winId(), lookup->winId());
            },
            10000));
        QCOMPARE(activeWindowName(), window->title());
        // Qt learns of the focus from X events, so it can lag behind what the server already
        // reports.
        QTRY_COMPARE(QGuiApplication::focusWindow(), window);
        QVERIFY(lookup->isVisible());

        // The next lookup brings the lookup window back on top, with the keyboard.
        m_windows->showLookup(std::nullopt, QPointF(800, 500));
        // The reverse must hold as well: giving way to the opened window was temporary, and the
        // stay-on-top flag is back after the next lookup.
        QVERIFY(waitUntil(
            [&] { return activeWindow() == lookup->winId() && stackedAbove(lookup->winId(), window->winId()); },
            10000));
        QVERIFY(lookup->flags().testFlag(Qt::WindowStaysOnTopHint));
    }

    void escapeClosesTheWindow_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("lookup") << "lookup";
        QTest::newRow("review") << "review";
        QTest::newRow("settings") << "settings";
    }
    void escapeClosesTheWindow()
    {
        QFETCH(QString, window);
        hideAll();
        setLookupState(QStringLiteral("ready"));
        if (window == QLatin1String("lookup"))
            m_windows->showLookup(std::nullopt, QPointF(800, 500));
        else if (window == QLatin1String("review"))
            m_windows->showReview();
        else
            m_windows->showSettings();
        // Read after the show call, since the window may have been created by it.
        AppWindow *shown = windowNamed(window);
        QVERIFY(shown);
        QVERIFY(waitUntil([shown] { return activeWindow() == shown->winId(); }, 10000));
        // The X server and Qt must both agree on the focus before Escape is sent, or the key could
        // arrive while Qt has no window to give it to.
        QTRY_COMPARE(QGuiApplication::focusWindow(), shown);
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY(!shown->isVisible());
    }

    // However the user closes the review window, the review hears of it once (and ends what
    // it was waiting to start).
    void closingTheReviewWindowEndsTheReview_data()
    {
        // The first two values are key names passed to xdotool as they stand; the other two choose
        // a direct call.
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("Ctrl+W") << "ctrl+w";
        QTest::newRow("closing the front window") << "front";
        QTest::newRow("the window's close") << "close";
    }
    void closingTheReviewWindowEndsTheReview()
    {
        QFETCH(QString, how);
        hideAll();
        // Set up before the window opens, so the zero checked below also shows that opening it
        // sends no closing signal.
        QSignalSpy closed(m_windows.get(), &WindowController::reviewClosed);
        m_windows->showReview();
        AppWindow *review = m_windows->reviewWindow();
        QVERIFY(review);
        QVERIFY(waitUntil([review] { return activeWindow() == review->winId(); }, 10000));
        QTRY_COMPARE(QGuiApplication::focusWindow(), review);
        QCOMPARE(closed.count(), 0);
        if (how == QLatin1String("Escape") || how == QLatin1String("ctrl+w"))
            runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), how});
        else if (how == QLatin1String("front"))
            m_windows->closeFrontWindow();
        else
            review->close();
        QTRY_VERIFY(!review->isVisible());
        // Exactly one: a shortcut that leads on to the window's own close must not report the end
        // of the review twice.
        QCOMPARE(closed.count(), 1);
    }

    void spaceAfterARowClickSpeaksTheCard()
    {
        hideAll();
        // Two cards, and the second is the one clicked, so speaking merely the first in the list
        // would not pass.
        m_controllers->store.persist({VocabularyCard::fromJson(makeCard(QStringLiteral("alpha"))),
                                         VocabularyCard::fromJson(makeCard(QStringLiteral("beta")))},
            false);
        // A reference to the fixture player's record of spoken words; emptied so that earlier
        // tests do not count.
        QStringList &spoken = m_controllers->player.spoken;
        spoken.clear();
        m_windows->showLibrary();
        AppWindow *library = m_windows->libraryWindow();
        QVERIFY(waitUntil([library] { return activeWindow() == library->winId(); }, 10000));
        QQuickItem *root = library->rootObject();
        const QList<QQuickItem *> fields = visibleItems(root, "QQuickTextInput");
        // The library shows a single text input, which is how the search field is recognised.
        QCOMPARE(fields.size(), 1);
        QQuickItem *search = fields.first();
        // The user was searching, then picks a card with the mouse.
        clickOn(search);
        QTRY_VERIFY(search->hasActiveFocus());
        QQuickItem *row = nullptr;
        for (QQuickItem *item : visibleItems(root, "QQuickItemDelegate")) {
            if (item->property("headword").toString() == QLatin1String("beta"))
                row = item;
        }
        QVERIFY(row);
        clickOn(row);
        // The click itself speaks the card once; the space that follows must speak it a second
        // time.
        QTRY_COMPARE(spoken, QStringList {QStringLiteral("beta")});
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("space")});
        QTRY_COMPARE(spoken, (QStringList {QStringLiteral("beta"), QStringLiteral("beta")}));
        // Shows that the space did not end up in the search field, which had the focus before the
        // row was clicked.
        QCOMPARE(search->property("text").toString(), QString());
        QQuickItem *list = row;
        // Climbs from the row to the list around it, and ends with null if there is none. The
        // focus belongs on the list, where the space key is handled.
        while (list && !list->inherits("QQuickListView"))
            list = list->parentItem();
        QVERIFY(list);
        QVERIFY(list->hasActiveFocus());
    }

    // Whatever had the focus before, a lookup that ends without a card leaves the keyboard
    // in the field: what the user types next goes in, blanks included.
    void typingAfterAFailedLookupGoesIntoTheField_data()
    {
        // "before" is the state when the window opens and "after" the one set while it is open; an
        // empty "after" changes nothing.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("failed while the window is open") << "loading"
                                                         << "failed";
        QTest::newRow("failed before the window opens") << "failed" << QString();
        QTest::newRow("failed after a result had the focus") << "ready"
                                                             << "failed";
        QTest::newRow("no lookup yet") << "idle" << QString();
    }
    void typingAfterAFailedLookupGoesIntoTheField()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        hideAll();
        // Emptied because the controllers are shared: text left by the previous row would be
        // joined to what is typed here.
        m_controllers->lookup.setManualLookupText(QString());
        setLookupState(before);
        AppWindow *lookup = showLookupAndWait();
        QVERIFY(lookup);
        if (before == QLatin1String("ready")) {
            // The user was selecting in the card.
            QQuickItem *definition = itemShowing(lookup->rootObject(), QStringLiteral("要点"));
            QVERIFY(definition);
            // Takes the focus away from the field, so the failure that follows has to bring it
            // back.
            clickOn(definition);
            QTRY_VERIFY(definition->hasActiveFocus());
        }
        if (!after.isEmpty())
            setLookupState(after);
        // The blank in "hello world" is the point: with a result showing, Space is the key for
        // speaking. It must arrive as text, and the list must stay empty.
        m_lookupKeys.clear();
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("hello world")});
        QTRY_COMPARE(m_controllers->lookup.manualLookupText(), QStringLiteral("hello world"));
        QCOMPARE(m_lookupKeys, QList<Action> {});
    }

    // Without a key the settings window opens in the key field, so the key can be pasted at
    // once; with one, the focus stays where the user left it.
    void settingsOpensInTheKeyFieldWithoutAKey_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("focused");
        // Fields are recognised by their placeholder texts, so these strings have to match those
        // in the settings window exactly.
        const QString keyField = QStringLiteral("sk-...");
        const QString serverField = QStringLiteral("https://dav.example.com/remote.php/dav/files/me");
        QTest::newRow("no key") << QString() << keyField;
        QTest::newRow("a key") << "sk-stored" << serverField;
    }
    void settingsOpensInTheKeyFieldWithoutAKey()
    {
        QFETCH(QString, draft);
        QFETCH(QString, focused);
        const QString serverField = QStringLiteral("https://dav.example.com/remote.php/dav/files/me");
        hideAll();
        m_windows->showSettings();
        AppWindow *settings = m_windows->settingsWindow();
        QVERIFY(waitUntil([settings] { return activeWindow() == settings->winId(); }, 10000));
        // The user was in another field when the window closed.
        QQuickItem *server = nullptr;
        for (QQuickItem *field : visibleItems(settings->rootObject(), "QQuickTextInput")) {
            if (field->property("placeholderText").toString() == serverField)
                server = field;
        }
        QVERIFY(server);
        // Gives the focus to a field other than the key field, so the reopened window shows
        // whether it moved: to the key field with an empty draft, nowhere with a filled one.
        server->forceActiveFocus();
        settings->close();
        QTRY_VERIFY(!settings->isVisible());

        // Changed while the window is closed, because the choice of field is made when it is
        // shown.
        m_controllers->general.setApiKeyDraft(draft);
        m_windows->showSettings();
        QVERIFY(waitUntil([settings] { return activeWindow() == settings->winId(); }, 10000));
        QTRY_COMPARE(QGuiApplication::focusWindow(), settings);
        QTRY_VERIFY(settings->activeFocusItem());
        QCOMPARE(settings->activeFocusItem()->property("placeholderText").toString(), focused);
        // The controllers are shared, so the draft is emptied again for whatever runs next.
        m_controllers->general.setApiKeyDraft(QString());
    }

    // Uses windows that earlier tests created. They need not be visible: the colour is read from
    // the window itself, and the palette and the windows must change together, first to dark and
    // then back to light.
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

// Real windows need a GUI application, not just an event loop.
QTEST_MAIN(WindowControllerTest)
#include "tst_windowcontroller.moc"
