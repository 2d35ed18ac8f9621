/*
 * Talks to the desktop portal over D-Bus to bind one global shortcut and report its presses. Both
 * CreateSession and BindShortcuts go through request(), which subscribes to a Response signal,
 * sends the call and suspends until the answer or a time limit. bind() opens the session when none
 * is held and keeps its path in m_session, which handleActivated() then uses to filter incoming
 * presses. The coroutines can outlive the object, so they hold a QPointer to it and check that
 * after a suspension before touching members.
 */
#include "GlobalShortcutsPortal.h"

#include "support/DiagnosticLog.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPointer>
#include <QRandomGenerator>

#include <qcoro/qcorosignal.h>

namespace kelvark {

// Writes the D-Bus structure (sa{sv}). The fields must go out in the same order as operator>>
// reads them, since D-Bus matches structure members by position.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

constexpr const char *requestInterface = "org.freedesktop.portal.Request";

// Receives one Request's Response signal.
class PendingResponse : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // Empty until the Response arrives, so request() can tell an answer that came early from one
    // still to wait for.
    std::optional<QPair<uint, QVariantMap>> answer;

Q_SIGNALS:
    void answered();

public Q_SLOTS:
    void handle(uint response, const QVariantMap &results)
    {
        // The first answer stands; a repeated signal neither overwrites it nor wakes the waiter
        // again.
        if (answer)
            return;
        answer = qMakePair(response, results);
        Q_EMIT answered();
    }
};

// Where the portal will put the request a call with this token makes (the portal
// documents the path so that a caller can listen before it calls).
QString requestPath(const QDBusConnection &bus, const QString &token)
{
    // A unique bus name such as ":1.42" becomes "1_42", because colons and dots are not allowed in
    // an object path. With token quillmere_1_77 the path ends in request/1_42/quillmere_1_77.
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') + token;
}

void registerTypes()
{
    // The static's initialiser runs once per process, however many portal objects are made. QtDBus
    // needs both the structure and its list registered before it can marshal them inside a
    // QVariant.
    static const bool done = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace

GlobalShortcutsPortal::GlobalShortcutsPortal(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    registerTypes();
    // Given the well-known name, Qt takes the signal only from the process that owns it.
    m_bus.connect(QString::fromLatin1(service), QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName),
        QStringLiteral("Activated"), this, SLOT(handleActivated(QDBusMessage)));
}

// Closes the session if one was opened. NoBlock sends the message without waiting for a reply, so
// destruction is not held up by a slow portal.
GlobalShortcutsPortal::~GlobalShortcutsPortal()
{
    if (!m_session.path().isEmpty() && m_bus.isConnected()) {
        m_bus.call(QDBusMessage::createMethodCall(QString::fromLatin1(service), m_session.path(),
                       QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")),
            QDBus::NoBlock);
    }
}

QString GlobalShortcutsPortal::newToken()
{
    // The counter separates the tokens of one object; the random number separates those of several
    // objects, whose counters all start at 0. Only letters, digits and underscores appear, as the
    // token becomes an element of an object path.
    return QStringLiteral("quillmere_%1_%2").arg(++m_tokens).arg(QRandomGenerator::global()->generate());
}

QCoro::Task<bool> GlobalShortcutsPortal::offered()
{
    if (!m_bus.isConnected())
        co_return false;
    // A program outside a sandbox names itself to the portal before its first call, so
    // that the desktop can show and remember its shortcuts under its own name. Portals
    // older than that interface answer with an error, and go by the process instead.
    QDBusMessage registration
        = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(objectPath),
            QStringLiteral("org.freedesktop.host.portal.Registry"), QStringLiteral("Register"));
    registration << QStringLiteral("quillmere-english") << QVariantMap();
    QPointer<GlobalShortcutsPortal> self(this);
    // Waits at most 10000 ms. The signal is awaited only if the call is still pending, since a
    // finished watcher may have nothing more to emit.
    QDBusPendingCallWatcher registered(m_bus.asyncCall(registration, int(sessionAnswerLimit.count())));
    if (!registered.isFinished())
        co_await qCoro(&registered, &QDBusPendingCallWatcher::finished);
    // The object may have been destroyed during the wait, and the next call uses its member m_bus.
    if (!self)
        co_return false;

    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(objectPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(interfaceName) << QStringLiteral("version");
    QDBusPendingCallWatcher watcher(m_bus.asyncCall(get, int(sessionAnswerLimit.count())));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    // From here on only locals are used, so no further check of self is needed.
    const QDBusMessage reply = watcher.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        diagnosticLog(QStringLiteral("global shortcuts portal not offered: ") + reply.errorName());
        co_return false;
    }
    // Properties.Get wraps its value in a D-Bus variant, hence the two steps of unpacking. A value
    // that is not a number converts to 0 and so counts as not offered.
    const uint version = reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
    diagnosticLog(QStringLiteral("global shortcuts portal version=%1").arg(version));
    co_return version >= 1;
}

// Makes one portal call and returns the results of its Response, or nothing on an error, a refusal
// or a timeout. The parameters are taken by value because a coroutine's references could dangle
// once it suspends. handleToken must equal the handle_token inside arguments, or the path listened
// on first will not be the request's.
QCoro::Task<std::optional<QVariantMap>> GlobalShortcutsPortal::request(
    QString method, QList<QVariant> arguments, QString handleToken, std::chrono::milliseconds limit)
{
    QPointer<GlobalShortcutsPortal> self(this);
    PendingResponse pending;
    // Listening first: the answer may come before the call's own reply.
    QString path = requestPath(m_bus, handleToken);
    m_bus.connect(QString::fromLatin1(service), path, QString::fromLatin1(requestInterface), QStringLiteral("Response"),
        &pending, SLOT(handle(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(service), QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName), method);
    call.setArguments(arguments);
    // This limit covers only the method's own reply, which carries the request's path. The
    // Response has the separate limit passed by the caller, which may be minutes.
    QDBusPendingCallWatcher watcher(m_bus.asyncCall(call, int(sessionAnswerLimit.count())));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    if (!self)
        co_return std::nullopt;
    const QDBusMessage reply = watcher.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // A failed call leaves no request to answer, so the subscription is dropped before
        // returning.
        m_bus.disconnect(QString::fromLatin1(service), path, QString::fromLatin1(requestInterface),
            QStringLiteral("Response"), &pending, SLOT(handle(uint, QVariantMap)));
        diagnosticLog(QStringLiteral("global shortcuts %1 failed: %2").arg(method, reply.errorName()));
        co_return std::nullopt;
    }
    // An older portal may put the request elsewhere: then listen there.
    const QString actual = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    // The path is empty when the reply's first argument is not an object path; the predicted path
    // is then kept.
    if (!actual.isEmpty() && actual != path) {
        m_bus.disconnect(QString::fromLatin1(service), path, QString::fromLatin1(requestInterface),
            QStringLiteral("Response"), &pending, SLOT(handle(uint, QVariantMap)));
        path = actual;
        m_bus.connect(QString::fromLatin1(service), path, QString::fromLatin1(requestInterface),
            QStringLiteral("Response"), &pending, SLOT(handle(uint, QVariantMap)));
    }
    // The Response may already have been handled while the call's reply was awaited. Waiting for
    // the signal then would last the whole limit, as it is not emitted twice.
    if (!pending.answer)
        co_await qCoro(&pending, &PendingResponse::answered, limit);
    // m_bus belongs to the object and may be used only while that is alive. path holds whichever
    // subscription is current.
    if (self)
        m_bus.disconnect(QString::fromLatin1(service), path, QString::fromLatin1(requestInterface),
            QStringLiteral("Response"), &pending, SLOT(handle(uint, QVariantMap)));
    if (!self || !pending.answer) {
        diagnosticLog(QStringLiteral("global shortcuts %1 unanswered").arg(method));
        co_return std::nullopt;
    }
    // 0 = granted, 1 = cancelled by the user, 2 = ended otherwise.
    if (pending.answer->first != 0) {
        diagnosticLog(QStringLiteral("global shortcuts %1 response=%2").arg(method).arg(pending.answer->first));
        co_return std::nullopt;
    }
    co_return pending.answer->second;
}

// Returns the portal's own version of the shortcut, not the one passed in. A session that opened
// stays in m_session even if binding fails, so a later call goes straight to BindShortcuts.
QCoro::Task<std::optional<PortalShortcut>> GlobalShortcutsPortal::bind(PortalShortcut shortcut)
{
    QPointer<GlobalShortcutsPortal> self(this);
    if (m_session.path().isEmpty()) {
        // The same token goes into the options and to request(), which derives the listening path
        // from it. The session gets a token of its own.
        const QString token = newToken();
        QVariantMap options;
        options.insert(QStringLiteral("handle_token"), token);
        options.insert(QStringLiteral("session_handle_token"), newToken());
        QList<QVariant> arguments;
        arguments << options;
        const auto created = co_await request(QStringLiteral("CreateSession"), arguments, token, sessionAnswerLimit);
        // self is tested before m_session is written below; the object may have gone during the
        // request.
        if (!self || !created)
            co_return std::nullopt;
        // The handle is read as a string and turned into an object path. The prefix test also
        // rejects a malformed handle, for which QDBusObjectPath holds an empty path.
        const QString handle = created->value(QStringLiteral("session_handle")).toString();
        if (handle.isEmpty() || !QDBusObjectPath(handle).path().startsWith(QLatin1String("/org/freedesktop/portal/")))
            co_return std::nullopt;
        m_session = QDBusObjectPath(handle);
    }
    const QString token = newToken();
    QList<PortalShortcut> shortcuts;
    shortcuts << shortcut;
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    QList<QVariant> arguments;
    // The arguments are positional. fromValue keeps the object path and the shortcut list as their
    // registered D-Bus types.
    arguments << QVariant::fromValue(m_session) << QVariant::fromValue(shortcuts) << QString() << options;
    const auto bound = co_await request(QStringLiteral("BindShortcuts"), arguments, token, bindAnswerLimit);
    if (!self || !bound)
        co_return std::nullopt;
    // A nested list arrives still marshalled, as a QDBusArgument. If the key is missing or holds
    // something else, the type test fails and answered stays empty.
    const QDBusArgument list = bound->value(QStringLiteral("shortcuts")).value<QDBusArgument>();
    QList<PortalShortcut> answered;
    if (list.currentType() == QDBusArgument::ArrayType)
        list >> answered;
    // Only an entry with the requested id counts as bound.
    for (const PortalShortcut &entry : std::as_const(answered)) {
        if (entry.id == shortcut.id)
            co_return entry;
    }
    diagnosticLog(QStringLiteral("global shortcuts bind: the portal bound no shortcut"));
    co_return std::nullopt;
}

void GlobalShortcutsPortal::handleActivated(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // Arguments 0 and 1, session and shortcut id, are read below. With no session open, a press
    // cannot be ours.
    if (arguments.size() < 2 || m_session.path().isEmpty())
        return;
    // Other programs' sessions can raise the same signal, so the session path must match before
    // the id is passed on.
    if (arguments.at(0).value<QDBusObjectPath>() != m_session)
        return;
    Q_EMIT activated(arguments.at(1).toString());
}

} // namespace kelvark

#include "GlobalShortcutsPortal.moc"
