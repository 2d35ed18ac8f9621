#pragma once

#include "desktop/AutostartEntry.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace kelvark {

// How the program sits in the desktop: whether the session starts it at login (the
// autostart entry, read from disk on every refresh) and whether there is a tray to show
// its icon in, with what to do when there is none.
class DesktopIntegration : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")
    Q_PROPERTY(bool startsAtLogin READ startsAtLogin NOTIFY startsAtLoginChanged)
    Q_PROPERTY(QString autostartMessage READ autostartMessage NOTIFY autostartMessageChanged)
    Q_PROPERTY(bool trayAvailable READ trayAvailable NOTIFY trayAvailableChanged)
    Q_PROPERTY(QString trayHint READ trayHint NOTIFY trayAvailableChanged)
    Q_PROPERTY(QString hotKeyCaption READ hotKeyCaption NOTIFY trayAvailableChanged)

public:
    // trayAvailable: asks the desktop whether it shows tray icons now; desktop: the
    // XDG_CURRENT_DESKTOP value.
    DesktopIntegration(
        AutostartEntry entry, std::function<bool()> trayAvailable, QString desktop, QObject *parent = nullptr);

    bool startsAtLogin() const { return m_startsAtLogin; }
    QString autostartMessage() const { return m_autostartMessage; }
    bool trayAvailable() const { return m_trayAvailable; }
    QString trayHint() const;
    QString hotKeyCaption() const;

    // Writes or removes the entry; the switch then shows what the file says.
    Q_INVOKABLE void setStartsAtLogin(bool enabled);
    // Reads the entry and the tray again (the user may have changed either elsewhere).
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void startsAtLoginChanged();
    void autostartMessageChanged();
    void trayAvailableChanged();

private:
    void readEntry();
    void setMessage(const QString &message);

    AutostartEntry m_entry;
    std::function<bool()> m_isTrayAvailable;
    QString m_desktop;
    bool m_startsAtLogin = false;
    bool m_trayAvailable = true;
    QString m_autostartMessage;
};

// What to tell a user whose desktop shows no tray icons, for the desktop named by
// XDG_CURRENT_DESKTOP (a colon-separated list).
QString missingTrayHint(const QString &desktop);

} // namespace kelvark
