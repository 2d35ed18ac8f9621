#pragma once

#include "support/Error.h"

#include <QString>

namespace kelvark {

// A keychain write that failed. The keyring behind QtKeychain (the Secret Service: GNOME
// Keyring, KWallet) reports a handful of cases; each maps onto one text of the settings.
class KeychainOperationError : public Error
{
public:
    enum class Reason {
        Locked, // the collection is locked, or there is no keyring at all
        Cancelled, // the user refused the request
        Other, // anything else: the backend's own message
    };

    // operation is "保存" (a new item) or "更新" (an existing one); status is the backend's code.
    KeychainOperationError(QString operation, Reason reason, int status, QString backendMessage);

    QString operation() const { return m_operation; }
    Reason reason() const { return m_reason; }
    int status() const { return m_status; }
    QString errorDescription() const override;

private:
    QString m_operation;
    Reason m_reason;
    int m_status;
    QString m_backendMessage;
};

} // namespace kelvark
