// Library figures at 1k / 10k / 100k realistic cards (about 2.25 KB of JSON each), each
// beside its budget: load, the store's own reading, save on the worker, the UI thread's
// part of a save and of a synced list's save, search for the slow query shapes (blanks,
// Chinese, accents) through the index, merge, the peak memory of a load and the heap the
// read cards hold. The exit status is 1 when a figure misses its budget by more than half.
// Run by hand: bench_cards [largest count, default 100000].
#include "library/CardFileStorage.h"
#include "library/VocabularyMerge.h"
#include "library/VocabularySearchIndex.h"
#include "state/CardStore.h"
#include "state/LibraryLoading.h"
#include "support/BudgetReport.h"
#include "support/MedianTime.h"

#include "core/library/RealisticCards.h"
#include "support/PeakMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <sys/wait.h>
#include <unistd.h>

using namespace kelvark;
using kelvark::bench::medianMs;

namespace {

// Peak resident memory of reading the library, and the heap the cards and their index hold
// once read, measured in a child process so that nothing else the bench holds counts: bytes above
// the resident size before the reading.
// Bytes the heap has handed out (resident pages would also count what was freed and reused).
qint64 heapInUse()
{
#ifdef __GLIBC__
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#else
    return -1;
#endif
}

struct LoadMemory {
    qint64 peak = -1;
    qint64 held = -1;
};
LoadMemory loadMemory(const QString &folder)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const qint64 before = test::residentBytes();
        const qint64 heapBefore = heapInUse();
        test::resetPeakResident();
        qint64 figures[2] = {-1, -1};
        {
            // As the program reads it: the cards packed as the store holds them, with the index.
            std::shared_ptr<VocabularySearchIndex> index;
            const QList<RestingCard> cards = LibraryLoading(folder).take(nullptr, &index);
            figures[0] = test::peakResidentBytes() - before;
            figures[1] = heapInUse() - heapBefore;
        }
        [[maybe_unused]] const auto written = ::write(pipeFds[1], figures, sizeof figures);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    qint64 figures[2] = {-1, -1};
    if (::read(pipeFds[0], figures, sizeof figures) != sizeof figures)
        figures[0] = figures[1] = -1;
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    return {figures[0], figures[1]};
}

// The longest stretch the event loop did not turn while the store took a synced list, up to
// the list's hand-over to the writer.
double longestStallMs(CardStore &store, const QList<VocabularyCard> &merged)
{
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 at = clock.nsecsElapsed();
        worst = std::max(worst, at - last);
        last = at;
    });
    bool done = false;
    clock.start();
    ticker.start();
    QCoro::Task<> replacing
        = [](CardStore &target, QList<VocabularyCard> list, bool &finished, QEventLoop &waiting) -> QCoro::Task<> {
        co_await target.replaceWithSynced(std::move(list));
        finished = true;
        waiting.quit();
    }(store, merged, done, loop);
    if (!done)
        loop.exec();
    worst = std::max(worst, clock.nsecsElapsed() - last);
    return double(worst) / 1e6;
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
        report.add(n + QStringLiteral(": read as the store holds it (load, pack, index)"),
            medianMs(runs, [&] { [[maybe_unused]] const auto read = LibraryLoading(dir.path()).take(); }),
            QStringLiteral("ms"), count <= 10000 ? 300 : -1);
        QList<RestingCard> resting;
        for (const VocabularyCard &card : cards)
            resting.append(RestingCard(card));
        report.add(n + QStringLiteral(": save (worker)"), medianMs(runs, [&] { storage.saveResting(resting); }),
            QStringLiteral("ms"), budgetFor(count, 100, 1000));

        {
            // What a change costs the UI thread: the store's own work up to the hand-over.
            CardStore store(dir.path());
            // As in the program, the reading's announcement has come before the first change.
            QEventLoop loop;
            QObject::connect(&store, &CardStore::loadedChanged, &loop, &QEventLoop::quit);
            if (!store.isLoaded())
                loop.exec();
            QThreadPool::globalInstance()->waitForDone();
            store.waitForWrites();
            // Only the ids are kept: a copy of the list held here would make every change
            // copy all cards, which nothing in the program does.
            QStringList ids;
            for (int i = 0; i < runs; ++i)
                ids.append(store.restingCards().at(i * 7).id().toString(QUuid::WithoutBraces));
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

            // A sync pass hands the store a whole merged list: one card changed here. What
            // counts is the longest the UI thread goes without turning its event loop.
            QList<VocabularyCard> merged = store.cards();
            double worstSynced = 0;
            for (int i = 0; i < runs; ++i) {
                merged[i * 11].chineseDefinition += QStringLiteral("（同步）");
                merged[i * 11].updatedAt = merged[i * 11].updatedAt.addSecs(60);
                worstSynced = std::max(worstSynced, longestStallMs(store, merged));
                store.waitForWrites();
            }
            report.add(n + QStringLiteral(": UI thread blocked by a synced list's save (worst of %1)").arg(runs),
                worstSynced, QStringLiteral("ms"), 5);
        }

        // The library window searches the kept cards.
        const VocabularySearchIndex index(resting, VocabularySearchIndex::Covered::Kept);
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

        const LoadMemory memory = loadMemory(dir.path());
        report.add(n + QStringLiteral(": peak memory of a load, times the file"), double(memory.peak) / fileBytes,
            QStringLiteral("x"), 2.5);
        report.add(n + QStringLiteral(": heap held per card once read (cards and index)"),
            double(memory.held) / double(count) / 1024, QStringLiteral("KB"));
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
