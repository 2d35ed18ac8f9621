#include "SyncDriver.h"

#include "async/Cancellation.h"
#include "async/Sleep.h"
#include "card/VocabularyCard.h"
#include "cloud/CloudDatabase.h"
#include "cloud/CloudReviewLogSync.h"
#include "cloud/CloudSpeechAudioSync.h"
#include "cloud/CloudSyncErrors.h"
#include "cloud/CloudVocabularySync.h"
#include "library/ReviewLogMerge.h"
#include "library/VocabularyMerge.h"
#include "speech/SpeechAudioNotifications.h"
#include "support/DiagnosticLog.h"
#include "sync/SyncServices.h"

#include <QHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kelvark {

SyncDriver::SyncDriver(SyncedLibrary *library, CloudVocabularySync *cardSync, CloudSpeechAudioSync *audioSync,
    CloudDatabase *database, SpeechAudioNotifications *storedAudio, QObject *parent)
    : QObject(parent)
    , m_library(library)
    , m_cardSync(cardSync)
    , m_audioSync(audioSync)
    , m_database(database)
{
    // serviceName() reads m_database, so this has to follow the initialisers.
    m_syncStatus = serviceName() + QStringLiteral(" 等待同步");
    // A newly generated pronunciation file goes up a second later.
    if (storedAudio)
        connect(storedAudio, &SpeechAudioNotifications::audioStored, this, [this] { scheduleSync(changeSyncDelay); });
}

SyncDriver::~SyncDriver()
{
    m_scheduledSyncTask.cancel();
    m_passWaits.request_stop();
    m_passStop.request_stop();
}

void SyncDriver::setRetryBackoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
{
    m_firstRetryDelay = first;
    m_longestRetryDelay = longest;
}

void SyncDriver::setServices(std::shared_ptr<SyncServices> services)
{
    m_servicesStale = false;
    adoptServices(std::move(services));
    syncNow();
}

void SyncDriver::setServicesSource(ServicesSource source)
{
    m_servicesSource = std::move(source);
    m_servicesStale = static_cast<bool>(m_servicesSource);
}

void SyncDriver::servicesChanged()
{
    m_servicesStale = static_cast<bool>(m_servicesSource);
    syncNow();
}

QCoro::Task<bool> SyncDriver::buildServices()
{
    QPointer<SyncDriver> self(this);
    // A change of the settings while the keyring is read makes the objects out of date
    // again; a few rounds settle any real sequence of edits.
    constexpr int mostRounds = 4;
    for (int round = 0; round < mostRounds && m_servicesStale && m_servicesSource; ++round) {
        m_servicesStale = false;
        const ServicesSource source = m_servicesSource;
        std::shared_ptr<SyncServices> built = co_await source();
        if (!self)
            co_return false;
        if (!m_servicesStale)
            adoptServices(std::move(built));
    }
    co_return true;
}

void SyncDriver::adoptServices(std::shared_ptr<SyncServices> services)
{
    // What was sent to the last server says nothing about the next one.
    if (m_reviewLog)
        m_reviewLog->forgetSent();
    m_services = std::move(services);
    m_cardSync = m_services ? m_services->cards() : nullptr;
    m_audioSync = m_services ? m_services->audio() : nullptr;
    m_reviewLogSync = m_services ? m_services->reviewLog() : nullptr;
    m_database = m_services ? m_services->database() : nullptr;
    setSyncStatus(serviceName() + QStringLiteral(" 等待同步"));
}

void SyncDriver::setReviewLog(SyncedReviewLog *log, CloudReviewLogSync *logSync)
{
    m_reviewLog = log;
    if (m_reviewLog)
        m_reviewLog->forgetSent();
    if (logSync)
        m_reviewLogSync = logSync;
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

void SyncDriver::interruptRetryWaits()
{
    // A pass waiting to retry goes on at once instead (the new request gets its pass).
    if (m_isSyncing)
        m_passWaits.request_stop();
}

void SyncDriver::startTask(std::chrono::milliseconds delay)
{
    // This may cancel the very task that is inside runPassLoop. Its token is checked only before
    // the loop begins, so a running pass carries on, and a new task that comes due meanwhile finds
    // m_isSyncing set.
    m_scheduledSyncTask.cancel();
    m_scheduledSyncTask
        = TaskHandle::start([this, delay](std::stop_token token) { return scheduledTask(delay, token); });
}

void SyncDriver::scheduleSync(std::chrono::milliseconds delay)
{
    ++m_requests;
    // startTask below cancels a waiting retry, so its delay is no longer pending.
    m_pendingRetry = std::chrono::milliseconds(0);
    interruptRetryWaits();
    startTask(delay);
}

void SyncDriver::syncNow()
{
    ++m_requests;
    m_pendingRetry = std::chrono::milliseconds(0);
    interruptRetryWaits();
    startTask(std::chrono::milliseconds(0));
}

// Doubles the first delay once for each failure after the first, then caps it. With the default 30
// s, the second failure gives 60 s and the sixth 960 s, cut to 900 s. The jitter comes after the
// cap, so those 900 s become anything from 720 s to just under 1080 s. The loop stops at the cap,
// which keeps a long run of failures from overflowing the count.
std::chrono::milliseconds SyncDriver::nextRetryDelay()
{
    std::chrono::milliseconds delay = m_firstRetryDelay;
    for (int i = 1; i < m_failedPasses && delay < m_longestRetryDelay; ++i)
        delay *= 2;
    delay = std::min(delay, m_longestRetryDelay);
    // Machines that failed together do not come back together.
    const double jitter = 0.8 + 0.4 * QRandomGenerator::global()->generateDouble();
    return std::chrono::milliseconds(static_cast<qint64>(delay.count() * jitter));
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
    // For a task without a delay this is the only check of its token before the pass.
    if (!self || token.stop_requested())
        co_return;
    co_await runPassLoop();
}

void SyncDriver::releaseFreedHeapLater()
{
#ifdef __GLIBC__
    // A pass over a large library frees tens of megabytes scattered between the cards (the
    // fetched buckets, the merge's tables, the list the store let go); glibc keeps such
    // pages unless asked. A worker asks, once the store's worker has freed its old list.
    QTimer::singleShot(heapTrimDelay, this, [] { QThreadPool::globalInstance()->start([] { malloc_trim(0); }); });
#endif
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
    m_pendingRetry = std::chrono::milliseconds(0);
    Q_EMIT isSyncingChanged();
    bool retryLater = false;
    quint64 requests = m_requests;
    for (;;) {
        requests = m_requests;
        retryLater = co_await performSync();
        if (!self)
            co_return;
        if (!m_syncRequested)
            break;
        m_syncRequested = false;
    }
    m_isSyncing = false;
    Q_EMIT isSyncingChanged();
    releaseFreedHeapLater();
    if (!retryLater) {
        m_failedPasses = 0;
        co_return;
    }
    ++m_failedPasses;
    // Unless something asked for a pass meanwhile (that one comes anyway).
    if (requests == m_requests) {
        m_pendingRetry = nextRetryDelay();
        startTask(m_pendingRetry);
    }
}

namespace {

// Wraps a plain value as a task, so that the library writer below can stay an ordinary lambda and
// still return what its type demands.
QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

// The write's outcome, also kept in `saved`.
QCoro::Task<bool> noting(QCoro::Task<bool> write, std::shared_ptr<bool> saved)
{
    const bool written = co_await std::move(write);
    *saved = written;
    co_return written;
}

// Whether the review log has answers the server has not been sent. The log keeps that count
// as answers come and go; only when it does not know (after a start, or another server)
// are its entries looked through, once.
bool logHasWork(CloudReviewLogSync *logSync, SyncedReviewLog *log)
{
    if (!logSync->hasSyncedBefore())
        return true;
    if (const std::optional<qsizetype> unsent = log->unsentCount())
        return *unsent > 0;
    const QList<ReviewLogEntry> entries = log->currentEntries();
    if (logSync->hasWorkFor(entries))
        return true;
    log->noteSent(entries);
    return false;
}

// Whether the merged list holds a card, or a version of one, that the local list lacked.
bool cardsCameIn(const QList<RestingCard> &local, const QList<RestingCard> &merged)
{
    // The merge hands back the local list itself when nothing came in.
    if (merged.constData() == local.constData() && merged.size() == local.size())
        return false;
    QHash<QUuid, QDateTime> known;
    known.reserve(local.size());
    for (const RestingCard &card : local)
        known.insert(card.id(), card.updatedAt());
    return std::any_of(merged.cbegin(), merged.cend(), [&known](const RestingCard &card) {
        const auto it = known.constFind(card.id());
        return it == known.constEnd() || *it != card.updatedAt();
    });
}

QString failureDetail(const std::exception &error)
{
    const QString detail = CloudSyncErrorDescription::diagnosticDetail(error);
    return detail.isEmpty() ? QString() : QStringLiteral(" detail=") + detail;
}

} // namespace

QCoro::Task<bool> SyncDriver::performSync()
{
    QPointer<SyncDriver> self(this);
    // The server's password comes from the keyring: awaited, never blocking the UI.
    const bool built = co_await buildServices();
    if (!built || !self)
        co_return false;
    const std::stop_token token = m_passStop.get_token();
    m_passWaits = std::stop_source();
    const std::stop_token waits = m_passWaits.get_token();
    const QString service = serviceName();
    // The objects this pass started with stay alive and in use until it ends.
    const std::shared_ptr<SyncServices> keepAlive = m_services;
    CloudVocabularySync *const cardSync = m_cardSync;
    CloudSpeechAudioSync *const audioSync = m_audioSync;
    CloudReviewLogSync *const logSync = m_reviewLogSync;
    SyncedReviewLog *const reviewLog = m_reviewLog;
    CloudDatabase *const database = m_database;
    // A library still being read is waited for without blocking the UI.
    co_await m_library->untilLoaded();
    if (!self)
        co_return false;
    Q_EMIT passStarted();
    // The cards as the library holds them: a pass makes whole only those it sends.
    const QList<RestingCard> localCards
        = cardSync && database ? m_library->currentRestingCards() : QList<RestingCard>();
    setSyncStatus(QStringLiteral("正在同步 %1...").arg(service));
    diagnosticLog(QStringLiteral("%1 sync started local_cards=%2").arg(service).arg(m_library->cardCount()));

    // The user may have changed cards while the card sync ran: the result is merged with
    // the list as it is then, and saved before the sync commits its state.
    QList<RestingCard> merged;
    SyncedLibrary *const library = m_library;
    const CloudVocabularySync::LibraryWriter writeLibrary
        = [self, library, &merged](const QList<RestingCard> &result) -> QCoro::Task<bool> {
        if (!self)
            return answer(false);
        merged = VocabularyMerge::mergePacked(library->currentRestingCards(), result);
        return library->replaceWithSyncedPacked(merged);
    };
    try {
        if (!cardSync)
            throw CloudVocabularySyncError(CloudVocabularySyncError::Case::noServerSet, service);
        co_await cardSync->sync(localCards, writeLibrary, token, waits);
    } catch (const CancellationError &) {
        if (self)
            Q_EMIT passFinished(); // a new request ended the retry wait: its pass follows
        co_return false;
    } catch (const std::exception &error) {
        if (!self)
            co_return false;
        const auto localOnly = CloudSyncErrorDescription::localOnlyMessage(error, service);
        setSyncStatus(localOnly
                ? *localOnly
                : QStringLiteral("%1 同步失败：").arg(service) + CloudSyncErrorDescription::message(error, service));
        diagnosticLog(m_syncStatus + failureDetail(error));
        Q_EMIT passFinished();
        co_return !localOnly;
    }
    if (!self)
        co_return false;

    // The review log: after the cards, and only when there is something to send or the
    // cards brought news from elsewhere (an answer there changed a card), so that a quiet
    // pass costs no request more. Its failure does not hold up the audio.
    QString logFailure;
    if (logSync && reviewLog) {
        // A log still being read is waited for without blocking the UI.
        co_await reviewLog->untilLoaded();
        if (!self)
            co_return false;
    }
    if (logSync && reviewLog && (cardsCameIn(localCards, merged) || logHasWork(logSync, reviewLog))) {
        const auto logSaved = std::make_shared<bool>(false);
        const CloudReviewLogSync::LogWriter writeLog
            = [self, reviewLog, logSaved](const QList<ReviewLogEntry> &result) -> QCoro::Task<bool> {
            if (!self)
                return answer(false);
            return noting(
                reviewLog->replaceWithSyncedEntries(mergeReviewLogs(reviewLog->currentEntries(), result)), logSaved);
        };
        try {
            const QList<ReviewLogEntry> onServer
                = co_await logSync->sync(reviewLog->currentEntries(), writeLog, token, waits);
            // Everything the pass merged is on the server now; answers given meanwhile are not.
            if (self && *logSaved)
                reviewLog->noteSent(onServer);
        } catch (const CancellationError &) {
            if (self)
                Q_EMIT passFinished();
            co_return false;
        } catch (const std::exception &error) {
            if (!self)
                co_return false;
            logFailure = CloudSyncErrorDescription::message(error, service);
            diagnosticLog(QStringLiteral("%1 review log sync failed").arg(service) + failureDetail(error));
        }
        if (!self)
            co_return false;
    }

    setSyncStatus(QStringLiteral("正在同步高质量发音..."));
    QStringList texts;
    for (const RestingCard &card : std::as_const(merged)) {
        if (!card.isDeleted())
            texts.append(card.sourceText());
    }
    bool audioFailed = false;
    try {
        CloudSpeechAudioSyncSummary summary;
        if (audioSync)
            summary = co_await audioSync->sync(texts, token, waits);
        if (!self)
            co_return false;
        QString status
            = QStringLiteral("%1 已同步 · 发音 %2/%3").arg(service).arg(summary.available).arg(summary.total);
        // Still safe there (writes are read back and merged again), only slower.
        if (database && database->conditionalWritesEnforced() == false)
            status += QStringLiteral(" · 服务器不支持条件写入，同步较慢");
        const QStringList setAside = cardSync->lastSetAside();
        if (!setAside.isEmpty())
            status += QStringLiteral(" · 服务器上损坏的同步文件已重建（原文件另存为 %1）")
                          .arg(setAside.join(QStringLiteral("、")));
        setSyncStatus(status);
    } catch (const CancellationError &) {
        if (self)
            Q_EMIT passFinished(); // a new request ended the retry wait: its pass follows
        co_return false;
    } catch (const std::exception &error) {
        if (!self)
            co_return false;
        audioFailed = !CloudSyncErrorDescription::localOnlyMessage(error, service);
        setSyncStatus(
            QStringLiteral("词卡已同步 · 发音同步失败：") + CloudSyncErrorDescription::message(error, service));
        diagnosticLog(m_syncStatus + failureDetail(error));
    }
    if (!logFailure.isEmpty()) {
        setSyncStatus(QStringLiteral("词卡已同步 · 复习记录同步失败：") + logFailure);
        audioFailed = true;
    }
    diagnosticLog(QStringLiteral("%1 sync completed cards=%2").arg(service).arg(merged.size()));
    Q_EMIT passFinished();
    co_return audioFailed;
}

} // namespace kelvark
