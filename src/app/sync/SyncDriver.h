#pragma once

#include "SyncHooks.h"
#include "async/TaskHandle.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <stop_token>

namespace kelvark {

class CloudDatabase;
class CloudSpeechAudioSync;
class CloudVocabularySync;
class SyncServices;

// Decides when the library is synchronised, runs the card sync and then the audio sync,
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

    // cardSync and audioSync are kept, not owned; database (may be null) names the service
    // and tells whether its server checks conditional writes.
    SyncDriver(SyncedLibrary *library, CloudVocabularySync *cardSync, CloudSpeechAudioSync *audioSync,
        CloudDatabase *database, QObject *parent = nullptr);
    ~SyncDriver() override;

    // Puts new sync objects in place (the user changed the server) and starts a pass. A
    // pass already running finishes with the objects it started with.
    void setServices(std::shared_ptr<SyncServices> services);

    void scheduleSync(std::chrono::milliseconds delay) override;
    Q_INVOKABLE void syncNow() override;

    QString syncStatus() const { return m_syncStatus; }
    bool isSyncing() const { return m_isSyncing; }
    QString serviceName() const;

Q_SIGNALS:
    void syncStatusChanged();
    void isSyncingChanged();
    void passStarted();
    void passFinished();

private:
    QCoro::Task<> scheduledTask(std::chrono::milliseconds delay, std::stop_token token);
    QCoro::Task<> runPassLoop();
    QCoro::Task<> performSync();
    void setSyncStatus(const QString &status);

    SyncedLibrary *m_library;
    CloudVocabularySync *m_cardSync;
    CloudSpeechAudioSync *m_audioSync;
    CloudDatabase *m_database;
    std::shared_ptr<SyncServices> m_services;
    QString m_syncStatus;
    TaskHandle m_scheduledSyncTask;
    bool m_isSyncing = false;
    bool m_syncRequested = false;
    // Passes run to their end once started; only the driver's end stops them.
    std::stop_source m_passStop;
};

} // namespace kelvark
