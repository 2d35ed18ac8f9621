#include "cloud/CloudSyncErrors.h"

#include <QStandardPaths>
#include <QTest>

using namespace kelvark;

namespace {

CloudError partial(QList<CloudError::Code> codes)
{
    CloudError error(CloudError::PartialFailure, QStringLiteral("some records failed"));
    QMap<QString, CloudError> items;
    for (qsizetype i = 0; i < codes.size(); ++i)
        items.insert(QString::number(i), CloudError(codes.at(i), QStringLiteral("item")));
    error.setPartialErrors(items);
    return error;
}

} // namespace

Q_DECLARE_METATYPE(std::shared_ptr<std::exception>)

class TestCloudSyncErrors : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void retryRule_data()
    {
        QTest::addColumn<std::shared_ptr<std::exception>>("error");
        QTest::addColumn<bool>("retryable");
        auto cloud = [](CloudError::Code code) { return std::make_shared<CloudError>(code, QStringLiteral("x")); };
        QTest::newRow("network unavailable")
            << std::shared_ptr<std::exception>(cloud(CloudError::NetworkUnavailable)) << true;
        QTest::newRow("network failure") << std::shared_ptr<std::exception>(cloud(CloudError::NetworkFailure)) << true;
        QTest::newRow("service unavailable")
            << std::shared_ptr<std::exception>(cloud(CloudError::ServiceUnavailable)) << true;
        QTest::newRow("rate limited") << std::shared_ptr<std::exception>(cloud(CloudError::RequestRateLimited)) << true;
        QTest::newRow("zone busy") << std::shared_ptr<std::exception>(cloud(CloudError::ZoneBusy)) << true;
        QTest::newRow("changed meanwhile")
            << std::shared_ptr<std::exception>(cloud(CloudError::ServerRecordChanged)) << true;
        QTest::newRow("not authenticated")
            << std::shared_ptr<std::exception>(cloud(CloudError::NotAuthenticated)) << false;
        QTest::newRow("quota") << std::shared_ptr<std::exception>(cloud(CloudError::QuotaExceeded)) << false;
        QTest::newRow("token expired") << std::shared_ptr<std::exception>(cloud(CloudError::ChangeTokenExpired))
                                       << false;
        QTest::newRow("partial, all retryable") << std::shared_ptr<std::exception>(
            std::make_shared<CloudError>(partial({CloudError::NetworkFailure, CloudError::ServiceUnavailable})))
                                                << true;
        QTest::newRow("partial, one not") << std::shared_ptr<std::exception>(
            std::make_shared<CloudError>(partial({CloudError::NetworkFailure, CloudError::QuotaExceeded})))
                                          << false;
        QTest::newRow("partial, none listed")
            << std::shared_ptr<std::exception>(std::make_shared<CloudError>(partial({}))) << false;
        QTest::newRow("not a service error") << std::shared_ptr<std::exception>(
            std::make_shared<SystemError>(SystemError::Domain::Network, QStringLiteral("timed out")))
                                             << false;
        QTest::newRow("account") << std::shared_ptr<std::exception>(std::make_shared<CloudVocabularySyncError>(
            CloudVocabularySyncError::Case::accountUnavailable, QStringLiteral("WebDAV")))
                                 << false;
    }
    void retryRule()
    {
        QFETCH(std::shared_ptr<std::exception>, error);
        QFETCH(bool, retryable);
        QCOMPARE(isRetryable(*error), retryable);
    }

    void texts()
    {
        const QString service = QStringLiteral("WebDAV");
        const CloudVocabularySyncError account(CloudVocabularySyncError::Case::accountUnavailable, service);
        QCOMPARE(CloudSyncErrorDescription::localOnlyMessage(account, service),
            std::optional<QString>(QStringLiteral("仅存本机 · 登录 WebDAV 后可跨设备同步")));
        QCOMPARE(CloudSyncErrorDescription::localOnlyMessage(CloudError(CloudError::NotAuthenticated), service),
            std::optional<QString>(QStringLiteral("仅存本机 · 登录 WebDAV 后可跨设备同步")));
        const CloudVocabularySyncError payload(CloudVocabularySyncError::Case::invalidPayload, service);
        QCOMPARE(CloudSyncErrorDescription::localOnlyMessage(payload, service), std::nullopt);
        QCOMPARE(CloudSyncErrorDescription::message(payload, service), QStringLiteral("WebDAV 里的词卡数据无法读取。"));
        QCOMPARE(account.errorDescription(),
            QStringLiteral("WebDAV 不可用。请确认设备已登录 WebDAV，并允许 Kelvark 使用 WebDAV。"));
        QCOMPARE(
            CloudSyncErrorDescription::message(CloudError(CloudError::QuotaExceeded, QStringLiteral("full")), service),
            QStringLiteral("full"));
    }
};

QTEST_GUILESS_MAIN(TestCloudSyncErrors)
#include "tst_cloudsyncerrors.moc"
