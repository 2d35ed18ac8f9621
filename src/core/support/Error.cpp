/*
 * Supplies the text of failures, both for callers that catch std::exception and for those that
 * want a QString.
 */
#include "support/Error.h"

namespace kelvark {

Error::~Error() = default;

const char *Error::what() const noexcept
{
    // The bytes stay in m_what so that the returned pointer outlives this call; the next what() on
    // this object replaces them.
    try {
        m_what = errorDescription().toUtf8();
    } catch (...) {
        return "kelvark::Error";
    }
    return m_what.constData();
}

SystemError::SystemError(Domain domain, QString message, int code)
    : m_domain(domain)
    , m_code(code)
    , m_message(std::move(message))
{
}

SystemError SystemError::network(NetworkCode code, QString message)
{
    SystemError error(Domain::Network, std::move(message), static_cast<int>(code));
    error.m_networkCode = code;
    return error;
}

QString CancellationError::errorDescription() const
{
    return QStringLiteral("cancelled");
}

QString describeError(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->errorDescription();
    return QString::fromUtf8(error.what());
}

QString describeCurrentException()
{
    // Rethrows the exception being handled to recover its type, so call this only while one is
    // being handled; otherwise throw ends the program.
    try {
        throw;
    } catch (const std::exception &error) {
        return describeError(error);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace kelvark
