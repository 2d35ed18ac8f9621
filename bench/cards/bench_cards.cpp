// Library figures at 1k / 10k / 100k realistic cards (about 2.25 KB of JSON each), each
// beside its budget: load, save on the worker, the UI thread's part of a save, search for
// the slow query shapes (blanks, Chinese, accents) through the index, merge and the peak
// memory of a load. The exit status is 1 when a figure misses its budget by more than half.
// Run by hand: bench_cards [largest count, default 100000].
#include "library/CardFileStorage.h"
#include "library/VocabularyMerge.h"
#include "library/VocabularySearchIndex.h"
#include "state/CardStore.h"
#include "support/BudgetReport.h"

#include "core/library/RealisticCards.h"
#include "support/PeakMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <sys/wait.h>
#include <unistd.h>

using namespace kelvark;

namespace {

// The median of a few runs, in milliseconds.
double medianMs(int runs, const std::function<void()> &work)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

// Peak resident memory of loading the library, measured in a child process so that nothing
// else the bench holds counts: bytes above the resident size before the load.
qint64 peakLoadBytes(const QString &folder)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const qint64 before = test::residentBytes();
        test::resetPeakResident();
        qint64 peak = -1;
        {
            const QList<VocabularyCard> cards = CardFileStorage(folder).load();
            peak = test::peakResidentBytes() - before;
        }
        [[maybe_unused]] const auto written = ::write(pipeFds[1], &peak, sizeof peak);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    qint64 peak = -1;
    if (::read(pipeFds[0], &peak, sizeof peak) != sizeof peak)
        peak = -1;
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    return peak;
}

// Budgets of the design at 10k and 100k; 1k gets the 10k ones.
double budgetFor(qsizetype count, double at10k, double at100k)
{
    return count <= 10000 ? at10k : at100k;
}

int run(qsizetype largest)
{
    bench::BudgetReport report(QStringLiteral("library bench, realistic cards"));
    QList<qsizetype> sizes {1000, 10000, 100000};
    sizes.erase(
        std::remove_if(sizes.begin(), sizes.end(), [largest](qsizetype n) { return n > largest; }), sizes.end());
    for (const qsizetype count : sizes) {
        const QString n = count >= 1000 ? QStringLiteral("%1k").arg(count / 1000) : QString::number(count);
        const int runs = count >= 100000 ? 3 : 5;
        QTemporaryDir dir;
        const QList<VocabularyCard> cards = test::realisticCards(count);
        const CardFileStorage storage(dir.path());
        storage.save(cards);
        const double fileBytes = double(QFileInfo(storage.filePath()).size());

        report.add(n + QStringLiteral(": load"),
            medianMs(runs, [&] { [[maybe_unused]] const auto read = storage.load(); }), QStringLiteral("ms"),
            count <= 10000 ? 300 : -1);
        report.add(n + QStringLiteral(": save (worker)"), medianMs(runs, [&] { storage.save(cards); }),
            QStringLiteral("ms"), budgetFor(count, 100, 1000));

        {
            // What a change costs the UI thread: the store's own work up to the hand-over.
            CardStore store(dir.path());
            store.waitForWrites();
            // Only the ids are kept: a copy of the list held here would make every change
            // copy all cards, which nothing in the program does.
            QStringList ids;
            for (int i = 0; i < runs; ++i)
                ids.append(store.cards().at(i * 7).id.toString(QUuid::WithoutBraces));
            double worst = 0;
            for (int i = 0; i < runs; ++i) {
                QElapsedTimer timer;
                timer.start();
                store.deleteCard(ids.at(i));
                worst = std::max(worst, double(timer.nsecsElapsed()) / 1e6);
                store.waitForWrites();
            }
            report.add(n + QStringLiteral(": UI thread blocked by a save (worst of %1)").arg(runs), worst,
                QStringLiteral("ms"), 5);
        }

        const VocabularySearchIndex index(cards);
        for (const QString &query : {QStringLiteral("the same morning"), QStringLiteral("同时发生"),
                 QStringLiteral("café"), QStringLiteral("zebra")}) {
            report.add(n + QStringLiteral(": search \"%1\"").arg(query),
                medianMs(runs * 2, [&] { [[maybe_unused]] const auto found = index.matchingPositions(query); }),
                QStringLiteral("ms"), budgetFor(count, 2, 20));
        }

        // Half the remote cards are newer versions of local ones, half are new.
        const QList<VocabularyCard> local = test::realisticCards(count, 1);
        QList<VocabularyCard> remote = test::realisticCards(count, 2);
        for (qsizetype i = 0; i < count / 2; ++i) {
            remote[i].id = local[i].id;
            remote[i].sourceText = local[i].sourceText;
            remote[i].updatedAt = local[i].updatedAt.addSecs(i % 2 ? 60 : -60);
        }
        const double merge
            = medianMs(runs, [&] { [[maybe_unused]] const auto merged = VocabularyMerge::merge(local, remote); });
        report.add(n + QStringLiteral(" + ") + n + QStringLiteral(": merge"), merge, QStringLiteral("ms"),
            count >= 100000 ? 200 : -1);
        report.add(n + QStringLiteral(" + ") + n + QStringLiteral(": merge per card"), merge * 1000 / double(2 * count),
            QStringLiteral("µs"));

        const qint64 peak = peakLoadBytes(dir.path());
        report.add(n + QStringLiteral(": peak memory of a load, times the file"), double(peak) / fileBytes,
            QStringLiteral("x"), 2.5);
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    }

    return report.print();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const qsizetype largest = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 100000;
    return run(largest > 0 ? largest : 100000);
}
