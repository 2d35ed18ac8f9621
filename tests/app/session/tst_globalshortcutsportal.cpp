#include "session/GlobalShortcutsPortal.h"
#include "session/SessionKind.h"
#include "session/WaylandHotKey.h"
#include "support/AwaitTask.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace kelvark;

namespace {

// A stand-in for xdg-desktop-portal's GlobalShortcuts on the private session bus: it
// records the calls, answers each Request with its Response signal as the portal does,
// and sends Activated when told.
class StandInPortal : public QDBusVirtualObject
{
    Q_OBJECT

public:
    explicit StandInPortal(QDBusConnection bus)
        : m_bus(std::move(bus))
    { }

    // The response code for BindShortcuts. 0 accepts; the tests set 1 or 2 for a refusal. It is
    // read when the call arrives, so a test must set it before the bind, and a bind already
    // answered is not touched by a later change.
    uint bindResponse = 0;
    QString triggerDescription = QStringLiteral("Ctrl+Alt+E");
    QList<QVariantMap> createOptions;
    QList<PortalShortcut> boundShortcuts;
    QString boundSession;
    // The handle made by the last CreateSession. Tests pass it to activate(), so it is empty, and
    // of no use there, until a client has opened a session.
    QString sessionHandle;
    QStringList callers;

    QString introspect(const QString &) const override { return {}; }

    // Returning true means the message has been answered here. With false Qt treats the call as
    // not handled, which is the outcome for other interfaces and for members of GlobalShortcuts
    // not listed below.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == "Get") {
            // Whatever property is asked for, the answer is the unsigned number 1. The inner
            // QDBusVariant is needed because Get returns a value of D-Bus type variant, not a bare
            // number.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u)))));
            return true;
        }
        if (message.interface() != QLatin1String("org.freedesktop.portal.GlobalShortcuts"))
            return false;
        // Recorded after the property branch has returned, so reads of properties do not show up
        // and tests can compare the exact list of calls.
        callers << member;
        if (member == "CreateSession") {
            const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(0));
            createOptions << options;
            // Made of the caller's name and its own token: caller ":1.42" with token "s1" gets
            // ".../session/1_42/s1".
            sessionHandle = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                                .arg(sender(message), options.value("session_handle_token").toString());
            // The 0 is fixed: bindResponse does not reach session creation, so a refusal in these
            // tests comes at the bind.
            respond(message, connection, options.value("handle_token").toString(), 0,
                {{QStringLiteral("session_handle"), sessionHandle}});
            return true;
        }
        if (member == "BindShortcuts") {
            boundSession = message.arguments().at(0).value<QDBusObjectPath>().path();
            const QDBusArgument list = message.arguments().at(1).value<QDBusArgument>();
            list >> boundShortcuts;
            // The options are the fourth argument, after the session, the shortcuts and the parent
            // window, which is not looked at here.
            const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(3));
            QList<PortalShortcut> answered;
            // Each shortcut is copied on purpose: the trigger description goes into the answer
            // only, and boundShortcuts keeps what the client sent for the tests to examine.
            for (PortalShortcut shortcut : std::as_const(boundShortcuts)) {
                shortcut.properties.insert(QStringLiteral("trigger_description"), triggerDescription);
                answered << shortcut;
            }
            // The shortcuts are listed in the results even when bindResponse is a refusal, so a
            // client can tell the two apart by the code alone.
            respond(message, connection, options.value("handle_token").toString(), bindResponse,
                {{QStringLiteral("shortcuts"), QVariant::fromValue(answered)}});
            return true;
        }
        return false;
    }

    // Sends a key press for the given session and shortcut. The bus stamps a signal with the name
    // of the connection it was sent on, so the choice of from decides who appears to be the
    // sender.
    void activate(const QString &session, const QString &id, QDBusConnection from)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1234) << QVariantMap();
        from.send(signal);
    }

private:
    // The caller's unique name in the form used inside object paths, where colons and dots are not
    // allowed: ":1.42" becomes "1_42".
    static QString sender(const QDBusMessage &message)
    {
        return message.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    }

    // Answers in the portal's two steps: the method reply carries the path of a Request, and the
    // result follows as a Response signal on that path. Both go out on one connection, reply
    // first, so the caller receives them in that order. The path follows from the caller's name
    // and token, so a client can work it out and listen before it calls.
    void respond(const QDBusMessage &message, const QDBusConnection &connection, const QString &token, uint response,
        const QVariantMap &results)
    {
        const QString path
            = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender(message), token);
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        QDBusMessage signal = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        // The signal's arguments have to be in this order: an unsigned code, then the map of
        // results.
        signal << response << results;
        connection.send(signal);
    }

    QDBusConnection m_bus;
};

PortalShortcut lookupShortcut()
{
    PortalShortcut shortcut;
    // The tests send this same id with activate() and look for it in the activated signal.
    shortcut.id = QStringLiteral("lookup");
    shortcut.properties.insert(QStringLiteral("description"), QStringLiteral("查询选中文本"));
    shortcut.properties.insert(QStringLiteral("preferred_trigger"), QStringLiteral("CTRL+ALT+e"));
    return shortcut;
}

} // namespace

class GlobalShortcutsPortalTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void bindsThroughRequestsAndTakesActivated();
    void ignoresActivatedFromAnotherSenderOrSession();
    void refusedBindIsNoShortcut();
    void absentPortalIsNotOffered();
    void waylandHotKeyPressesThroughThePortal();

private:
    std::unique_ptr<StandInPortal> m_portal;
    // Optional because a QDBusConnection cannot be made without a name; it has a value only
    // between init() and cleanup().
    std::optional<QDBusConnection> m_portalBus;
};

// The type registrations must come before any bind: without them Qt can neither pack the list of
// shortcuts into a variant nor be asked to send it.
void GlobalShortcutsPortalTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "runs in a private session bus (dbus-run-session)");
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

void GlobalShortcutsPortalTest::init()
{
    m_portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stand-in-portal"));
    QVERIFY(m_portalBus->isConnected());
    m_portal = std::make_unique<StandInPortal>(*m_portalBus);
    QVERIFY(m_portalBus->registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), m_portal.get()));
    // The name is claimed last, so whoever finds the service on the bus also finds the object
    // behind it.
    QVERIFY(m_portalBus->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
}

void GlobalShortcutsPortalTest::cleanup()
{
    m_portalBus->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    m_portalBus->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    m_portal.reset();
    m_portalBus.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-portal"));
}

void GlobalShortcutsPortalTest::bindsThroughRequestsAndTakesActivated()
{
    GlobalShortcutsPortal client;
    QVERIFY(test::awaitTask(client.offered()));
    const auto bound = test::awaitTask(client.bind(lookupShortcut()));
    QVERIFY(bound);
    QCOMPARE(bound->id, QStringLiteral("lookup"));
    QCOMPARE(bound->properties.value("trigger_description").toString(), QStringLiteral("Ctrl+Alt+E"));
    QCOMPARE(m_portal->callers, QStringList({"CreateSession", "BindShortcuts"}));
    // Both tokens end up in object paths, where an empty one would leave a path that ends in a
    // slash.
    QVERIFY(!m_portal->createOptions.constFirst().value("handle_token").toString().isEmpty());
    QVERIFY(!m_portal->createOptions.constFirst().value("session_handle_token").toString().isEmpty());
    QCOMPARE(m_portal->boundSession, m_portal->sessionHandle);
    QCOMPARE(client.sessionHandle(), m_portal->sessionHandle);
    QCOMPARE(m_portal->boundShortcuts.size(), 1);
    QCOMPARE(m_portal->boundShortcuts.constFirst().properties.value("preferred_trigger").toString(),
        QStringLiteral("CTRL+ALT+e"));

    QSignalSpy activated(&client, &GlobalShortcutsPortal::activated);
    m_portal->activate(m_portal->sessionHandle, QStringLiteral("lookup"), *m_portalBus);
    QVERIFY(activated.wait());
    QCOMPARE(activated.constFirst().constFirst().toString(), QStringLiteral("lookup"));

    // A second bind reuses the session.
    QVERIFY(test::awaitTask(client.bind(lookupShortcut())));
    QCOMPARE(m_portal->callers, QStringList({"CreateSession", "BindShortcuts", "BindShortcuts"}));
}

void GlobalShortcutsPortalTest::ignoresActivatedFromAnotherSenderOrSession()
{
    GlobalShortcutsPortal client;
    QVERIFY(test::awaitTask(client.bind(lookupShortcut())));
    QSignalSpy activated(&client, &GlobalShortcutsPortal::activated);

    // A second connection has its own unique name, so the first signal has the right session and
    // id but the wrong sender. The one after it has the right sender and a foreign session.
    QDBusConnection imposter = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("imposter"));
    m_portal->activate(m_portal->sessionHandle, QStringLiteral("lookup"), imposter);
    m_portal->activate(
        QStringLiteral("/org/freedesktop/portal/desktop/session/other/s1"), QStringLiteral("lookup"), *m_portalBus);
    // The portal's own press for our session comes after both: once it is seen, they were not taken.
    m_portal->activate(m_portal->sessionHandle, QStringLiteral("lookup"), *m_portalBus);
    QVERIFY(activated.wait());
    // Leaves time for a further signal to arrive, which would raise the count above one.
    QTest::qWait(50);
    QCOMPARE(activated.size(), 1);
    QDBusConnection::disconnectFromBus(QStringLiteral("imposter"));
}

void GlobalShortcutsPortalTest::refusedBindIsNoShortcut()
{
    m_portal->bindResponse = 1; // the user cancelled the dialog
    GlobalShortcutsPortal client;
    QVERIFY(!test::awaitTask(client.bind(lookupShortcut())));
}

void GlobalShortcutsPortalTest::absentPortalIsNotOffered()
{
    // Takes the portal off the bus before the client asks for it.
    cleanup();
    GlobalShortcutsPortal client;
    QVERIFY(!test::awaitTask(client.offered()));
    // Put back because the framework runs cleanup() after this test as well, and that needs a
    // connection in m_portalBus.
    init();
}

void GlobalShortcutsPortalTest::waylandHotKeyPressesThroughThePortal()
{
    // The fields are session type, Wayland socket, X11 display, chosen Qt platform and desktop.
    const SessionEnvironment wayland {"wayland", "wayland-0", ":0", {}, "KDE"};
    WaylandHotKey hotKey(wayland, std::make_unique<GlobalShortcutsPortal>());
    QSignalSpy state(&hotKey, &WaylandHotKey::stateChanged);
    // The portal answers over the bus, so the outcome is read only after stateChanged has been
    // seen.
    hotKey.start(HotKeyCombination::standard());
    QVERIFY(state.wait());
    QVERIFY(hotKey.settled());
    QVERIFY(hotKey.portalBound());
    QCOMPARE(hotKey.triggerText(), QStringLiteral("Ctrl+Alt+E"));
    QVERIFY(hotKey.hint().isEmpty());
    QVERIFY(hotKey.instructions().isEmpty());

    QSignalSpy pressed(&hotKey, &WaylandHotKey::pressed);
    // The session here is the one the hot key's own portal client opened; a press there must come
    // out as pressed.
    m_portal->activate(m_portal->sessionHandle, QStringLiteral("lookup"), *m_portalBus);
    QVERIFY(pressed.wait());

    // Refused: the library window and the settings say what to add instead.
    m_portal->bindResponse = 2;
    WaylandHotKey refused(wayland, std::make_unique<GlobalShortcutsPortal>());
    QSignalSpy refusedState(&refused, &WaylandHotKey::stateChanged);
    refused.start(HotKeyCombination::standard());
    QVERIFY(refusedState.wait());
    QVERIFY(!refused.portalBound());
    QVERIFY2(refused.hint().contains(QStringLiteral("quillmere-english --lookup")), qPrintable(refused.hint()));
    QVERIFY(refused.instructions().contains(QStringLiteral("quillmere-english --lookup")));
}

QTEST_GUILESS_MAIN(GlobalShortcutsPortalTest)
#include "tst_globalshortcutsportal.moc"
