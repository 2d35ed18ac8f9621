/*
 * Turns a portal activation of the lookup shortcut into pressed(), and works out which fallback
 * texts to show while no portal shortcut is bound. start() records the combination, which the
 * texts and addDesktopShortcut() then use, and asks the portal in a coroutine. The answer sets the
 * bound and settled flags and the trigger text, and stateChanged() follows. instructions() and
 * hint() are worked out afresh from this state on each call. Outside a Wayland session start()
 * only records the combination, and both texts stay empty.
 */
#include "WaylandHotKey.h"

#include "session/GlobalShortcutsPortal.h"
#include "session/GnomeShortcutInstaller.h"
#include "session/ShortcutRules.h"
#include "support/DiagnosticLog.h"

#include <QPointer>

namespace kelvark {

namespace {
constexpr const char *lookupShortcutId = "lookup";
} // namespace

WaylandHotKey::WaylandHotKey(
    SessionEnvironment environment, std::unique_ptr<GlobalShortcutsPortal> portal, QObject *parent)
    : QObject(parent)
    , m_session(sessionKind(environment))
    , m_desktop(desktopKind(environment))
    , m_portal(std::move(portal))
{
    if (m_portal) {
        // Only the id that start() binds counts as a press; activations with another id are
        // dropped.
        connect(m_portal.get(), &GlobalShortcutsPortal::activated, this, [this](const QString &id) {
            if (id == QLatin1String(lookupShortcutId))
                Q_EMIT pressed();
        });
    }
}

WaylandHotKey::~WaylandHotKey() = default;

bool WaylandHotKey::canAddDesktopShortcut() const
{
    return isActive() && m_desktop == DesktopKind::Gnome && GnomeShortcutInstaller::available();
}

QString WaylandHotKey::instructions() const
{
    if (!isActive() || m_portalBound || canAddDesktopShortcut())
        return {};
    return shortcutRules::configurationInstructions(m_desktop, m_combination, shortcutRules::lookupCommand());
}

QString WaylandHotKey::hint(bool trayAvailable) const
{
    // Nothing is shown before the portal has answered, since a successful bind would make the hint
    // wrong at once.
    if (!isActive() || m_portalBound || !m_settled)
        return {};
    if (canAddDesktopShortcut() && GnomeShortcutInstaller::installed(shortcutRules::lookupCommand()))
        return {};
    // The GNOME text goes out only while the installer is available. A GNOME desktop without it
    // gets the text for Other, and other desktops keep their own kind.
    return shortcutRules::desktopShortcutHint(canAddDesktopShortcut() ? DesktopKind::Gnome
            : m_desktop == DesktopKind::Gnome                         ? DesktopKind::Other
                                                                      : m_desktop,
        m_combination, shortcutRules::lookupCommand(), trayAvailable);
}

void WaylandHotKey::start(HotKeyCombination combination)
{
    m_combination = combination;
    if (!isActive())
        return;
    if (!m_portal) {
        // With no portal to ask, the question is settled at once, so hint() may speak.
        m_settled = true;
        Q_EMIT stateChanged();
        return;
    }
    // The object may be destroyed while the coroutine waits, so it holds a QPointer and tests it
    // after each co_await before touching a member.
    m_portalTask = TaskHandle::start(
        [self = QPointer<WaylandHotKey>(this), combination](std::stop_token) -> QCoro::Task<> {
            std::optional<PortalShortcut> bound;
            PortalShortcut wanted;
            wanted.id = QString::fromLatin1(lookupShortcutId);
            wanted.properties.insert(QStringLiteral("description"), QStringLiteral("查询选中文本"));
            wanted.properties.insert(QStringLiteral("preferred_trigger"), shortcutRules::portalTrigger(combination));
            const bool offered = co_await self->m_portal->offered();
            if (offered && self)
                bound = co_await self->m_portal->bind(wanted);
            if (!self)
                co_return;
            // bound is still empty when the portal offers nothing or bind() gives no shortcut;
            // both count as not bound, with an empty trigger text.
            self->m_portalBound = bound.has_value();
            self->m_triggerText
                = bound ? bound->properties.value(QStringLiteral("trigger_description")).toString() : QString();
            self->m_settled = true;
            diagnosticLog(QStringLiteral("hotkey wayland portal_bound=%1").arg(self->m_portalBound ? "true" : "false"));
            Q_EMIT self->stateChanged();
        });
}

void WaylandHotKey::addDesktopShortcut()
{
    const auto outcome = GnomeShortcutInstaller::install(QStringLiteral("Quillmere English 查词"),
        shortcutRules::lookupCommand(), shortcutRules::gnomeBinding(m_combination));
    switch (outcome) {
    case GnomeShortcutInstaller::Outcome::Added:
        setMessage(QStringLiteral("已添加桌面快捷键 ") + m_combination.displayText() + QStringLiteral("。"), false);
        break;
    case GnomeShortcutInstaller::Outcome::Updated:
        setMessage(QStringLiteral("桌面快捷键已更新为 ") + m_combination.displayText() + QStringLiteral("。"), false);
        break;
    case GnomeShortcutInstaller::Outcome::Unavailable:
        // Passes Other instead of m_desktop because the instructions for GNOME are empty, and the
        // message would then name no other way.
        setMessage(QStringLiteral("这个桌面没有 GNOME 的快捷键设置，无法自动添加。")
                + shortcutRules::configurationInstructions(
                    DesktopKind::Other, m_combination, shortcutRules::lookupCommand()),
            true);
        break;
    }
    Q_EMIT stateChanged();
}

void WaylandHotKey::setMessage(const QString &message, bool failure)
{
    // Both fields are set before the signal, so a view that reads them on messageChanged gets a
    // matching pair.
    m_message = message;
    m_messageIsFailure = failure;
    Q_EMIT messageChanged();
}

} // namespace kelvark
