/*
 * Checks how keychain failures are classified and worded, then makes a real keyring refuse a save
 * by locking or deleting its default collection. Two table tests call the classifier and the error
 * type directly. The last test takes the whole path: it prepares the keyring, starts a helper
 * process that closes prompts, saves a key, compares the error text and searches the diagnostic
 * log for the backend's words. Its rows share one keyring, so each starts from the state the
 * previous one left.
 */
#include "KeyringControl.h"
#include "state/Keychain.h"
#include "state/KeychainFailureReason.h"
#include "state/KeychainOperationError.h"
#include "support/AwaitTask.h"
#include "support/DiagnosticLog.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <optional>

using namespace kelvark;
using namespace kelvark::test;

namespace {

const QString service = QStringLiteral("app.quillmere.english.prompt-test");
const QString cancelledText = QStringLiteral("钥匙串授权已取消，请重新保存并允许 Quillmere English 访问。");
const QString lockedText = QStringLiteral(
    "登录钥匙串（GNOME 钥匙串 / Secret Service）已锁定。请先打开“密码和密钥”并解锁登录钥匙串，然后重试。");

std::optional<KeychainOperationError> saveError(const QString &value, const QString &account)
{
    try {
        awaitTask(saveKeychainValue(value, service, account));
    } catch (const KeychainOperationError &error) {
        return error;
    }
    return std::nullopt;
}

// Removes the default collection, as a user who deletes the login keyring does; the next
// write then asks the prompter for a new one.
bool deleteDefaultCollection()
{
    // Addresses the collection by its own path and not through the default alias, which is why the
    // alias can outlive it.
    QDBusInterface collection(QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets/collection/login"),
        QStringLiteral("org.freedesktop.Secret.Collection"), QDBusConnection::sessionBus());
    const QDBusMessage reply = collection.call(QStringLiteral("Delete"));
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning() << reply.errorMessage();
    // True means only that the call drew no D-Bus error.
    return reply.type() != QDBusMessage::ErrorMessage;
}

QByteArray logText()
{
    QFile log(diagnosticLogPath());
    // A log that cannot be opened reads as empty, so a search for a non-empty text then fails and
    // shows an empty log.
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

} // namespace

// Runs on a private Xvfb inside with-keyring.sh: the real gnome-keyring-daemon shows its
// prompts through the real gcr-prompter, and a helper closes them with Escape.
class KeyringPromptTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TZ", "UTC");
        // Makes the C library take up the TZ value just set in the environment.
        tzset();
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs the private session of with-keyring.sh");
        // Checks only that the variable is set, not that a display answers there.
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs a display for the keyring's prompter");
    }

    // A locked or missing collection is ambiguous by itself, so the prompter flag decides: with a
    // prompter the user must have dismissed it (Cancelled), without one nobody could be asked
    // (Locked).
    void failureReasons_data()
    {
        QTest::addColumn<int>("backend");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("prompter");
        QTest::addColumn<int>("reason");
        using Backend = KeychainBackendError;
        using Reason = KeychainOperationError::Reason;
        // The curly quotes belong to the backend's message, so the classifier has to cope with
        // them around the path.
        const QString missing
            = QStringLiteral("Object does not exist at path “/org/freedesktop/secrets/collection/login”");
        const QString locked = QStringLiteral("Cannot create an item in a locked collection");
        QTest::newRow("unlock prompt dismissed")
            << int(Backend::AccessDenied) << locked << true << int(Reason::Cancelled);
        QTest::newRow("locked, nobody to ask") << int(Backend::AccessDenied) << locked << false << int(Reason::Locked);
        QTest::newRow("new collection prompt dismissed")
            << int(Backend::Other) << missing << true << int(Reason::Cancelled);
        QTest::newRow("missing collection, nobody to ask")
            << int(Backend::Other) << missing << false << int(Reason::Locked);
        // The same words follow a GDBus prefix here, and the path is the alias: a match tied to
        // the start of the message or to the login path would miss this row.
        QTest::newRow("missing through the alias")
            << int(Backend::Other)
            << QStringLiteral("GDBus.Error:org.freedesktop.DBus.Error.UnknownMethod: Object does not exist at path "
                              "“/org/freedesktop/secrets/aliases/default”")
            << true << int(Reason::Cancelled);
        // An explicit refusal is Cancelled even with no prompter and no message.
        QTest::newRow("refused by the user")
            << int(Backend::AccessDeniedByUser) << QString() << false << int(Reason::Cancelled);
        // Without a backend there is nothing to dismiss, so the result is Locked although a
        // prompter exists.
        QTest::newRow("no keyring at all")
            << int(Backend::NoBackendAvailable) << QString() << true << int(Reason::Locked);
        // A missing object counts as a missing collection only for a keyring path; any other path
        // stays Other.
        QTest::newRow("another object missing")
            << int(Backend::Other) << QStringLiteral("Object does not exist at path “/org/example/thing”") << true
            << int(Reason::Other);
        QTest::newRow("anything else") << int(Backend::Other) << QStringLiteral("Unknown error") << true
                                       << int(Reason::Other);
    }
    void failureReasons()
    {
        QFETCH(int, backend);
        QFETCH(QString, message);
        QFETCH(bool, prompter);
        QFETCH(int, reason);
        QCOMPARE(int(keychainFailureReason(KeychainBackendError(backend), message, prompter)), reason);
    }

    void otherFailureTexts_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // The trailing line break is dropped before the message joins the text.
        QTest::newRow("backend's own words")
            << QStringLiteral("No such secret item\n") << QStringLiteral("钥匙串保存失败：No such secret item");
        // Messages with D-Bus error names or object paths are withheld from the user, who sees the
        // code instead, the 7 passed in otherFailureTexts().
        QTest::newRow("D-Bus error") << QStringLiteral(
            "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.secrets was not provided")
                                     << QStringLiteral("钥匙串保存失败：错误码 7");
        QTest::newRow("object path") << QStringLiteral("Object does not exist at path “/org/example/thing”")
                                     << QStringLiteral("钥匙串保存失败：错误码 7");
        // 500 characters is well over the limit; the row does not pin down where the limit lies.
        QTest::newRow("very long") << QString(500, QLatin1Char('x')) << QStringLiteral("钥匙串保存失败：错误码 7");
    }
    void otherFailureTexts()
    {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        const KeychainOperationError error(QStringLiteral("保存"), KeychainOperationError::Reason::Other, 7, message);
        QCOMPARE(error.errorDescription(), expected);
    }

    // Rows run in order against one keyring: the last one deletes its default collection.
    void dismissedPrompts_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected"); // empty: saved
        // Compared as raw bytes because the log is searched undecoded; the last row therefore
        // spells the opening curly quote as its UTF-8 bytes.
        QTest::addColumn<QByteArray>("logged"); // the backend's words, in the log only
        QTest::addColumn<bool>("prompted"); // a prompt window must have been closed
        // The empty expected text selects the success branch: no helper is started and the log is
        // not searched.
        QTest::newRow("unlocked keyring saves and reads") << QString() << QString() << QByteArray() << false;
        QTest::newRow("locked, unlock prompt dismissed")
            << QStringLiteral("lock") << cancelledText << QByteArrayLiteral("locked collection") << true;
        // Deleted while locked, the collection leaves the default alias behind: the write
        // fails on the missing object without a new prompt (one is closed if it comes).
        QTest::newRow("default collection missing")
            << QStringLiteral("delete") << cancelledText
            << QByteArrayLiteral("does not exist at path \xe2\x80\x9c/org/freedesktop/secrets/collection/login")
            << false;
    }
    void dismissedPrompts()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        QFETCH(QByteArray, logged);
        QFETCH(bool, prompted);
        const QString account = QStringLiteral("deepseek-api-key");
        // The first six characters of the row's name keep the keys apart: sk-prompt-unlock,
        // sk-prompt-locked and sk-prompt-defaul. A value left by an earlier row cannot pass for
        // the current one.
        const QString key = QStringLiteral("sk-prompt-") + QString::fromLatin1(QTest::currentDataTag()).left(6);
        if (setup == QLatin1String("lock"))
            QVERIFY(lockDefaultCollection());
        else if (setup == QLatin1String("delete"))
            QVERIFY(deleteDefaultCollection());

        // The helper has to be running before the save, since saveError() returns only when the
        // save has ended and a prompt would hold it open until closed.
        QProcess dismisser;
        if (!expected.isEmpty()) {
            dismisser.start(QStringLiteral(KELVARK_DISMISS_PROMPT), {QStringLiteral("60")});
            QVERIFY(dismisser.waitForStarted());
        }
        const std::optional<KeychainOperationError> error = saveError(key, account);
        if (!expected.isEmpty()) {
            dismisser.terminate();
            // The helper must still be running at this point: waitForFinished() also returns false
            // for a process already known to have finished. Its output is read only after it has
            // ended, so nothing is missed.
            QVERIFY(dismisser.waitForFinished(10000));
            if (prompted)
                QVERIFY(dismisser.readAllStandardOutput().contains("dismissed"));
        }

        if (expected.isEmpty()) {
            QCOMPARE(error.has_value(), false);
            // Reading the key back proves that the save reached the keyring and did not merely
            // report no error.
            QCOMPARE(storedKeychainValue(service, account), key);
            return;
        }
        QVERIFY(error.has_value());
        QCOMPARE(error->errorDescription(), expected);
        // The object path may appear in the log, checked next, but not in the text shown to the
        // user.
        QVERIFY(!error->errorDescription().contains(QLatin1String("/org/")));
        QVERIFY2(logText().contains(logged), logText().constData());
    }
};

// The test itself needs no GUI application; the display is there for the prompter, which is a
// separate process.
QTEST_GUILESS_MAIN(KeyringPromptTest)
#include "tst_keyringprompt.moc"
