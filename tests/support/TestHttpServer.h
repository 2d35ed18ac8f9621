#pragma once

#include <httplib.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvark::test {

// One request as the server saw it.
struct RecordedRequest {
    std::string method;
    std::string path; // without the query
    std::string query; // raw query string, "" when none
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string body;
    std::chrono::steady_clock::time_point receivedAt;

    std::string header(const std::string &name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    QByteArray bodyBytes() const { return QByteArray(body.data(), static_cast<qsizetype>(body.size())); }
};

// A scripted reply; delay makes a slow server (longer than a client's limit: a reply that never comes).
struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay {0};
    // A streamed reply: the body sent `repeats` times over (a huge reply from a small script),
    // in pieces of pieceBytes with piecePause before each (a slow or trickling one); chunked
    // leaves out the Content-Length.
    size_t repeats = 1;
    size_t pieceBytes = 0;
    std::chrono::milliseconds piecePause {0};
    bool chunked = false;

    bool isStreamed() const { return repeats != 1 || pieceBytes != 0 || chunked; }
};

// An HTTP/1.1 server on 127.0.0.1 and a free port, in its own thread, for client tests.
// Replies come from a queue of scripted replies (the last one repeats), or from a handler.
class TestHttpServer
{
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest &)>;

    TestHttpServer()
    {
        m_server.set_keep_alive_max_count(100);
        // Without it every small reply waits for the peer's delayed ACK (about 40 ms).
        m_server.set_tcp_nodelay(true);
        auto route = [this](const httplib::Request &request, httplib::Response &response) { serve(request, response); };
        const std::string any = R"(/.*)";
        m_server.Get(any, route);
        m_server.Post(any, route);
        m_server.Put(any, route);
        m_server.Delete(any, route);
        m_server.Patch(any, route);
        m_server.Options(any, route);
        // Bound and listening here already: early connections wait in the backlog.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() before the accept loop runs would be lost, so wait for it.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TestHttpServer()
    {
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    int port() const { return m_port; }
    QUrl url(const QString &path = QString()) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
    }

    void enqueue(ScriptedReply reply)
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(reply));
    }
    void setHandler(Handler handler)
    {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }
    std::vector<RecordedRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    size_t requestCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests.size();
    }

private:
    void serve(const httplib::Request &request, httplib::Response &response)
    {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.path = request.path;
        const auto question = request.target.find('?');
        if (question != std::string::npos)
            recorded.query = request.target.substr(question + 1);
        for (const auto &[key, value] : request.headers)
            recorded.headers.emplace(key, value);
        recorded.body = request.body;
        recorded.receivedAt = std::chrono::steady_clock::now();

        ScriptedReply reply;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(recorded);
            if (m_handler) {
                reply = m_handler(recorded);
            } else if (!m_queue.empty()) {
                reply = m_queue.front();
                if (m_queue.size() > 1)
                    m_queue.erase(m_queue.begin());
            } else {
                reply.status = 404;
            }
        }
        if (reply.delay.count() > 0)
            std::this_thread::sleep_for(reply.delay);
        response.status = reply.status;
        for (const auto &[key, value] : reply.headers)
            response.set_header(key, value);
        if (reply.isStreamed())
            stream(reply, response);
        else
            response.set_content(reply.body, reply.contentType);
    }

    void stream(const ScriptedReply &reply, httplib::Response &response)
    {
        const auto body = std::make_shared<std::string>(reply.body);
        const size_t total = body->size() * reply.repeats;
        const size_t piece = reply.pieceBytes != 0 ? reply.pieceBytes : size_t(64 * 1024);
        const auto pause = reply.piecePause;
        const bool chunked = reply.chunked;
        auto provide = [body, total, piece, pause, chunked](size_t offset, httplib::DataSink &sink) {
            if (offset >= total || body->empty()) {
                if (chunked)
                    sink.done();
                return true;
            }
            if (pause.count() > 0)
                std::this_thread::sleep_for(pause);
            std::string bytes;
            const size_t count = std::min(piece, total - offset);
            bytes.reserve(count);
            for (size_t at = offset; bytes.size() < count;) {
                const size_t inBody = at % body->size();
                const size_t take = std::min(count - bytes.size(), body->size() - inBody);
                bytes.append(*body, inBody, take);
                at += take;
            }
            return sink.is_writable() && sink.write(bytes.data(), bytes.size());
        };
        if (chunked)
            response.set_chunked_content_provider(reply.contentType, provide);
        else
            response.set_content_provider(total, reply.contentType,
                [provide](size_t offset, size_t, httplib::DataSink &sink) { return provide(offset, sink); });
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<ScriptedReply> m_queue;
    Handler m_handler;
    std::vector<RecordedRequest> m_requests;
};

// Accepts connections on 127.0.0.1, reads the request and closes the socket without a
// reply: a dropped connection as a client sees it.
class ClosingTcpServer
{
public:
    ClosingTcpServer();
    ~ClosingTcpServer();
    ClosingTcpServer(const ClosingTcpServer &) = delete;
    ClosingTcpServer &operator=(const ClosingTcpServer &) = delete;

    int port() const { return m_port; }
    QUrl url(const QString &path = QString()) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
    }
    int connectionCount() const { return m_connections.load(); }
    // Connections that brought bytes of a request (Qt may open one and then send nothing).
    int requestCount() const { return m_requests.load(); }

private:
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::atomic<int> m_connections {0};
    std::atomic<int> m_requests {0};
    std::thread m_thread;
};

} // namespace kelvark::test
