// Time from lookupManualText() to a ready status with a 10,000-card library, for a library
// hit (the last card of the list: the match scans everything) and a recent-cache hit (a
// text the library does not have).
//   build/bench/state/bench_lookuppath
#include "controllers/LookupController.h"
#include "library/CardFileStorage.h"
#include "lookup/ChatServiceClient.h"
#include "lookup/LookupCache.h"
#include "state/CardStore.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvark;

// Benchmarks a manual lookup that is answered locally, once from a library of 10,000 cards and
// once from the recent cache. The setup writes the library to a temporary folder, loads it through
// the store and puts one extra text into the cache; both benchmarks then drive the same controller
// through one helper that also checks which source answered.
class LookupPathBench : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    QNetworkAccessManager m_network;
    std::unique_ptr<CardStore> m_store;
    std::unique_ptr<LookupCache> m_cache;
    std::unique_ptr<ChatServiceClient> m_client;
    // Holds plain pointers to the store, cache and client, so it is declared after them and
    // destroyed first.
    std::unique_ptr<LookupController> m_lookup;

    void lookUp(const QString &text, LookupResultSource expected)
    {
        m_lookup->setManualLookupText(text);
        m_lookup->lookupManualText();
        // The status is read right after the call, with no event loop in between, so the answer
        // must be there when lookupManualText() returns. qFatal ends the process, whereas a
        // QVERIFY here would only leave this helper and let the benchmark go on.
        if (m_lookup->status().kind != LookupStatus::Kind::Ready || m_lookup->status().source != expected)
            qFatal("the lookup did not answer from where it should");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QList<VocabularyCard> cards;
        for (int i = 0; i < 10000; ++i) {
            LookupDraft draft;
            draft.chineseDefinition = QStringLiteral("释义 %1").arg(i);
            draft.englishExplanation = QStringLiteral("an explanation of word number %1").arg(i);
            draft.examples = {{QStringLiteral("An example with word%1 in it.").arg(i), QStringLiteral("一个例句。")}};
            draft.tags = {QStringLiteral("bench")};
            cards.append(draft.card(QStringLiteral("word%1").arg(i)));
        }
        CardFileStorage(m_folder.path()).save(cards);
        // Created after the save, so that the folder already holds the cards when the store opens
        // it.
        m_store = std::make_unique<CardStore>(m_folder.path());
        m_cache = std::make_unique<LookupCache>(m_folder.path());
        m_client = std::make_unique<ChatServiceClient>(&m_network, QString());
        m_lookup = std::make_unique<LookupController>(
            LookupController::Services {.store = m_store.get(), .cache = m_cache.get(), .client = m_client.get()});
        // Stops the run if saving or loading lost cards, since a shorter list would make the scan
        // look faster.
        if (m_store->cards().size() != 10000)
            qFatal("library not loaded");
        LookupDraft cached;
        cached.chineseDefinition = QStringLiteral("缓存");
        m_cache->store(cached, QStringLiteral("not in the library"));
    }

    void libraryHit()
    {
        QBENCHMARK
        {
            lookUp(QStringLiteral("word0"), LookupResultSource::Library); // the oldest: last in the list
        }
    }

    void recentCacheHit()
    {
        // The setup stored this text with a small first letter, so a hit also depends on the cache
        // matching across that difference in case.
        QBENCHMARK
        {
            lookUp(QStringLiteral("Not in the library"), LookupResultSource::RecentCache);
        }
    }
};

QTEST_GUILESS_MAIN(LookupPathBench)
#include "bench_lookuppath.moc"
