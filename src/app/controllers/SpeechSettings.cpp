/*
 * Connects the views to the speech player: it tests and stores the ElevenLabs key, reads the
 * system voices on demand, caches pronunciations in a batch and passes texts on to be spoken. Work
 * that has to wait runs in static coroutines started through TaskHandle; they hold a QPointer to
 * the settings and check it after a wait before touching a member. Results come back through
 * setters that emit only on a change. The key draft and the prefetch flag also steer control: the
 * first decides whether a stored key may still be adopted, the second whether a batch may start.
 */
#include "SpeechSettings.h"

#include "async/TaskOutcome.h"
#include "controllers/StartHints.h"
#include "settings/AppSettings.h"
#include "state/CardStore.h"
#include "state/Keychain.h"
#include "support/CredentialText.h"
#include "support/DiagnosticLog.h"
#include "support/TextRules.h"

#include <qcoro/qcorofuture.h>

namespace kelvark {

SpeechSettings::SpeechSettings(SpeechPlayback *player, AppSettings *settings, CardStore *store,
    const QString &keychainService, const QString &storedKey, QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_settings(settings)
    , m_store(store)
    , m_keychainService(keychainService)
    , m_elevenLabsAPIKeyDraft(storedKey)
{
    // The voice name is looked up in the settings on each read and not kept here, so their signal
    // is simply passed on.
    connect(m_settings, &AppSettings::elevenLabsVoiceChanged, this, &SpeechSettings::elevenLabsVoiceNameChanged);
    // The player may be null, here and in the methods below; settings and store are used without a
    // check and must be given.
    if (m_player)
        m_player->setElevenLabsAPIKey(text::trim(m_elevenLabsAPIKeyDraft));
}

SpeechSettings::~SpeechSettings()
{
    // A body that resumes after the object is gone finds its QPointer null and returns without
    // touching members.
    m_storedKeyTask.cancel();
    m_elevenLabsTask.cancel();
    m_speechPrefetchTask.cancel();
}

bool SpeechSettings::isElevenLabsFailure(const QString &message)
{
    // Failure is recognised by wording alone, so the texts set in connectElevenLabs and
    // elevenLabsBody must keep one of these phrases. "连接失败：…" matches the first, the message about
    // a key the keyring refused matches the last, and "正在连接…" matches none.
    return message.contains(QStringLiteral("失败")) || message.startsWith(QStringLiteral("无法发音"))
        || message.contains(QStringLiteral("没能存入"));
}

bool SpeechSettings::isPrefetchFailure(const QString &message)
{
    // The full-width colon tells an error from a stop by the user: "缓存停止：…" matches, "已停止批量缓存。"
    // does not.
    return message.contains(QStringLiteral("停止："));
}

QString SpeechSettings::voiceOptionLabel(const QString &name, int quality)
{
    QString shown = name;
    shown.remove(QStringLiteral(" (Premium)"));
    shown.remove(QStringLiteral(" (Enhanced)"));
    // "Ava (Premium)" with quality 3 becomes "Ava（高音质）"; a quality other than 3 or 2 is labelled
    // "普通".
    const QString word = quality == 3 ? QStringLiteral("高音质")
        : quality == 2                ? QStringLiteral("优化音质")
                                      : QStringLiteral("普通");
    return shown + QStringLiteral("（") + word + QStringLiteral("）");
}

QString SpeechSettings::elevenLabsKeychainService() const
{
    // The qualifier is needed: inside the class the bare name finds this member, not the free
    // function.
    return kelvark::elevenLabsKeychainService(m_keychainService);
}

void SpeechSettings::setElevenLabsAPIKeyDraft(const QString &draft)
{
    if (draft == m_elevenLabsAPIKeyDraft)
        return;
    m_elevenLabsAPIKeyDraft = draft;
    Q_EMIT elevenLabsAPIKeyDraftChanged();
}

void SpeechSettings::setElevenLabsMessage(const QString &message)
{
    if (message == m_elevenLabsMessage)
        return;
    m_elevenLabsMessage = message;
    Q_EMIT elevenLabsMessageChanged();
}

void SpeechSettings::setIsTestingElevenLabs(bool testing)
{
    if (testing == m_isTestingElevenLabs)
        return;
    m_isTestingElevenLabs = testing;
    Q_EMIT isTestingElevenLabsChanged();
}

QString SpeechSettings::elevenLabsVoiceName() const
{
    const QString stored = m_settings->elevenLabsVoiceName();
    return stored.isEmpty() ? standardVoiceName : stored;
}

void SpeechSettings::setPrefetch(bool running, double progress, const QString &message)
{
    // One signal serves all the prefetch properties, so it is held back only when none of the
    // three values has changed.
    if (running == m_isPrefetchingSpeech && progress == m_speechPrefetchProgress && message == m_speechPrefetchMessage)
        return;
    m_isPrefetchingSpeech = running;
    m_speechPrefetchProgress = progress;
    m_speechPrefetchMessage = message;
    Q_EMIT prefetchChanged();
}

// Asking the speech engine for its voices starts it (speech-dispatcher, or flite's voices):
// that waits until something needs them, the settings or the first speech.
void SpeechSettings::readSpeechVoices() const
{
    if (m_speechVoicesRead)
        return;
    // Set before the player is asked and also when there is none, so the read is tried once;
    // without a player the list stays empty.
    m_speechVoicesRead = true;
    if (m_player) {
        m_speechVoiceIdentifier = m_player->selectedVoiceIdentifier();
        m_speechVoiceOptions = m_player->availableVoiceOptions();
    }
}

QString SpeechSettings::speechVoiceIdentifier() const
{
    readSpeechVoices();
    return m_speechVoiceIdentifier;
}

QList<SpeechVoiceOption> SpeechSettings::speechVoiceOptions() const
{
    readSpeechVoices();
    return m_speechVoiceOptions;
}

QVariantList SpeechSettings::speechVoiceOptionsForView() const
{
    QVariantList list;
    for (const SpeechVoiceOption &option : speechVoiceOptions())
        list.append(QVariantMap {{QStringLiteral("id"), option.id},
            {QStringLiteral("label"), voiceOptionLabel(option.name, option.quality)}});
    return list;
}

int SpeechSettings::speechVoiceIndex() const
{
    // This call comes first because it fills m_speechVoiceIdentifier, which the loop compares
    // against, on first use.
    const QList<SpeechVoiceOption> options = speechVoiceOptions();
    for (int i = 0; i < options.size(); ++i) {
        if (options[i].id == m_speechVoiceIdentifier)
            return i;
    }
    // The chosen voice is not among those offered, or none are offered.
    return -1;
}

void SpeechSettings::setSpeechVoiceIdentifier(const QString &identifier)
{
    // Read before the change: a first read coming later would replace the new choice with the
    // player's selection.
    readSpeechVoices();
    // Written even when the choice equals the current one, because that one may have been read
    // from the player and not from the settings.
    m_settings->setSystemVoiceIdentifier(identifier);
    if (identifier == m_speechVoiceIdentifier)
        return;
    m_speechVoiceIdentifier = identifier;
    Q_EMIT speechVoiceIdentifierChanged();
}

void SpeechSettings::speak(const QString &text)
{
    speak(text, {});
}

void SpeechSettings::speak(const QString &text, SpeechPlayback::FailureReport failed)
{
    // The player reads the choice from the settings.
    m_settings->setSystemVoiceIdentifier(speechVoiceIdentifier());
    if (m_player)
        m_player->speakReporting(text, std::move(failed));
}

std::function<void(const QString &)> SpeechSettings::speakerFor(SpeechPlayback::FailureReport showFailure)
{
    // The returned function may outlive the settings and then does nothing. It keeps its own copy
    // of showFailure and passes on a fresh copy per call, so it can be called repeatedly.
    return [self = QPointer<SpeechSettings>(this), showFailure](const QString &text) {
        if (self)
            self->speak(text, showFailure);
    };
}

void SpeechSettings::auditionVoice()
{
    QPointer<SpeechSettings> self(this);
    speak(auditionText, [self](const QString &failure) {
        if (self)
            self->setElevenLabsMessage(failure);
    });
}

void SpeechSettings::connectElevenLabs()
{
    // Only this local copy is trimmed; the draft stays as typed until a connection succeeds.
    const QString key = text::trim(m_elevenLabsAPIKeyDraft);
    if (key.isEmpty()) {
        setElevenLabsMessage(QStringLiteral("连接失败：请先填写 ElevenLabs API Key。"));
        return;
    }
    if (hasControlCharacters(key)) {
        setElevenLabsMessage(QStringLiteral("连接失败：")
            + UnusableCredentialError(UnusableCredentialError::Kind::APIKey).errorDescription());
        return;
    }
    if (!m_player)
        return;
    // Raised before the task starts, because the body lowers it as its last step. While it is up,
    // storedKeyBody leaves the draft alone.
    setIsTestingElevenLabs(true);
    setElevenLabsMessage(QStringLiteral("正在连接 ElevenLabs 并查找 Bella..."));
    // The key is captured by value, so typing in the field during the test does not change what is
    // tested.
    m_elevenLabsTask = TaskHandle::start([self = QPointer<SpeechSettings>(this), key](
                                             std::stop_token token) { return elevenLabsBody(self, key, token); });
}

// Static, with its arguments by value: they are copied into the coroutine frame and so survive the
// lambda that started it, and no bare this is held across a wait.
QCoro::Task<> SpeechSettings::elevenLabsBody(QPointer<SpeechSettings> self, QString key, std::stop_token token)
{
    if (!self)
        co_return;
    SpeechPlayback *player = self->m_player;
    const QString service = self->elevenLabsKeychainService();
    const QString account = elevenLabsKeychainAccount;
    const TaskOutcome<ElevenLabsVoice> connected = co_await outcomeOf(player->connectStandardVoice(key, token));
    if (!self)
        co_return;
    // The error text ends up on screen, so it goes through withoutKey first; the keyring's error
    // below also reaches the log.
    const QString failure = connected.failed() ? withoutKey(connected.error, key) : QString();
    QString storeFailure;
    // Saved only after the service has accepted the key, so a failed test leaves the stored one in
    // place.
    if (connected.succeeded()) {
        const TaskOutcome<Done> saved = co_await outcomeOf(saveKeychainValue(key, service, account));
        if (!self)
            co_return;
        if (!saved.succeeded())
            storeFailure = withoutKey(saved.error, key);
    }
    if (connected.cancelled()) {
        // Nothing to report: the settings are going away.
    } else if (!failure.isEmpty()) {
        self->setElevenLabsMessage(QStringLiteral("连接失败：") + failure);
    } else {
        // A key the service accepted is used for this run even when the keyring refused
        // it, as the DeepSeek key is; the message says which of the two happened.
        const ElevenLabsVoice voice = *connected.value;
        // The draft becomes the trimmed key that was tested, so the field shows the one in use.
        self->setElevenLabsAPIKeyDraft(key);
        // The player remembers the voice (in the settings); the name shown follows it.
        player->setElevenLabs(key, voice);
        if (storeFailure.isEmpty()) {
            self->setElevenLabsMessage(
                QStringLiteral("连接成功：已使用 ") + voice.name + QStringLiteral(" 和 Eleven Flash v2.5。"));
        } else {
            diagnosticLog(QStringLiteral("ElevenLabs key Keychain save failed: ") + storeFailure);
            self->setElevenLabsMessage(QStringLiteral("已连接 ") + voice.name
                + QStringLiteral("；密钥没能存入钥匙环，只在本次运行中使用，下次启动需要重新连接。原因：")
                + storeFailure);
        }
    }
    // Reached after a cancellation too; the returns above leave only when the object is gone. It
    // comes last, so the message is in place when the flag drops.
    self->setIsTestingElevenLabs(false);
}

void SpeechSettings::readStoredKey()
{
    // The token is ignored: this task is cancelled only by the destructor, and after that the body
    // finds self null.
    m_storedKeyTask = TaskHandle::start([self = QPointer<SpeechSettings>(this), service = elevenLabsKeychainService()](
                                            std::stop_token) { return storedKeyBody(self, service); });
}

QCoro::Task<> SpeechSettings::storedKeyBody(QPointer<SpeechSettings> self, QString service)
{
    const QString key = co_await readKeychainValueAsync(service, elevenLabsKeychainAccount);
    // A key typed or connected meanwhile is the newer one.
    if (!self || key.isEmpty() || !self->m_elevenLabsAPIKeyDraft.isEmpty() || self->m_isTestingElevenLabs)
        co_return;
    // As in the constructor, the draft holds the key as stored and the player gets it trimmed.
    self->setElevenLabsAPIKeyDraft(key);
    if (self->m_player)
        self->m_player->setElevenLabsAPIKey(text::trim(key));
}

QCoro::Task<> SpeechSettings::waitForStoredKey() const
{
    // The copy lives in the coroutine frame, so the wait does not depend on the member staying
    // unchanged or on this object.
    const TaskHandle task = m_storedKeyTask;
    co_await task.waitForFinished();
}

QCoro::Task<> SpeechSettings::waitForElevenLabs() const
{
    const TaskHandle task = m_elevenLabsTask;
    co_await task.waitForFinished();
}

void SpeechSettings::startSpeechPrefetch()
{
    // The flag covers both the wait for the library and the batch itself, so a second start during
    // either is ignored.
    if (m_isPrefetchingSpeech)
        return;
    if (m_store->isLoaded()) {
        const std::optional<QStringList> texts = prefetchTexts();
        // prefetchTexts has already set whatever status applies.
        if (!texts)
            return;
        m_speechPrefetchTask
            = TaskHandle::start([self = QPointer<SpeechSettings>(this), texts = *texts](
                                    std::stop_token token) { return prefetchBody(self, texts, token); });
        return;
    }
    // Running from here on, though no text is known yet, so that stopSpeechPrefetch has a state to
    // end.
    setPrefetch(true, 0, startHints::libraryLoadingText());
    m_speechPrefetchTask
        = TaskHandle::start([self = QPointer<SpeechSettings>(this), loaded = m_store->loadedFuture()](
                                std::stop_token token) { return prefetchWhenLoaded(self, loaded, token); });
}

QCoro::Task<> SpeechSettings::prefetchWhenLoaded(
    QPointer<SpeechSettings> self, QFuture<void> loaded, std::stop_token token)
{
    // A stop during this wait lowers the flag at once, so a second start may already be waiting on
    // the same future. The stopped one must then leave the status alone, as it may belong to the
    // newer batch.
    co_await loaded;
    // Stopped meanwhile (the status said so then), or the store went away first.
    if (!self || token.stop_requested())
        co_return;
    // The load was given up, so the status is cleared and the store is not read.
    if (loaded.isCanceled()) {
        self->setPrefetch(false, 0, QString());
        co_return;
    }
    const std::optional<QStringList> texts = self->prefetchTexts();
    // The same token is handed on, so a stop also reaches the batch once it runs.
    if (texts)
        co_await prefetchBody(self, *texts, token);
}

std::optional<QStringList> SpeechSettings::prefetchTexts()
{
    QStringList texts;
    // Equal texts are not merged: two cards with the same text count as two in the status.
    for (const RestingCard &card : m_store->restingCards()) {
        if (!card.isDeleted())
            texts.append(card.sourceText());
    }
    if (texts.isEmpty()) {
        setPrefetch(false, m_speechPrefetchProgress, QStringLiteral("生词本里还没有可缓存的内容。"));
        return std::nullopt;
    }
    if (!m_player) {
        // Lowers the flag only if the wait for the library raised it; otherwise the last status
        // line stays.
        if (m_isPrefetchingSpeech)
            setPrefetch(false, m_speechPrefetchProgress, QString());
        return std::nullopt;
    }
    // Raises the flag, so a caller that gets texts must go on to prefetchBody, which lowers it
    // again.
    setPrefetch(true, 0, QStringLiteral("正在检查 %1 个词和句子...").arg(texts.size()));
    return texts;
}

QCoro::Task<> SpeechSettings::prefetchBody(QPointer<SpeechSettings> self, QStringList texts, std::stop_token token)
{
    if (!self)
        co_return;
    SpeechPlayback *player = self->m_player;
    auto progress = [self](const SpeechPrefetchProgress &report) {
        if (!self)
            return;
        // 3 of 12 gives 0.25; a total of 0 counts as complete and avoids dividing by zero. The
        // batch stays marked as running even at 12 of 12, until the summary arrives.
        self->setPrefetch(true, report.total == 0 ? 1.0 : double(report.completed) / double(report.total),
            QStringLiteral("已处理 %1/%2 · 新生成 %3 · 已缓存 %4")
                .arg(report.completed)
                .arg(report.total)
                .arg(report.generated)
                .arg(report.cached));
    };
    const TaskOutcome<SpeechPrefetchSummary> outcome = co_await outcomeOf(player->prefetchAll(texts, progress, token));
    if (!self)
        co_return;
    if (outcome.succeeded()) {
        const SpeechPrefetchSummary summary = *outcome.value;
        // Single texts that failed do not make the batch a failure: the message only gives their
        // number, and isPrefetchFailure does not match it.
        self->setPrefetch(false, 1.0,
            QStringLiteral("完成：新生成 %1，已有缓存 %2，失败 %3。")
                .arg(summary.generated)
                .arg(summary.cached)
                .arg(summary.failed));
    } else {
        // The error is appended in the second branch only, since + binds tighter than ?:. Progress
        // stays where the batch ended.
        self->setPrefetch(false, self->m_speechPrefetchProgress,
            outcome.cancelled() ? QStringLiteral("已停止批量缓存。") : QStringLiteral("缓存停止：") + outcome.error);
    }
    self->m_speechPrefetchTask = TaskHandle();
}

void SpeechSettings::stopSpeechPrefetch()
{
    // Once the library is loaded this only asks: the flag stays up until prefetchBody sees the
    // cancelled outcome and reports it, so no new batch overlaps the old one.
    m_speechPrefetchTask.cancel();
    // Nothing has started yet while the library is read: stopped at once.
    if (m_isPrefetchingSpeech && !m_store->isLoaded())
        setPrefetch(false, m_speechPrefetchProgress, QStringLiteral("已停止批量缓存。"));
}

QCoro::Task<> SpeechSettings::waitForSpeechPrefetch() const
{
    // prefetchBody empties the member when it ends; the copy keeps this wait on the batch that was
    // current at the call.
    const TaskHandle task = m_speechPrefetchTask;
    co_await task.waitForFinished();
}

} // namespace kelvark
