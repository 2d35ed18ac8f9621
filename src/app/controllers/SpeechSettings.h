#pragma once

#include "async/TaskHandle.h"
#include "state/SpeechPlayback.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kelvark {

class AppSettings;
class CardStore;

// Pronunciation: the ElevenLabs key and its connection, the voice in use, the system voices
// offered as the offline fallback, the batch caching of the whole library, and speaking
// itself (every view's speaker button ends here).
class SpeechSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")
    Q_PROPERTY(QString elevenLabsAPIKeyDraft READ elevenLabsAPIKeyDraft WRITE setElevenLabsAPIKeyDraft NOTIFY
            elevenLabsAPIKeyDraftChanged)
    Q_PROPERTY(QString elevenLabsMessage READ elevenLabsMessage NOTIFY elevenLabsMessageChanged)
    Q_PROPERTY(bool elevenLabsMessageIsFailure READ elevenLabsMessageIsFailure NOTIFY elevenLabsMessageChanged)
    Q_PROPERTY(bool isTestingElevenLabs READ isTestingElevenLabs NOTIFY isTestingElevenLabsChanged)
    Q_PROPERTY(QString elevenLabsVoiceName READ elevenLabsVoiceName NOTIFY elevenLabsVoiceNameChanged)
    Q_PROPERTY(bool isPrefetchingSpeech READ isPrefetchingSpeech NOTIFY prefetchChanged)
    Q_PROPERTY(double speechPrefetchProgress READ speechPrefetchProgress NOTIFY prefetchChanged)
    Q_PROPERTY(QString speechPrefetchMessage READ speechPrefetchMessage NOTIFY prefetchChanged)
    Q_PROPERTY(bool speechPrefetchMessageIsFailure READ speechPrefetchMessageIsFailure NOTIFY prefetchChanged)
    Q_PROPERTY(QString speechVoiceIdentifier READ speechVoiceIdentifier NOTIFY speechVoiceIdentifierChanged)
    // Each entry: {id, label}. Read from the speech engine on first use (that starts the
    // engine), then fixed.
    Q_PROPERTY(QVariantList speechVoiceOptions READ speechVoiceOptionsForView CONSTANT)
    Q_PROPERTY(int speechVoiceIndex READ speechVoiceIndex NOTIFY speechVoiceIdentifierChanged)

public:
    static inline const QString standardVoiceName = QStringLiteral("Bella - Professional, Bright, Warm");
    static inline const QString auditionText
        = QStringLiteral("This pronunciation should sound clearer and more natural.");

    // storedKey: the ElevenLabs key as the keyring holds it (under keychainService followed
    // by ".elevenlabs", where a connection stores a new one); the player gets it trimmed.
    SpeechSettings(SpeechPlayback *player, AppSettings *settings, CardStore *store, const QString &keychainService,
        const QString &storedKey, QObject *parent = nullptr);
    ~SpeechSettings() override;

    static bool isElevenLabsFailure(const QString &message);
    static bool isPrefetchFailure(const QString &message);
    // "<name without (Premium)/(Enhanced)>（<quality word>）"
    static QString voiceOptionLabel(const QString &name, int quality);

    QString elevenLabsKeychainService() const;
    QString elevenLabsAPIKeyDraft() const { return m_elevenLabsAPIKeyDraft; }
    void setElevenLabsAPIKeyDraft(const QString &draft);
    QString elevenLabsMessage() const { return m_elevenLabsMessage; }
    void setElevenLabsMessage(const QString &message);
    bool elevenLabsMessageIsFailure() const { return isElevenLabsFailure(m_elevenLabsMessage); }
    bool isTestingElevenLabs() const { return m_isTestingElevenLabs; }
    // The voice the player remembers; the standard voice's name when none is stored.
    QString elevenLabsVoiceName() const;
    bool isPrefetchingSpeech() const { return m_isPrefetchingSpeech; }
    // The batch's state as one: running, progress 0 to 1, status line.
    void setPrefetch(bool running, double progress, const QString &message);
    double speechPrefetchProgress() const { return m_speechPrefetchProgress; }
    QString speechPrefetchMessage() const { return m_speechPrefetchMessage; }
    bool speechPrefetchMessageIsFailure() const { return isPrefetchFailure(m_speechPrefetchMessage); }
    QString speechVoiceIdentifier() const;
    QList<SpeechVoiceOption> speechVoiceOptions() const;
    QVariantList speechVoiceOptionsForView() const;
    int speechVoiceIndex() const;
    // Whether the voices have been asked for yet (that starts the speech engine).
    bool hasReadSpeechVoices() const { return m_speechVoicesRead; }

    // Tests the key with the standard voice and adopts key and voice ("连接并使用 Bella").
    Q_INVOKABLE void connectElevenLabs();
    Q_INVOKABLE void auditionVoice();
    // Generates the pronunciations of every active card's text. While the library file is
    // still being read, the status says so and the batch starts once it has been.
    Q_INVOKABLE void startSpeechPrefetch();
    Q_INVOKABLE void stopSpeechPrefetch();
    Q_INVOKABLE void setSpeechVoiceIdentifier(const QString &identifier);
    // Pronounces the text with the chosen voice. The audition reports a failure to sound
    // in the ElevenLabs message.
    Q_INVOKABLE void speak(const QString &text);
    // The same for another view: failed hears when nothing at all could be sounded.
    void speak(const QString &text, SpeechPlayback::FailureReport failed);
    // What a view's controller speaks with: showFailure puts a failure to sound in that view.
    std::function<void(const QString &)> speakerFor(SpeechPlayback::FailureReport showFailure);

    // Reads the ElevenLabs key from the keyring (at start): the player speaks with the
    // system voice until it has arrived. A key connected meanwhile stays.
    void readStoredKey();

    // Resume when that task has ended (at once when none runs).
    QCoro::Task<> waitForStoredKey() const;
    QCoro::Task<> waitForElevenLabs() const;
    QCoro::Task<> waitForSpeechPrefetch() const;

Q_SIGNALS:
    void elevenLabsAPIKeyDraftChanged();
    void elevenLabsMessageChanged();
    void isTestingElevenLabsChanged();
    void elevenLabsVoiceNameChanged();
    void prefetchChanged();
    void speechVoiceIdentifierChanged();

private:
    static QCoro::Task<> storedKeyBody(QPointer<SpeechSettings> self, QString service);
    static QCoro::Task<> elevenLabsBody(QPointer<SpeechSettings> self, QString key, std::stop_token token);
    static QCoro::Task<> prefetchBody(QPointer<SpeechSettings> self, QStringList texts, std::stop_token token);
    static QCoro::Task<> prefetchWhenLoaded(QPointer<SpeechSettings> self, QFuture<void> loaded, std::stop_token token);
    // The active cards' texts for a batch, its first status said; none (and the status
    // said) when there is nothing to do. The library has been read.
    std::optional<QStringList> prefetchTexts();
    void readSpeechVoices() const;
    void setIsTestingElevenLabs(bool testing);

    SpeechPlayback *m_player;
    AppSettings *m_settings;
    CardStore *m_store;
    QString m_keychainService;
    QString m_elevenLabsAPIKeyDraft;
    QString m_elevenLabsMessage;
    bool m_isTestingElevenLabs = false;
    bool m_isPrefetchingSpeech = false;
    double m_speechPrefetchProgress = 0;
    QString m_speechPrefetchMessage;
    mutable bool m_speechVoicesRead = false;
    mutable QString m_speechVoiceIdentifier;
    mutable QList<SpeechVoiceOption> m_speechVoiceOptions;
    TaskHandle m_storedKeyTask;
    TaskHandle m_elevenLabsTask;
    TaskHandle m_speechPrefetchTask;
};

} // namespace kelvark
