#pragma once

#include "AppThemeMode.h"
#include "CardStore.h"
#include "LookupStatus.h"
#include "SpeechPlayback.h"
#include "async/TaskHandle.h"
#include "card/VocabularyCard.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kelvark {

class AccessibilityBus;
class DeepSeekClient;
class LibrarySyncTrigger;
class LookupCache;
class SelectionReading;

// What the application state is built from. Null pointers are allowed: the action that
// needs the missing part then does nothing.
struct AppStateDependencies {
    QNetworkAccessManager *network = nullptr;
    SelectionReading *reader = nullptr;
    SpeechPlayback *speechPlayer = nullptr;
    LibrarySyncTrigger *syncTrigger = nullptr;
    // Library, cache and audio live here; empty means CardStore::defaultDataFolder().
    QString dataFolder;
    // A reading of the library started earlier (its folder is the data folder); null means
    // the store starts one.
    std::shared_ptr<LibraryLoading> libraryLoading;
    // The keychain service of the DeepSeek key ("<service>.elevenlabs" holds the ElevenLabs
    // key); empty means AppState::defaultKeychainService().
    QString keychainService;
};

// The one observable state the windows show and act on: the lookup coordinator and the
// settings actions. Main thread only.
class AppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(kelvark::LookupStatus lookupStatus READ lookupStatus NOTIFY lookupStatusChanged)
    // The same status, flat, for simple bindings.
    Q_PROPERTY(kelvark::LookupStatus::Kind lookupKind READ lookupKind NOTIFY lookupStatusChanged)
    Q_PROPERTY(QString lookupText READ lookupText NOTIFY lookupStatusChanged)
    Q_PROPERTY(QString lookupMessage READ lookupMessage NOTIFY lookupStatusChanged)
    Q_PROPERTY(QVariantMap lookupDraft READ lookupDraft NOTIFY lookupStatusChanged)
    Q_PROPERTY(kelvark::LookupStatus::Source lookupSource READ lookupSource NOTIFY lookupStatusChanged)

    Q_PROPERTY(QString apiKeyDraft READ apiKeyDraft WRITE setApiKeyDraft NOTIFY apiKeyDraftChanged)
    Q_PROPERTY(QString settingsMessage READ settingsMessage NOTIFY settingsMessageChanged)
    Q_PROPERTY(bool isTestingConnection READ isTestingConnection NOTIFY isTestingConnectionChanged)
    Q_PROPERTY(QString elevenLabsAPIKeyDraft READ elevenLabsAPIKeyDraft WRITE setElevenLabsAPIKeyDraft NOTIFY
            elevenLabsAPIKeyDraftChanged)
    Q_PROPERTY(QString elevenLabsMessage READ elevenLabsMessage NOTIFY elevenLabsMessageChanged)
    Q_PROPERTY(bool isTestingElevenLabs READ isTestingElevenLabs NOTIFY isTestingElevenLabsChanged)
    Q_PROPERTY(QString elevenLabsVoiceName READ elevenLabsVoiceName NOTIFY elevenLabsVoiceNameChanged)
    Q_PROPERTY(bool isPrefetchingSpeech READ isPrefetchingSpeech NOTIFY isPrefetchingSpeechChanged)
    Q_PROPERTY(double speechPrefetchProgress READ speechPrefetchProgress NOTIFY speechPrefetchProgressChanged)
    Q_PROPERTY(QString speechPrefetchMessage READ speechPrefetchMessage NOTIFY speechPrefetchMessageChanged)
    Q_PROPERTY(QString manualLookupText READ manualLookupText WRITE setManualLookupText NOTIFY manualLookupTextChanged)
    Q_PROPERTY(bool accessibilityTrusted READ accessibilityTrusted NOTIFY accessibilityTrustedChanged)
    Q_PROPERTY(bool saveSucceeded READ saveSucceeded WRITE setSaveSucceeded NOTIFY saveSucceededChanged)
    Q_PROPERTY(QString speechVoiceIdentifier READ speechVoiceIdentifier WRITE setSpeechVoiceIdentifier NOTIFY
            speechVoiceIdentifierChanged)
    // The card's JSON form as a map, or null.
    Q_PROPERTY(QVariant loadingReviewCard READ loadingReviewCardForView NOTIFY loadingReviewCardChanged)
    Q_PROPERTY(LibrarySection librarySection READ librarySection WRITE setLibrarySection NOTIFY librarySectionChanged)
    Q_PROPERTY(kelvark::AppThemeModes::AppThemeMode themeMode READ themeMode WRITE setThemeMode NOTIFY themeModeChanged)
    Q_PROPERTY(kelvark::CardStore *store READ store CONSTANT)
    // Maps with "id", "name", "language", "quality".
    // Read from the speech engine on first use, then fixed.
    Q_PROPERTY(QVariantList speechVoiceOptions READ speechVoiceOptionsForView CONSTANT)
    Q_PROPERTY(QString libraryMarkdown READ libraryMarkdown NOTIFY libraryMarkdownChanged)

public:
    enum class LibrarySection { Active, Deleted };
    Q_ENUM(LibrarySection)

    static constexpr std::chrono::milliseconds accessibilityRecheckDelay {500};

    // Reads both keys from the keychain (waiting for it at most keychainReadLimit each).
    explicit AppState(AppStateDependencies dependencies, QObject *parent = nullptr);
    ~AppState() override;

    static QString defaultKeychainService();
    static constexpr const char *deepSeekAccount = "deepseek-api-key";
    static constexpr const char *elevenLabsAccount = "elevenlabs-api-key";
    QString deepSeekKeychainService() const { return m_keychainService; }
    QString elevenLabsKeychainService() const;
    // "生词本", "已删除".
    Q_INVOKABLE static QString librarySectionTitle(LibrarySection section);

    LookupStatus lookupStatus() const { return m_lookupStatus; }
    LookupStatus::Kind lookupKind() const { return m_lookupStatus.kind; }
    QString lookupText() const { return m_lookupStatus.text; }
    QString lookupMessage() const { return m_lookupStatus.message; }
    QVariantMap lookupDraft() const { return m_lookupStatus.draftForView(); }
    LookupStatus::Source lookupSource() const { return m_lookupStatus.source; }
    // Also used by the delegate (a hot key that could not be registered).
    void setLookupStatus(const LookupStatus &status);

    QString apiKeyDraft() const { return m_apiKeyDraft; }
    void setApiKeyDraft(const QString &draft);
    QString settingsMessage() const { return m_settingsMessage; }
    bool isTestingConnection() const { return m_isTestingConnection; }
    QString elevenLabsAPIKeyDraft() const { return m_elevenLabsAPIKeyDraft; }
    void setElevenLabsAPIKeyDraft(const QString &draft);
    QString elevenLabsMessage() const { return m_elevenLabsMessage; }
    bool isTestingElevenLabs() const { return m_isTestingElevenLabs; }
    QString elevenLabsVoiceName() const { return m_elevenLabsVoiceName; }
    bool isPrefetchingSpeech() const { return m_isPrefetchingSpeech; }
    double speechPrefetchProgress() const { return m_speechPrefetchProgress; }
    QString speechPrefetchMessage() const { return m_speechPrefetchMessage; }
    QString manualLookupText() const { return m_manualLookupText; }
    void setManualLookupText(const QString &text);
    bool accessibilityTrusted() const { return m_accessibilityTrusted; }
    bool saveSucceeded() const { return m_saveSucceeded; }
    void setSaveSucceeded(bool saved);
    QString speechVoiceIdentifier() const;
    Q_INVOKABLE void setSpeechVoiceIdentifier(const QString &identifier);
    std::optional<VocabularyCard> loadingReviewCard() const { return m_loadingReviewCard; }
    QVariant loadingReviewCardForView() const;
    LibrarySection librarySection() const { return m_librarySection; }
    void setLibrarySection(LibrarySection section);
    AppThemeMode themeMode() const { return m_themeMode; }
    Q_INVOKABLE void setThemeMode(kelvark::AppThemeModes::AppThemeMode mode);
    CardStore *store() const { return m_store.get(); }
    DeepSeekClient *client() const { return m_client.get(); }
    LookupCache *lookupCache() const { return m_lookupCache.get(); }
    QList<SpeechVoiceOption> speechVoiceOptions() const;
    // Whether the voices have been asked for yet (that starts the speech engine).
    bool hasReadSpeechVoices() const { return m_speechVoicesRead; }
    QVariantList speechVoiceOptionsForView() const;
    QString libraryMarkdown() const;
    static QString markdownText(const VocabularyCard &card);

    // The lookups. `present` receives where the selection is on screen (or nothing) once it
    // has been read, or at once when nothing could be read.
    void lookupSelection(std::function<void(std::optional<QRectF>)> present);
    Q_INVOKABLE void lookupSelection() { lookupSelection(std::function<void(std::optional<QRectF>)>()); }
    Q_INVOKABLE void lookupManualText();
    Q_INVOKABLE void refreshLookup();
    Q_INVOKABLE void speakLookupResult();
    Q_INVOKABLE void speak(const QString &text);
    // Saves the ready result to the library (what the lookup view does on "save").
    Q_INVOKABLE bool saveLookupResult();
    // Resumes when the running lookup has ended (at once when none runs).
    QCoro::Task<> waitForLookup() const;

    // Settings. saveAPIKey starts the keychain write and reports through settingsMessage;
    // saveAPIKeyNow is the same as a task that gives whether the key was stored.
    Q_INVOKABLE void saveAPIKey();
    QCoro::Task<bool> saveAPIKeyNow();
    Q_INVOKABLE void testDeepSeekConnection();
    Q_INVOKABLE void connectElevenLabs();
    Q_INVOKABLE void startSpeechPrefetch();
    Q_INVOKABLE void stopSpeechPrefetch();
    Q_INVOKABLE void requestAccessibilityTrust();
    // Sets accessibilityTrusted from the desktop's current answer.
    Q_INVOKABLE void refreshAccessibilityTrust();
    // Linux: switches the desktop's accessibility bus on, then checks again.
    Q_INVOKABLE void openAccessibilitySettings();
    // Linux/X11 needs no permission to capture the screen: nothing to open.
    Q_INVOKABLE void openScreenCaptureSettings();
    // Resume when the settings task of that kind has ended.
    QCoro::Task<> waitForConnectionTest() const;
    QCoro::Task<> waitForElevenLabs() const;
    QCoro::Task<> waitForSpeechPrefetch() const;

Q_SIGNALS:
    void lookupStatusChanged();
    void apiKeyDraftChanged();
    void settingsMessageChanged();
    void isTestingConnectionChanged();
    void elevenLabsAPIKeyDraftChanged();
    void elevenLabsMessageChanged();
    void isTestingElevenLabsChanged();
    void elevenLabsVoiceNameChanged();
    void isPrefetchingSpeechChanged();
    void speechPrefetchProgressChanged();
    void speechPrefetchMessageChanged();
    void manualLookupTextChanged();
    void accessibilityTrustedChanged();
    void saveSucceededChanged();
    void speechVoiceIdentifierChanged();
    void loadingReviewCardChanged();
    void librarySectionChanged();
    void themeModeChanged();
    void libraryMarkdownChanged();

private:
    using LookupBody = std::function<QCoro::Task<>(QPointer<AppState>, QUuid, QDateTime, std::stop_token)>;
    void startLookup(LookupBody body);
    static QCoro::Task<> performLookup(
        QPointer<AppState> self, QString text, QUuid id, QDateTime startedAt, bool forceRefresh, std::stop_token token);
    static QCoro::Task<> selectionBody(QPointer<AppState> self, std::function<void(std::optional<QRectF>)> present,
        QUuid id, QDateTime startedAt, std::stop_token token);
    bool isCurrent(const QUuid &id, const std::stop_token &token) const;
    static QCoro::Task<> connectionTestBody(QPointer<AppState> self, QString key, std::stop_token token);
    static QCoro::Task<> elevenLabsBody(QPointer<AppState> self, QString key, std::stop_token token);
    static QCoro::Task<> prefetchBody(QPointer<AppState> self, QStringList texts, std::stop_token token);
    void recheckAccessibilityLater();

    void setSettingsMessage(const QString &message);
    void setIsTestingConnection(bool testing);
    void setElevenLabsMessage(const QString &message);
    void setIsTestingElevenLabs(bool testing);
    void setElevenLabsVoiceName(const QString &name);
    void setIsPrefetchingSpeech(bool prefetching);
    void setSpeechPrefetchProgress(double progress);
    void setSpeechPrefetchMessage(const QString &message);
    void setAccessibilityTrusted(bool trusted);
    void setLoadingReviewCard(const std::optional<VocabularyCard> &card);

    AppStateDependencies m_dependencies;
    QString m_keychainService;
    std::unique_ptr<AccessibilityBus> m_accessibility;

    LookupStatus m_lookupStatus;
    QString m_apiKeyDraft;
    QString m_settingsMessage;
    bool m_isTestingConnection = false;
    QString m_elevenLabsAPIKeyDraft;
    QString m_elevenLabsMessage;
    bool m_isTestingElevenLabs = false;
    QString m_elevenLabsVoiceName;
    bool m_isPrefetchingSpeech = false;
    double m_speechPrefetchProgress = 0;
    QString m_speechPrefetchMessage;
    QString m_manualLookupText;
    bool m_accessibilityTrusted = false;
    bool m_saveSucceeded = false;
    void readSpeechVoices() const;

    mutable bool m_speechVoicesRead = false;
    mutable QString m_speechVoiceIdentifier;
    std::optional<VocabularyCard> m_loadingReviewCard;
    LibrarySection m_librarySection = LibrarySection::Active;
    AppThemeMode m_themeMode = AppThemeMode::System;
    std::unique_ptr<CardStore> m_store;
    std::unique_ptr<DeepSeekClient> m_client;
    mutable QList<SpeechVoiceOption> m_speechVoiceOptions;
    std::unique_ptr<LookupCache> m_lookupCache;
    TaskHandle m_lookupTask;
    TaskHandle m_speechPrefetchTask;
    TaskHandle m_connectionTestTask;
    TaskHandle m_elevenLabsTask;
    TaskHandle m_saveKeyTask;
    QUuid m_activeLookupID = QUuid::createUuid();
};

} // namespace kelvark
