#pragma once

#include "async/TaskHandle.h"
#include "capture/HotKeyCombination.h"
#include "session/GlobalShortcutsPortal.h"
#include "session/SessionKind.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kelvark {

// The hot key in a Wayland session, where an X11 key grab sees no key pressed in a
// Wayland window: the desktop's GlobalShortcuts portal where it offers one; else a
// desktop shortcut that runs the lookup command, added by a button on GNOME and by a
// line the user copies into the configuration elsewhere.
class WaylandHotKey : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")
    // A Wayland session: the section shows at all.
    Q_PROPERTY(bool active READ isActive CONSTANT)
    Q_PROPERTY(bool portalBound READ portalBound NOTIFY stateChanged)
    // Asked the portal, and it answered or not: the fallbacks are then shown.
    Q_PROPERTY(bool settled READ settled NOTIFY stateChanged)
    // The portal's description of the key it really bound.
    Q_PROPERTY(QString triggerText READ triggerText NOTIFY stateChanged)
    Q_PROPERTY(bool canAddDesktopShortcut READ canAddDesktopShortcut CONSTANT)
    // The line for the desktop's configuration (empty where the button does it).
    Q_PROPERTY(QString instructions READ instructions NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool messageIsFailure READ messageIsFailure NOTIFY messageChanged)

public:
    WaylandHotKey(
        SessionEnvironment environment, std::unique_ptr<GlobalShortcutsPortal> portal, QObject *parent = nullptr);
    ~WaylandHotKey() override;

    bool isActive() const { return m_session == SessionKind::Wayland; }
    bool portalBound() const { return m_portalBound; }
    bool settled() const { return m_settled; }
    QString triggerText() const { return m_triggerText; }
    bool canAddDesktopShortcut() const;
    QString instructions() const;
    QString message() const { return m_message; }
    bool messageIsFailure() const { return m_messageIsFailure; }
    // The library window's line while neither the portal nor a desktop shortcut is known.
    QString hint(bool trayAvailable = true) const;

    // Asks the portal for the combination (where active); stateChanged tells the outcome.
    void start(HotKeyCombination combination);

    Q_INVOKABLE void addDesktopShortcut();

Q_SIGNALS:
    void pressed();
    void stateChanged();
    void messageChanged();

private:
    void setMessage(const QString &message, bool failure);

    SessionKind m_session;
    DesktopKind m_desktop;
    std::unique_ptr<GlobalShortcutsPortal> m_portal;
    HotKeyCombination m_combination = HotKeyCombination::standard();
    bool m_portalBound = false;
    bool m_settled = false;
    QString m_triggerText;
    QString m_message;
    bool m_messageIsFailure = false;
    TaskHandle m_portalTask;
};

} // namespace kelvark
