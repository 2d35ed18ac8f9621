#include "SyncSettings.h"

#include "support/CredentialText.h"

#include <QHostAddress>
#include <QPointer>
#include <QSettings>

namespace kelvark {

SyncSettings::SyncSettings(PasswordStore passwords, QObject *parent)
    : QObject(parent)
    , m_passwords(std::move(passwords))
{ }

QString SyncSettings::serverURL() const
{
    return QSettings().value(serverURLKey).toString();
}

QString SyncSettings::folder() const
{
    return QSettings().value(folderKey).toString();
}

QString SyncSettings::userName() const
{
    return QSettings().value(userNameKey).toString();
}

QUrl SyncSettings::checkedServerURL(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        throw SyncSettingsError(QStringLiteral("同步服务器地址无效，请填写 https:// 开头的 WebDAV 地址。"));
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        throw SyncSettingsError(QStringLiteral("同步服务器地址里不能包含用户名、密码、查询或片段；请分别填写。"));
    if (url.scheme() == QLatin1String("http")) {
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
    const QStringList segments = text.trimmed().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : segments) {
        if (segment == QLatin1String(".") || segment == QLatin1String("..") || segment.contains(QLatin1Char('\\'))
            || segment.trimmed() != segment)
            throw SyncSettingsError(QStringLiteral("同步文件夹名称无效。"));
    }
    return segments.join(QLatin1Char('/'));
}

QCoro::Task<> SyncSettings::save(QString serverURL, QString folder, QString userName, QString password)
{
    QSettings settings;
    if (serverURL.trimmed().isEmpty()) {
        settings.remove(serverURLKey);
        Q_EMIT changed();
        co_return;
    }
    const QUrl url = checkedServerURL(serverURL);
    const QString cleanFolder = checkedFolder(folder);
    const QString user = userName.trimmed();
    if (user.contains(QLatin1Char(':')))
        throw SyncSettingsError(QStringLiteral("用户名不能包含冒号。"));
    const QString trimmedPassword = password.trimmed();
    if (hasControlCharacters(trimmedPassword))
        throw UnusableCredentialError(UnusableCredentialError::Kind::Password);
    if (!trimmedPassword.isEmpty()) {
        if (!m_passwords.save)
            throw SyncSettingsError(QStringLiteral("密码无法保存：没有可用的密钥环。"));
        co_await m_passwords.save(trimmedPassword);
    }
    settings.setValue(serverURLKey, url.toString());
    settings.setValue(folderKey, cleanFolder);
    settings.setValue(userNameKey, user);
    settings.sync();
    Q_EMIT changed();
}

std::optional<WebDavAccount> SyncSettings::account() const
{
    const QString address = serverURL();
    if (address.isEmpty())
        return std::nullopt;
    QUrl url;
    try {
        url = checkedServerURL(address);
    } catch (const SyncSettingsError &) {
        return std::nullopt; // edited by hand into something unsafe: do not send the password there
    }
    return WebDavAccount {url, folder(), userName(), m_passwords.read ? m_passwords.read() : QString()};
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
    m_applyTask.cancel();
    m_applyTask = TaskHandle::start([this, serverURL, folder, userName, password](
                                        std::stop_token) { return applyTask(serverURL, folder, userName, password); });
}

QCoro::Task<> SyncSettings::applyTask(QString serverURL, QString folder, QString userName, QString password)
{
    QPointer<SyncSettings> self(this);
    try {
        co_await save(serverURL, folder, userName, password);
        if (self)
            setMessage(QStringLiteral("同步设置已保存"));
    } catch (const std::exception &error) {
        if (self)
            setMessage(QStringLiteral("保存失败：") + describeError(error));
    }
}

} // namespace kelvark
