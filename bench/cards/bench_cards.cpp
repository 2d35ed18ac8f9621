// Library load/save, search, merge and match on realistic libraries. Run by hand:
//   bench_cards -median 5
#include "library/CardFileStorage.h"
#include "library/VocabularyMerge.h"
#include "library/VocabularySearch.h"
#include "lookup/LookupCache.h"

#include "core/library/RealisticCards.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvark;

class CardsBench : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void loadAndSave_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("1000") << 1000;
        QTest::newRow("10000") << 10000;
        QTest::newRow("50000") << 50000;
    }
    void save()
    {
        QFETCH(int, count);
        QTemporaryDir dir;
        const CardFileStorage storage(dir.path());
        const QList<VocabularyCard> cards = test::realisticCards(count);
        storage.save(cards);
        QBENCHMARK
        {
            storage.save(cards);
        }
        qInfo("%d cards: %.0f bytes per card", count, double(QFileInfo(storage.filePath()).size()) / count);
    }
    void save_data() { loadAndSave_data(); }
    void load()
    {
        QFETCH(int, count);
        QTemporaryDir dir;
        const CardFileStorage storage(dir.path());
        storage.save(test::realisticCards(count));
        QList<VocabularyCard> read;
        QBENCHMARK
        {
            read = storage.load();
        }
        QCOMPARE(read.size(), count);
    }
    void load_data() { loadAndSave_data(); }

    void filterOneWord()
    {
        const QList<VocabularyCard> cards = test::realisticCards(10000);
        QList<VocabularyCard> found;
        QBENCHMARK
        {
            found = VocabularySearch::filter(cards, QStringLiteral("serene"));
        }
        QVERIFY(!found.isEmpty());
    }

    void filterNoMatch()
    {
        const QList<VocabularyCard> cards = test::realisticCards(10000);
        QList<VocabularyCard> found;
        QBENCHMARK
        {
            found = VocabularySearch::filter(cards, QStringLiteral("zebra"));
        }
        QVERIFY(found.isEmpty());
    }

    void merge()
    {
        const QList<VocabularyCard> local = test::realisticCards(10000, 1);
        // Half the remote cards are newer versions of local ones, half are new.
        QList<VocabularyCard> remote = test::realisticCards(10000, 2);
        for (int i = 0; i < 5000; ++i) {
            remote[i].id = local[i].id;
            remote[i].sourceText = local[i].sourceText;
            remote[i].updatedAt = local[i].updatedAt.addSecs(i % 2 ? 60 : -60);
        }
        QList<VocabularyCard> merged;
        QBENCHMARK
        {
            merged = VocabularyMerge::merge(local, remote);
        }
        QVERIFY(merged.size() >= 10000);
    }

    void exactMatchLastCard()
    {
        const QList<VocabularyCard> cards = test::realisticCards(10000);
        const QString text = QStringLiteral("  ") + cards.last().sourceText.toUpper();
        std::optional<VocabularyCard> match;
        QBENCHMARK
        {
            match = VocabularySearch::exactMatch(cards, text, true);
        }
        QVERIFY(match);
    }

    void lookupCacheStore()
    {
        QTemporaryDir dir;
        LookupCache cache(dir.path());
        const QList<VocabularyCard> cards = test::realisticCards(200);
        for (const VocabularyCard &card : cards)
            cache.store(LookupDraft::fromCard(card), card.sourceText);
        int i = 0;
        QBENCHMARK
        {
            cache.store(LookupDraft::fromCard(cards[i % 200]), cards[i % 200].sourceText);
            ++i;
        }
    }
};

QTEST_GUILESS_MAIN(CardsBench)
#include "bench_cards.moc"
