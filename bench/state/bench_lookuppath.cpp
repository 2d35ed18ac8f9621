// Time from lookupManualText() to a ready status with a 10,000-card library, for a library
// hit (the last card of the list: the match scans everything) and a recent-cache hit (a
// text the library does not have). Run it inside tests/app/state/with-keyring.sh, which
// gives the keychain reads at start a private keyring:
//   tests/app/state/with-keyring.sh build/bench/state/bench_lookuppath
#include "AppState.h"
#include "library/CardFileStorage.h"
#include "lookup/LookupCache.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvark;

class LookupPathBench : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    QNetworkAccessManager m_network;
    std::unique_ptr<AppState> m_state;

    void lookUp(const QString &text, LookupResultSource expected)
    {
        m_state->setManualLookupText(text);
        m_state->lookupManualText();
        if (m_state->lookupStatus().kind != LookupStatus::Kind::Ready || m_state->lookupStatus().source != expected)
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
        m_state = std::make_unique<AppState>(AppStateDependencies {.network = &m_network,
            .dataFolder = m_folder.path(),
            .keychainService = QStringLiteral("bench.quillmere")});
        if (m_state->store()->cards().size() != 10000)
            qFatal("library not loaded");
        LookupDraft cached;
        cached.chineseDefinition = QStringLiteral("缓存");
        m_state->lookupCache()->store(cached, QStringLiteral("not in the library"));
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
        QBENCHMARK
        {
            lookUp(QStringLiteral("Not in the library"), LookupResultSource::RecentCache);
        }
    }
};

QTEST_GUILESS_MAIN(LookupPathBench)
#include "bench_lookuppath.moc"
