#pragma once

#include "async/TaskHandle.h"
#include "state/SyncHooks.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace kelvark {

class SpeechAudioNotifications;

class CloudDatabase;
class CloudSpeechAudioSync;
class CloudVocabularySync;
class CloudReviewLogSync;
class SyncServices;

// Decides when the library is synchronised, runs the card sync, the review log's sync and
// then the audio sync,
// folds the result back into the library and publishes the status line. Requests while a
// pass runs lead to exactly one more pass; requests during a delay replace it.
class SyncDriver : public QObject, public LibrarySyncTrigger
{
    Q_OBJECT
    Q_PROPERTY(QString syncStatus READ syncStatus NOTIFY syncStatusChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)

public:
    static constexpr std::chrono::milliseconds firstSyncDelay {200};
    static constexpr std::chrono::milliseconds changeSyncDelay {1000};
    // A failed pass is tried again on its own after these, doubling up to the longest
    // (the server may be down for a while; any change or activation still syncs at once).
    static constexpr std::chrono::milliseconds firstRetryDelay {30 * 1000};
    static constexpr std::chrono::milliseconds longestRetryDelay {15 * 60 * 1000};
    // After the last pass of a run, the heap it freed goes back to the system this much later.
    static constexpr std::chrono::milliseconds heapTrimDelay {1000};

    // cardSync and audioSync are kept, not owned; database (may be null) names the service
    // and tells whether its server checks conditional writes; a file announced by
    // storedAudio (may be null) goes up a second later.
    SyncDriver(SyncedLibrary *library, CloudVocabularySync *cardSync, CloudSpeechAudioSync *audioSync,
        CloudDatabase *database, SpeechAudioNotifications *storedAudio = nullptr, QObject *parent = nullptr);
    ~SyncDriver() override;

    // Puts new sync objects in place (the user changed the server) and starts a pass. A
    // pass already running finishes with the objects it started with.
    void setServices(std::shared_ptr<SyncServices> services);
    // Where the sync objects come from when they need the keyring (the server's password):
    // the next pass builds them first, awaiting the keyring instead of blocking.
    using ServicesSource = std::function<QCoro::Task<std::shared_ptr<SyncServices>>()>;
    void setServicesSource(ServicesSource source);
    // The settings changed: the next pass, started now, builds the objects anew.
    void servicesChanged();
    // The review log and its sync (either may be null: the log then stays local). The log is
    // kept, not owned; the sync comes with the services, or is given here.
    void setReviewLog(SyncedReviewLog *log, CloudReviewLogSync *logSync = nullptr);

    void scheduleSync(std::chrono::milliseconds delay) override;
    Q_INVOKABLE void syncNow() override;

    QString syncStatus() const { return m_syncStatus; }
    bool isSyncing() const { return m_isSyncing; }
    QString serviceName() const;
    void setRetryBackoff(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    // When the next pass after a failure starts on its own; zero when none is due.
    std::chrono::milliseconds pendingRetryDelay() const { return m_pendingRetry; }

Q_SIGNALS:
    void syncStatusChanged();
    void isSyncingChanged();
    void passStarted();
    void passFinished();

private:
    QCoro::Task<> scheduledTask(std::chrono::milliseconds delay, std::stop_token token);
    QCoro::Task<> runPassLoop();
    // Whether the pass failed in a way worth trying again later on its own.
    QCoro::Task<bool> performSync();
    // Builds the sync objects while they are out of date; false when the driver went away.
    QCoro::Task<bool> buildServices();
    void adoptServices(std::shared_ptr<SyncServices> services);
    void setSyncStatus(const QString &status);
    void startTask(std::chrono::milliseconds delay);
    void interruptRetryWaits();
    void releaseFreedHeapLater();
    std::chrono::milliseconds nextRetryDelay();

    SyncedLibrary *m_library;
    CloudVocabularySync *m_cardSync;
    CloudSpeechAudioSync *m_audioSync;
    SyncedReviewLog *m_reviewLog = nullptr;
    CloudReviewLogSync *m_reviewLogSync = nullptr;
    CloudDatabase *m_database;
    std::shared_ptr<SyncServices> m_services;
    ServicesSource m_servicesSource;
    bool m_servicesStale = false;
    QString m_syncStatus;
    TaskHandle m_scheduledSyncTask;
    bool m_isSyncing = false;
    bool m_syncRequested = false;
    // Passes run to their end once started; only the driver's end stops them.
    std::stop_source m_passStop;
    // The retry waits of the running pass; a new request or the driver's end ends them.
    std::stop_source m_passWaits;
    quint64 m_requests = 0; // sync requests so far: a retry never replaces a newer one
    int m_failedPasses = 0;
    std::chrono::milliseconds m_pendingRetry {0};
    std::chrono::milliseconds m_firstRetryDelay = firstRetryDelay;
    std::chrono::milliseconds m_longestRetryDelay = longestRetryDelay;
};

} // namespace kelvark
