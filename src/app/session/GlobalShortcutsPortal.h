#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace kelvark {

// One shortcut as the portal sends and takes it: an id and its properties
// ("description", "preferred_trigger"; in replies "trigger_description").
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut);

// The desktop's global shortcuts through xdg-desktop-portal
// (org.freedesktop.portal.GlobalShortcuts): a session, one bound shortcut, and its
// presses. Every call follows the portal's Request/Response pattern; only the portal's own
// signals for our session are taken.
class GlobalShortcutsPortal : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *service = "org.freedesktop.portal.Desktop";
    static constexpr const char *objectPath = "/org/freedesktop/portal/desktop";
    static constexpr const char *interfaceName = "org.freedesktop.portal.GlobalShortcuts";
    // How long the portal may take to answer a request it needs to ask nobody about.
    static constexpr std::chrono::milliseconds sessionAnswerLimit {10000};
    // Binding may show the user a dialog; the answer may take that long.
    static constexpr std::chrono::milliseconds bindAnswerLimit {std::chrono::minutes(5)};

    explicit GlobalShortcutsPortal(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~GlobalShortcutsPortal() override;

    // Whether the desktop's portal offers the interface.
    QCoro::Task<bool> offered();
    // Opens the session (once) and binds the shortcut; the portal's answer, with the
    // trigger it really chose, or nothing when refused, cancelled or unanswered.
    QCoro::Task<std::optional<PortalShortcut>> bind(PortalShortcut shortcut);

    QString sessionHandle() const { return m_session.path(); }

Q_SIGNALS:
    void activated(const QString &shortcutId);

private Q_SLOTS:
    void handleActivated(const QDBusMessage &message);

private:
    QCoro::Task<std::optional<QVariantMap>> request(
        QString method, QList<QVariant> arguments, QString handleToken, std::chrono::milliseconds limit);
    QString newToken();

    QDBusConnection m_bus;
    QDBusObjectPath m_session;
    int m_tokens = 0;
};

} // namespace kelvark

Q_DECLARE_METATYPE(kelvark::PortalShortcut)
