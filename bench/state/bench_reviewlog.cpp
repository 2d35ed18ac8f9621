// What the review log costs the UI thread with a large log: the check of a sync pass with
// nothing new (the log's count of answers still to be sent), one answer added or refused,
// and the merged log of a pass taken in.
//   build/bench/state/bench_reviewlog [answers, default 1000000]
#include "cloud/CloudReviewLogSync.h"
#include "library/ReviewLogFile.h"
#include "library/ReviewLogMerge.h"
#include "state/ReviewLogStore.h"
#include "support/AwaitTask.h"
#include "support/BudgetReport.h"
#include "support/MedianTime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

using namespace kelvark;

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const qsizetype answers = argc > 1 ? QString::fromLatin1(argv[1]).toLongLong() : 1'000'000;
    QTemporaryDir folder;
    const QDateTime start = QDateTime::fromString(QStringLiteral("2020-01-01T00:00:00Z"), Qt::ISODate);
    {
        QList<ReviewLogEntry> entries;
        entries.reserve(answers);
        const QUuid card = QUuid::createUuid();
        for (qsizetype i = 0; i < answers; ++i)
            entries.append(ReviewLogEntry::make(card, ReviewRating::Remembered, start.addSecs(i * 60)));
        ReviewLogFile(folder.path()).save(entries);
    }
    ReviewLogStore log(folder.path());
    test::awaitTask(log.untilLoaded());
    const QList<ReviewLogEntry> all = log.currentEntries();
    if (all.size() != answers)
        qFatal("the log was not read");

    // As a sync that has sent everything sees it.
    {
        CloudReviewLogSync::Metadata sent;
        sent.changeTokenData = QByteArray("token");
        for (const ReviewLogEntry &entry : all)
            sent.uploadedIds.insert(CloudReviewLogSync::recordName(entry));
        QFile state(QDir(folder.path()).filePath(CloudReviewLogSync::stateFileName));
        if (!state.open(QIODevice::WriteOnly) || state.write(CloudReviewLogSync::encodeMetadata(sent)) < 0)
            qFatal("the sync state was not written");
    }
    CloudReviewLogSync sync(folder.path(), nullptr);
    if (!sync.hasSyncedBefore() || sync.hasWorkFor(all))
        qFatal("the sync state was not read");
    const double scan = bench::medianMs(5, [&] {
        if (sync.hasWorkFor(all))
            return;
    });
    const double noteAll = bench::medianMs(1, [&] { log.noteSent(all); });
    const double quiet = bench::medianMs(101, [&] {
        if (log.unsentCount().value_or(1) != 0)
            qFatal("the log should know that nothing is to be sent");
    });
    qint64 seconds = answers * 60;
    const double answer = bench::medianMs(21, [&] {
        log.append(ReviewLogEntry::make(QUuid::createUuid(), ReviewRating::Again, start.addSecs(seconds += 60)));
    });
    log.waitForWrites();
    // The same with the last write over: what is left is the log's own work.
    QList<double> idleTimes;
    for (int i = 0; i < 5; ++i) {
        log.waitForWrites();
        idleTimes.append(bench::medianMs(1, [&] {
            log.append(ReviewLogEntry::make(QUuid::createUuid(), ReviewRating::Again, start.addSecs(seconds += 60)));
        }));
    }
    std::sort(idleTimes.begin(), idleTimes.end());
    const double answerIdle = idleTimes.at(idleTimes.size() / 2);
    log.waitForWrites();
    const QList<ReviewLogEntry> sent = log.currentEntries();
    log.append(ReviewLogEntry::make(QUuid::createUuid(), ReviewRating::Again, start.addSecs(seconds += 60)));
    const double noteAfterPass = bench::medianMs(1, [&] { log.noteSent(sent); });
    log.waitForWrites();
    // An answer the log holds already, from its start and from its end.
    const QList<ReviewLogEntry> before = log.currentEntries();
    const double refused = bench::medianMs(21, [&] {
        log.append(before.constFirst());
        log.append(before.constLast());
    });
    if (log.currentEntries() != before)
        qFatal("a known answer was added");

    // A pass that brought ten answers given elsewhere, some among the old ones: what the log
    // does with the merged list until its write (the merge itself is the sync's).
    QList<ReviewLogEntry> brought;
    for (int i = 0; i < 10; ++i)
        brought.append(ReviewLogEntry::make(QUuid::createUuid(), ReviewRating::Remembered,
            start.addSecs(i % 2 ? (seconds += 60) : qint64(i) * answers * 6 + 30)));
    const QList<ReviewLogEntry> merged = mergeReviewLogs(log.currentEntries(), brought);
    std::optional<QCoro::Task<bool>> taking;
    const double takeMerged = bench::medianMs(1, [&] { taking.emplace(log.replaceWithSyncedEntries(merged)); });
    if (!test::awaitTask(std::move(*taking)) || log.currentEntries().size() != merged.size())
        qFatal("the merged log was not taken");
    log.waitForWrites();

    bench::BudgetReport report(QStringLiteral("review log of %1 answers (UI thread)").arg(answers));
    report.add(QStringLiteral("quiet sync pass: the log's check"), quiet, QStringLiteral("ms"), 5);
    // An answer also saves its card on the UI thread, under the same 5 ms: the log's part is
    // held to a fifth of it.
    report.add(QStringLiteral("one answer added, while the last answer is written"), answer, QStringLiteral("ms"), 1);
    report.add(QStringLiteral("one answer added, no write under way"), answerIdle, QStringLiteral("ms"), 1);
    report.add(QStringLiteral("a known answer refused"), refused / 2, QStringLiteral("ms"), 1);
    report.add(QStringLiteral("a pass brought 10 answers: the log takes the merge"), takeMerged, QStringLiteral("ms"));
    report.add(QStringLiteral("quiet sync pass: every entry looked up (the old check)"), scan, QStringLiteral("ms"));
    report.add(QStringLiteral("first count after a start (once)"), noteAll, QStringLiteral("ms"));
    report.add(QStringLiteral("count after a pass that sent answers"), noteAfterPass, QStringLiteral("ms"));
    return report.print();
}
