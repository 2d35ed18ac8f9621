/*
 * Runs an accept loop on a thread of its own that serves one connection at a time. The constructor
 * binds and listens before it starts the thread, so port() is valid once it returns. The
 * destructor raises the stop flag, joins, and only then closes the listener the loop polls.
 */
#include "support/TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvark::test {

ClosingTcpServer::ClosingTcpServer()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below reads back which.
    address.sin_port = 0;
    ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_listener, 16);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
        while (!m_stopping.load()) {
            pollfd waiting {m_listener, POLLIN, 0};
            // The 50 ms limit brings the loop back to m_stopping even when no client comes;
            // without it the destructor's join could wait forever.
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++m_connections;
            char buffer[4096];
            // A client that stays silent for a second is dropped: counted as a connection, not as
            // a request.
            pollfd reading {client, POLLIN, 0};
            if (::poll(&reading, 1, 1000) > 0 && ::recv(client, buffer, sizeof buffer, 0) > 0)
                ++m_requests;
            ::close(client);
        }
    });
}

ClosingTcpServer::~ClosingTcpServer()
{
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
}

} // namespace kelvark::test
