#pragma once

#include "DuplicateTriggerGuard.h"
#include "WindowController.h"

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QQmlEngine;
class QSystemTrayIcon;

namespace kelvark {

class HotKeyManager;
class LibraryViewModel;
class LookupViewModel;
class ReviewViewModel;
class SettingsViewModel;
class SingleInstance;
class WindowActions;

// The program around its windows: launch, tray icon and its menu, the main-menu actions,
// the hot key and the lookup trigger with its duplicate guard, and quitting.
class Application : public QObject
{
    Q_OBJECT

public:
    using Present = std::function<void(const std::optional<QRectF> &)>;
    // Starts a lookup of the selection; calls present with the selection's rectangle
    // (or none) once there is something to show.
    using SelectionLookup = std::function<void(Present present)>;

    // The whole program: single instance, launch, event loop.
    static int run(int argc, char *argv[]);

    explicit Application(QObject *parent = nullptr);
    ~Application() override;

    void launch();
    void triggerLookup();
    void showStartupWindow();

    WindowController *windows() const { return m_windows; }

private:
    void buildTray();
    void registerHotKey();
    void becameActive();
    void quit();

    std::unique_ptr<QQmlEngine> m_engine;
    QObject *m_appState;
    LookupViewModel *m_lookup;
    LibraryViewModel *m_library;
    ReviewViewModel *m_review;
    SettingsViewModel *m_settings;
    WindowActions *m_actions;
    WindowController *m_windows;
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_trayMenu = nullptr;
    HotKeyManager *m_hotKeys = nullptr;
    DuplicateTriggerGuard m_triggerGuard;
    SelectionLookup m_selectionLookup;
};

} // namespace kelvark
