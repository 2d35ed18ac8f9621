/*
 * Drives a ReviewController through review sessions and compares what it shows, speaks and writes
 * with fixed expectations. The fixture's start() saves a library into the CardStore, attaches a
 * signal spy and only then starts the session, so the spy counts the writes made by answers.
 * Speech lands in a list and the clock is a lambda returning a fixed time, so no result depends on
 * the day of the run. The two tests about a library still being read build their own store and
 * controller, with a promise as the gate that holds the reading back.
 */
#include "CardFixtures.h"
#include "controllers/ReviewController.h"
#include "library/CardFileStorage.h"
#include "state/CardStore.h"
#include "state/LibraryLoading.h"
#include "support/AwaitTask.h"
#include "support/DiagnosticLog.h"

#include <QFile>
#include <QPromise>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvark;
using kelvark::test::awaitTask;
using kelvark::test::makeCard;

namespace {
// Both the cards' due times and the controller's clock come from this value, so a card that is due
// here stays due whenever the tests run.
const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-20T08:00:00Z"), Qt::ISODate);

// n cards due yesterday, named c0, c1, ...
QList<VocabularyCard> dueCards(int n)
{
    QList<VocabularyCard> cards;
    for (int i = 0; i < n; ++i) {
        VocabularyCard card = VocabularyCard::fromJson(makeCard(QStringLiteral("c%1").arg(i)));
        // One second apart, which gives the cards a definite order: c0 is due on 2026-03-19 at
        // 08:00:00 UTC, c2 at 08:00:02. The tests rely on c0 being asked first and c1 next.
        card.nextReviewAt = now.addDays(-1).addSecs(i);
        cards.append(card);
    }
    return cards;
}
} // namespace

// A review session over a real card store in a temporary folder; every answer is written.
class ReviewControllerTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<CardStore> m_store;
    std::unique_ptr<ReviewController> m_review;
    // Counts cardsChanged of the fixture's store; the tests read it as the number of writes.
    std::unique_ptr<QSignalSpy> m_written;
    QStringList m_spoken;

    ReviewController &start(const QList<VocabularyCard> &library)
    {
        // Saved before the spy exists, so this write is not counted and a test's count begins at
        // 0.
        m_store->persist(library, false);
        m_written = std::make_unique<QSignalSpy>(m_store.get(), &CardStore::cardsChanged);
        m_review = std::make_unique<ReviewController>(
            m_store.get(), [this](const QString &text) { m_spoken.append(text); }, [] { return now; });
        m_review->startSession();
        return *m_review;
    }
    // Reads from the store, not the controller, to show what an answer really saved. An unknown
    // headword gives a default-constructed card instead of an error.
    VocabularyCard stored(const QString &headword) const
    {
        for (const VocabularyCard &card : m_store->cards()) {
            if (card.headword == headword)
                return card;
        }
        return {};
    }

private slots:
    // Sends QStandardPaths' writable locations to test folders, away from the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_spoken.clear();
        m_folder = std::make_unique<QTemporaryDir>();
        m_store = std::make_unique<CardStore>(m_folder->path());
        m_store->cards();
    }

    void cleanup()
    {
        // The controller and the spy were given a plain pointer to the store, so they go before
        // it. The folder stays until the next init() replaces it.
        m_review.reset();
        m_written.reset();
        m_store.reset();
    }

    void nothingDueMeansNothingHappens()
    {
        // With an empty library there is no current card, and revealing, answering and speaking
        // must each leave no trace.
        ReviewController &model = start({});
        QCOMPARE(model.screen(), ViewStates::ReviewScreen::NothingDue);
        model.reveal();
        model.answerRemembered();
        model.speakCurrentCard();
        QVERIFY(m_spoken.isEmpty());
        QCOMPARE(m_written->count(), 0);
    }

    void answersOnlyCountWithTheAnswerShown()
    {
        ReviewController &model = start(dueCards(2));
        QCOMPARE(m_spoken, QStringList {QStringLiteral("c0")});
        // The answer is still hidden, so this press must not be taken as a rating.
        model.answerRemembered();
        QCOMPARE(m_written->count(), 0);
        model.reveal();
        QVERIFY(model.isRevealed());
        model.answerRemembered();
        QCOMPARE(m_written->count(), 1);
        // The accepted answer both saves the new stage and moves on to c1 with its answer hidden.
        // That hidden state is what makes the repeated press further down harmless.
        QCOMPARE(stored(QStringLiteral("c0")).reviewStage, 1);
        QVERIFY(!model.isRevealed());
        // The next card is pronounced at once.
        QCOMPARE(m_spoken, (QStringList {QStringLiteral("c0"), QStringLiteral("c1")}));
        // A second press of the same key cannot rate again.
        model.answerRemembered();
        QCOMPARE(m_written->count(), 1);
    }

    void anAgainCardComesBackAndTheSummaryCountsIt()
    {
        // Only the first question is answered "again", so the questions run c0, c1, c2 and c0 once
        // more. Remembering it the second time lets the loop end.
        ReviewController &model = start(dueCards(3));
        int questions = 0;
        bool first = true;
        QStringList progress;
        while (model.screen() == ViewStates::ReviewScreen::Question) {
            ++questions;
            progress << model.progressText();
            model.reveal();
            if (first)
                model.answerAgain();
            else
                model.answerRemembered();
            first = false;
        }
        QCOMPARE(questions, 4);
        // The returning card is the fourth question, yet the count never passes 3.
        QCOMPARE(progress,
            (QStringList {
                QStringLiteral("1 / 3"), QStringLiteral("2 / 3"), QStringLiteral("3 / 3"), QStringLiteral("3 / 3")}));
        QCOMPARE(model.screen(), ViewStates::ReviewScreen::Summary);
        QCOMPARE(model.summaryText(), QStringLiteral("完成 3 张，其中 1 张还不熟。"));
        // Both answers to the returning card are written: 3 cards plus 1 repeat make 4.
        QCOMPARE(m_written->count(), 4);
    }

    void oneSessionHoldsTenCards()
    {
        ReviewController &model = start(dueCards(12));
        QCOMPARE(model.totalCount(), 10);
        QCOMPARE(model.progressText(), QStringLiteral("1 / 10"));
    }

    void reopeningStartsFromTheCardsStillDue()
    {
        ReviewController &model = start(dueCards(3));
        model.reveal();
        model.answerRemembered();
        // The store now holds the answered card, no longer due.
        model.startSession();
        // The second start builds a new session from c1 and c2 rather than resuming the old one at
        // card 2 of 3.
        QCOMPARE(model.totalCount(), 2);
        QCOMPARE(model.currentCard().value(QStringLiteral("headword")).toString(), QStringLiteral("c1"));
        QVERIFY(!model.isRevealed());
    }

    // Opened while a large library is still being read: the window says so, nothing is
    // answered or pronounced, and the session starts (once, however often it was asked
    // for) when the cards have arrived.
    void aSessionWaitsForTheLibraryBeingRead()
    {
        // A folder apart from the one the fixture's store uses, filled before the loading is set
        // up.
        const QString folder = m_folder->path() + QStringLiteral("/reading");
        CardFileStorage(folder).save(dueCards(3));
        // The loading is given this promise's future, so the library counts as unread until
        // finish() is called.
        QPromise<void> gate;
        gate.start();
        CardStore store(std::make_shared<LibraryLoading>(folder, gate.future()));
        ReviewController model(
            &store, [this](const QString &text) { m_spoken.append(text); }, [] { return now; });
        QSignalSpy changes(&model, &ReviewController::sessionChanged);
        model.startSession();
        model.startSession();
        QCOMPARE(model.screen(), ViewStates::ReviewScreen::WaitingForLibrary);
        QCOMPARE(model.loadingText(), QStringLiteral("正在载入生词本…"));
        QVERIFY(!store.isLoaded());
        model.reveal();
        model.answerRemembered();
        QVERIFY(m_spoken.isEmpty());
        // Two starts, one change: the second finds the session already waiting and announces
        // nothing.
        QCOMPARE(changes.count(), 1);

        gate.finish();
        awaitTask(model.waitForSession());
        QCOMPARE(model.screen(), ViewStates::ReviewScreen::Question);
        QCOMPARE(model.loadingText(), QString());
        QCOMPARE(model.totalCount(), 3);
        QCOMPARE(m_spoken, QStringList {QStringLiteral("c0")});
        // One change for the waiting screen and one for the arrival of the cards.
        QCOMPARE(changes.count(), 2);
    }

    // The window closed while the library is still read: the start it asked for is dropped,
    // nothing is pronounced once the cards arrive, and opening the window again starts as
    // always, whether the library has arrived by then or not.
    void aSessionEndedWhileWaitingNeverStarts_data()
    {
        // An empty value matches neither of the comparisons in the test, so that row never starts
        // a second time. The other two rows differ only in whether the second start comes before
        // or after the gate opens.
        QTest::addColumn<QString>("reopened");
        QTest::addColumn<QStringList>("spoken");
        QTest::addColumn<ViewStates::ReviewScreen>("screen");
        QTest::newRow("not reopened") << QString() << QStringList() << ViewStates::ReviewScreen::NothingDue;
        QTest::newRow("reopened while still reading")
            << QStringLiteral("while reading") << QStringList {QStringLiteral("c0")}
            << ViewStates::ReviewScreen::Question;
        QTest::newRow("reopened once read")
            << QStringLiteral("once read") << QStringList {QStringLiteral("c0")} << ViewStates::ReviewScreen::Question;
    }
    void aSessionEndedWhileWaitingNeverStarts()
    {
        QFETCH(QString, reopened);
        QFETCH(QStringList, spoken);
        QFETCH(ViewStates::ReviewScreen, screen);
        const QString folder = m_folder->path() + QStringLiteral("/reading");
        CardFileStorage(folder).save(dueCards(3));
        QPromise<void> gate;
        gate.start();
        CardStore store(std::make_shared<LibraryLoading>(folder, gate.future()));
        // A failed check returns early: the store must not wait for the gate forever then.
        const auto open = qScopeGuard([&gate] {
            if (!gate.future().isFinished())
                gate.finish();
        });
        ReviewController model(
            &store, [this](const QString &text) { m_spoken.append(text); }, [] { return now; });
        model.startSession();
        QCOMPARE(model.screen(), ViewStates::ReviewScreen::WaitingForLibrary);
        // Ending takes effect at once, while the library is still unread: the waiting screen and
        // its text are gone before the gate opens.
        model.endSession();
        QCOMPARE(model.screen(), ViewStates::ReviewScreen::NothingDue);
        QCOMPARE(model.loadingText(), QString());
        if (reopened == QLatin1String("while reading")) {
            model.startSession();
            QCOMPARE(model.screen(), ViewStates::ReviewScreen::WaitingForLibrary);
        }

        gate.finish();
        // Without a second start this is the ended wait itself, resumed and gone.
        awaitTask(model.waitForSession());
        // The cards are in memory by now, so this start must reach the first question without a
        // waiting phase; the screen is compared right after it.
        if (reopened == QLatin1String("once read"))
            model.startSession();
        QCOMPARE(model.screen(), screen);
        QCOMPARE(model.totalCount(), screen == ViewStates::ReviewScreen::Question ? 3 : 0);
        // A single "c0" in the reopened rows shows that the dropped start did not speak as well.
        QCOMPARE(m_spoken, spoken);
    }

    void speakingLogsTheLength()
    {
        // Starting the session speaks "c0", which is two characters long, hence chars=2 in the
        // log.
        start(dueCards(1));
        QFile log(diagnosticLogPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("review speak chars=2"));
    }
};

// Runs with a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(ReviewControllerTest)
#include "tst_reviewcontroller.moc"
