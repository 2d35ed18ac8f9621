#include "async/HttpRequest.h"
#include "async/Sleep.h"
#include "async/TaskHandle.h"
#include "support/Error.h"
#include "support/AwaitTask.h"
#include "support/TestHttpServer.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

using namespace kelvark;
using namespace std::chrono_literals;

namespace {

enum class Outcome { Response, Cancelled, Network };

struct Result {
    Outcome outcome = Outcome::Response;
    int status = 0;
    QByteArray body;
    SystemError::NetworkCode code = SystemError::NetworkCode::None;
};

QCoro::Task<Result> request(QNetworkAccessManager *network, QUrl url, std::chrono::milliseconds timeout,
                            std::stop_token token)
{
    Result result;
    try {
        HttpRequestOptions options;
        options.timeout = timeout;
        const HttpResponse response = co_await sendHttpRequest(network, QNetworkRequest(url), options, token);
        result.status = response.status;
        result.body = response.body;
    } catch (const CancellationError &) {
        result.outcome = Outcome::Cancelled;
    } catch (const SystemError &error) {
        result.outcome = Outcome::Network;
        result.code = error.networkCode();
    }
    co_return result;
}

} // namespace

class AsyncTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sleepWaitsItsTime()
    {
        QElapsedTimer clock;
        clock.start();
        test::awaitTask(sleepFor(120ms, {}));
        QVERIFY(clock.elapsed() >= 115);
    }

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
        QVERIFY(clock.elapsed() < 2000);
    }

    void taskHandleCancelReachesTheWork()
    {
        bool cancelled = false;
        bool finishedNormally = false;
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
        test::awaitTask(handle.waitForFinished());
        QVERIFY(handle.isFinished());
        QVERIFY(cancelled);
        QVERIFY(!finishedNormally);
    }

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
        const Result result = test::awaitTask(request(&network, server.url(QStringLiteral("/x")), 5s, {}));
        QCOMPARE(result.outcome, Outcome::Response);
        QCOMPARE(result.status, status);
        QCOMPARE(result.body, QByteArray("{\"ok\":true}"));
    }

    // The retry rules of the clients depend on these staying apart.
    void timeOutAndCancellationDiffer()
    {
        test::TestHttpServer server;
        server.enqueue({.status = 200, .body = "late", .delay = 1500ms});
        QNetworkAccessManager network;

        const Result timedOut = test::awaitTask(request(&network, server.url(), 200ms, {}));
        QCOMPARE(timedOut.outcome, Outcome::Network);
        QCOMPARE(timedOut.code, SystemError::NetworkCode::TimedOut);

        std::stop_source source;
        QTimer::singleShot(100, [&source] { source.request_stop(); });
        QElapsedTimer clock;
        clock.start();
        const Result cancelled = test::awaitTask(request(&network, server.url(), 5s, source.get_token()));
        QCOMPARE(cancelled.outcome, Outcome::Cancelled);
        QVERIFY(clock.elapsed() < 1000);
    }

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
            test::TestHttpServer closed;
            port = closed.port();
        }
        QNetworkAccessManager network;
        const Result result = test::awaitTask(
            request(&network, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), 5s, {}));
        QCOMPARE(result.outcome, Outcome::Network);
        QCOMPARE(result.code, SystemError::NetworkCode::CannotConnectToHost);
    }
};

QTEST_GUILESS_MAIN(AsyncTest)
#include "tst_async.moc"
