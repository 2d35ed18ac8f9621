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
class QNetworkAccessManager;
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

    // What the launch needs of the application state; each may be left empty.
    struct Hooks {
        std::function<void()> requestAccessibilityTrust;
        std::function<void()> syncNow;
        // The lookup window's failure line (the hot key could not be registered).
        std::function<void(const QString &message)> reportLookupFailure;
    };

    void launch();
    void triggerLookup();
    void showStartupWindow();

    // Wiring of the application state: the object the windows hold weakly, how a
    // selection is looked up, and the launch hooks.
    void setAppState(QObject *appState);
    void setSelectionLookup(SelectionLookup lookup) { m_selectionLookup = std::move(lookup); }
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    QNetworkAccessManager *network() const { return m_network; }
    QQmlEngine *engine() const { return m_engine.get(); }
    WindowController *windows() const { return m_windows; }
    LookupViewModel *lookupViewModel() const { return m_lookup; }
    LibraryViewModel *libraryViewModel() const { return m_library; }
    ReviewViewModel *reviewViewModel() const { return m_review; }
    SettingsViewModel *settingsViewModel() const { return m_settings; }

private:
    void buildTray();
    void registerHotKey();
    void becameActive();
    void quit();

    std::unique_ptr<QQmlEngine> m_engine;
    // The one network access manager every client is given.
    QNetworkAccessManager *m_network;
    QObject *m_placeholderState;
    QPointer<QObject> m_appState;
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
    Hooks m_hooks;
};

} // namespace kelvark
