/*
 * Sends lists of texts through the client's prefetch against a scripted local HTTP server and
 * checks what was requested, reported and cached. Each test sets the server's handler first, then
 * calls run(), which waits for the batch and gathers its progress, summary or exception in a
 * Batch. The assertions compare that Batch with the requests the server recorded and with the
 * files the cache reports. The notifications object and the temporary root are shared by the
 * tests, while a cache gets a folder name of its own, so audio from one test is not found by
 * another.
 */
#include "speech/ElevenLabsSpeechClient.h"
#include "speech/ElevenLabsSpeechError.h"
#include "speech/SpeechAudioCache.h"
#include "speech/SpeechAudioNotifications.h"
#include "support/AwaitTask.h"
#include "support/Error.h"
#include "support/Mp3Fixture.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <map>
#include <stop_token>

using namespace kelvark;
using kelvark::test::awaitTask;
using kelvark::test::RecordedRequest;
using kelvark::test::ScriptedReply;
using kelvark::test::TestHttpServer;

namespace {

QString textOf(const RecordedRequest &request)
{
    // A body that is not a JSON object, or has no string under "text", gives an empty string
    // rather than a failure.
    return QJsonDocument::fromJson(request.bodyBytes()).object().value(u"text"_qs).toString();
}

// Keeps the order of the recorded requests and any repeats, so comparing with a list checks which
// texts were sent, how often and in what sequence.
QStringList requestedTexts(const TestHttpServer &server)
{
    QStringList texts;
    for (const auto &request : server.requests())
        texts.append(textOf(request));
    return texts;
}

// Replies by text: listed texts get their status, all others MP3 bytes named after the text.
void replyByText(TestHttpServer &server, std::map<QString, int> statuses)
{
    // The map moves into the handler because the handler is called after this function has
    // returned.
    server.setHandler([statuses = std::move(statuses)](const RecordedRequest &request) {
        const QString text = textOf(request);
        const auto it = statuses.find(text);
        if (it != statuses.end())
            return ScriptedReply {it->second, R"({"detail":{"message":"scripted"}})"};
        // Bytes derived from the text let a test tell from a cached file which text it was
        // generated for.
        return ScriptedReply {200, test::mp3Audio(text.toUtf8()).toStdString(), "audio/mpeg"};
    });
}

// Outcome of one batch: a finished one has a summary and no error, a thrown one has an error and
// no summary. Progress received before an exception is kept, so tests can see how far the batch
// got.
struct Batch {
    QList<SpeechPrefetchProgress> progress;
    std::optional<SpeechPrefetchSummary> summary;
    std::exception_ptr error;
};

} // namespace

class SpeechPrefetchTest : public QObject
{
    Q_OBJECT
    SpeechAudioNotifications m_notifications;

    QTemporaryDir m_root;
    const ElevenLabsSpeechConfiguration &m_standard = ElevenLabsSpeechConfiguration::standard();

    // Runs one batch to its end and turns an exception into a value, so that a test can still
    // check progress and requests after a failure. The extra callback lets a test act in the
    // middle of a batch, such as asking it to stop.
    Batch run(TestHttpServer &server, SpeechAudioCache &cache, QStringList texts, QString key = u"key"_qs,
        std::function<void(const SpeechPrefetchProgress &)> extra = {}, std::stop_token token = {})
    {
        QNetworkAccessManager network; // closed before the server stops
        // The client is given a pointer to the network manager, so it is declared second and
        // destroyed first.
        ElevenLabsSpeechClient client(&network, server.url().toString());
        Batch batch;
        // The step is recorded before the extra callback runs, so a callback that requests a stop
        // still leaves its own step in the list.
        auto progress = [&batch, extra](const SpeechPrefetchProgress &p) {
            batch.progress.append(p);
            if (extra)
                extra(p);
        };
        try {
            batch.summary = awaitTask(client.prefetch(texts, key, m_standard, &cache, progress, token));
        } catch (...) {
            batch.error = std::current_exception();
        }
        return batch;
    }

    // Gives nothing both when the batch succeeded and when it threw another type, so a test that
    // needs this error fails in either case. Rethrowing is how the type behind an exception_ptr is
    // found.
    static std::optional<ElevenLabsSpeechError> speechError(const Batch &batch)
    {
        if (!batch.error)
            return std::nullopt;
        try {
            std::rethrow_exception(batch.error);
        } catch (const ElevenLabsSpeechError &error) {
            return error;
        } catch (...) { }
        return std::nullopt;
    }

    // Only makes up a unique path and creates nothing there, so a test may put a folder or a plain
    // file at it.
    QString freshFolder() { return m_root.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces)); }

private Q_SLOTS:
    // Test mode points the standard paths at separate test locations, away from the user's own
    // data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Six inputs leave three texts: "  a \n" trims to the "a" already seen, the empty one is
    // dropped, the later "a" is a repeat, and "A" stays because case counts.
    void duplicatesAndBlanksAreDroppedAndProgressIsOrdered()
    {
        TestHttpServer server;
        replyByText(server, {});
        SpeechAudioCache cache(freshFolder(), &m_notifications);
        QSignalSpy stored(&m_notifications, &SpeechAudioNotifications::audioStored);
        const Batch batch = run(server, cache, {u"a"_qs, u"  a \n"_qs, u""_qs, u"b"_qs, u"a"_qs, u"A"_qs});
        QVERIFY(!batch.error);
        // The values are total, generated, cached and failed. The total counts the three texts
        // left after dropping, not the six passed in.
        QCOMPARE(*batch.summary, (SpeechPrefetchSummary {3, 3, 0, 0}));
        QCOMPARE(requestedTexts(server), QStringList({u"a"_qs, u"b"_qs, u"A"_qs}));
        // Each step holds total, completed, generated, cached, failed and the text, in the order
        // of first appearance.
        QCOMPARE(batch.progress,
            QList<SpeechPrefetchProgress>(
                {{3, 1, 1, 0, 0, u"a"_qs}, {3, 2, 2, 0, 0, u"b"_qs}, {3, 3, 3, 0, 0, u"A"_qs}}));
        QCOMPARE(stored.size(), 3);
        QFile file(*cache.cachedFileURL(u"b"_qs, m_standard));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), test::mp3Audio("b"));
    }

    // Only "b" varies between the rows, while "a" and "c" are always generated. A usable cached
    // "b" saves its request; a planted file that is not whole audio is requested again and counts
    // as generated, not as cached or failed.
    void onlyWholeAudioCountsAsCached_data()
    {
        QTest::addColumn<QByteArray>("cachedForB"); // null: no file
        QTest::addColumn<bool>("serviceSendsAPage");
        QTest::addColumn<SpeechPrefetchSummary>("summary");
        QTest::addColumn<QStringList>("requested");
        const QStringList all {u"a"_qs, u"b"_qs, u"c"_qs};
        const QStringList notB {u"a"_qs, u"c"_qs};
        QTest::newRow("whole file cached")
            << test::mp3Audio("b") << false << SpeechPrefetchSummary {3, 2, 1, 0} << notB;
        // QByteArray("") is empty but not null, so a file of no bytes is written; the default
        // QByteArray() further down is null and plants nothing.
        QTest::newRow("0-byte file cached") << QByteArray("") << false << SpeechPrefetchSummary {3, 3, 0, 0} << all;
        QTest::newRow("page cached as audio")
            << QByteArray("<html>quota</html>") << false << SpeechPrefetchSummary {3, 3, 0, 0} << all;
        // Dropping the last ten bytes leaves a proper beginning, so looking at the start of the
        // file alone would not catch this row.
        QTest::newRow("cut-off file cached")
            << test::mp3Audio("b").chopped(10) << false << SpeechPrefetchSummary {3, 3, 0, 0} << all;
        // A page sent with status 200 is one failure, not the end of the batch: "a" and "c" are
        // still generated, giving 2 generated and 1 failed.
        QTest::newRow("service sends a page with 200")
            << QByteArray() << true << SpeechPrefetchSummary {3, 2, 0, 1} << all;
    }

    void onlyWholeAudioCountsAsCached()
    {
        QFETCH(QByteArray, cachedForB);
        QFETCH(bool, serviceSendsAPage);
        QFETCH(SpeechPrefetchSummary, summary);
        QFETCH(QStringList, requested);
        TestHttpServer server;
        server.setHandler([serviceSendsAPage](const RecordedRequest &request) {
            const QString text = textOf(request);
            if (serviceSendsAPage && text == u"b"_qs)
                return ScriptedReply {200, "<!DOCTYPE html><html><body>Sign in</body></html>", "text/html"};
            return ScriptedReply {200, test::mp3Audio(text.toUtf8()).toStdString(), "audio/mpeg"};
        });
        const QString folder = freshFolder();
        SpeechAudioCache cache(folder, &m_notifications);
        // The path comes from the cache's own naming, so the planted file lies exactly where the
        // batch will look for "b".
        const QString pathOfB = cache.filePathForKey(m_standard.cacheIdentifier(u"b"_qs));
        if (!cachedForB.isNull()) {
            // The folder is so far only a name and must exist before a file can be opened in it.
            QVERIFY(QDir().mkpath(folder));
            // This file object closes at the end of the block, so its bytes are on disk before the
            // batch reads them.
            QFile file(pathOfB);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(cachedForB);
        }
        const Batch batch = run(server, cache, {u"a"_qs, u"b"_qs, u"c"_qs});
        QVERIFY(!batch.error);
        QCOMPARE(*batch.summary, summary);
        QCOMPARE(requestedTexts(server), requested);
        const auto b = cache.cachedFileURL(u"b"_qs, m_standard);
        // Whatever was planted, "b" ends up cached with the right bytes unless the service sent a
        // page. In that row the path itself is checked too, since a rejected reply must leave no
        // file behind.
        QCOMPARE(b.has_value(), !serviceSendsAPage);
        QFile file(pathOfB);
        if (b) {
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), test::mp3Audio("b"));
        } else {
            QVERIFY(!file.exists());
        }
    }

    void nothingToDo_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("empty list") << QStringList();
        QTest::newRow("blanks only") << QStringList {u" "_qs, u"\n\t"_qs, QString()};
    }

    // A list with nothing to speak is a success with an all-zero summary, not an error, and
    // neither reports progress nor contacts the server.
    void nothingToDo()
    {
        QFETCH(QStringList, texts);
        TestHttpServer server;
        replyByText(server, {});
        SpeechAudioCache cache(freshFolder(), &m_notifications);
        const Batch batch = run(server, cache, texts);
        QCOMPARE(*batch.summary, SpeechPrefetchSummary {});
        QVERIFY(batch.progress.isEmpty());
        QCOMPARE(server.requestCount(), size_t(0));
    }

    void fatalStatusEndsTheBatchAtOnce_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("failingIndex");
        QTest::newRow("429 first") << 429 << 0;
        QTest::newRow("429 in the middle") << 429 << 2;
        QTest::newRow("401") << 401 << 1;
        QTest::newRow("403") << 403 << 1;
    }

    // A 401, 403 or 429 is thrown on its first occurrence instead of being counted. With index 2,
    // t0 and t1 are generated and t2 fails: three requests, two progress steps and none for t2
    // itself.
    void fatalStatusEndsTheBatchAtOnce()
    {
        QFETCH(int, status);
        QFETCH(int, failingIndex);
        const QStringList texts {u"t0"_qs, u"t1"_qs, u"t2"_qs, u"t3"_qs, u"t4"_qs};
        TestHttpServer server;
        replyByText(server, {{texts.at(failingIndex), status}});
        SpeechAudioCache cache(freshFolder(), &m_notifications);
        const Batch batch = run(server, cache, texts);
        const auto error = speechError(batch);
        QVERIFY(error);
        QCOMPARE(error->statusCode(), status);
        QCOMPARE(server.requestCount(), size_t(failingIndex + 1));
        QCOMPARE(batch.progress.size(), failingIndex);
        // Audio stored before the fatal status stays; when t0 is the failing text there is nothing
        // to keep.
        QVERIFY(cache.cachedFileURL(texts.at(0), m_standard).has_value() == (failingIndex > 0));
    }

    // The first two failures are reported as progress and the batch goes on. The third is thrown
    // in place of its progress step, so there are three requests, two steps, and "d" is never
    // asked for.
    void threeFailuresInARowEndTheBatch()
    {
        TestHttpServer server;
        server.setHandler([](const RecordedRequest &) {
            return ScriptedReply {500, "<html>down</html>", "text/html"};
        });
        SpeechAudioCache cache(freshFolder(), &m_notifications);
        const Batch batch = run(server, cache, {u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs});
        const auto error = speechError(batch);
        QVERIFY(error);
        // The HTML body is not quoted in the message; the words for status 500 stand in its place.
        QCOMPARE(error->errorDescription(), u"ElevenLabs 请求失败（HTTP 500）：internal server error"_qs);
        QCOMPARE(server.requestCount(), size_t(3));
        QCOMPARE(batch.progress, QList<SpeechPrefetchProgress>({{4, 1, 0, 0, 1, u"a"_qs}, {4, 2, 0, 0, 2, u"b"_qs}}));
    }

    void aSuccessBetweenFailuresResetsTheCount_data()
    {
        QTest::addColumn<bool>("middleIsCached");
        QTest::newRow("cached in the middle") << true;
        QTest::newRow("generated in the middle") << false;
    }

    // Two failures, a success on "c", then two more failures: four in total but never three in a
    // row, so the batch finishes. A 404 counts as an ordinary failure here, unlike 401 or 403.
    void aSuccessBetweenFailuresResetsTheCount()
    {
        QFETCH(bool, middleIsCached);
        TestHttpServer server;
        replyByText(server, {{u"a"_qs, 500}, {u"b"_qs, 502}, {u"d"_qs, 500}, {u"e"_qs, 404}});
        SpeechAudioCache cache(freshFolder(), &m_notifications);
        if (middleIsCached)
            cache.store(test::mp3Audio("earlier"), u"c"_qs, m_standard);
        const Batch batch = run(server, cache, {u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs, u"e"_qs});
        QVERIFY(!batch.error);
        // A cached "c" resets the count just as a generated one does, but sends no request, hence
        // four requests instead of five.
        const SpeechPrefetchSummary expected {5, middleIsCached ? 0 : 1, middleIsCached ? 1 : 0, 4};
        QCOMPARE(*batch.summary, expected);
        QCOMPARE(server.requestCount(), size_t(middleIsCached ? 4 : 5));
        QCOMPARE(batch.progress.size(), 5);
        // Every step raises completed by exactly one, and the three outcome counts always add up
        // to it.
        for (qsizetype i = 0; i < batch.progress.size(); ++i) {
            const auto &p = batch.progress.at(i);
            QCOMPARE(p.completed, int(i + 1));
            QCOMPARE(p.generated + p.cached + p.failed, p.completed);
        }
    }

    // A key of blanks counts as missing. Each text fails before a request is sent, and the rule of
    // three failures in a row ends the batch with that error at "c".
    void emptyKeyEndsAtTheThirdText()
    {
        TestHttpServer server;
        replyByText(server, {});
        SpeechAudioCache cache(freshFolder(), &m_notifications);
        const Batch batch = run(server, cache, {u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs}, u"  "_qs);
        const auto error = speechError(batch);
        QVERIFY(error);
        QCOMPARE(error->errorCase(), ElevenLabsSpeechError::Case::MissingAPIKey);
        QCOMPARE(batch.progress.size(), 2);
        QCOMPARE(server.requestCount(), size_t(0));
    }

    void storeFailuresCountAsFailures()
    {
        TestHttpServer server;
        replyByText(server, {});
        // A plain file stands where the cache folder's parent should be, so the folder cannot be
        // created and each store fails although the service answers well.
        const QString blocker = freshFolder();
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        SpeechAudioCache cache(blocker + u"/audio"_qs, &m_notifications);
        const Batch batch = run(server, cache, {u"a"_qs, u"b"_qs, u"c"_qs});
        QVERIFY(batch.error);
        // The error of the third failed store reaches the caller with its own type, after two
        // steps that counted as failed.
        QVERIFY_THROWS_EXCEPTION(SystemError, std::rethrow_exception(batch.error));
        QCOMPARE(batch.progress.size(), 2);
        QCOMPARE(batch.progress.last().failed, 2);
    }

    // The stop is requested from the progress step of "a", between two texts, so "b" is never sent
    // and the batch ends with a cancellation instead of a summary.
    void cancellationIsCheckedBeforeEachText()
    {
        TestHttpServer server;
        replyByText(server, {});
        SpeechAudioCache cache(freshFolder(), &m_notifications);
        std::stop_source stop;
        const Batch batch = run(
            server, cache, {u"a"_qs, u"b"_qs, u"c"_qs}, u"key"_qs,
            [&stop](const SpeechPrefetchProgress &) { stop.request_stop(); }, stop.get_token());
        QVERIFY(batch.error);
        QVERIFY_THROWS_EXCEPTION(CancellationError, std::rethrow_exception(batch.error));
        QCOMPARE(server.requestCount(), size_t(1));
        QCOMPARE(batch.progress.size(), 1);
        // What was stored before the stop stays.
        QVERIFY(cache.cachedFileURL(u"a"_qs, m_standard));
    }

    // The reply is held back for 2000 ms and the stop comes after about 100 ms, so it falls while
    // the request is under way. The text is then neither reported as failed nor stored.
    void cancellationDuringARequestStopsWithoutCountingAFailure()
    {
        TestHttpServer server;
        server.setHandler([](const RecordedRequest &) {
            return ScriptedReply {
                200, test::mp3Audio("late").toStdString(), "audio/mpeg", {}, std::chrono::milliseconds(2000)};
        });
        SpeechAudioCache cache(freshFolder(), &m_notifications);
        std::stop_source stop;
        // The timer needs a running event loop, which it gets while run() waits for the batch.
        QTimer::singleShot(100, [&stop] { stop.request_stop(); });
        const Batch batch = run(server, cache, {u"only"_qs}, u"key"_qs, {}, stop.get_token());
        QVERIFY(batch.error);
        QVERIFY_THROWS_EXCEPTION(CancellationError, std::rethrow_exception(batch.error));
        QVERIFY(batch.progress.isEmpty());
        QVERIFY(!cache.cachedFileURL(u"only"_qs, m_standard));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SpeechPrefetchTest)
#include "tst_speechprefetch.moc"
