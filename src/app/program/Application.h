#pragma once

#include "desktop/ProgramRequest.h"
#include "ui/DuplicateTriggerGuard.h"
#include "ui/WindowController.h"

#include <QObject>
#include <QPointer>
#include <QRectF>

class QMenu;
class QSystemTrayIcon;

namespace kelvark {

class AccessibilityStatus;
class AppSettings;
class HotKeyManager;
class LibraryController;
class LibrarySyncTrigger;
class LookupController;
class SettingsController;
class WaylandHotKey;

// The program around its windows: launch, tray icon and its menu, the hot key and the
// lookup trigger with its duplicate guard, becoming active, and quitting.
class Application : public QObject
{
    Q_OBJECT

public:
    // What it acts on; the composition root owns all of it.
    struct Parts {
        WindowController *windows = nullptr;
        LookupController *lookup = nullptr;
        // Shows whether the hot key works and what to do when it does not.
        LibraryController *library = nullptr;
        SettingsController *settings = nullptr;
        AccessibilityStatus *accessibility = nullptr;
        LibrarySyncTrigger *sync = nullptr;
        // Where the hot key's combination is kept.
        AppSettings *appSettings = nullptr;
        // The hot key of a Wayland session; it replaces the X11 grab there.
        WaylandHotKey *waylandHotKey = nullptr;
    };

    explicit Application(Parts parts, QObject *parent = nullptr);
    ~Application() override;

    // Starts the program for the request of its command line.
    void launch(ProgramRequest request);
    // Does what a start asked for, this one's or a later one's handed over.
    void act(ProgramRequest request);
    void triggerLookup();
    void showStartupWindow();
    void quit();

private:
    void buildTray();
    void registerHotKey();
    void useWaylandHotKey();
    void becameActive();
    void showHotKeyTaken(const QString &combination);
    void lastWindowClosed();

    Parts m_parts;
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_trayMenu = nullptr;
    HotKeyManager *m_hotKeys = nullptr;
    DuplicateTriggerGuard m_triggerGuard;
    bool m_toldStillRunning = false;
};

} // namespace kelvark
