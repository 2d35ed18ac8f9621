#include "SyncDriver.h"

#include "DiagnosticLog.h"
#include "SyncServices.h"
#include "async/Cancellation.h"
#include "async/Sleep.h"
#include "card/VocabularyCard.h"
#include "cloud/CloudDatabase.h"
#include "cloud/CloudSpeechAudioSync.h"
#include "cloud/CloudSyncErrors.h"
#include "cloud/CloudVocabularySync.h"
#include "library/VocabularyMerge.h"
#include "speech/SpeechAudioNotifications.h"

#include <QPointer>

namespace kelvark {

SyncDriver::SyncDriver(SyncedLibrary *library, CloudVocabularySync *cardSync, CloudSpeechAudioSync *audioSync,
    CloudDatabase *database, QObject *parent)
    : QObject(parent)
    , m_library(library)
    , m_cardSync(cardSync)
    , m_audioSync(audioSync)
    , m_database(database)
{
    m_syncStatus = serviceName() + QStringLiteral(" 等待同步");
    // A newly generated pronunciation file goes up a second later.
    connect(SpeechAudioNotifications::instance(), &SpeechAudioNotifications::KelvarkSpeechAudioDidStore, this,
        [this] { scheduleSync(changeSyncDelay); });
}

SyncDriver::~SyncDriver()
{
    m_scheduledSyncTask.cancel();
    m_passStop.request_stop();
}

void SyncDriver::setServices(std::shared_ptr<SyncServices> services)
{
    m_services = std::move(services);
    m_cardSync = m_services ? m_services->cards() : nullptr;
    m_audioSync = m_services ? m_services->audio() : nullptr;
    m_database = m_services ? m_services->database() : nullptr;
    setSyncStatus(serviceName() + QStringLiteral(" 等待同步"));
    syncNow();
}

QString SyncDriver::serviceName() const
{
    return m_database ? m_database->serviceName() : QStringLiteral("WebDAV");
}

void SyncDriver::setSyncStatus(const QString &status)
{
    if (status == m_syncStatus)
        return;
    m_syncStatus = status;
    Q_EMIT syncStatusChanged();
}

void SyncDriver::scheduleSync(std::chrono::milliseconds delay)
{
    m_scheduledSyncTask.cancel();
    m_scheduledSyncTask
        = TaskHandle::start([this, delay](std::stop_token token) { return scheduledTask(delay, token); });
}

void SyncDriver::syncNow()
{
    m_scheduledSyncTask.cancel();
    m_scheduledSyncTask = TaskHandle::start(
        [this](std::stop_token token) { return scheduledTask(std::chrono::milliseconds(0), token); });
}

QCoro::Task<> SyncDriver::scheduledTask(std::chrono::milliseconds delay, std::stop_token token)
{
    QPointer<SyncDriver> self(this);
    if (delay.count() > 0) {
        try {
            co_await sleepFor(delay, token);
        } catch (const CancellationError &) {
            co_return;
        }
    }
    if (!self || token.stop_requested())
        co_return;
    co_await runPassLoop();
}

QCoro::Task<> SyncDriver::runPassLoop()
{
    if (m_isSyncing) {
        m_syncRequested = true;
        co_return;
    }
    QPointer<SyncDriver> self(this);
    m_isSyncing = true;
    m_syncRequested = false;
    Q_EMIT isSyncingChanged();
    for (;;) {
        co_await performSync();
        if (!self)
            co_return;
        if (!m_syncRequested)
            break;
        m_syncRequested = false;
    }
    m_isSyncing = false;
    Q_EMIT isSyncingChanged();
}

QCoro::Task<> SyncDriver::performSync()
{
    QPointer<SyncDriver> self(this);
    const std::stop_token token = m_passStop.get_token();
    const QString service = serviceName();
    // The objects this pass started with stay alive and in use until it ends.
    const std::shared_ptr<SyncServices> keepAlive = m_services;
    CloudVocabularySync *const cardSync = m_cardSync;
    CloudSpeechAudioSync *const audioSync = m_audioSync;
    CloudDatabase *const database = m_database;
    Q_EMIT passStarted();
    const QList<VocabularyCard> localCards = m_library->currentCards();
    setSyncStatus(QStringLiteral("正在同步 %1...").arg(service));
    diagnosticLog(QStringLiteral("%1 sync started local_cards=%2").arg(service).arg(localCards.size()));

    QList<VocabularyCard> remote;
    try {
        if (!cardSync)
            throw CloudVocabularySyncError(CloudVocabularySyncError::Case::unavailableInSimulator, service);
        remote = co_await cardSync->sync(localCards, token);
    } catch (const CancellationError &) {
        co_return; // the driver is going away
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        const auto localOnly = CloudSyncErrorDescription::localOnlyMessage(error, service);
        setSyncStatus(localOnly
                ? *localOnly
                : QStringLiteral("%1 同步失败：").arg(service) + CloudSyncErrorDescription::message(error, service));
        diagnosticLog(m_syncStatus);
        Q_EMIT passFinished();
        co_return;
    }
    if (!self)
        co_return;

    // The user may have changed cards while the card sync ran: merge with the list as it is now.
    const QList<VocabularyCard> merged = VocabularyMerge::merge(m_library->currentCards(), remote);
    m_library->replaceWithSynced(merged);

    setSyncStatus(QStringLiteral("正在同步高质量发音..."));
    QStringList texts;
    for (const VocabularyCard &card : merged) {
        if (!card.isDeleted())
            texts.append(card.sourceText);
    }
    try {
        CloudSpeechAudioSyncSummary summary;
        if (audioSync)
            summary = co_await audioSync->sync(texts, token);
        if (!self)
            co_return;
        QString status
            = QStringLiteral("%1 已同步 · 发音 %2/%3").arg(service).arg(summary.available).arg(summary.total);
        if (database && database->conditionalWritesEnforced() == false)
            status += QStringLiteral(" · 服务器不检查写入冲突");
        setSyncStatus(status);
    } catch (const CancellationError &) {
        co_return;
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        setSyncStatus(
            QStringLiteral("词卡已同步 · 发音同步失败：") + CloudSyncErrorDescription::message(error, service));
    }
    diagnosticLog(QStringLiteral("%1 sync completed cards=%2").arg(service).arg(merged.size()));
    Q_EMIT passFinished();
}

} // namespace kelvark
