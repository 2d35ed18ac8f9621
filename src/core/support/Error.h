#pragma once

#include <QString>

#include <exception>

namespace kelvark {

// Every failure the program reports is an Error: it carries the text shown to the user.
class Error : public std::exception
{
public:
    Error() = default;
    Error(const Error &) = default;
    Error &operator=(const Error &) = default;
    ~Error() override;

    virtual QString errorDescription() const = 0;
    const char *what() const noexcept override;

private:
    mutable QByteArray m_what;
};

// A failure of the platform (network, JSON, files, keychain, sync service), carrying the
// platform's own message. Network failures are classified, because the retry rules of the
// clients depend on telling a time-out from a refused connection or a lost one.
class SystemError : public Error
{
public:
    enum class Domain { Network, Json, File, Keychain, Sync, Other };

    enum class NetworkCode {
        None,
        TimedOut,
        CannotFindHost,
        DnsLookupFailed,
        CannotConnectToHost,
        NetworkConnectionLost,
        NotConnectedToInternet,
        SecureConnectionFailed,
        BadServerResponse,
        // The reply is larger than the caller's limit (HttpRequestOptions::maxResponseBytes).
        ResponseTooLarge,
        // A redirect the request may not follow (another origin, or https to http).
        RedirectRefused,
        Other,
    };

    SystemError(Domain domain, QString message, int code = 0);
    static SystemError network(NetworkCode code, QString message);

    Domain domain() const { return m_domain; }
    NetworkCode networkCode() const { return m_networkCode; }
    // The platform's numeric code where it has one (an errno, a QNetworkReply::NetworkError,
    // a QJsonParseError::ParseError, a keychain error code).
    int code() const { return m_code; }
    QString errorDescription() const override { return m_message; }

private:
    Domain m_domain;
    NetworkCode m_networkCode = NetworkCode::None;
    int m_code = 0;
    QString m_message;
};

// The operation was cancelled by its caller; never shown to the user.
class CancellationError : public Error
{
public:
    QString errorDescription() const override;
};

// Text of any exception, for status lines and log entries.
QString describeError(const std::exception &error);
QString describeCurrentException();

} // namespace kelvark
