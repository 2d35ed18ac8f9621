/*
 * Checks how sync errors are sorted and worded: whether a failure may be retried, whether it means
 * "stored on this machine only", which sentence the user reads and which raw detail is kept for
 * diagnosis. The two table-driven tests hold their errors as shared pointers to std::exception and
 * pass them on by reference, so the functions under test must find the real type themselves. The
 * errors are built in memory and no server is contacted.
 */
#include "cloud/CloudSyncErrors.h"

#include <QStandardPaths>
#include <QTest>

using namespace kelvark;

namespace {

// Keys the items "0", "1" and so on, so two items with the same code do not replace each other in
// the map. {NetworkFailure, QuotaExceeded} becomes "0" and "1"; an empty list gives a partial
// failure that names no item.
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

// QTest stores column values through the meta-type system and QFETCH reads them back from it, so
// the pointer type is declared there. The macro must stand at global scope, ahead of the first
// addColumn that uses the type.
Q_DECLARE_METATYPE(std::shared_ptr<std::exception>)

class TestCloudSyncErrors : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Test mode moves the standard writable locations to separate folders, which keeps the user's
    // own settings and data out of reach.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void retryRule_data()
    {
        // QTest compares the type of each streamed value with its column, so the rows convert to
        // the base pointer explicitly; a shared_ptr<CloudError> would not match.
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
        // A partial failure is judged by its items: two retryable codes make the whole retryable.
        QTest::newRow("partial, all retryable") << std::shared_ptr<std::exception>(
            std::make_shared<CloudError>(partial({CloudError::NetworkFailure, CloudError::ServiceUnavailable})))
                                                << true;
        // One item that waiting cannot cure is enough to turn the answer to false, even beside a
        // network failure.
        QTest::newRow("partial, one not") << std::shared_ptr<std::exception>(
            std::make_shared<CloudError>(partial({CloudError::NetworkFailure, CloudError::QuotaExceeded})))
                                          << false;
        // A plain "all items are retryable" check would be true for an empty map, so this case
        // pins the opposite answer.
        QTest::newRow("partial, none listed")
            << std::shared_ptr<std::exception>(std::make_shared<CloudError>(partial({}))) << false;
        // The type decides here, not the cause: a network SystemError is not retryable under this
        // rule, while CloudError::NetworkFailure is.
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
        // The reference is to the base class, but the object keeps its derived type, which
        // isRetryable needs to tell the cases apart.
        QCOMPARE(isRetryable(*error), retryable);
    }

    void texts()
    {
        const QString service = QStringLiteral("WebDAV");
        const CloudVocabularySyncError account(CloudVocabularySyncError::Case::accountUnavailable, service);
        QCOMPARE(CloudSyncErrorDescription::localOnlyMessage(account, service),
            std::optional<QString>(QStringLiteral("仅存本机 · 登录 WebDAV 后可跨设备同步")));
        // A rejected login reported by the database layer must read the same as the sync layer's
        // own accountUnavailable.
        QCOMPARE(CloudSyncErrorDescription::localOnlyMessage(CloudError(CloudError::NotAuthenticated), service),
            std::optional<QString>(QStringLiteral("仅存本机 · 登录 WebDAV 后可跨设备同步")));
        const CloudVocabularySyncError payload(CloudVocabularySyncError::Case::invalidPayload, service);
        // Unreadable card data is no account problem, so there is no local-only text and the
        // ordinary message applies instead.
        QCOMPARE(CloudSyncErrorDescription::localOnlyMessage(payload, service), std::nullopt);
        QCOMPARE(CloudSyncErrorDescription::message(payload, service), QStringLiteral("WebDAV 里的词卡数据无法读取。"));
        // errorDescription takes no service argument; the name comes from the one given to the
        // constructor.
        QCOMPARE(account.errorDescription(),
            QStringLiteral("WebDAV 不可用。请确认设备已登录 WebDAV，并允许 Quillmere English 使用 WebDAV。"));
    }

    void messagesAreChineseAndKeepTheDetailForTheLog_data()
    {
        QTest::addColumn<std::shared_ptr<std::exception>>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        // The second argument stands for the server's own explanation and the third for the
        // technical detail. Giving each row the same explanation shows when it is replaced by a
        // fixed sentence and when it is passed on.
        auto cloud = [](CloudError::Code code, const char *detail) {
            return std::shared_ptr<std::exception>(
                std::make_shared<CloudError>(code, QStringLiteral("服务器自己的说明"), QString::fromLatin1(detail)));
        };
        QTest::newRow("quota") << cloud(CloudError::QuotaExceeded,
            "status 507") << QStringLiteral("WebDAV 服务器的存储空间已满。请在服务器上腾出空间，之后会自动再同步。")
                               << QStringLiteral("status 507");
        QTest::newRow("changed after the retries")
            << cloud(CloudError::ServerRecordChanged, "status 412")
            << QStringLiteral("WebDAV 上的词卡在同步时一直被别的设备改动。系统会稍后自动重试。")
            << QStringLiteral("status 412");
        QTest::newRow("time-out") << cloud(CloudError::NetworkFailure, "Operation timed out")
                                  << QStringLiteral("网络连接暂时不稳定。系统会自动重试，也可以稍后下拉刷新。")
                                  << QStringLiteral("Operation timed out");
        // No fixed sentence covers this code, so the explanation carried by the error reaches the
        // user unchanged.
        QTest::newRow("the database's own text") << cloud(CloudError::ServerRejectedRequest, "status 500")
                                                 << QStringLiteral("服务器自己的说明") << QStringLiteral("status 500");
        // The sentence comes from the quota item inside, not from the outer text "some records
        // failed". The detail is empty because partial() sets none.
        QTest::newRow("partial failure") << std::shared_ptr<std::exception>(
            std::make_shared<CloudError>(partial({CloudError::QuotaExceeded})))
                                         << QStringLiteral(
                                                "WebDAV 服务器的存储空间已满。请在服务器上腾出空间，之后会自动再同步。")
                                         << QString();
        // For a SystemError the domain picks the sentence, and the system's text goes to the
        // detail only.
        QTest::newRow("state file") << std::shared_ptr<std::exception>(
            std::make_shared<SystemError>(SystemError::Domain::File, QStringLiteral("No space left on device")))
                                    << QStringLiteral("本机的同步文件无法保存。请检查磁盘空间和数据文件夹的权限。")
                                    << QStringLiteral("No space left on device");
        QTest::newRow("network") << std::shared_ptr<std::exception>(
            std::make_shared<SystemError>(SystemError::Domain::Network, QStringLiteral("Connection reset by peer")))
                                 << QStringLiteral("网络连接暂时不稳定。系统会自动重试，也可以稍后下拉刷新。")
                                 << QStringLiteral("Connection reset by peer");
        // A foreign exception type gets the general sentence, and its what() text survives as the
        // detail.
        QTest::newRow("anything else") << std::shared_ptr<std::exception>(std::make_shared<std::runtime_error>(
            "std::bad_thing")) << QStringLiteral("同步遇到了意外的错误。系统会稍后自动重试。")
                                       << QStringLiteral("std::bad_thing");
    }
    void messagesAreChineseAndKeepTheDetailForTheLog()
    {
        QFETCH(std::shared_ptr<std::exception>, error);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        QCOMPARE(CloudSyncErrorDescription::message(*error, QStringLiteral("WebDAV")), message);
        QCOMPARE(CloudSyncErrorDescription::diagnosticDetail(*error), detail);
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCloudSyncErrors)
#include "tst_cloudsyncerrors.moc"
