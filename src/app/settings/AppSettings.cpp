/*
 * Reads and writes the program's settings as texts through one QSettings object. Getters go
 * through text(), which turns a missing or foreign value into an empty text, and some then trim it
 * or put a default in its place. Setters go through store(), whose result decides in most of them
 * whether a signal is emitted. The sync account setters instead write the file at once and signal
 * each time.
 */
#include "AppSettings.h"

#include "anki/AnkiConnectClient.h"
#include "lookup/ChatServiceClient.h"
#include "speech/ElevenLabsSpeechClient.h"
#include "state/AppThemeMode.h"
#include "support/TextRules.h"

namespace kelvark {

AppSettings::ServiceAddresses AppSettings::serviceAddressesFromEnvironment()
{
    // The values fill the struct by position and are all QStrings, so a changed order would still
    // compile. An unset variable gives an empty text.
    return {qEnvironmentVariable(ChatServiceClient::baseUrlVariable),
        qEnvironmentVariable(ElevenLabsSpeechClient::baseURLVariable),
        qEnvironmentVariable(AnkiConnectClient::addressVariable)};
}

// The default-made QSettings takes its names from QCoreApplication, so these must be set before
// this object is made.
AppSettings::AppSettings(QObject *parent)
    : QObject(parent)
{ }

QString AppSettings::text(const QString &key) const
{
    const QVariant value = m_settings.value(key);
    // A text, or what the file format hands back for one; a list, a number or a map
    // written by something else is not a value of ours.
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    default:
        return {};
    }
}

bool AppSettings::store(const QString &key, const QString &value)
{
    const QVariant stored = m_settings.value(key);
    // A missing key or a value of another type counts as changed, even where the getter reads the
    // same: storing "" under an absent key returns true.
    const bool changed = !(stored.typeId() == QMetaType::QString && stored.toString() == value);
    m_settings.setValue(key, value);
    return changed;
}

ViewStates::ThemeMode AppSettings::themeMode() const
{
    return themeModeFromRawValue(text(themeModeKey)).value_or(ViewStates::ThemeMode::System);
}

void AppSettings::setThemeMode(ViewStates::ThemeMode mode)
{
    // Compares the modes as read, not the stored texts: with nothing stored, setting System writes
    // the key but emits nothing. The old mode must be read before store() replaces it.
    const ViewStates::ThemeMode before = themeMode();
    store(themeModeKey, rawValue(mode));
    if (mode != before)
        Q_EMIT themeModeChanged();
}

QString AppSettings::systemVoiceIdentifier() const
{
    return text(systemVoiceKey);
}

void AppSettings::setSystemVoiceIdentifier(const QString &identifier)
{
    if (store(systemVoiceKey, identifier))
        Q_EMIT systemVoiceIdentifierChanged();
}

QString AppSettings::elevenLabsVoiceID() const
{
    return text(elevenLabsVoiceIDKey);
}

QString AppSettings::elevenLabsVoiceName() const
{
    return text(elevenLabsVoiceNameKey);
}

void AppSettings::setElevenLabsVoice(const QString &voiceID, const QString &voiceName)
{
    // Both results are taken before the test, since a store() inside the || would be skipped once
    // the id had changed. One signal covers both.
    const bool idChanged = store(elevenLabsVoiceIDKey, voiceID);
    const bool nameChanged = store(elevenLabsVoiceNameKey, voiceName);
    if (idChanged || nameChanged)
        Q_EMIT elevenLabsVoiceChanged();
}

QString AppSettings::deepSeekModel() const
{
    // Before ::, text can only name a namespace or type, so text::trim is not the member function
    // text() called inside it.
    return text::trim(text(deepSeekModelKey));
}

QString AppSettings::chatServiceModelKey(const QString &serviceId)
{
    // For "custom" this gives "Kelvark.chatService.custom.model", next to the custom service's
    // baseURL key.
    return QStringLiteral("Kelvark.chatService.%1.model").arg(serviceId);
}

QString AppSettings::chatService() const
{
    const QString id = text::trim(text(chatServiceKey));
    // A stored id of white space alone also reads as "deepseek".
    return id.isEmpty() ? QStringLiteral("deepseek") : id;
}

void AppSettings::setChatService(const QString &serviceId)
{
    if (store(chatServiceKey, serviceId))
        Q_EMIT chatServiceChanged();
}

QString AppSettings::chatServiceModel(const QString &serviceId) const
{
    return text::trim(text(chatServiceModelKey(serviceId)));
}

void AppSettings::setChatServiceModel(const QString &serviceId, const QString &model)
{
    // Trimmed before the comparison, so typing "m " over a stored "m" is no change and emits
    // nothing.
    if (store(chatServiceModelKey(serviceId), text::trim(model)))
        Q_EMIT chatServiceChanged();
}

QString AppSettings::customChatServiceURL() const
{
    return text::trim(text(customChatServiceURLKey));
}

void AppSettings::setCustomChatServiceURL(const QString &url)
{
    if (store(customChatServiceURLKey, text::trim(url)))
        Q_EMIT chatServiceChanged();
}

QString AppSettings::syncServerURL() const
{
    return text(syncServerURLKey);
}

QString AppSettings::syncFolder() const
{
    return text(syncFolderKey);
}

QString AppSettings::syncUserName() const
{
    return text(syncUserNameKey);
}

void AppSettings::setSyncAccount(const QString &serverURL, const QString &folder, const QString &userName)
{
    store(syncServerURLKey, serverURL);
    store(syncFolderKey, folder);
    store(syncUserNameKey, userName);
    // Written out before the signal, so the file already holds all three values when listeners
    // run.
    m_settings.sync();
    Q_EMIT syncAccountChanged();
}

void AppSettings::removeSyncServer()
{
    m_settings.remove(syncServerURLKey);
    m_settings.sync();
    Q_EMIT syncAccountChanged();
}

QString AppSettings::hotKey() const
{
    return text(hotKeyKey);
}

void AppSettings::setHotKey(const QString &combination)
{
    // No signal goes with this key, so a caller must pass a new combination on itself.
    store(hotKeyKey, combination);
}

void AppSettings::sync()
{
    m_settings.sync();
}

} // namespace kelvark
