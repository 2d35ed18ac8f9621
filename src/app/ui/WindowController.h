#pragma once

#include "state/ViewStates.h"
#include "ui/AppWindow.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <optional>

class QQmlEngine;

namespace kelvark {

class AnkiController;
class Appearance;
class ChatServiceSettings;
class DesktopIntegration;
class LibraryController;
class StatisticsController;
class LookupController;
class ReviewController;
class SettingsController;
class SpeechSettings;
class SyncSettings;
class SystemColorScheme;
class WindowActions;

// Creates the four windows on first use and keeps them for the program's life; places the
// lookup window on the screen of the selection (or the pointer) and centres the others on
// every show; carries the theme to every window.
class WindowController : public QObject
{
    Q_OBJECT

public:
    // What each window's view binds to.
    struct Views {
        LookupController *lookup = nullptr;
        LibraryController *library = nullptr;
        ReviewController *review = nullptr;
        SettingsController *settings = nullptr;
        SpeechSettings *speech = nullptr;
        SyncSettings *sync = nullptr;
        Appearance *appearance = nullptr;
        WindowActions *actions = nullptr;
        ChatServiceSettings *chatService = nullptr;
        DesktopIntegration *desktop = nullptr;
        AnkiController *anki = nullptr;
        StatisticsController *statistics = nullptr; // none: the library window shows no statistics
    };

    WindowController(QQmlEngine *engine, Views views, QObject *parent = nullptr);
    // The windows go before the controllers they show.
    ~WindowController() override;

    // Held weakly: once the controllers' owner is gone the show operations only log their name.
    void setControllersOwner(QObject *owner) { m_owner = owner; }

    void showLookup(const std::optional<QRectF> &anchor, QPointF pointer);
    // Builds the lookup window ahead of its showing (building its view takes longer than the
    // whole lookup of a library word), e.g. while the selection is being read.
    void prepareLookupWindow();
    // The same for the library window, built while the program waits to show it.
    void prepareLibraryWindow();
    void showLibrary();
    // Asks where to export the library for Anki (a dialog over the library window) and
    // hands the chosen file to the Anki controller.
    void chooseAnkiExportFile();
    void showReview();
    void showSettings();
    void closeFrontWindow();
    void applyTheme(ViewStates::ThemeMode mode);
    ViewStates::ThemeMode themeMode() const { return m_theme; }

    // Runs the lookup and review windows' single keys.
    void setLookupKeyHandler(std::function<void(singleKey::Action)> handler);
    void setReviewKeyHandler(std::function<void(singleKey::Action)> handler);

    AppWindow *lookupWindow() const { return m_lookup; }
    AppWindow *libraryWindow() const { return m_library; }
    AppWindow *reviewWindow() const { return m_review; }
    AppWindow *settingsWindow() const { return m_settings; }
    bool anyWindowVisible() const;
    // A window's title as the task bar and the window manager show it.
    static QString titled(const QString &name);

signals:
    // Before the review window is shown: a fresh session is started.
    void reviewWillShow();
    // The review window has been closed, whichever way (its keys, a button, the window manager).
    void reviewClosed();
    void libraryVisibilityChanged(bool visible);

private:
    AppWindow *createWindow(const QString &identifier, const QString &title, const QString &view, QSize size,
        const QVariantMap &properties, std::optional<singleKey::WindowKind> keys);
    void present(AppWindow *window, bool centre);
    bool isOurs(const QWindow *window) const;
    void setLookupAbove(bool above);
    void updateLookupLevel(QWindow *focus);
    void updateTheme();

    QQmlEngine *m_engine;
    Views m_views;
    QPointer<QObject> m_owner;
    AppWindow *m_lookup = nullptr;
    AppWindow *m_library = nullptr;
    AppWindow *m_review = nullptr;
    AppWindow *m_settings = nullptr;
    std::function<void(singleKey::Action)> m_lookupKeys;
    std::function<void(singleKey::Action)> m_reviewKeys;
    ViewStates::ThemeMode m_theme = ViewStates::ThemeMode::System;
    SystemColorScheme *m_systemScheme;
};

} // namespace kelvark
