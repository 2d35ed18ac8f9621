#pragma once

#include "cloud/CloudDatabase.h"

#include <QList>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

namespace kelvark {

// Failures of the card and audio sync themselves (not of the service). The texts name
// the sync service (serviceName), e.g. "WebDAV".
class CloudVocabularySyncError : public Error
{
public:
    enum class Case { accountUnavailable, invalidPayload, noServerSet };

    CloudVocabularySyncError(
        Case errorCase, QString serviceName, CloudAccountStatus accountStatus = CloudAccountStatus::CouldNotDetermine);

    Case errorCase() const { return m_case; }
    CloudAccountStatus accountStatus() const { return m_accountStatus; }
    QString errorDescription() const override;

private:
    Case m_case;
    QString m_serviceName;
    CloudAccountStatus m_accountStatus;
};

// The delays before the first, second and third retry of a failed pass.
struct CloudRetryDelays {
    static QList<std::chrono::milliseconds> standard();
};

// Network, service, rate-limit and zone-busy failures pass; so does a write refused
// because the data changed meanwhile (the pass fetches and merges again). A partial
// failure passes when all of its per-item errors do.
bool isRetryable(const std::exception &error);

// The user-facing texts of sync errors.
class CloudSyncErrorDescription
{
public:
    // The status text for failures that leave the library on this machine only.
    static std::optional<QString> localOnlyMessage(const std::exception &error, const QString &serviceName);
    // Chinese, and saying what happens next or what to do; never the server's or the
    // platform's own text (that goes to the diagnostic log: diagnosticDetail).
    static QString message(const std::exception &error, const QString &serviceName);
    // What the server or the platform said, for the diagnostic log; may be empty.
    static QString diagnosticDetail(const std::exception &error);
};

} // namespace kelvark
