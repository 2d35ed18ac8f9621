#pragma once

#include "state/CardStore.h"
#include "sync/SyncDriver.h"
#include "sync/SyncServices.h"

#include "card/VocabularyCard.h"
#include "cloud/webdav/WebDavDatabase.h"
#include "library/CardFileStorage.h"

#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace kelvark::test {

// Runs the event loop until the condition holds or the time is up; returns the condition.
// (QTest::qWait sleeps between its event rounds, which adds its sleep to every request.)
inline bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    check.start(2);
    loop.exec();
    return condition();
}

// One machine as the program runs it: the card store on its own data folder, the sync
// objects of the account and the sync driver between them. The folder outlives stop():
// start() after stop() is the program started again, reading every file anew, so a stop
// between two steps of a pass stands for the process being killed there.
class StoreMachine
{
public:
    StoreMachine(QNetworkAccessManager *network, WebDavAccount account)
        : m_network(network)
        , m_account(std::move(account))
    { }
    ~StoreMachine() { stop(); }

    QString dataFolder() const { return m_folder.path(); }
    QString audioFolder() const { return QDir(m_folder.path()).filePath(QStringLiteral("PronunciationAudio")); }

    // The library file as an earlier run left it; only while stopped.
    void writeLibrary(const QList<VocabularyCard> &cards) const { CardFileStorage(dataFolder()).save(cards); }

    // Starts the program; its first pass follows by itself once the library is read.
    void start()
    {
        if (m_driver)
            return;
        m_store = std::make_unique<CardStore>(dataFolder());
        m_services = std::make_unique<SyncServices>(m_network, dataFolder(), m_account);
        const QList<std::chrono::milliseconds> quick {
            std::chrono::milliseconds(5), std::chrono::milliseconds(20), std::chrono::milliseconds(50)};
        if (bucketCacheLimit >= 0)
            static_cast<WebDavDatabase *>(m_services->database())->setBucketCacheLimit(bucketCacheLimit);
        m_services->cards()->setRetryDelays(quick);
        m_services->audio()->setRetryDelays(quick);
        m_driver = std::make_unique<SyncDriver>(
            m_store.get(), m_services->cards(), m_services->audio(), m_services->database());
        m_finished = 0;
        QObject::connect(m_driver.get(), &SyncDriver::passFinished, m_driver.get(), [this] { ++m_finished; });
        m_store->setSyncTrigger(m_driver.get());
    }

    // Ends the program between passes (a running pass would use what goes away).
    void stop()
    {
        m_driver.reset();
        m_services.reset();
        m_store.reset();
    }

    bool isRunning() const { return m_driver != nullptr; }
    // What the WebDAV database keeps of buckets between reads (below 0: its own bound); from
    // the next start on.
    qint64 bucketCacheLimit = -1;
    CardStore *store() const { return m_store.get(); }
    SyncDriver *driver() const { return m_driver.get(); }
    QList<VocabularyCard> cards() const { return m_store ? m_store->cards() : QList<VocabularyCard>(); }
    int finishedPasses() const { return m_finished; }

    // A pass at once, or one more after the one running.
    void syncNow() { m_driver->syncNow(); }

    // Waits until at least `passes` passes have ended since the start and none runs.
    bool waitForPasses(int passes, std::chrono::milliseconds timeout = std::chrono::seconds(90)) const
    {
        return waitUntil([&] { return m_finished >= passes && !m_driver->isSyncing(); }, timeout);
    }
    bool waitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(90)) const
    {
        return waitForPasses(0, timeout);
    }

private:
    QNetworkAccessManager *m_network;
    WebDavAccount m_account;
    QTemporaryDir m_folder;
    std::unique_ptr<CardStore> m_store;
    std::unique_ptr<SyncServices> m_services;
    std::unique_ptr<SyncDriver> m_driver;
    int m_finished = 0;
};

} // namespace kelvark::test
