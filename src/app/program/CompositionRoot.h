#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

class QNetworkAccessManager;
class QQmlEngine;

namespace kelvark {

class AccessibilityStatus;
class AnkiConnectClient;
class AnkiController;
class AppSettings;
class Appearance;
class Application;
class CardStore;
class ChatServiceClient;
class ChatServiceSettings;
class DesktopIntegration;
class LibraryController;
class LibraryLoading;
class LookupCache;
class LookupController;
class ReviewController;
class ReviewLogStore;
class StatisticsController;
class SelectedTextReader;
class SettingsController;
class SpeechAudioNotifications;
class SpeechPlayer;
class SpeechSettings;
class SyncDriver;
class SyncServices;
class SyncSettings;
class WaylandHotKey;
class WindowActions;
class WindowController;

// Builds the program: the adapters (network, keyring, selection reader, speech player, sync
// services, settings), the controllers they are handed to, and the windows that show the
// controllers; wires their requests to each other. Owns all of it for the program's life.
class CompositionRoot : public QObject
{
    Q_OBJECT

public:
    // libraryLoading: the reading of the library, started as early as possible.
    explicit CompositionRoot(std::shared_ptr<LibraryLoading> libraryLoading, QObject *parent = nullptr);
    ~CompositionRoot() override;

    Application &application() const { return *m_application; }

private:
    void wireWindows();
    // The sync objects for the settings as they are (the password read from the keyring).
    QCoro::Task<std::shared_ptr<SyncServices>> syncServices() const;

    // In order of construction; the windows go before the controllers they show, the
    // controllers before the adapters they use.
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<AppSettings> m_settings;
    // The speech cache's stored files, which the sync driver uploads.
    std::unique_ptr<SpeechAudioNotifications> m_storedAudio;
    std::unique_ptr<CardStore> m_store;
    std::unique_ptr<ReviewLogStore> m_reviewLog;
    std::unique_ptr<LookupCache> m_lookupCache;
    std::unique_ptr<ChatServiceClient> m_chatClient;
    std::unique_ptr<SelectedTextReader> m_reader;
    std::unique_ptr<SpeechPlayer> m_speechPlayer;
    std::unique_ptr<AccessibilityStatus> m_accessibility;
    std::unique_ptr<SyncSettings> m_syncSettings;
    // The services the driver starts with (it keeps the ones it is given later itself).
    std::unique_ptr<SyncDriver> m_syncDriver;
    std::unique_ptr<SpeechSettings> m_speech;
    std::unique_ptr<LookupController> m_lookup;
    std::unique_ptr<LibraryController> m_library;
    std::unique_ptr<ReviewController> m_review;
    std::unique_ptr<StatisticsController> m_statistics;
    std::unique_ptr<WaylandHotKey> m_waylandHotKey;
    std::unique_ptr<SettingsController> m_settingsController;
    std::unique_ptr<ChatServiceSettings> m_chatService;
    std::shared_ptr<AnkiConnectClient> m_ankiConnect;
    std::unique_ptr<AnkiController> m_anki;
    std::unique_ptr<Appearance> m_appearance;
    std::unique_ptr<WindowActions> m_actions;
    std::unique_ptr<DesktopIntegration> m_desktop;
    std::unique_ptr<WindowController> m_windows;
    std::unique_ptr<Application> m_application;
};

} // namespace kelvark
