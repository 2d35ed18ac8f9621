#pragma once

#include "async/TaskHandle.h"
#include "cloud/webdav/WebDavDatabase.h"
#include "support/Error.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kelvark {

// A sync setting the user typed that cannot be used.
class SyncSettingsError : public Error
{
public:
    explicit SyncSettingsError(QString message)
        : m_message(std::move(message))
    { }
    QString errorDescription() const override { return m_message; }

private:
    QString m_message;
};

// The WebDAV server the library syncs with: address, folder and user name in the settings
// store, the password in the desktop keyring only (never in the settings file, a log or a
// message). No address = no sync service: the library stays on this machine.
class SyncSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString serverURL READ serverURL NOTIFY changed)
    Q_PROPERTY(QString folder READ folder NOTIFY changed)
    Q_PROPERTY(QString userName READ userName NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    static inline const QString serverURLKey = QStringLiteral("Kelvark.syncServerURL");
    static inline const QString folderKey = QStringLiteral("Kelvark.syncFolder");
    static inline const QString userNameKey = QStringLiteral("Kelvark.syncUserName");
    // The keyring account of the password (under the application's keyring service).
    static constexpr const char *passwordAccount = "webdav-password";

    // Where the password lives: the application wires these to its keyring
    // (readKeychainValue / saveKeychainValue with passwordAccount).
    struct PasswordStore {
        std::function<QString()> read;
        std::function<QCoro::Task<>(QString)> save;
    };

    explicit SyncSettings(PasswordStore passwords, QObject *parent = nullptr);

    QString serverURL() const;
    QString folder() const;
    QString userName() const;

    // The address as it will be used, or SyncSettingsError: https, or http only to this
    // machine (a password must not cross the network in the clear).
    static QUrl checkedServerURL(const QString &text);
    static QString checkedFolder(const QString &text);

    // Checks and stores; an empty password keeps the stored one. An empty address turns
    // sync off. Throws SyncSettingsError or the keyring's error.
    QCoro::Task<> save(QString serverURL, QString folder, QString userName, QString password);

    // The account to sync with, or none when no server is set. Reads the keyring.
    std::optional<WebDavAccount> account() const;

    // For the settings view: saves in the background and reports through `message`;
    // `changed` follows a successful save (the application then sets up the sync anew).
    Q_INVOKABLE void apply(
        const QString &serverURL, const QString &folder, const QString &userName, const QString &password);
    QString message() const { return m_message; }

Q_SIGNALS:
    void changed();
    void messageChanged();

private:
    QCoro::Task<> applyTask(QString serverURL, QString folder, QString userName, QString password);
    void setMessage(const QString &message);

    PasswordStore m_passwords;
    QString m_message;
    TaskHandle m_applyTask;
};

} // namespace kelvark
