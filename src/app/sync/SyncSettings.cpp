/*
 * Carries the sync account from the typed drafts into storage and back out as a WebDavAccount. On
 * the way in, applyDrafts hands the drafts to a background task that runs save, which checks the
 * fields, stores the password, then the settings, and emits changed. On the way out, account()
 * checks the stored address again before it reads the password. The driver is just forwarded to
 * for the status line and the sync command.
 */
#include "SyncSettings.h"

#include "async/TaskOutcome.h"
#include "settings/AppSettings.h"
#include "support/CredentialText.h"
#include "sync/SyncDriver.h"

#include <QHostAddress>
#include <QPointer>

namespace kelvark {

// The drafts start from the getters, which read m_settings, so that member must stay declared
// before them. The password draft starts empty, as the keyring is not read here.
SyncSettings::SyncSettings(AppSettings *settings, PasswordStore passwords, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_passwords(std::move(passwords))
    , m_serverURLDraft(serverURL())
    , m_folderDraft(folder())
    , m_userNameDraft(userName())
{ }

SyncSettings::~SyncSettings()
{
    m_applyTask.cancel();
}

QString SyncSettings::serverURL() const
{
    return m_settings->syncServerURL();
}

QString SyncSettings::folder() const
{
    return m_settings->syncFolder();
}

QString SyncSettings::userName() const
{
    return m_settings->syncUserName();
}

// An unchanged text emits nothing, which ends the loop when a bound field writes back the value it
// was just given.
#define KELVARK_DRAFT_SETTER(name, member)                                                                             \
    void SyncSettings::name(const QString &text)                                                                       \
    {                                                                                                                  \
        if (member == text)                                                                                            \
            return;                                                                                                    \
        member = text;                                                                                                 \
        Q_EMIT draftChanged();                                                                                         \
    }

KELVARK_DRAFT_SETTER(setServerURLDraft, m_serverURLDraft)
KELVARK_DRAFT_SETTER(setFolderDraft, m_folderDraft)
KELVARK_DRAFT_SETTER(setUserNameDraft, m_userNameDraft)
KELVARK_DRAFT_SETTER(setPasswordDraft, m_passwordDraft)

#undef KELVARK_DRAFT_SETTER

QUrl SyncSettings::checkedServerURL(const QString &text)
{
    // Text without a scheme parses as a relative path with an empty host, so the next check
    // refuses it.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        throw SyncSettingsError(QStringLiteral("同步服务器地址无效，请填写 https:// 开头的 WebDAV 地址。"));
    // save writes this address to the settings, so a password inside it would end up there.
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        throw SyncSettingsError(QStringLiteral("同步服务器地址里不能包含用户名、密码、查询或片段；请分别填写。"));
    if (url.scheme() == QLatin1String("http")) {
        // QHostAddress parses numeric addresses and resolves no names, hence the separate
        // comparison with localhost.
        const QHostAddress address(url.host());
        const bool loopback = url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
            || (!address.isNull() && address.isLoopback());
        if (!loopback)
            throw SyncSettingsError(QStringLiteral("远程同步服务器必须使用 https://（只有本机地址可以用 http://）。"));
    }
    return url;
}

QString SyncSettings::checkedFolder(const QString &text)
{
    // Empty parts are dropped: "/a//b/" gives "a" and "b", joined again as "a/b". Blank text or a
    // lone "/" gives an empty folder, which is accepted.
    const QStringList segments = text.trimmed().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : segments) {
        // Spaces around the whole text were trimmed above, but "a / b" is refused because its
        // parts keep inner spaces.
        if (segment == QLatin1String(".") || segment == QLatin1String("..") || segment.contains(QLatin1Char('\\'))
            || segment.trimmed() != segment)
            throw SyncSettingsError(QStringLiteral("同步文件夹名称无效。"));
    }
    return segments.join(QLatin1Char('/'));
}

// The texts are taken by value because the coroutine may outlive the caller's strings while it
// waits for the keyring.
QCoro::Task<> SyncSettings::save(QString serverURL, QString folder, QString userName, QString password)
{
    // Turning sync off skips the other checks and leaves the keyring as it is.
    if (serverURL.trimmed().isEmpty()) {
        m_settings->removeSyncServer();
        Q_EMIT changed();
        co_return;
    }
    const QUrl url = checkedServerURL(serverURL);
    const QString cleanFolder = checkedFolder(folder);
    const QString user = userName.trimmed();
    // HTTP Basic authentication splits name and password at the first colon.
    if (user.contains(QLatin1Char(':')))
        throw SyncSettingsError(QStringLiteral("用户名不能包含冒号。"));
    const QString trimmedPassword = password.trimmed();
    if (hasControlCharacters(trimmedPassword))
        throw UnusableCredentialError(UnusableCredentialError::Kind::Password);
    if (!trimmedPassword.isEmpty()) {
        if (!m_passwords.save)
            throw SyncSettingsError(QStringLiteral("密码无法保存：没有可用的密钥环。"));
        // The password goes first: if the keyring throws, the settings stay as they were and
        // changed is not emitted.
        co_await m_passwords.save(trimmedPassword);
    }
    m_settings->setSyncAccount(url.toString(), cleanFolder, user);
    Q_EMIT changed();
}

QCoro::Task<std::optional<WebDavAccount>> SyncSettings::account() const
{
    const QString address = serverURL();
    if (address.isEmpty())
        co_return std::nullopt;
    QUrl url;
    try {
        url = checkedServerURL(address);
    } catch (const SyncSettingsError &) {
        co_return std::nullopt; // edited by hand into something unsafe: do not send the password there
    }
    WebDavAccount account {url, folder(), userName(), QString()};
    // Copied: the settings may be gone once the keyring answers.
    const std::function<QCoro::Task<QString>()> read = m_passwords.read;
    // Without a reader the account is still returned, with an empty password; an error from the
    // reader reaches the caller.
    if (read)
        account.password = co_await read();
    co_return account;
}

void SyncSettings::setMessage(const QString &message)
{
    if (message == m_message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

void SyncSettings::apply(
    const QString &serverURL, const QString &folder, const QString &userName, const QString &password)
{
    // A newer save replaces the running one, whose cancelled outcome applyTask drops without a
    // message.
    m_applyTask.cancel();
    m_applyTask = TaskHandle::start(
        [self = QPointer<SyncSettings>(this), serverURL, folder, userName, password](std::stop_token) -> QCoro::Task<> {
            if (self)
                co_await self->applyTask(serverURL, folder, userName, password);
        });
}

void SyncSettings::applyDrafts()
{
    apply(m_serverURLDraft, m_folderDraft, m_userNameDraft, m_passwordDraft);
}

QCoro::Task<> SyncSettings::applyTask(QString serverURL, QString folder, QString userName, QString password)
{
    QPointer<SyncSettings> self(this);
    // outcomeOf turns a thrown error into a value. This object may be gone after the wait, so self
    // is tested before members are touched.
    const TaskOutcome<Done> outcome = co_await outcomeOf(save(serverURL, folder, userName, password));
    if (!self || outcome.cancelled())
        co_return;
    if (outcome.failed()) {
        setMessage(QStringLiteral("保存失败：") + outcome.error);
        co_return;
    }
    // Emptied on success alone, so a failed save keeps the typed password for another try.
    setPasswordDraft(QString());
    setMessage(QStringLiteral("同步设置已保存。"));
}

QCoro::Task<> SyncSettings::waitForApply() const
{
    // The copied handle keeps waiting for this save even if apply puts a new task in the member
    // meanwhile.
    const TaskHandle task = m_applyTask;
    co_await task.waitForFinished();
}

// Depends on the wording set in applyTask: the failure prefix contains the searched word, the
// success text does not.
bool SyncSettings::messageIsFailure() const
{
    return m_message.contains(QStringLiteral("失败"));
}

void SyncSettings::setDriver(SyncDriver *driver)
{
    // Dropping the old connection first also keeps a driver that is set twice from being connected
    // twice.
    if (m_driver)
        disconnect(m_driver, nullptr, this, nullptr);
    m_driver = driver;
    if (driver)
        connect(driver, &SyncDriver::syncStatusChanged, this, &SyncSettings::statusChanged);
    // The status text may differ with the new driver, and is empty with none, so the view must
    // read it again.
    Q_EMIT statusChanged();
}

QString SyncSettings::status() const
{
    return m_driver ? m_driver->syncStatus() : QString();
}

void SyncSettings::syncNow()
{
    if (m_driver)
        m_driver->syncNow();
}

} // namespace kelvark
