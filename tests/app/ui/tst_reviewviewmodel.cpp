/*
 * Checks the review session of ReviewViewModel with plain lists in place of a store. attach()
 * hands the model four hooks: one returns m_library, one collects updated cards in m_updated, one
 * collects spoken text in m_spoken and one gives a fixed time. A test fills m_library, attaches
 * the hooks, calls startSession() and then drives the model with reveal() and the answer calls.
 * Updated cards do not flow back into m_library by themselves.
 */
#include "CardFixtures.h"
#include "support/DiagnosticLog.h"
#include "ReviewViewModel.h"

#include <QFile>
#include <QStandardPaths>
#include <QTest>

using namespace kelvark;
using kelvark::test::makeCard;

namespace {
// Both the due dates below and the clock hook use this value, so a card stays due whenever the
// tests are run.
const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-20T08:00:00Z"), Qt::ISODate);

// n cards due yesterday, named c0, c1, ...
QList<VocabularyCard> dueCards(int n)
{
    QList<VocabularyCard> cards;
    for (int i = 0; i < n; ++i) {
        VocabularyCard card = VocabularyCard::fromJson(makeCard(QStringLiteral("c%1").arg(i)));
        // One second apart, so c0 is the earliest and the sessions have one predictable order: c0,
        // c1, c2.
        card.nextReviewAt = now.addDays(-1).addSecs(i);
        cards.append(card);
    }
    return cards;
}
} // namespace

class ReviewViewModelTest : public QObject
{
    Q_OBJECT

private:
    // The library hook returns this list as it stands at the moment of the call, so a test can
    // change it between two sessions.
    QList<VocabularyCard> m_library;
    QList<VocabularyCard> m_updated;
    QStringList m_spoken;

    // Must run before startSession(), which needs the library and the clock to find due cards. The
    // hooks capture this test object, which outlives the models, since those are locals of the
    // test functions.
    void attach(ReviewViewModel &model)
    {
        model.setHooks({
            [this] { return m_library; },
            [this](const VocabularyCard &card) { m_updated.append(card); },
            [this](const QString &text) { m_spoken.append(text); },
            [] { return now; },
        });
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // m_library is not cleared here: each test that starts a session assigns its own list first.
    void init()
    {
        m_updated.clear();
        m_spoken.clear();
    }

    void nothingDueMeansNothingHappens()
    {
        m_library = {};
        ReviewViewModel model;
        attach(model);
        model.startSession();
        QCOMPARE(model.screen(), QStringLiteral("empty"));
        // With no current card, revealing, answering and speaking must all pass without reaching a
        // hook, so both lists stay empty.
        model.reveal();
        model.answerRemembered();
        model.speakCurrentCard();
        QVERIFY(m_spoken.isEmpty());
        QVERIFY(m_updated.isEmpty());
    }

    void answersOnlyCountWithTheAnswerShown()
    {
        m_library = dueCards(2);
        ReviewViewModel model;
        attach(model);
        model.startSession();
        QCOMPARE(m_spoken, QStringList {QStringLiteral("c0")});
        // The answer is still hidden, so this press must not reach the update hook.
        model.answerRemembered();
        QVERIFY(m_updated.isEmpty());
        model.reveal();
        QVERIFY(model.isRevealed());
        model.answerRemembered();
        QCOMPARE(m_updated.size(), 1);
        QCOMPARE(m_updated[0].headword, QStringLiteral("c0"));
        QCOMPARE(m_updated[0].reviewStage, 1);
        QVERIFY(!model.isRevealed());
        // The next card is pronounced at once.
        QCOMPARE(m_spoken, (QStringList {QStringLiteral("c0"), QStringLiteral("c1")}));
        // A second press of the same key cannot rate again.
        model.answerRemembered();
        QCOMPARE(m_updated.size(), 1);
    }

    void anAgainCardComesBackAndTheSummaryCountsIt()
    {
        m_library = dueCards(3);
        ReviewViewModel model;
        attach(model);
        model.startSession();
        int questions = 0;
        bool first = true;
        QStringList progress;
        // The loop has no bound of its own; it relies on the model leaving the question screen
        // once the returning card is remembered.
        while (model.screen() == QLatin1String("question")) {
            ++questions;
            progress << model.progressText();
            model.reveal();
            // c0 gets "again" and comes back after c1 and c2, so the order is c0, c1, c2, c0.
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
        QCOMPARE(model.screen(), QStringLiteral("summary"));
        QCOMPARE(model.summaryText(), QStringLiteral("完成 3 张，其中 1 张还不熟。"));
        // One update per answer, the "again" included: three cards, four updates.
        QCOMPARE(m_updated.size(), 4);
    }

    void oneSessionHoldsTenCards()
    {
        m_library = dueCards(12);
        ReviewViewModel model;
        attach(model);
        model.startSession();
        // Twelve cards are due but the session takes ten, and the progress text counts against the
        // ten.
        QCOMPARE(model.totalCount(), 10);
        QCOMPARE(model.progressText(), QStringLiteral("1 / 10"));
    }

    void reopeningStartsFromTheCardsStillDue()
    {
        m_library = dueCards(3);
        ReviewViewModel model;
        attach(model);
        model.startSession();
        model.reveal();
        model.answerRemembered();
        // The store now holds the answered card, no longer due.
        m_library[0] = m_updated[0];
        // The line above plays the part of the store by putting the answered c0 back into the
        // library. Without it c0 would still be due and the new session would hold three cards,
        // not two.
        model.startSession();
        QCOMPARE(model.totalCount(), 2);
        QCOMPARE(model.currentCard().value(QStringLiteral("headword")).toString(), QStringLiteral("c1"));
        QVERIFY(!model.isRevealed());
    }

    void speakingLogsTheLength()
    {
        m_library = dueCards(1);
        ReviewViewModel model;
        attach(model);
        model.startSession();
        // The session start has spoken "c0", and the log line gives its length, two characters.
        QFile log(diagnosticLogPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("review speak chars=2"));
    }
};

// No application object is created. The hooks are called directly and no test waits on an event
// loop.
QTEST_APPLESS_MAIN(ReviewViewModelTest)
#include "tst_reviewviewmodel.moc"
