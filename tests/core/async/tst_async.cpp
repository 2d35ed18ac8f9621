/*
 * Runs coroutines for sleeping, task handling and HTTP against the real clock and local test
 * servers, and checks how each one ends. Apart from one test that calls sendHttpRequest directly,
 * HTTP traffic goes through send, which turns exceptions into a plain Result whose fields a test
 * can compare. test::awaitTask leads from the synchronous test slots into the tasks. A server is
 * scripted before the request goes out and asked for its counts once the request has ended. A slot
 * ending in _data supplies the rows for the slot of the same name without that ending.
 */
#include "async/HttpRequest.h"
#include "async/Sleep.h"
#include "async/TaskHandle.h"
#include "async/TaskOutcome.h"
#include "support/AwaitTask.h"
#include "support/DiagnosticLog.h"
#include "support/Error.h"
#include "support/TestHttpServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

using namespace kelvark;
using namespace std::chrono_literals;

namespace {

// Refused: the request was never sent.
enum class Outcome { Response, Cancelled, Network, Refused };

// The end of one request as plain values. status and body are filled in only when a response came
// back, code and text only when a SystemError was caught; after a cancellation everything but
// outcome keeps its default.
struct Result {
    Outcome outcome = Outcome::Response;
    int status = 0;
    QByteArray body;
    SystemError::NetworkCode code = SystemError::NetworkCode::None;
    QString text;
};

// Parameters other than the network manager are taken by value, because a coroutine keeps its own
// copies of those while it is suspended. The manager is a bare pointer and has to outlive the
// task. CancellationError and SystemError end here as a Result; any other exception passes on to
// the caller.
QCoro::Task<Result> send(
    QNetworkAccessManager *network, QNetworkRequest request, HttpRequestOptions options, std::stop_token token)
{
    Result result;
    try {
        const HttpResponse response = co_await sendHttpRequest(network, request, options, token);
        result.status = response.status;
        result.body = response.body;
    } catch (const CancellationError &) {
        result.outcome = Outcome::Cancelled;
    } catch (const SystemError &error) {
        // The domain tells the two kinds of failure apart: a network error means the transport was
        // involved, any other domain is taken as a refusal before sending. Callers that expect
        // Refused should therefore also check the request count of the server.
        result.outcome = error.domain() == SystemError::Domain::Network ? Outcome::Network : Outcome::Refused;
        result.code = error.networkCode();
        result.text = error.errorDescription();
    }
    co_return result;
}

// Builds the request and options as locals of this coroutine, so they stay alive in its frame
// until the inner task has ended. The url is a value parameter for the same reason. Settings other
// than the idle limit keep the defaults of HttpRequestOptions.
QCoro::Task<Result> request(
    QNetworkAccessManager *network, QUrl url, std::chrono::milliseconds timeout, std::stop_token token)
{
    HttpRequestOptions options;
    options.timeout = timeout;
    const QNetworkRequest request(url);
    co_return co_await send(network, request, options, token);
}

// A reply without a body whose Location header holds the absolute target, so the client need not
// resolve it against the address it asked.
test::ScriptedReply redirectTo(int status, const QUrl &target)
{
    test::ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Location", target.toString().toStdString()}};
    return reply;
}

// How a scripted operation ends: "value", "cancelled", "system", "std", "unknown".
QCoro::Task<int> scriptedOperation(QString ending)
{
    // Awaiting a short sleep first puts the ending behind an await, so the tests cover exceptions
    // that leave a coroutine in the middle of its work.
    co_await sleepFor(1ms, {});
    // "value" has no branch of its own: it falls through to the 7 at the end, and so would a
    // misspelt ending.
    if (ending == QLatin1String("cancelled"))
        throw CancellationError();
    if (ending == QLatin1String("system"))
        throw SystemError(SystemError::Domain::Network, QStringLiteral("网络已断开。"));
    if (ending == QLatin1String("std"))
        throw std::runtime_error("plain failure");
    if (ending == QLatin1String("unknown"))
        throw 42;
    co_return 7;
}

// Drops the 7 of the inner task and lets its exceptions pass through the co_await, so a task
// without a result can end in the same five ways.
QCoro::Task<> scriptedVoidOperation(QString ending)
{
    co_await scriptedOperation(ending);
}

// Gives an empty array when the log cannot be opened, the same as for an empty log. The
// cancellation row relies on this, as the log file may not exist at all when nothing was written.
QByteArray logText()
{
    QFile file(diagnosticLogPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(SystemError::NetworkCode)

class AsyncTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sleepWaitsItsTime()
    {
        QElapsedTimer clock;
        clock.start();
        test::awaitTask(sleepFor(120ms, {}));
        // The bound lies 5 ms below the 120 ms asked for, which leaves room for a timer that fires
        // slightly early.
        QVERIFY(clock.elapsed() >= 115);
    }

    // The stop comes from a timer, so it can arrive only if the event loop keeps running while the
    // test waits for the task.
    void sleepEndsEarlyOnStop()
    {
        std::stop_source source;
        QTimer::singleShot(30, [&source] { source.request_stop(); });
        QElapsedTimer clock;
        clock.start();
        bool cancelled = false;
        try {
            test::awaitTask(sleepFor(5s, source.get_token()));
        } catch (const CancellationError &) {
            cancelled = true;
        }
        QVERIFY(cancelled);
        // The stop is due after 30 ms and the full sleep would take 5000 ms. A bound of 2000 ms
        // tells the two apart even on a slow machine.
        QVERIFY(clock.elapsed() < 2000);
    }

    // Cancelling a handle has to reach the sleep through the token the work was given. The work
    // sees it as a CancellationError and can still finish its own catch block.
    void taskHandleCancelReachesTheWork()
    {
        bool cancelled = false;
        bool finishedNormally = false;
        // The lambda writes to the flags of this test by reference, so the test must wait for the
        // task before those locals go out of scope.
        TaskHandle handle = TaskHandle::start([&](std::stop_token token) -> QCoro::Task<> {
            try {
                co_await sleepFor(10s, token);
                finishedNormally = true;
            } catch (const CancellationError &) {
                cancelled = true;
            }
        });
        QVERIFY(!handle.isFinished());
        handle.cancel();
        // cancel only asks for the end. The flags are read after this wait, when the work has left
        // its catch block.
        test::awaitTask(handle.waitForFinished());
        QVERIFY(handle.isFinished());
        QVERIFY(cancelled);
        QVERIFY(!finishedNormally);
    }

    // Cancelling after the end must change nothing, neither the token that was handed out nor the
    // state of the handle.
    void cancellingEndedWorkLeavesItsTokenAlone()
    {
        std::stop_token seen;
        TaskHandle handle = TaskHandle::start([&](std::stop_token token) -> QCoro::Task<> {
            seen = token;
            co_return;
        });
        // The work has no await, so it has run to its end by the time start returns. That is why
        // the test can check this without waiting, and why the cancel below comes too late to
        // matter.
        QVERIFY(handle.isFinished());
        handle.cancel();
        // Whoever kept the token (a reader that noted what a lookup used) sees work that
        // ran to its end, not a cancelled one.
        QVERIFY(!seen.stop_requested());
        QVERIFY(!handle.isCancelled());
    }

    // Each row names an ending of scriptedOperation, the kind expected for it and the error text.
    // Kind travels as an int, which QTest can store in a column without a registered type. The
    // thrown 42 carries no message, so its row expects a fixed text instead.
    void taskOutcome_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("kind"); // TaskOutcome::Kind
        QTest::addColumn<QString>("error");
        QTest::newRow("value") << "value" << int(TaskOutcome<int>::Kind::Value) << QString();
        QTest::newRow("cancelled") << "cancelled" << int(TaskOutcome<int>::Kind::Cancelled) << QString();
        QTest::newRow("our error") << "system" << int(TaskOutcome<int>::Kind::Failed) << QStringLiteral("网络已断开。");
        QTest::newRow("standard exception")
            << "std" << int(TaskOutcome<int>::Kind::Failed) << QStringLiteral("plain failure");
        QTest::newRow("not an exception")
            << "unknown" << int(TaskOutcome<int>::Kind::Failed) << QStringLiteral("unknown error");
    }
    void taskOutcome()
    {
        QFETCH(QString, ending);
        QFETCH(int, kind);
        QFETCH(QString, error);
        const TaskOutcome<int> outcome = test::awaitTask(outcomeOf(scriptedOperation(ending)));
        QCOMPARE(int(outcome.kind), kind);
        QCOMPARE(outcome.error, error);
        // The value exists just for success: "value" gives 7, while the other four endings must
        // leave the optional empty rather than holding a default 0.
        QCOMPARE(outcome.value, outcome.succeeded() ? std::optional<int>(7) : std::nullopt);
        // A cancellation is not a failure, so it carries no exception either; only the Failed
        // kinds do.
        QCOMPARE(bool(outcome.exception), outcome.failed());

        // The same endings for a task without a result. The kinds are compared as ints against
        // TaskOutcome<int>::Kind, which holds as long as both instantiations number their kinds
        // alike.
        const TaskOutcome<Done> voidOutcome = test::awaitTask(outcomeOf(scriptedVoidOperation(ending)));
        QCOMPARE(int(voidOutcome.kind), kind);
        QCOMPARE(voidOutcome.error, error);
    }

    // What escapes a started task is not lost: it is logged, without anything like a key.
    void taskHandleLogsWhatItCatches_data()
    {
        // An empty failure makes the work throw CancellationError instead of SystemError, and an
        // empty logged means that no warning may appear.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("error text") << QStringLiteral("网络已断开。")
                                    << QByteArray("warning task ended by an uncaught error: 网络已断开。");
        QTest::newRow("a key in the text is masked")
            << QStringLiteral("key sk-live-0123456789 refused")
            << QByteArray("warning task ended by an uncaught error: key **** refused");
        QTest::newRow("a cancellation is not an error") << QString() << QByteArray();
    }
    void taskHandleLogsWhatItCatches()
    {
        QFETCH(QString, failure);
        QFETCH(QByteArray, logged);
        // The log is a file shared by the rows. Without removing it, a line from an earlier row
        // could satisfy this one or break the cancellation row.
        QFile::remove(diagnosticLogPath());
        // The text is captured by value, so the lambda holds no reference to the locals of the
        // test.
        TaskHandle handle = TaskHandle::start([failure](std::stop_token) -> QCoro::Task<> {
            co_await sleepFor(1ms, {});
            if (failure.isEmpty())
                throw CancellationError();
            throw SystemError(SystemError::Domain::Other, failure);
        });
        test::awaitTask(handle.waitForFinished());
        QVERIFY(handle.isFinished());
        const QByteArray log = logText();
        // The empty expectation needs a branch of its own, because every byte array contains the
        // empty one and the check would pass whatever was logged.
        if (logged.isEmpty())
            QVERIFY2(!log.contains("warning"), log.constData());
        else
            QVERIFY2(log.contains(logged), log.constData());
        // Checked for each row, though only the row with the key has these digits in its text. It
        // guards against a key that is masked in one place and printed in another.
        QVERIFY(!log.contains("0123456789"));
    }

    // QNetworkReply treats 4xx and 5xx statuses as errors, but here they have to arrive as
    // ordinary responses with status and body, so that callers can read what the server said. 401
    // and 407 are included because Qt has authentication handling of its own for them.
    void httpStatusesAreResponses_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        QTest::newRow("400") << 400;
        QTest::newRow("401") << 401;
        QTest::newRow("407") << 407;
        QTest::newRow("404") << 404;
        QTest::newRow("503") << 503;
    }
    void httpStatusesAreResponses()
    {
        QFETCH(int, status);
        test::TestHttpServer server;
        server.enqueue({.status = status, .body = "{\"ok\":true}"});
        QNetworkAccessManager network;
        // The empty braces make a stop token without a source, which can never ask for a stop.
        const Result result = test::awaitTask(request(&network, server.url(QStringLiteral("/x")), 5s, {}));
        QCOMPARE(result.outcome, Outcome::Response);
        QCOMPARE(result.status, status);
        QCOMPARE(result.body, QByteArray("{\"ok\":true}"));
    }

    // Uploads that ask may announce their body; nothing else carries the header.
    void bodyIsAnnouncedOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::string>("expect");
        QTest::newRow("upload that asks")
            << true << QByteArray("PUT") << QByteArray(40000, 'a') << std::string("100-continue");
        QTest::newRow("upload that does not ask")
            << false << QByteArray("PUT") << QByteArray(40000, 'a') << std::string();
        // Asking is not enough: a GET without a body has nothing to hold back, so the header must
        // stay away even with the option set.
        QTest::newRow("no body to announce") << true << QByteArray("GET") << QByteArray() << std::string();
    }
    // Calls sendHttpRequest directly, so an exception would surface as such in the test and not as
    // a Result.
    void bodyIsAnnouncedOnlyWhenAsked()
    {
        QFETCH(bool, asked);
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, body);
        QFETCH(std::string, expect);
        test::TestHttpServer server;
        server.enqueue({.status = 201, .body = "{}"});
        QNetworkAccessManager network;
        HttpRequestOptions options;
        options.verb = verb;
        options.body = body;
        options.expectContinue = asked;
        const HttpResponse response = test::awaitTask(
            sendHttpRequest(&network, QNetworkRequest(server.url(QStringLiteral("/up"))), options, {}));
        QCOMPARE(response.status, 201);
        QCOMPARE(server.requests().size(), size_t(1));
        QCOMPARE(server.requests().front().header("Expect"), expect);
        // The announcement must not cost any of the body: the 40000 bytes arrive whole whether or
        // not the header was sent.
        QCOMPARE(server.requests().front().bodyBytes(), body);
    }

    // The retry rules of the clients depend on these staying apart.
    void timeOutAndCancellationDiffer()
    {
        test::TestHttpServer server;
        // The reply is held back for 1500 ms, well past the 200 ms limit of the first request,
        // which therefore has to time out.
        server.enqueue({.status = 200, .body = "late", .delay = 1500ms});
        QNetworkAccessManager network;

        const Result timedOut = test::awaitTask(request(&network, server.url(), 200ms, {}));
        QCOMPARE(timedOut.outcome, Outcome::Network);
        QCOMPARE(timedOut.code, SystemError::NetworkCode::TimedOut);

        std::stop_source source;
        QTimer::singleShot(100, [&source] { source.request_stop(); });
        QElapsedTimer clock;
        clock.start();
        // The stop is due at 100 ms and the limit at 5 s, so a time-out cannot be mistaken for the
        // cancellation. The bound of 1000 ms shows that the request ended at the stop and did not
        // wait for its limit.
        const Result cancelled = test::awaitTask(request(&network, server.url(), 5s, source.get_token()));
        QCOMPARE(cancelled.outcome, Outcome::Cancelled);
        QVERIFY(clock.elapsed() < 1000);
    }

    // With the stop already requested, the call must end as Cancelled before it opens any traffic.
    // The count on the server proves this, as the outcome alone would look the same for a request
    // aborted on its way.
    void stopBeforeSendingSendsNothing()
    {
        test::TestHttpServer server;
        server.enqueue({.status = 200});
        QNetworkAccessManager network;
        std::stop_source source;
        source.request_stop();
        const Result result = test::awaitTask(request(&network, server.url(), 5s, source.get_token()));
        QCOMPARE(result.outcome, Outcome::Cancelled);
        QCOMPARE(server.requestCount(), size_t(0));
    }

    // Here the connection is made and then dropped, which must be told apart from a connection
    // that could not be made at all, as in the next test.
    void droppedConnectionIsConnectionLost()
    {
        test::ClosingTcpServer server;
        QNetworkAccessManager network;
        const Result result = test::awaitTask(request(&network, server.url(), 5s, {}));
        QCOMPARE(result.outcome, Outcome::Network);
        QCOMPARE(result.code, SystemError::NetworkCode::NetworkConnectionLost);
    }

    void refusedConnectionIsCannotConnect()
    {
        int port;
        {
            // The server is created just to obtain a port and is destroyed at the end of this
            // block. The request then goes to a port on which the server no longer listens.
            test::TestHttpServer closed;
            port = closed.port();
        }
        QNetworkAccessManager network;
        const Result result
            = test::awaitTask(request(&network, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), 5s, {}));
        QCOMPARE(result.outcome, Outcome::Network);
        QCOMPARE(result.code, SystemError::NetworkCode::CannotConnectToHost);
    }

    // Credentials ride in the headers: a redirect leaves the origin never, and the other
    // host sees no connection at all.
    void redirectsStayWithinTheOrigin_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("singleSend");
        QTest::addColumn<QString>("target"); // "same", "other port", "other host name"
        QTest::addColumn<bool>("followed");
        QTest::newRow("301 GET to another port") << 301 << QByteArray("GET") << false << "other port" << false;
        QTest::newRow("302 GET to another port") << 302 << QByteArray("GET") << false << "other port" << false;
        QTest::newRow("307 POST to another port") << 307 << QByteArray("POST") << false << "other port" << false;
        QTest::newRow("308 single-send POST to another port")
            << 308 << QByteArray("POST") << true << "other port" << false;
        // The port and the server stay the same and only the host name differs. That alone makes
        // it another origin, since names are compared as written and not by the address they
        // resolve to.
        QTest::newRow("307 to localhost on the same port")
            << 307 << QByteArray("POST") << false << "other host name" << false;
        QTest::newRow("302 GET within the origin") << 302 << QByteArray("GET") << false << "same" << true;
        QTest::newRow("307 POST within the origin") << 307 << QByteArray("POST") << false << "same" << true;
        QTest::newRow("308 single-send POST within the origin") << 308 << QByteArray("POST") << true << "same" << true;
    }
    void redirectsStayWithinTheOrigin()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, verb);
        QFETCH(bool, singleSend);
        QFETCH(QString, target);
        QFETCH(bool, followed);
        // Stands for the foreign host. It counts connections, so even one that was opened and
        // dropped again before a request would be noticed.
        test::ClosingTcpServer elsewhere;
        test::TestHttpServer server;
        QUrl location = server.url(QStringLiteral("/moved"));
        if (target == QLatin1String("other port"))
            location = elsewhere.url(QStringLiteral("/moved"));
        // Only the host is replaced; scheme, port and path stay those of the first server, so
        // nothing but the name can cause the refusal.
        if (target == QLatin1String("other host name"))
            location.setHost(QStringLiteral("localhost"));
        // Answers /moved with the body it received and everything else with the redirect. Echoing
        // the body lets the test see from the reply what the second request carried. location and
        // status are captured by value, so the handler does not depend on the locals of the test.
        server.setHandler([location, status](const test::RecordedRequest &request) {
            if (request.path == "/moved")
                return test::ScriptedReply {.status = 200, .body = "arrived:" + request.body};
            return redirectTo(status, location);
        });

        QNetworkAccessManager network;
        QNetworkRequest request(server.url(QStringLiteral("/start")));
        request.setRawHeader("Authorization", "Bearer sk-secret");
        HttpRequestOptions options;
        options.verb = verb;
        options.body = verb == "POST" ? QByteArray("{\"text\":\"x\"}") : QByteArray();
        options.transportMayResend = !singleSend;
        options.timeout = 5s;
        const Result result = test::awaitTask(send(&network, request, options, {}));

        // Checked before the branch, so it holds for redirects that are followed as well as for
        // those that are refused.
        QCOMPARE(elsewhere.connectionCount(), 0);
        const auto requests = server.requests();
        if (!followed) {
            QCOMPARE(result.outcome, Outcome::Network);
            QCOMPARE(result.code, SystemError::NetworkCode::RedirectRefused);
            // The error text must not give away the path of the redirect target, which is /moved
            // in each row.
            QVERIFY(!result.text.contains(QStringLiteral("moved")));
            QCOMPARE(requests.size(), size_t(1));
            return;
        }
        QCOMPARE(result.outcome, Outcome::Response);
        QCOMPARE(result.status, 200);

        // One request for /start and one for /moved. The second has to carry the same credentials,
        // since it stays within the origin.
        QCOMPARE(requests.size(), size_t(2));
        QCOMPARE(requests[1].path, std::string("/moved"));
        QCOMPARE(requests[1].header("Authorization"), std::string("Bearer sk-secret"));
        // 307 and 308 keep method and body, so the POST rows must see "arrived:" followed by the
        // JSON text. For the 302 row only the status and the second request are checked.
        if (status == 307 || status == 308)
            QCOMPARE(result.body, "arrived:" + options.body);
    }

    // A request that sets the manual policy itself gets the 301 back as a response. The same
    // redirect to another port would be refused as RedirectRefused without that setting.
    void manualRedirectsAreResponses()
    {
        test::ClosingTcpServer elsewhere;
        test::TestHttpServer server;
        server.enqueue(redirectTo(301, elsewhere.url(QStringLiteral("/x"))));
        QNetworkAccessManager network;
        QNetworkRequest request(server.url());
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        const Result result = test::awaitTask(send(&network, request, HttpRequestOptions {}, {}));
        QCOMPARE(result.outcome, Outcome::Response);
        QCOMPARE(result.status, 301);
        QCOMPARE(elsewhere.connectionCount(), 0);
    }

    // An origin is scheme, host and port. Hosts are compared without regard to case, and a missing
    // port counts as the default of the scheme, so https without a port equals https with :443.
    void sameOrigin_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("same");
        QTest::newRow("other path") << "https://api.example.com/a"
                                    << "https://api.example.com/b?x=1" << true;
        QTest::newRow("default port written out") << "https://api.example.com/"
                                                  << "https://api.example.com:443/" << true;
        QTest::newRow("http default port") << "http://127.0.0.1:80/"
                                           << "http://127.0.0.1/x" << true;
        QTest::newRow("host in capitals") << "https://api.example.com/"
                                          << "https://API.Example.com/" << true;
        QTest::newRow("https to http") << "https://api.example.com/"
                                       << "http://api.example.com/" << false;
        // Both sides come to port 443 here, one by default and one written out, so the scheme
        // alone has to make the difference.
        QTest::newRow("https to http on port 443") << "https://api.example.com/"
                                                   << "http://api.example.com:443/" << false;
        QTest::newRow("http to https") << "http://127.0.0.1:8080/"
                                       << "https://127.0.0.1:8080/" << false;
        QTest::newRow("other port") << "http://127.0.0.1:8080/"
                                    << "http://127.0.0.1:8081/" << false;
        // The target host merely starts with the host of the origin. A comparison by prefix would
        // accept it.
        QTest::newRow("sub-domain") << "https://api.example.com/"
                                    << "https://api.example.com.evil.example/" << false;
        QTest::newRow("other scheme") << "https://api.example.com/"
                                      << "ftp://api.example.com/" << false;
        // An empty text gives an empty QUrl, which must not match any origin.
        QTest::newRow("no target") << "https://api.example.com/"
                                   << "" << false;
    }
    void sameOrigin()
    {
        QFETCH(QString, origin);
        QFETCH(QString, target);
        QFETCH(bool, same);
        QCOMPARE(isSameOrigin(QUrl(origin), QUrl(target)), same);
    }

    // The limit counts the bytes of the body; a larger reply stops long before its end.
    void replySizeLimit_data()
    {
        QTest::addColumn<int>("pieceBytes");
        QTest::addColumn<int>("repeats");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("tooLarge");
        // The body is 100 bytes times repeats: 100 * 1000 = 100000 bytes, which a limit of 100000
        // lets through and one of 99999 does not.
        QTest::newRow("exactly the limit") << 0 << 1000 << false << qint64(100000) << false;
        QTest::newRow("one byte above") << 0 << 1000 << false << qint64(99999) << true;
        QTest::newRow("one byte above, length unknown") << 0 << 1000 << true << qint64(99999) << true;
        // 40000 repeats make 4000000 bytes, below the limit of 16 << 20 = 16777216. Sent in pieces
        // of 1000 bytes, they test the counting over many small reads.
        QTest::newRow("4 MB in small pieces under the limit") << 1000 << 40000 << true << qint64(16 << 20) << false;
        // A compressible reply is read whole: nothing inflates it on the way, and nothing cuts it.
        QTest::newRow("6 MB, length unknown, under the limit") << 0 << 60000 << true << qint64(16 << 20) << false;
        // 5000000 bytes against 4 << 20 = 4194304, so the limit is passed only after a good part
        // of the body has been read.
        QTest::newRow("5 MB over 4 MB, length unknown") << 0 << 50000 << true << qint64(4 << 20) << true;
        QTest::newRow("100 MB over 20 MB, length unknown") << 0 << 1000000 << true << qint64(20 << 20) << true;
        QTest::newRow("100 MB declared") << 0 << 1000000 << false << qint64(1 << 20) << true;
        QTest::newRow("100 MB, length unknown") << 0 << 1000000 << true << qint64(1 << 20) << true;
    }
    void replySizeLimit()
    {
        QFETCH(int, pieceBytes);
        QFETCH(int, repeats);
        QFETCH(bool, chunked);
        QFETCH(qint64, limit);
        QFETCH(bool, tooLarge);
        // The letters run through the alphabet and the last one, at index 99, is 'v' (99 % 26 =
        // 21). A block that is cut or shifted therefore differs from the original, which a run of
        // equal bytes would hide.
        QByteArray hundred;
        for (int i = 0; i < 100; ++i)
            hundred.append(char('a' + i % 26));
        test::TestHttpServer server;
        test::ScriptedReply reply {.status = 200, .body = hundred.toStdString()};
        reply.repeats = size_t(repeats);
        reply.pieceBytes = size_t(pieceBytes);
        reply.chunked = chunked;
        server.enqueue(reply);
        QNetworkAccessManager network;
        HttpRequestOptions options;
        options.maxResponseBytes = limit;
        const Result result = test::awaitTask(send(&network, QNetworkRequest(server.url()), options, {}));
        const qint64 size = qint64(hundred.size()) * repeats;
        if (!tooLarge) {
            QCOMPARE(result.outcome, Outcome::Response);
            // Size, first block and last block together show that nothing was lost at either end,
            // without building a second copy of the whole body.
            QCOMPARE(result.body.size(), size);
            QCOMPARE(result.body.left(100), hundred);
            QCOMPARE(result.body.right(100), hundred);
            return;
        }
        QCOMPARE(result.outcome, Outcome::Network);
        QCOMPARE(result.code, SystemError::NetworkCode::ResponseTooLarge);
    }

    // The limit is on silence, not on the whole transfer; the overall cap still ends a
    // reply that trickles on and on.
    void timeOutIsInactivityWithinAnOverallCap_data()
    {
        QTest::addColumn<int>("pieces");
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<int>("totalMs");
        QTest::addColumn<bool>("completes");
        // 15 pieces at 100 ms take about 1.5 s, more than the 600 ms idle limit, yet no single gap
        // comes near it.
        QTest::newRow("steady trickle longer than the idle limit") << 15 << 100 << 600 << 20000 << true;
        QTest::newRow("a pause longer than the idle limit") << 2 << 900 << 300 << 20000 << false;
        // About 4 s of trickle against a cap of 1200 ms: each gap is short enough, so the cap has
        // to end it.
        QTest::newRow("steady trickle past the overall cap") << 40 << 100 << 600 << 1200 << false;
        // The cap of 100 ms is lower than the idle limit of 2000 ms and is raised to it. The
        // pauses of 200 ms would break a cap of 100 ms but fit easily into 2000 ms.
        QTest::newRow("overall cap below the idle limit is the idle limit") << 3 << 200 << 2000 << 100 << true;
    }
    void timeOutIsInactivityWithinAnOverallCap()
    {
        QFETCH(int, pieces);
        QFETCH(int, pauseMs);
        QFETCH(int, idleMs);
        QFETCH(int, totalMs);
        QFETCH(bool, completes);
        test::TestHttpServer server;
        test::ScriptedReply reply {.status = 200, .body = "0123456789"};
        reply.repeats = size_t(pieces);
        // One piece is exactly one copy of the ten-byte body, so the number of pieces equals
        // repeats and the pauses fall between whole copies.
        reply.pieceBytes = 10;
        reply.piecePause = std::chrono::milliseconds(pauseMs);
        server.enqueue(reply);
        QNetworkAccessManager network;
        HttpRequestOptions options;
        options.timeout = std::chrono::milliseconds(idleMs);
        options.totalTimeout = std::chrono::milliseconds(totalMs);
        const Result result = test::awaitTask(send(&network, QNetworkRequest(server.url()), options, {}));
        if (completes) {
            QCOMPARE(result.outcome, Outcome::Response);
            QCOMPARE(result.body, QByteArray("0123456789").repeated(pieces));
        } else {
            QCOMPARE(result.outcome, Outcome::Network);
            QCOMPARE(result.code, SystemError::NetworkCode::TimedOut);
        }
    }

    // Qt sends again by itself after a dropped connection; a single-send request reaches
    // the server once and reports the lost connection.
    void singleSendRequestIsSentOnce_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("connectionLost"); // a write into the closed socket may fail otherwise
        QTest::newRow("POST") << QByteArray("POST") << QByteArray(R"({"text":"resilient"})") << true;
        QTest::newRow("GET") << QByteArray("GET") << QByteArray() << true;
        QTest::newRow("PUT of 1 MB") << QByteArray("PUT") << QByteArray(1 << 20, 'x') << false;
    }
    void singleSendRequestIsSentOnce()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, body);
        QFETCH(bool, connectionLost);
        test::ClosingTcpServer server;
        QNetworkAccessManager network;
        HttpRequestOptions options;
        options.verb = verb;
        options.body = body;
        options.transportMayResend = false;
        options.timeout = 5s;
        const Result result = test::awaitTask(send(&network, QNetworkRequest(server.url()), options, {}));
        QCOMPARE(result.outcome, Outcome::Network);
        // Each row must fail as a network error, but the exact code is checked only where the body
        // is small. The 1 MB upload may still be writing when the socket closes.
        if (connectionLost)
            QCOMPARE(result.code, SystemError::NetworkCode::NetworkConnectionLost);
        QCOMPARE(server.requestCount(), 1);
    }

    // The counterpart to the test above: with resending switched off, a body of 3 << 20 = 3145728
    // bytes must still arrive complete and unchanged.
    void singleSendRequestArrivesWhole()
    {
        test::TestHttpServer server;
        server.enqueue({.status = 201, .body = "stored"});
        QNetworkAccessManager network;
        HttpRequestOptions options;
        options.verb = "PUT";
        options.body = QByteArray(3 << 20, 'q');
        options.transportMayResend = false;
        const Result result = test::awaitTask(send(&network, QNetworkRequest(server.url()), options, {}));
        QCOMPARE(result.outcome, Outcome::Response);
        QCOMPARE(result.status, 201);
        QCOMPARE(server.requests().at(0).bodyBytes(), options.body);
    }

    void headerWithControlCharactersIsNeverSent_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("sent");
        QTest::newRow("inner CR LF") << QByteArray("Bearer sk-a\r\nX-Injected: 1") << false;
        QTest::newRow("inner LF") << QByteArray("Bearer sk-a\nb") << false;
        // The length is given because the constructor would otherwise stop at the NUL: 11
        // characters before it, the NUL itself and one after it make 13.
        QTest::newRow("NUL") << QByteArray("Bearer sk-a\0b", 13) << false;
        QTest::newRow("DEL") << QByteArray("Bearer sk-a\x7f") << false;
        // The tab is a control character too, but it is allowed inside a header value, so it must
        // not be refused along with the others.
        QTest::newRow("tab and blanks") << QByteArray("Bearer sk-a\tb c") << true;
        QTest::newRow("UTF-8") << QByteArray("Bearer 密钥") << true;
    }
    // The refusal has to happen before anything is sent. A bad value gives Refused and no request
    // on the server, a good one a response and exactly one request.
    void headerWithControlCharactersIsNeverSent()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, sent);
        test::TestHttpServer server;
        server.enqueue({.status = 200});
        QNetworkAccessManager network;
        QNetworkRequest request(server.url());
        request.setRawHeader("Authorization", value);
        const Result result = test::awaitTask(send(&network, request, HttpRequestOptions {}, {}));
        QCOMPARE(result.outcome, sent ? Outcome::Response : Outcome::Refused);
        QCOMPARE(server.requestCount(), size_t(sent ? 1 : 0));
    }
};

// A core application is enough, since timers and network need an event loop but no display. The
// moc file is included below because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(AsyncTest)
#include "tst_async.moc"
