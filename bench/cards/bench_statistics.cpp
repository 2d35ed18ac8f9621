// The statistics view's figures and the review log file at 10k cards + 100k answers and
// 100k cards + 1M answers, each beside its budget: the UI thread's part (stages, forecast,
// 90-day calendar, streak) and the log's save and load on their worker. The exit status is
// 1 when a figure misses its budget by more than half. Run by hand: bench_statistics.
#include "library/ReviewLogFile.h"
#include "library/ReviewStatistics.h"
#include "support/BudgetReport.h"
#include "support/MedianTime.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace kelvark;
using kelvark::bench::medianMs;

namespace {

QList<VocabularyCard> cardsAt(int n, const QDateTime &now)
{
    QList<VocabularyCard> cards;
    cards.reserve(n);
    QRandomGenerator random(7);
    for (int i = 0; i < n; ++i) {
        VocabularyCard card;
        card.id = QUuid::createUuid();
        card.reviewStage = random.bounded(7);
        card.lastReviewedAt = now.addDays(-random.bounded(60));
        card.nextReviewAt = now.addSecs(random.bounded(60 * 86400) - 5 * 86400);
        cards.append(card);
    }
    return cards;
}

// Answers spread over the years before now, oldest first (as the log keeps them).
QList<ReviewLogEntry> logOf(int n, const QList<VocabularyCard> &cards, const QDateTime &now)
{
    QList<ReviewLogEntry> log;
    log.reserve(n);
    const qint64 span = qint64(3) * 365 * 86400;
    for (int i = 0; i < n; ++i)
        log.append(ReviewLogEntry::make(
            cards.at(i % cards.size()).id, ReviewRating::Remembered, now.addSecs(-span + span * i / n)));
    return log;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QTimeZone zone("Europe/Berlin");
    bench::BudgetReport report(QStringLiteral("Statistics view and review log"));

    struct Size {
        int cards;
        int answers;
        double figuresBudgetMs; // on the UI thread: a frame at 10k, a short pause at 100k
        double saveBudgetMs; // on the worker, as a library of the same bytes (a tenth of the answers)
        double loadBudgetMs; // on the worker, once a start
    };
    for (const Size size : {Size {10'000, 100'000, 16, 100, 300}, Size {100'000, 1'000'000, 150, 1000, 3000}}) {
        const QList<VocabularyCard> cards = cardsAt(size.cards, now);
        const QList<ReviewLogEntry> log = logOf(size.answers, cards, now);
        const QString label = QStringLiteral("%1k cards, %2k answers").arg(size.cards / 1000).arg(size.answers / 1000);
        int sink = 0;
        const double figures = medianMs(5, [&] {
            sink += reviewstats::countStages(cards).active;
            sink += reviewstats::dueForecast(cards, now, zone).value(0);
            sink += reviewstats::reviewsPerDay(log, now, zone).last().count;
            sink += reviewstats::reviewStreak(log, now, zone).longest;
        });
        report.add(QStringLiteral("all figures, %1 (UI thread)").arg(label), figures, QStringLiteral("ms"),
            size.figuresBudgetMs);

        QTemporaryDir folder;
        const ReviewLogFile file(folder.path());
        const double save = medianMs(3, [&] { file.save(log); });
        report.add(QStringLiteral("log save, %1 answers (worker)").arg(size.answers), save, QStringLiteral("ms"),
            size.saveBudgetMs);
        const double load = medianMs(3, [&] { sink += int(file.load().entries.size()); });
        report.add(QStringLiteral("log load, %1 answers (worker)").arg(size.answers), load, QStringLiteral("ms"),
            size.loadBudgetMs);
        if (sink == 42)
            report.note(QStringLiteral("."));
    }
    report.note(QStringLiteral("Budgets of this bench's own, after the library's (a log of n answers is about the "
                               "bytes of n/10 cards): the figures run on the UI thread only while the view is "
                               "shown; the log is saved and read on a worker."));
    return report.print();
}
