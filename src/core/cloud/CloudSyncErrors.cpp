/*
 * Sorts sync failures into those worth another pass and those that are final, and turns them into
 * texts for the user and details for the log. The functions take any std::exception and find its
 * kind with dynamic_cast, so an exception has to arrive with its original type, not sliced to a
 * base. Retrying and wording are decided separately: a new error code needs a look at both
 * isRetryableCode() and message(), whose default branches otherwise treat it as final and generic.
 */
#include "cloud/CloudSyncErrors.h"

namespace kelvark {

using namespace std::chrono_literals;

CloudVocabularySyncError::CloudVocabularySyncError(
    Case errorCase, QString serviceName, CloudAccountStatus accountStatus)
    : m_case(errorCase)
    , m_serviceName(std::move(serviceName))
    , m_accountStatus(accountStatus)
{ }

QString CloudVocabularySyncError::errorDescription() const
{
    // A single arg() call fills every %1 in a text, so the name may appear several times. The
    // account status is kept for callers and does not change the wording.
    switch (m_case) {
    case Case::accountUnavailable:
        return QStringLiteral("%1 不可用。请确认设备已登录 %1，并允许 Quillmere English 使用 %1。").arg(m_serviceName);
    case Case::invalidPayload:
        return QStringLiteral("%1 里的词卡数据无法读取。").arg(m_serviceName);
    case Case::noServerSet:
        return QStringLiteral("还没有设置同步服务器：请在设置的“同步”里填写 %1 服务器的地址、用户名和密码。").arg(m_serviceName);
    }
    return {};
}

QList<std::chrono::milliseconds> CloudRetryDelays::standard()
{
    // The length of the list is also the number of retries: three waits of 1, 3 and 8 seconds, 12
    // in all, before the fourth failure is final.
    return {1000ms, 3000ms, 8000ms};
}

namespace {

bool isRetryableCode(const CloudError &error)
{
    switch (error.code()) {
    case CloudError::NetworkUnavailable:
    case CloudError::NetworkFailure:
    case CloudError::ServiceUnavailable:
    case CloudError::RequestRateLimited:
    case CloudError::ZoneBusy:
    case CloudError::ServerRecordChanged:
        return true;
    case CloudError::PartialFailure: {
        const auto &items = error.partialErrors();
        // Without this test the loop below would find nothing to object to and call a partial
        // failure without items retryable.
        if (items.isEmpty())
            return false;
        for (const CloudError &item : items) {
            // One lasting error decides for the whole: ZoneBusy with NetworkFailure is retried,
            // ZoneBusy with QuotaExceeded is not. A partial failure nested in another counts as
            // lasting, which keeps the recursion to one level.
            if (item.code() == CloudError::PartialFailure || !isRetryableCode(item))
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace

bool isRetryable(const std::exception &error)
{
    const auto *cloud = dynamic_cast<const CloudError *>(&error);
    // Errors of any other type, including CloudVocabularySyncError and SystemError, are not
    // retried.
    return cloud && isRetryableCode(*cloud);
}

std::optional<QString> CloudSyncErrorDescription::localOnlyMessage(
    const std::exception &error, const QString &serviceName)
{
    const QString signIn = QStringLiteral("仅存本机 · 登录 %1 后可跨设备同步").arg(serviceName);
    if (const auto *sync = dynamic_cast<const CloudVocabularySyncError *>(&error)) {
        switch (sync->errorCase()) {
        case CloudVocabularySyncError::Case::accountUnavailable:
            return signIn;
        case CloudVocabularySyncError::Case::noServerSet:
            return QStringLiteral("仅存本机 · 未设置同步服务器（在设置的“同步”里填写）");
        case CloudVocabularySyncError::Case::invalidPayload:
            // Unreadable data is not a local-only state, so there is no status text for it;
            // message() has the wording.
            return std::nullopt;
        }
    }
    if (const auto *cloud = dynamic_cast<const CloudError *>(&error);
        cloud && cloud->code() == CloudError::NotAuthenticated)
        return signIn;
    return std::nullopt;
}

QString CloudSyncErrorDescription::message(const std::exception &error, const QString &serviceName)
{
    // This error was given its service name when it was built, so the serviceName argument is not
    // used for it.
    if (const auto *sync = dynamic_cast<const CloudVocabularySyncError *>(&error))
        return sync->errorDescription();
    if (const auto *cloud = dynamic_cast<const CloudError *>(&error)) {
        switch (cloud->code()) {
        case CloudError::NetworkUnavailable:
        case CloudError::NetworkFailure:
            return QStringLiteral("网络连接暂时不稳定。系统会自动重试，也可以稍后下拉刷新。");
        case CloudError::ServiceUnavailable:
        case CloudError::ZoneBusy:
            return QStringLiteral("%1 服务暂时繁忙。系统会自动重试。").arg(serviceName);
        case CloudError::RequestRateLimited:
            return QStringLiteral("%1 请求暂时受限。系统会稍后自动重试。").arg(serviceName);
        case CloudError::NotAuthenticated:
            return QStringLiteral("%1 服务器不接受这个用户名和密码。请在设置里检查账号。").arg(serviceName);
        case CloudError::ServerRecordChanged:
            return QStringLiteral("%1 上的词卡在同步时一直被别的设备改动。系统会稍后自动重试。").arg(serviceName);
        case CloudError::ChangeTokenExpired:
            return QStringLiteral("%1 上的同步文件夹是重新建立的。系统会稍后完整同步一次。").arg(serviceName);
        case CloudError::QuotaExceeded:
            return QStringLiteral("%1 服务器的存储空间已满。请在服务器上腾出空间，之后会自动再同步。").arg(serviceName);
        case CloudError::PartialFailure:
            // QMap keeps its keys sorted, so the item with the lowest record name speaks for all
            // the others. An empty map falls through to the error's own text below.
            if (!cloud->partialErrors().isEmpty())
                return message(cloud->partialErrors().first(), serviceName);
            break;
        default:
            // InternalError, UnknownItem and ServerRejectedRequest end up here and take the
            // error's own text, or the general one when that is empty.
            break;
        }
        // The database's own texts for everything else (Chinese, naming what to check).
        if (!cloud->errorDescription().isEmpty())
            return cloud->errorDescription();
        return QStringLiteral("%1 服务器拒绝了同步请求。请检查服务器地址和文件夹设置。").arg(serviceName);
    }
    if (const auto *system = dynamic_cast<const SystemError *>(&error)) {
        switch (system->domain()) {
        case SystemError::Domain::File:
            return QStringLiteral("本机的同步文件无法保存。请检查磁盘空间和数据文件夹的权限。");
        case SystemError::Domain::Network:
            return QStringLiteral("网络连接暂时不稳定。系统会自动重试，也可以稍后下拉刷新。");
        case SystemError::Domain::Json:
            return QStringLiteral("%1 上的数据无法读取。系统会跳过它继续同步。").arg(serviceName);
        default:
            // Other domains leave both switches and get the closing text for unexpected errors.
            break;
        }
    }
    return QStringLiteral("同步遇到了意外的错误。系统会稍后自动重试。");
}

QString CloudSyncErrorDescription::diagnosticDetail(const std::exception &error)
{
    if (const auto *cloud = dynamic_cast<const CloudError *>(&error))
        return cloud->detail();
    // Such an error comes from the sync itself and holds only its user-facing text, so there is
    // nothing from a server or platform to log.
    if (dynamic_cast<const CloudVocabularySyncError *>(&error))
        return {};
    return describeError(error);
}

} // namespace kelvark
