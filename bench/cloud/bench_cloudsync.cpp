// Requests and wall time of sync passes (cards, then audio, as the driver runs them) for a
// library of 10,000 cards against a local Apache mod_dav: the first upload, a second
// machine's first download, a pass with nothing changed, a pass with one changed card and
// half an hour of ordinary use on two machines. Each figure stands beside its budget where
// there is one; the exit status is 1 when a figure misses its budget by more than half.
// Run by hand: bench_cloudsync (BENCH_CARDS=n for another size).
#include "SyncMachine.h"
#include "support/BudgetReport.h"

#include "support/AwaitTask.h"
#include "support/Mp3Fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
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

    if (onB.size() != onA.size())
        std::printf("warning: the machines hold %lld and %lld cards\n", static_cast<long long>(onA.size()),
            static_cast<long long>(onB.size()));

    if (retries > 0)
        report.note(QStringLiteral("passes made again after a failure: %1 (their requests are counted)").arg(retries));
    return report.print();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        return run();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench stopped: %s\n", qPrintable(describeError(error)));
        return 2;
    }
}
