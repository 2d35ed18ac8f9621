/*
 * Holds the values the settings view displays and edits, and passes its button presses on as
 * signals. The invokable methods change nothing here: the application state acts on the signal and
 * writes the outcome back through set(). Text fields the user edits have notify signals of their
 * own, while the other changing properties share changed(), and the failure flags are computed
 * from the messages at each read. A request that needs typed text leaves it in the draft
 * properties instead of passing it along.
 */
#pragma once

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kelvark {

// What the settings view shows, under the application state's names, and the actions it
// asks for. The colour rules of the three message lines live here, not in QML.
class SettingsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")
    // 0 = system, 1 = dark, 2 = light
    Q_PROPERTY(int themeMode MEMBER m_themeMode NOTIFY changed)
    Q_PROPERTY(QString apiKeyDraft MEMBER m_apiKeyDraft NOTIFY apiKeyDraftChanged)
    Q_PROPERTY(QString settingsMessage MEMBER m_settingsMessage NOTIFY changed)
    Q_PROPERTY(bool settingsMessageIsFailure READ settingsMessageIsFailure NOTIFY changed)
    Q_PROPERTY(bool isTestingConnection MEMBER m_isTestingConnection NOTIFY changed)
    Q_PROPERTY(QString elevenLabsAPIKeyDraft MEMBER m_elevenLabsAPIKeyDraft NOTIFY elevenLabsAPIKeyDraftChanged)
    Q_PROPERTY(QString elevenLabsMessage MEMBER m_elevenLabsMessage NOTIFY changed)
    Q_PROPERTY(bool elevenLabsMessageIsFailure READ elevenLabsMessageIsFailure NOTIFY changed)
    Q_PROPERTY(bool isTestingElevenLabs MEMBER m_isTestingElevenLabs NOTIFY changed)
    Q_PROPERTY(bool isPrefetchingSpeech MEMBER m_isPrefetchingSpeech NOTIFY changed)
    Q_PROPERTY(double speechPrefetchProgress MEMBER m_speechPrefetchProgress NOTIFY changed)
    Q_PROPERTY(QString speechPrefetchMessage MEMBER m_speechPrefetchMessage NOTIFY changed)
    Q_PROPERTY(bool speechPrefetchMessageIsFailure READ speechPrefetchMessageIsFailure NOTIFY changed)
    Q_PROPERTY(QString speechVoiceIdentifier MEMBER m_speechVoiceIdentifier NOTIFY changed)
    // Each entry: {id, label}
    Q_PROPERTY(QVariantList speechVoiceOptions MEMBER m_speechVoiceOptions NOTIFY changed)
    Q_PROPERTY(int speechVoiceIndex READ speechVoiceIndex NOTIFY changed)
    Q_PROPERTY(QString storageStatus MEMBER m_storageStatus NOTIFY changed)
    Q_PROPERTY(QString libraryPath MEMBER m_libraryPath NOTIFY changed)
    Q_PROPERTY(bool accessibilityTrusted MEMBER m_accessibilityTrusted NOTIFY changed)
    Q_PROPERTY(QString sessionType MEMBER m_sessionType NOTIFY changed)
    Q_PROPERTY(QString hotKeyText MEMBER m_hotKeyText NOTIFY changed)
    Q_PROPERTY(QString syncServerURL MEMBER m_syncServerURL NOTIFY syncDraftChanged)
    Q_PROPERTY(QString syncFolder MEMBER m_syncFolder NOTIFY syncDraftChanged)
    Q_PROPERTY(QString syncUserName MEMBER m_syncUserName NOTIFY syncDraftChanged)
    Q_PROPERTY(QString syncPasswordDraft MEMBER m_syncPasswordDraft NOTIFY syncDraftChanged)
    Q_PROPERTY(QString syncMessage MEMBER m_syncMessage NOTIFY changed)
    Q_PROPERTY(QString syncStatus MEMBER m_syncStatus NOTIFY changed)
    Q_PROPERTY(QString versionText MEMBER m_versionText CONSTANT)

public:
    // Wires nothing up; the owner connects the request signals and fills in the values.
    explicit SettingsViewModel(QObject *parent = nullptr);

    // Static, so a message can be classed without a view model. It also matches 没有保存, which the
    // ElevenLabs rule does not.
    static bool isSettingsFailure(const QString &message);
    static bool isElevenLabsFailure(const QString &message);
    // Looks for 停止： with its full-width colon, so a message that merely says 停止 is not a failure.
    static bool isPrefetchFailure(const QString &message);
    // "<name without (Premium)/(Enhanced)>（<quality word>）"
    static QString voiceOptionLabel(const QString &name, int quality);

    // Computed from the message itself, so text and colour cannot disagree.
    bool settingsMessageIsFailure() const { return isSettingsFailure(m_settingsMessage); }
    bool elevenLabsMessageIsFailure() const { return isElevenLabsFailure(m_elevenLabsMessage); }
    // Depends on both the identifier and the option list; both notify through changed(), so it is
    // read again when either is replaced.
    int speechVoiceIndex() const;
    bool speechPrefetchMessageIsFailure() const { return isPrefetchFailure(m_speechPrefetchMessage); }

    // For the application state's side: set a property by name and notify once.
    void set(const char *name, const QVariant &value);

    // Only asks for the mode. themeMode keeps its old value until the application state sets it,
    // so a refused request needs no undoing here.
    Q_INVOKABLE void setThemeMode(int mode) { emit themeModeRequested(mode); }
    Q_INVOKABLE void openAccessibilitySettings() { emit accessibilitySettingsRequested(); }
    Q_INVOKABLE void confirmAccessibility() { emit accessibilityConfirmed(); }
    Q_INVOKABLE void openScreenCaptureSettings() { emit screenCaptureSettingsRequested(); }
    Q_INVOKABLE void connectElevenLabs() { emit connectElevenLabsRequested(); }
    // Speaks a fixed English sentence through the same signal that carries any other text to
    // speak.
    Q_INVOKABLE void auditionVoice()
    {
        emit speakRequested(QStringLiteral("This pronunciation should sound clearer and more natural."));
    }
    Q_INVOKABLE void startSpeechPrefetch() { emit startSpeechPrefetchRequested(); }
    Q_INVOKABLE void stopSpeechPrefetch() { emit stopSpeechPrefetchRequested(); }
    // Despite its name it does not store the identifier; speechVoiceIndex moves only once the
    // property itself is written.
    Q_INVOKABLE void setSpeechVoiceIdentifier(const QString &id) { emit speechVoiceRequested(id); }
    Q_INVOKABLE void copyLibraryMarkdown() { emit copyMarkdownRequested(); }
    Q_INVOKABLE void testDeepSeekConnection() { emit testConnectionRequested(); }
    // The signal carries no key; the receiver finds the typed one in apiKeyDraft.
    Q_INVOKABLE void saveAPIKey() { emit saveAPIKeyRequested(); }
    // Server, folder, user name and password are likewise left in their properties for the
    // receiver to read.
    Q_INVOKABLE void saveSyncSettings() { emit saveSyncSettingsRequested(); }
    Q_INVOKABLE void syncNow() { emit syncNowRequested(); }

signals:
    // One signal for many properties, so each emission makes QML read them all again.
    void changed();
    // Separate from changed(), so typing a key does not refresh the rest of the view.
    void apiKeyDraftChanged();
    void elevenLabsAPIKeyDraftChanged();
    // Shared by the four sync fields, which are edited and saved as a group.
    void syncDraftChanged();
    void themeModeRequested(int mode);
    void accessibilitySettingsRequested();
    void accessibilityConfirmed();
    void screenCaptureSettingsRequested();
    void connectElevenLabsRequested();
    void speakRequested(const QString &text);
    void startSpeechPrefetchRequested();
    void stopSpeechPrefetchRequested();
    void speechVoiceRequested(const QString &id);
    void copyMarkdownRequested();
    void testConnectionRequested();
    void saveAPIKeyRequested();
    void saveSyncSettingsRequested();
    void syncNowRequested();

private:
    // Starts at 0, following the system, until a mode is set.
    int m_themeMode = 0;
    QString m_apiKeyDraft;
    QString m_settingsMessage;
    bool m_isTestingConnection = false;
    QString m_elevenLabsAPIKeyDraft;
    QString m_elevenLabsMessage;
    bool m_isTestingElevenLabs = false;
    bool m_isPrefetchingSpeech = false;
    double m_speechPrefetchProgress = 0;
    QString m_speechPrefetchMessage;
    // Matched against the id entries of m_speechVoiceOptions; while it matches none,
    // speechVoiceIndex is -1.
    QString m_speechVoiceIdentifier;
    QVariantList m_speechVoiceOptions;
    QString m_storageStatus;
    QString m_libraryPath;
    bool m_accessibilityTrusted = false;
    QString m_sessionType;
    // Display text only, shown until the application state sets another.
    QString m_hotKeyText = QStringLiteral("Ctrl + Alt + E");
    QString m_syncServerURL;
    QString m_syncFolder;
    QString m_syncUserName;
    QString m_syncPasswordDraft;
    QString m_syncMessage;
    QString m_syncStatus;
    // Exposed as CONSTANT, so it has no notify signal and bindings would miss a later change.
    QString m_versionText = QStringLiteral("版本 1.0.0 (1)");
};

} // namespace kelvark
