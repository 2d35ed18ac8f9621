// Requests and wall time of sync passes (cards, then audio, as the driver runs them) for a
// library of 10,000 cards against a local Apache mod_dav: the first upload, a second
// machine's first download, a pass with nothing changed, a pass with one changed card and
// half an hour of ordinary use on two machines. Then the program's resident memory before,
// during and after a pass (card store, sync driver and syncs as the program runs them, in
// a process of their own) at 10,000 and 100,000 realistic cards: a pass with nothing new,
// one with a card changed here and one with a card changed on another machine. Each figure
// stands beside its budget where there is one; the exit status is 1 when a figure misses
// its budget by more than half.
// Run by hand: bench_cloudsync (BENCH_CARDS=n for another size of the first part,
// BENCH_MEMORY_CARDS=n,m for other sizes of the memory part, 0 for none).
#include "StoreMachine.h"
#include "SyncMachine.h"
#include "support/BudgetReport.h"
#include "support/ResidentMemory.h"

#include "core/library/RealisticCards.h"
#include "support/AwaitTask.h"
#include "support/Mp3Fixture.h"
#include "support/PeakMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <unistd.h>

using namespace kelvark;
using namespace kelvark::test;

namespace {

const QString script = QStringLiteral(KELVARK_WEBDAV_SCRIPT);

// The bench's own Apache and rclone. Stopped when this object goes; if the bench dies
// without unwinding (a signal, a crash), a watchdog process stops them when it sees the
// bench gone.
class Servers
{
public:
    Servers()
    {
        m_folder.setAutoRemove(false); // the watchdog removes it after a crash
        m_fixture = m_folder.path() + QStringLiteral("/webdav");
        m_started = QProcess::execute(script, {QStringLiteral("start"), m_fixture}) == 0;
        const QString watch = QStringLiteral(
            "while kill -0 %1 2>/dev/null; do sleep 0.5; done; \"$0\" stop \"$1\" >/dev/null 2>&1; rm -rf \"$2\"")
                                  .arg(::getpid());
        QProcess::startDetached(
            QStringLiteral("/bin/bash"), {QStringLiteral("-c"), watch, script, m_fixture, m_folder.path()});
        qputenv("KELVARK_WEBDAV_FIXTURE", m_fixture.toUtf8());
        // The machines' data folders too, so that the watchdog's removal takes them along.
        qputenv("TMPDIR", m_folder.path().toUtf8());
    }
    ~Servers()
    {
        QProcess::execute(script, {QStringLiteral("stop"), m_fixture});
        QDir(m_folder.path()).removeRecursively();
    }
    Servers(const Servers &) = delete;
    Servers &operator=(const Servers &) = delete;
    bool started() const { return m_started; }

private:
    QTemporaryDir m_folder;
    QString m_fixture;
    bool m_started = false;
};

struct PassCost {
    int requests = 0;
    qint64 milliseconds = 0;
    int retries = 0;
};

// One pass as the driver makes it. A pass that fails (Apache answers 500 when its lock
// database is busy) is made again, as the next trigger would; its requests count.
PassCost pass(SyncMachine &machine, QList<VocabularyCard> &cards)
{
    PassCost cost;
    const int before = machine.database->requestCount();
    QElapsedTimer timer;
    timer.start();
    for (int attempt = 0;; ++attempt) {
        try {
            cards = awaitTask(machine.cards->sync(cards, {}));
            QStringList texts;
            for (const auto &card : std::as_const(cards)) {
                if (!card.isDeleted())
                    texts.append(card.sourceText);
            }
            awaitTask(machine.audio->sync(texts, {}));
            break;
        } catch (const std::exception &error) {
            if (attempt == 3)
                throw;
            std::fprintf(stderr, "  pass failed, made again: %s\n", qPrintable(describeError(error)));
            ++cost.retries;
        }
    }
    cost.milliseconds = timer.elapsed();
    cost.requests = machine.database->requestCount() - before;
    return cost;
}

void editOne(QList<VocabularyCard> &cards, int index, int minute)
{
    VocabularyCard &card = cards[index % cards.size()];
    card.chineseDefinition = QStringLiteral("改 %1").arg(minute);
    card.updatedAt = at(100000 + minute);
}

// The memory part. The program is a child process started from this binary, so that
// nothing this process holds counts: it reads a library already in step with the server,
// says its figures on its standard output ("figure <name> <MB>") and, before the pass with
// a card from elsewhere, waits for a line on its standard input once it has asked for
// that change ("edit <card id>").
const QString memoryChildOption = QStringLiteral("--pass-memory");

double megabytes(qint64 bytes)
{
    return bytes < 0 ? -1 : double(bytes) / (1024.0 * 1024.0);
}

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// In the child: one pass of the driver started by `start` once `prepare` is done (a change
// of the library and its own save are not the pass's), its peak and what stays once it has
// settled.
bool measuredPass(const QString &name, SyncDriver &driver, int &finished, const std::function<void()> &prepare,
    const std::function<void()> &start)
{
    const int before = finished;
    prepare();
    if (!test::resetPeakResident())
        return false;
    start();
    if (!test::waitUntil([&] { return finished > before && !driver.isSyncing(); }, std::chrono::minutes(10)))
        return false;
    say(QStringLiteral("figure %1-peak %2").arg(name).arg(megabytes(test::peakResidentBytes())));
    // Freed heap goes back to the system a second after a pass; the store frees the list
    // it let go on a worker.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(2500));
    say(QStringLiteral("figure %1-after %2").arg(name).arg(megabytes(test::residentBytes())));
    return true;
}

// In the child: a new machine's first pass, taking the whole library from the server.
int firstDownloadChild(const QString &folder, const WebDavAccount &account)
{
    QNetworkAccessManager network;
    CardStore store(folder);
    if (!test::waitUntil([&] { return store.isLoaded(); }, std::chrono::minutes(2)))
        return 2;
    SyncServices services(&network, folder, account);
    SyncDriver driver(&store, services.cards(), services.audio(), services.database());
    int finished = 0;
    QObject::connect(&driver, &SyncDriver::passFinished, [&finished] { ++finished; });
    const auto nothing = [] {};
    if (!measuredPass(QStringLiteral("first"), driver, finished, nothing, [&] { store.setSyncTrigger(&driver); }))
        return 3;
    say(QStringLiteral("figure first-cards %1").arg(store.cardCount()));
    say(QStringLiteral("done"));
    return 0;
}

int memoryChild(const QString &folder, const QString &accountFolder, bool firstDownload)
{
    WebDavAccount account = webDavTestServer(QStringLiteral("apache")).freshAccount();
    account.folder = accountFolder;
    if (firstDownload)
        return firstDownloadChild(folder, account);
    QNetworkAccessManager network;
    CardStore store(folder);
    if (!test::waitUntil([&] { return store.isLoaded(); }, std::chrono::minutes(2)))
        return 2;
    // As the program starts: the sync objects read their state beside the library.
    SyncServices services(&network, folder, account);
    SyncDriver driver(&store, services.cards(), services.audio(), services.database());
    // The store gives the heap of the reading back a second after it.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(2500));
    say(QStringLiteral("figure idle %1").arg(megabytes(test::residentBytes())));
    int finished = 0;
    QObject::connect(&driver, &SyncDriver::passFinished, [&finished] { ++finished; });
    const auto nothing = [] {};
    if (!measuredPass(QStringLiteral("quiet"), driver, finished, nothing, [&] { store.setSyncTrigger(&driver); }))
        return 3;
    if (!driver.syncStatus().contains(QStringLiteral("已同步")))
        std::fprintf(stderr, "pass ended on: %s\n", qPrintable(driver.syncStatus()));

    VocabularyCard edited = store.restingCards().at(store.restingCards().size() / 2).card();
    edited.chineseDefinition += QStringLiteral("（本机改）");
    edited.updatedAt = edited.updatedAt.addSecs(3600);
    // The change asks for a pass a second later; its save is over by then.
    const auto change = [&] {
        test::resetPeakResident();
        store.updateCard(edited);
        store.waitForWrites();
        say(QStringLiteral("figure save-peak %1").arg(megabytes(test::peakResidentBytes())));
    };
    if (!measuredPass(QStringLiteral("here"), driver, finished, change, nothing))
        return 3;

    const QString elsewhere = store.restingCards().at(store.restingCards().size() / 3).id().toString();
    say(QStringLiteral("edit ") + elsewhere);
    std::string line;
    if (!std::getline(std::cin, line))
        return 4;
    if (!measuredPass(QStringLiteral("elsewhere"), driver, finished, nothing, [&] { driver.syncNow(); }))
        return 3;
    say(QStringLiteral("done"));
    return 0;
}

struct PassMemory {
    QMap<QString, double> figures;
    bool complete = false;
};

// In this process: a library of `count` realistic cards in step with a fresh account, the
// child's run on it, and the change from another machine it asks for.
PassMemory passMemory(QNetworkAccessManager *network, const WebDavTestServer &server, qsizetype count)
{
    PassMemory result;
    const WebDavAccount account = server.freshAccount(QStringLiteral("bench-memory"));
    SyncMachine program(network, account);
    {
        QList<VocabularyCard> cards = test::realisticCards(count);
        pass(program, cards);
        CardFileStorage(program.folder.path()).save(cards);
    }
    // The first pass of a machine still reads back what it wrote itself: the child's
    // first pass is to find nothing new.
    {
        QList<VocabularyCard> cards = CardFileStorage(program.folder.path()).load();
        pass(program, cards);
    }
    program.cards.reset();
    program.audio.reset();

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {memoryChildOption, program.folder.path(), account.folder});
    if (!child.waitForStarted())
        return result;
    SyncMachine other(network, account);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30 * 60 * 1000) {
        if (!child.canReadLine() && !child.waitForReadyRead(1000)) {
            if (child.state() == QProcess::NotRunning)
                break;
            continue;
        }
        const QString line = QString::fromUtf8(child.readLine()).trimmed();
        const QStringList words = line.split(u' ');
        if (words.value(0) == u"figure") {
            result.figures.insert(words.value(1), words.value(2).toDouble());
        } else if (words.value(0) == u"edit") {
            QList<VocabularyCard> cards;
            pass(other, cards);
            for (VocabularyCard &card : cards) {
                if (card.id == QUuid::fromString(words.value(1))) {
                    card.chineseDefinition += QStringLiteral("（别处改）");
                    card.updatedAt = card.updatedAt.addSecs(7200);
                }
            }
            pass(other, cards);
            child.write("go\n");
            child.waitForBytesWritten();
        } else if (words.value(0) == u"done") {
            result.complete = true;
        }
    }
    child.waitForFinished(60 * 1000);

    // A new machine on the same account.
    QTemporaryDir fresh;
    QProcess newcomer;
    newcomer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    newcomer.start(QCoreApplication::applicationFilePath(),
        {memoryChildOption, fresh.path(), account.folder, QStringLiteral("first")});
    bool newcomerDone = false;
    if (newcomer.waitForStarted()) {
        newcomer.waitForFinished(30 * 60 * 1000);
        for (const QByteArray &line : newcomer.readAllStandardOutput().split('\n')) {
            const QStringList words = QString::fromUtf8(line).trimmed().split(u' ');
            if (words.value(0) == u"figure")
                result.figures.insert(words.value(1), words.value(2).toDouble());
            newcomerDone = newcomerDone || words.value(0) == u"done";
        }
    }
    result.complete = result.complete && newcomerDone;
    if (newcomerDone && result.figures.value(QStringLiteral("first-cards")) != double(count))
        std::printf("warning: the new machine holds %.0f of %lld cards\n",
            result.figures.value(QStringLiteral("first-cards")), static_cast<long long>(count));
    return result;
}

void reportPassMemory(bench::BudgetReport &report, qsizetype count, const PassMemory &memory)
{
    const double idleBudget = count <= 10000 ? 80 : 300;
    const QString size = QStringLiteral("%1 cards").arg(count);
    const auto figure = [&](const QString &key, const QString &what, double budget) {
        if (memory.figures.contains(key))
            report.add(size + QStringLiteral(", ") + what, memory.figures.value(key), QStringLiteral("MB"), budget);
    };
    figure(QStringLiteral("idle"), QStringLiteral("resident before a pass"), idleBudget);
    figure(QStringLiteral("quiet-peak"), QStringLiteral("peak during a pass, nothing new"), -1);
    figure(QStringLiteral("quiet-after"), QStringLiteral("resident after it"), idleBudget);
    figure(QStringLiteral("save-peak"), QStringLiteral("peak, the store saving an edit (no pass)"), -1);
    figure(QStringLiteral("here-peak"), QStringLiteral("peak, a pass sending a card changed here"), -1);
    figure(QStringLiteral("here-after"), QStringLiteral("resident after it"), idleBudget);
    figure(QStringLiteral("elsewhere-peak"), QStringLiteral("peak, a pass taking a card from elsewhere"), -1);
    figure(QStringLiteral("elsewhere-after"), QStringLiteral("resident after it"), idleBudget);
    figure(QStringLiteral("first-peak"), QStringLiteral("peak, a new machine's first pass"), -1);
    figure(QStringLiteral("first-after"), QStringLiteral("resident after it"), idleBudget);
    if (!memory.complete)
        report.note(QStringLiteral("the memory run at %1 did not finish; its figures are missing").arg(size));
}

int run()
{
    Servers servers;
    if (!servers.started()) {
        std::fprintf(stderr, "the WebDAV servers did not start\n");
        return 2;
    }
    const int count
        = qEnvironmentVariableIntValue("BENCH_CARDS") > 0 ? qEnvironmentVariableIntValue("BENCH_CARDS") : 10000;
    const WebDavTestServer apache = webDavTestServer(QStringLiteral("apache"));
    const WebDavAccount account = apache.freshAccount(QStringLiteral("bench"));
    QNetworkAccessManager network;
    SyncMachine a(&network, account);
    SyncMachine b(&network, account);

    QList<VocabularyCard> onA;
    for (int i = 0; i < count; ++i)
        onA.append(makeCard(QStringLiteral("word %1").arg(i), at(i)));
    QList<VocabularyCard> onB;
    bench::BudgetReport report(QStringLiteral("sync bench, %1 cards, Apache mod_dav on loopback").arg(count));
    int retries = 0;
    const auto add = [&](const QString &what, const PassCost &cost, double budget = -1) {
        report.add(what + QStringLiteral(": requests"), double(cost.requests), QStringLiteral("requests"), budget);
        report.add(what + QStringLiteral(": time"), double(cost.milliseconds), QStringLiteral("ms"));
        retries += cost.retries;
    };

    add(QStringLiteral("first upload, %1 cards").arg(count), pass(a, onA));
    add(QStringLiteral("second machine, first download"), pass(b, onB));
    // The first machine's next pass still reads what it wrote itself (the token it holds is
    // from before its upload); nothing has changed after that.
    pass(a, onA);
    add(QStringLiteral("pass with nothing changed"), pass(a, onA), 2);
    editOne(onA, 4321, 0);
    add(QStringLiteral("pass with one card changed"), pass(a, onA));
    add(QStringLiteral("other machine receives it"), pass(b, onB));

    // Half an hour on two machines: 20 cards saved on the first (a pass after each), the
    // second syncing after every second save, and 10 window activations on each with
    // nothing new.
    PassCost halfHour;
    const auto sum = [&](const PassCost &cost) {
        halfHour.requests += cost.requests;
        halfHour.milliseconds += cost.milliseconds;
        halfHour.retries += cost.retries;
    };
    for (int minute = 1; minute <= 20; ++minute) {
        editOne(onA, minute * 7919, minute);
        sum(pass(a, onA));
        if (minute % 2 == 0)
            sum(pass(b, onB));
    }
    for (int i = 0; i < 10; ++i) {
        sum(pass(a, onA));
        sum(pass(b, onB));
    }
    report.add(QStringLiteral("half an hour of ordinary use, two machines: requests"), double(halfHour.requests),
        QStringLiteral("requests"), 600);
    report.add(QStringLiteral("half an hour of ordinary use: time in passes"), double(halfHour.milliseconds),
        QStringLiteral("ms"));
    retries += halfHour.retries;

    // The first audio sync of a machine that made the pronunciations of 1,000 texts (about
    // 21 KB each, a short word's): every file goes up once.
    {
        const WebDavAccount audioAccount = apache.freshAccount(QStringLiteral("bench-audio"));
        SyncMachine c(&network, audioAccount);
        QDir().mkpath(c.audioFolder());
        QStringList texts;
        for (int i = 0; i < 1000; ++i) {
            const QString text = QStringLiteral("audio word %1").arg(i);
            texts.append(text);
            QFile file(QDir(c.audioFolder())
                           .filePath(ElevenLabsSpeechConfiguration::standard().cacheIdentifier(text)
                               + QStringLiteral(".mp3")));
            if (!file.open(QIODevice::WriteOnly) || file.write(mp3Audio(text.toUtf8(), 50)) < 0)
                throw SystemError(SystemError::Domain::File, file.errorString());
        }
        const int before = c.database->requestCount();
        QElapsedTimer timer;
        timer.start();
        CloudSpeechAudioSyncSummary summary;
        for (int attempt = 0;; ++attempt) {
            try {
                summary = awaitTask(c.audio->sync(texts, {}));
                break;
            } catch (const std::exception &error) {
                if (attempt == 3)
                    throw;
                std::fprintf(stderr, "  audio pass failed, made again: %s\n", qPrintable(describeError(error)));
                ++retries;
            }
        }
        report.add(QStringLiteral("first audio sync, 1,000 files: time"), double(timer.elapsed()), QStringLiteral("ms"),
            10000);
        report.add(QStringLiteral("first audio sync, 1,000 files: requests"),
            double(c.database->requestCount() - before), QStringLiteral("requests"));
        if (summary.uploaded != 1000)
            std::printf("warning: %d of 1000 audio files uploaded\n", summary.uploaded);
    }

    QList<qsizetype> memorySizes {10000, 100000};
    if (qEnvironmentVariableIsSet("BENCH_MEMORY_CARDS")) {
        memorySizes.clear();
        for (const QString &size : qEnvironmentVariable("BENCH_MEMORY_CARDS").split(u','))
            if (size.toLongLong() > 0)
                memorySizes.append(size.toLongLong());
    }
    bool memoryMeasured = true;
    for (const qsizetype size : std::as_const(memorySizes)) {
        const PassMemory memory = passMemory(&network, apache, size);
        reportPassMemory(report, size, memory);
        memoryMeasured = memoryMeasured && memory.complete;
    }

    if (onB.size() != onA.size())
        std::printf("warning: the machines hold %lld and %lld cards\n", static_cast<long long>(onA.size()),
            static_cast<long long>(onB.size()));

    if (retries > 0)
        report.note(QStringLiteral("passes made again after a failure: %1 (their requests are counted)").arg(retries));
    const int verdict = report.print();
    // Figures that are missing are no verdict.
    return memoryMeasured ? verdict : 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        const QStringList arguments = app.arguments();
        if (arguments.value(1) == memoryChildOption)
            return memoryChild(arguments.value(2), arguments.value(3), arguments.value(4) == u"first");
        return run();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench stopped: %s\n", qPrintable(describeError(error)));
        return 2;
    }
}
