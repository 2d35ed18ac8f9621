#pragma once

#include <QObject>

#include <memory>

class QNetworkAccessManager;
class QQmlEngine;

namespace kelvark {

class AccessibilityStatus;
class AppSettings;
class Appearance;
class Application;
class CardStore;
class DeepSeekClient;
class LibraryController;
class LibraryLoading;
class LookupCache;
class LookupController;
class ReviewController;
class SelectedTextReader;
class SettingsController;
class SpeechAudioNotifications;
class SpeechPlayer;
class SpeechSettings;
class SyncDriver;
class SyncServices;
class SyncSettings;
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
    std::shared_ptr<SyncServices> syncServices() const;

    // In order of construction; the windows go before the controllers they show, the
    // controllers before the adapters they use.
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<AppSettings> m_settings;
    // The speech cache's stored files, which the sync driver uploads.
    std::unique_ptr<SpeechAudioNotifications> m_storedAudio;
    std::unique_ptr<CardStore> m_store;
    std::unique_ptr<LookupCache> m_lookupCache;
    std::unique_ptr<DeepSeekClient> m_deepSeek;
    std::unique_ptr<SelectedTextReader> m_reader;
    std::unique_ptr<SpeechPlayer> m_speechPlayer;
    std::unique_ptr<AccessibilityStatus> m_accessibility;
    std::unique_ptr<SyncSettings> m_syncSettings;
    // The services the driver starts with (it keeps the ones it is given later itself).
    std::shared_ptr<SyncServices> m_syncServices;
    std::unique_ptr<SyncDriver> m_syncDriver;
    std::unique_ptr<SpeechSettings> m_speech;
    std::unique_ptr<LookupController> m_lookup;
    std::unique_ptr<LibraryController> m_library;
    std::unique_ptr<ReviewController> m_review;
    std::unique_ptr<SettingsController> m_settingsController;
    std::unique_ptr<Appearance> m_appearance;
    std::unique_ptr<WindowActions> m_actions;
    std::unique_ptr<WindowController> m_windows;
    std::unique_ptr<Application> m_application;
};

} // namespace kelvark
