#include "capture/HotKeyManager.h"
#include "settings/AppSettings.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

using namespace kelvark;

namespace {

// Presses keys through XTest with a real X client.
void press(const QString &keys)
{
    QProcess xdotool;
    // Each part between spaces becomes its own argument, so "ctrl+alt+e ctrl+alt+e" makes one
    // xdotool press the combination twice in a row.
    xdotool.start(QStringLiteral("xdotool"), QStringList {QStringLiteral("key")} + keys.split(QLatin1Char(' ')));
    QVERIFY2(xdotool.waitForFinished(10000), "xdotool did not finish");
    QCOMPARE(xdotool.exitCode(), 0);
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool xdotool(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments);
}

// The keyboard settings of the test's own X server.
bool xset(const QStringList &arguments)
{
    return run(QStringLiteral("xset"), arguments);
}

// Counts the key presses that reach this program, repeats included: it has no window, so
// they all come through the hot key's grab. Qt asks the latest filter first, so this one
// sees them before the grabber does.
class GrabbedPresses : public QAbstractNativeEventFilter
{
public:
    GrabbedPresses() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~GrabbedPresses() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    int count() const { return m_count; }

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType == "xcb_generic_event_t"
            && (static_cast<const xcb_generic_event_t *>(message)->response_type & 0x7f) == XCB_KEY_PRESS)
            ++m_count;
        return false;
    }

    int m_count = 0;
};

// Another X client, holding Ctrl+Alt+<key> on the root window as a second program would.
class OtherClient
{
public:
    OtherClient() { m_connection = xcb_connect(nullptr, nullptr); }
    ~OtherClient() { xcb_disconnect(m_connection); }

    // Gives 0 when the server accepts the grab, otherwise the X error code, such as 10 when
    // another client already grabbed this key with these modifiers. Nothing here ungrabs the key:
    // it stays taken until the destructor closes the connection.
    int grab(xcb_keysym_t keysym)
    {
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const auto cookie = xcb_grab_key_checked(m_connection, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, codes[0],
            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        std::free(codes);
        xcb_key_symbols_free(symbols);
        // Waits for the server's answer to the checked request, so the grab is settled when grab()
        // returns. Null means no error.
        xcb_generic_error_t *error = xcb_request_check(m_connection, cookie);
        const int status = error ? error->error_code : 0;
        std::free(error);
        return status;
    }

    // Whether this client could take the whole keyboard (nobody else holds it).
    bool canGrabKeyboard()
    {
        // A key grab turns into an active keyboard grab while its key is down, and the server then
        // answers other clients with AlreadyGrabbed. Success here therefore means that the manager
        // no longer holds the keyboard.
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        xcb_grab_keyboard_reply_t *reply = xcb_grab_keyboard_reply(m_connection,
            xcb_grab_keyboard(m_connection, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        const bool grabbed = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
        // The ungrab is only buffered until this flush; left there, this client could keep the
        // keyboard and swallow the keys sent next.
        xcb_flush(m_connection);
        return grabbed;
    }

private:
    xcb_connection_t *m_connection;
};

// Lets the manager's queueing be seen apart from the window system.
class ManualGrabber : public HotKeyGrabber
{
public:
    std::function<void()> *pressed;
    explicit ManualGrabber(std::function<void()> *slot)
        : pressed(slot)
    { }
    // Hands the callback to the test, which plays a key press by calling it. The slot must outlive
    // the manager, because ungrab() writes to it too.
    int grab(HotKeyCombination, std::function<void()> onPress) override
    {
        *pressed = std::move(onPress);
        return 0;
    }
    void ungrab() override { *pressed = nullptr; }
};

} // namespace

class HotKeyManagerTest : public QObject
{
    Q_OBJECT

    // Made once the test's own settings file is chosen (names and test mode).
    std::unique_ptr<AppSettings> m_settings;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("KelvarkTests"));
        QCoreApplication::setApplicationName(QStringLiteral("HotKeyManagerTest"));
        m_settings = std::make_unique<AppSettings>();
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
    }

    // QtTest calls this before each test function and each data row. Without it the Ctrl+Alt+K
    // stored by heldByAnotherProgram() would replace the default that the next test relies on.
    void init() { m_settings->setHotKey(QString()); }

    void combinationText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("default") << QString() << "Ctrl + Alt + E";
        QTest::newRow("another combination") << "Ctrl+Shift+K"
                                             << "Ctrl + Shift + K";
        QTest::newRow("super and a function key") << "Meta+F8"
                                                  << "Super + F8";
        // From here on the stored text is unusable and the default must show instead: a key needs
        // a modifier besides Shift, one key step is the limit, and the names must parse.
        QTest::newRow("no modifier falls back") << "E"
                                                << "Ctrl + Alt + E";
        QTest::newRow("shift alone falls back") << "Shift+E"
                                                << "Ctrl + Alt + E";
        QTest::newRow("two keys fall back") << "Ctrl+E, Ctrl+K"
                                            << "Ctrl + Alt + E";
        QTest::newRow("garbage falls back") << "Hyper+Banana"
                                            << "Ctrl + Alt + E";
    }

    void combinationText()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        if (!stored.isNull())
            m_settings->setHotKey(stored);
        HotKeyManager manager(m_settings.get(), [] {});
        QCOMPARE(manager.combinationText(), shown);
    }

    void pressRunsTheAction_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::newRow("no locks") << QString();
        QTest::newRow("NumLock on") << "Num_Lock";
        QTest::newRow("CapsLock on") << "Caps_Lock";
    }

    void pressRunsTheAction()
    {
        QFETCH(QString, lock);
        int count = 0;
        bool onMainThread = false;
        HotKeyManager manager(m_settings.get(), [&] {
            ++count;
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        QCOMPARE(manager.registerHotKey(), 0);
        QVERIFY(manager.isRegistered());
        // One press turns the lock on, the next turns it off. X adds active locks to the modifier
        // state and matches key grabs on the exact state, so a grab of Ctrl+Alt alone would miss
        // this press.
        if (!lock.isEmpty())
            press(lock);
        press(QStringLiteral("ctrl+alt+e"));
        if (!lock.isEmpty())
            press(lock); // back off, for the next row
        QTRY_COMPARE_WITH_TIMEOUT(count, 1, 10000);
        QVERIFY(onMainThread);
    }

    void otherCombinationsDoNothing()
    {
        int count = 0;
        HotKeyManager manager(m_settings.get(), [&] { ++count; });
        QCOMPARE(manager.registerHotKey(), 0);
        press(QStringLiteral("ctrl+shift+e"));
        press(QStringLiteral("alt+e"));
        press(QStringLiteral("ctrl+e"));
        // The three presses above each lack Ctrl or Alt; this one has both plus Shift, and an
        // extra modifier must not match either.
        press(QStringLiteral("ctrl+alt+shift+e"));
        // The X server delivers in order: once this one has arrived, the others would have.
        press(QStringLiteral("ctrl+alt+e"));
        QTRY_COMPARE_WITH_TIMEOUT(count, 1, 10000);
        QTest::qWait(100); // and no second action follows
        QCOMPARE(count, 1);
    }

    void twoQuickPressesQueueTwoActions()
    {
        int count = 0;
        HotKeyManager manager(m_settings.get(), [&] { ++count; });
        QCOMPARE(manager.registerHotKey(), 0);
        press(QStringLiteral("ctrl+alt+e ctrl+alt+e"));
        QTRY_COMPARE_WITH_TIMEOUT(count, 2, 10000);
    }

    void heldKeyAnswersOnce_data()
    {
        QTest::addColumn<QStringList>("repeatRate"); // xset r rate: delay in ms, repeats a second
        QTest::addColumn<int>("presses"); // the grab saw at least these, repeats included
        QTest::addColumn<QString>("lock");
        QTest::addColumn<QStringList>("letGo"); // in this order
        const QStringList keyFirst {"e", "alt", "ctrl"};
        QTest::newRow("the server's own repeat") << QStringList() << 1 << QString() << keyFirst;
        QTest::newRow("short delay, held past repeats") << QStringList {"40", "30"} << 6 << QString() << keyFirst;
        QTest::newRow("short delay, modifiers let go first")
            << QStringList {"40", "30"} << 6 << QString() << QStringList {"ctrl", "alt", "e"};
        QTest::newRow("short delay, NumLock on") << QStringList {"40", "30"} << 6 << "Num_Lock" << keyFirst;
    }

    void heldKeyAnswersOnce()
    {
        QFETCH(QStringList, repeatRate);
        QFETCH(int, presses);
        QFETCH(QString, lock);
        QFETCH(QStringList, letGo);
        // The server is this test's own: its repeat comes back to the usual at the end.
        QVERIFY(xset(QStringList {"r", "on"}));
        QVERIFY(xset(QStringList {"r", "rate"} + repeatRate));
        const auto usualRepeat = qScopeGuard([] { xset({"r", "rate"}); });
        if (!lock.isEmpty())
            press(lock);
        const auto lockOff = qScopeGuard([&] {
            if (!lock.isEmpty())
                press(lock);
        });

        int count = 0;
        HotKeyManager manager(m_settings.get(), [&] { ++count; });
        QCOMPARE(manager.registerHotKey(), 0);
        GrabbedPresses grabbed;
        QVERIFY(xdotool({"keydown", "ctrl+alt+e"}));
        const auto keysUp = qScopeGuard([] { xdotool({"keyup", "e", "alt", "ctrl"}); });
        QTRY_VERIFY_WITH_TIMEOUT(count >= 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(grabbed.count() >= presses, 10000);
        // Every repeat takes the keyboard for a moment until the grabber lets it go again;
        // one left held would stay so until the key is let go, and the synthesised Ctrl+C
        // of the lookup would come back to us.
        OtherClient other;
        QTRY_VERIFY_WITH_TIMEOUT(other.canGrabKeyboard(), 10000);
        QCoreApplication::processEvents(); // the actions of the presses seen so far
        QCOMPARE(count, 1);

        QVERIFY(xdotool(QStringList {"keyup"} + letGo));
        press(QStringLiteral("ctrl+alt+e"));
        QTRY_COMPARE_WITH_TIMEOUT(count, 2, 10000);
    }

    void actionRunsAfterTheHandlerReturned()
    {
        std::function<void()> pressed;
        int count = 0;
        HotKeyManager manager(
            m_settings.get(), [&] { ++count; }, std::make_unique<ManualGrabber>(&pressed));
        QCOMPARE(manager.registerHotKey(), 0);
        pressed();
        // A count of 1 here would mean that the action ran inside the grabber's callback instead
        // of being queued.
        QCOMPARE(count, 0);
        QCoreApplication::processEvents();
        QCOMPARE(count, 1);
    }

    void heldByAnotherProgram()
    {
        OtherClient other;
        QCOMPARE(other.grab(XK_e), 0);
        int count = 0;
        HotKeyManager manager(m_settings.get(), [&] { ++count; });
        QCOMPARE(manager.registerHotKey(), 10); // BadAccess
        QVERIFY(!manager.isRegistered());

        // The user picks another combination; it is stored and works at once.
        QCOMPARE(manager.setCombination(QStringLiteral("Ctrl+Alt+K")), 0);
        // No registerHotKey() is called in between: setCombination() registers the new key itself,
        // even after the failed attempt.
        QVERIFY(manager.isRegistered());
        QCOMPARE(manager.combinationText(), QStringLiteral("Ctrl + Alt + K"));
        QCOMPARE(m_settings->hotKey(), QStringLiteral("Ctrl+Alt+K"));
        press(QStringLiteral("ctrl+alt+k"));
        QTRY_COMPARE_WITH_TIMEOUT(count, 1, 10000);
        QCOMPARE(manager.setCombination(QStringLiteral("nonsense+")), -1);
        QCOMPARE(manager.combinationText(), QStringLiteral("Ctrl + Alt + K"));
    }

    void destructionReleasesTheGrab()
    {
        {
            // Locals are destroyed in reverse order, so at the closing brace the client goes
            // first, then the manager, which has to give the key back before the new client below
            // asks for it.
            HotKeyManager manager(m_settings.get(), [] {});
            QCOMPARE(manager.registerHotKey(), 0);
            OtherClient other;
            QCOMPARE(other.grab(XK_e), 10);
        }
        OtherClient other;
        QCOMPARE(other.grab(XK_e), 0);
    }
};

QTEST_MAIN(HotKeyManagerTest)
#include "tst_hotkeymanager.moc"
