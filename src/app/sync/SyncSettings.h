#pragma once

#include "async/TaskHandle.h"
#include "cloud/webdav/WebDavDatabase.h"
#include "support/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kelvark {

class AppSettings;
class SyncDriver;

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
// file, the password in the desktop keyring only (never in the settings file, a log or a
// message). No address = no sync service: the library stays on this machine.
//
// Also what the settings view edits: the fields as typed (drafts), the outcome of the last
// save, and the sync driver's status line.
class SyncSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString serverURL READ serverURL NOTIFY changed)
    Q_PROPERTY(QString folder READ folder NOTIFY changed)
    Q_PROPERTY(QString userName READ userName NOTIFY changed)
    Q_PROPERTY(QString serverURLDraft READ serverURLDraft WRITE setServerURLDraft NOTIFY draftChanged)
    Q_PROPERTY(QString folderDraft READ folderDraft WRITE setFolderDraft NOTIFY draftChanged)
    Q_PROPERTY(QString userNameDraft READ userNameDraft WRITE setUserNameDraft NOTIFY draftChanged)
    Q_PROPERTY(QString passwordDraft READ passwordDraft WRITE setPasswordDraft NOTIFY draftChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool messageIsFailure READ messageIsFailure NOTIFY messageChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)

public:
    // The keyring account of the password (under the application's keyring service).
    static constexpr const char *passwordAccount = "webdav-password";

    // Where the password lives: the application wires these to its keyring
    // (readKeychainValueAsync / saveKeychainValue with passwordAccount).
    struct PasswordStore {
        std::function<QCoro::Task<QString>()> read;
        std::function<QCoro::Task<>(QString)> save;
    };

    SyncSettings(AppSettings *settings, PasswordStore passwords, QObject *parent = nullptr);
    ~SyncSettings() override;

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

    // The account to sync with, or none when no server is set. Reads the keyring (the
    // settings are taken when called; the settings object may go while it reads).
    QCoro::Task<std::optional<WebDavAccount>> account() const;

    QString serverURLDraft() const { return m_serverURLDraft; }
    void setServerURLDraft(const QString &text);
    QString folderDraft() const { return m_folderDraft; }
    void setFolderDraft(const QString &text);
    QString userNameDraft() const { return m_userNameDraft; }
    void setUserNameDraft(const QString &text);
    QString passwordDraft() const { return m_passwordDraft; }
    void setPasswordDraft(const QString &text);

    // Saves in the background and reports through `message`; `changed` follows a
    // successful save (the application then sets up the sync anew) and the password draft
    // is emptied.
    void apply(const QString &serverURL, const QString &folder, const QString &userName, const QString &password);
    // The same with the drafts.
    Q_INVOKABLE void applyDrafts();
    QString message() const { return m_message; }
    bool messageIsFailure() const;
    // Resumes when the save started last has ended.
    QCoro::Task<> waitForApply() const;

    // The driver whose status the view shows and whose pass "立即同步" starts.
    void setDriver(SyncDriver *driver);
    QString status() const;
    Q_INVOKABLE void syncNow();

Q_SIGNALS:
    void changed();
    void draftChanged();
    void messageChanged();
    void statusChanged();

private:
    QCoro::Task<> applyTask(QString serverURL, QString folder, QString userName, QString password);
    void setMessage(const QString &message);

    AppSettings *m_settings;
    PasswordStore m_passwords;
    QString m_serverURLDraft;
    QString m_folderDraft;
    QString m_userNameDraft;
    QString m_passwordDraft;
    QString m_message;
    QPointer<SyncDriver> m_driver;
    TaskHandle m_applyTask;
};

} // namespace kelvark
