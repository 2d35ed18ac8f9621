#pragma once

#include "state/ViewStates.h"

#include <QObject>
#include <QSettings>
#include <QString>

namespace kelvark {

// Every value the program keeps in its settings file, under the key names and in the forms
// earlier versions stored (a user's settings keep working): typed getters with their
// defaults, setters that store at once, and a signal where a view shows the value. A stored
// value of another type than the key's reads as the default. Keys and passwords never come
// here (they live in the keyring). Main thread only.
class AppSettings : public QObject
{
    Q_OBJECT

public:
    static inline const QString themeModeKey = QStringLiteral("Kelvark.themeMode");
    static inline const QString systemVoiceKey = QStringLiteral("Kelvark.selectedSpeechVoiceIdentifier");
    static inline const QString elevenLabsVoiceIDKey = QStringLiteral("Kelvark.elevenLabsVoiceID");
    static inline const QString elevenLabsVoiceNameKey = QStringLiteral("Kelvark.elevenLabsVoiceName");
    static inline const QString deepSeekModelKey = QStringLiteral("deepseekModel");
    static inline const QString syncServerURLKey = QStringLiteral("Kelvark.syncServerURL");
    static inline const QString syncFolderKey = QStringLiteral("Kelvark.syncFolder");
    static inline const QString syncUserNameKey = QStringLiteral("Kelvark.syncUserName");
    static inline const QString hotKeyKey = QStringLiteral("Kelvark.hotKey");
    static inline const QString chatServiceKey = QStringLiteral("Kelvark.chatService");
    static inline const QString customChatServiceURLKey = QStringLiteral("Kelvark.chatService.custom.baseURL");
    // "Kelvark.chatService.<id>.model"
    static QString chatServiceModelKey(const QString &serviceId);

    // Where the services are reached. The environment may name other addresses (a
    // compatible gateway, or the local servers of the tests); empty means the service's own.
    struct ServiceAddresses {
        QString deepSeekBaseUrl;
        QString elevenLabsBaseUrl;
        QString ankiConnectUrl;
    };
    // The one place the program reads those variables.
    static ServiceAddresses serviceAddressesFromEnvironment();

    // The application's settings file (QSettings of the application's names).
    explicit AppSettings(QObject *parent = nullptr);

    // Default: System; a text other than a raw value also reads as System.
    ViewStates::ThemeMode themeMode() const;
    void setThemeMode(ViewStates::ThemeMode mode);

    // The system voice chosen in the settings; default empty (the speech player chooses).
    QString systemVoiceIdentifier() const;
    void setSystemVoiceIdentifier(const QString &identifier);

    // The ElevenLabs voice in use; default empty for both (the standard voice).
    QString elevenLabsVoiceID() const;
    QString elevenLabsVoiceName() const;
    void setElevenLabsVoice(const QString &voiceID, const QString &voiceName);

    // The chat model asked for, trimmed; default empty (the client's standard model).
    QString deepSeekModel() const;

    // The chat service lookups go to (a preset's id); default "deepseek". Whether the id
    // is known is the chat service settings' job.
    QString chatService() const;
    void setChatService(const QString &serviceId);
    // The model asked of a service other than DeepSeek, trimmed; default empty (the
    // service's default model).
    QString chatServiceModel(const QString &serviceId) const;
    void setChatServiceModel(const QString &serviceId, const QString &model);
    // The base URL of the custom service as typed; default empty. Checking is the chat
    // service settings' job.
    QString customChatServiceURL() const;
    void setCustomChatServiceURL(const QString &url);

    // The WebDAV server; an empty address means no sync. Checking is SyncSettings' job.
    QString syncServerURL() const;
    QString syncFolder() const;
    QString syncUserName() const;
    void setSyncAccount(const QString &serverURL, const QString &folder, const QString &userName);
    // Turns sync off; folder and user name stay for the next time.
    void removeSyncServer();

    // The lookup hot key as stored ("Ctrl+Alt+E"); default empty (the standard one). Reading
    // the combination from it is the hot key manager's job.
    QString hotKey() const;
    void setHotKey(const QString &combination);

    // The settings file itself (named in the texts that tell how to edit it by hand).
    QString fileName() const { return m_settings.fileName(); }

    // Writes pending changes to the file now (QSettings writes on its own soon after).
    void sync();

Q_SIGNALS:
    void themeModeChanged();
    void systemVoiceIdentifierChanged();
    void elevenLabsVoiceChanged();
    void syncAccountChanged();
    // The service, a model or the custom address changed.
    void chatServiceChanged();

private:
    QString text(const QString &key) const;
    // Stores value under key; true when that changed what is stored.
    bool store(const QString &key, const QString &value);

    QSettings m_settings;
};

} // namespace kelvark
