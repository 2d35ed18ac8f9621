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
    switch (m_case) {
    case Case::accountUnavailable:
        return QStringLiteral("%1 不可用。请确认设备已登录 %1，并允许 Kelvark 使用 %1。").arg(m_serviceName);
    case Case::invalidPayload:
        return QStringLiteral("%1 里的词卡数据无法读取。").arg(m_serviceName);
    case Case::unavailableInSimulator:
        return QStringLiteral("%1 同步在当前环境中不可用：还没有设置同步服务器。").arg(m_serviceName);
    }
    return {};
}

QList<std::chrono::milliseconds> CloudRetryDelays::standard()
{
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
        if (items.isEmpty())
            return false;
        for (const CloudError &item : items) {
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
        case CloudVocabularySyncError::Case::unavailableInSimulator:
            return QStringLiteral("仅存本机 · 当前环境不支持 %1 同步").arg(serviceName);
        case CloudVocabularySyncError::Case::invalidPayload:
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
        default:
            break;
        }
    }
    return describeError(error);
}

} // namespace kelvark
