/*
 * Saves and reads keychain values against a live Secret Service on the session bus, and checks the
 * texts an error builds from its reason, code and message. Writes go through a helper that waits
 * for the task and turns a thrown KeychainOperationError into a value to compare; reads use either
 * the blocking call or the awaited one. The cases share one keyring and one service name, so those
 * that store something each use their own account. Qt Test runs the slots in declaration order,
 * which the lock case at the end relies on.
 */
#include "KeyringControl.h"
#include "state/Keychain.h"
#include "state/KeychainOperationError.h"
#include "support/AwaitTask.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>

#include <optional>

using namespace kelvark;
using namespace kelvark::test;

namespace {

const QString service = QStringLiteral("app.quillmere.english.test");

std::optional<KeychainOperationError> saveError(const QString &value, const QString &account)
{
    try {
        awaitTask(saveKeychainValue(value, service, account));
    } catch (const KeychainOperationError &error) {
        // Only this exception type becomes a result; any other passes through to the caller. An
        // empty optional means the save ended without throwing.
        return error;
    }
    return std::nullopt;
}

} // namespace

// Runs inside with-keyring.sh: a private session bus with its own unlocked GNOME Keyring.
class KeychainTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A failed check in initTestCase() makes Qt Test skip the remaining slots, so without a
        // bus no case runs.
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs the private session of with-keyring.sh");
    }

    void missingItemReadsAsEmpty()
    {
        // lockedCollection() gets the same empty string for an item that does exist, so an empty
        // read alone does not tell a missing key from an unreadable one.
        QCOMPARE(storedKeychainValue(service, QStringLiteral("never-stored")), QString());
    }

    void savedKeyIsTrimmedAndSavingAgainReplacesIt()
    {
        const QString account = QStringLiteral("deepseek-api-key");
        QCOMPARE(saveError(QStringLiteral("  sk-first\n"), account), std::nullopt);
        // The blanks and the line break are gone on reading back; this does not show whether the
        // save or the read drops them.
        QCOMPARE(storedKeychainValue(service, account), QStringLiteral("sk-first"));
        QCOMPARE(saveError(QStringLiteral("sk-second"), account), std::nullopt);
        QCOMPARE(storedKeychainValue(service, account), QStringLiteral("sk-second"));
        QCOMPARE(awaitTask(readKeychainValueAsync(service, account)), QStringLiteral("sk-second"));
        // Another service keeps its own item under the same account name.
        QCOMPARE(storedKeychainValue(service + QStringLiteral(".elevenlabs"), account), QString());
    }

    // A read leaves the caller's event loop alone: it returns at once, before anything
    // queued meanwhile has run (a nested loop would have run it), and ends with the value.
    void aReadRunsNoEventLoopOfItsOwn()
    {
        const QString account = QStringLiteral("no-nested-loop");
        QCOMPARE(saveError(QStringLiteral("sk-waited-for"), account), std::nullopt);
        bool queuedRan = false;
        // Queued on this thread, the lambda can run only once an event loop processes events,
        // which makes the flag a probe for a nested loop.
        QMetaObject::invokeMethod(
            this, [&queuedRan] { queuedRan = true; }, Qt::QueuedConnection);
        QCoro::Task<QString> reading = readKeychainValueAsync(service, account);
        QVERIFY(!queuedRan);
        QVERIFY(!reading.isReady());
        QCOMPARE(awaitTask(std::move(reading)), QStringLiteral("sk-waited-for"));
        // Waiting for the task does run the loop, so the flag turning true shows that the probe
        // really was pending before.
        QVERIFY(queuedRan);
    }

    void emptyValueLeavesTheStoredKey_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks and line breaks") << QStringLiteral(" \n\t ");
    }
    void emptyValueLeavesTheStoredKey()
    {
        QFETCH(QString, value);
        const QString account = QStringLiteral("kept");
        QCOMPARE(saveError(QStringLiteral("sk-kept"), account), std::nullopt);
        // Saving a blank value reports success yet writes nothing, so it cannot serve to clear an
        // item.
        QCOMPARE(saveError(value, account), std::nullopt);
        QCOMPARE(storedKeychainValue(service, account), QStringLiteral("sk-kept"));
    }

    void errorTexts_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        using Reason = KeychainOperationError::Reason;
        QTest::newRow("locked") << int(Reason::Locked) << QStringLiteral("保存") << QString()
                                << QStringLiteral("登录钥匙串（GNOME 钥匙串 / Secret "
                                                  "Service）已锁定。请先打开“密码和密钥”并解锁登录钥匙串，然后重试。");
        // Operation and message are filled in here but appear nowhere in the expected text: this
        // reason has a fixed wording.
        QTest::newRow("refused") << int(Reason::Cancelled) << QStringLiteral("更新") << QStringLiteral("x")
                                 << QStringLiteral("钥匙串授权已取消，请重新保存并允许 Quillmere English 访问。");
        QTest::newRow("other with a message")
            << int(Reason::Other) << QStringLiteral("更新") << QStringLiteral("No such interface")
            << QStringLiteral("钥匙串更新失败：No such interface");
        // A message of blanks counts as none, so the text falls back to the code, the 6 passed in
        // errorTexts().
        QTest::newRow("other without a message") << int(Reason::Other) << QStringLiteral("保存") << QStringLiteral(" ")
                                                 << QStringLiteral("钥匙串保存失败：错误码 6");
    }
    void errorTexts()
    {
        QFETCH(int, reason);
        QFETCH(QString, operation);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        const KeychainOperationError error(operation, KeychainOperationError::Reason(reason), 6, message);
        QCOMPARE(error.errorDescription(), expected);
    }

    // Last: the collection stays locked afterwards.
    void lockedCollection()
    {
        const QString account = QStringLiteral("locked-case");
        // Stored before locking, so the empty read below comes from the lock and not from a
        // missing item.
        QCOMPARE(saveError(QStringLiteral("sk-before-lock"), account), std::nullopt);
        QVERIFY(lockDefaultCollection());

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(storedKeychainValue(service, account), QString());
        const std::optional<KeychainOperationError> error = saveError(QStringLiteral("sk-while-locked"), account);
        QVERIFY(error.has_value());
        QCOMPARE(error->reason(), KeychainOperationError::Reason::Locked);
        QVERIFY(error->errorDescription().contains(QStringLiteral("已锁定")));
        QVERIFY(!error->errorDescription().contains(QStringLiteral("sk-while-locked")));
        // The clock spans both the read and the refused save: together they must end within 30
        // seconds instead of hanging on a locked keyring.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(KeychainTest)
#include "tst_keychain.moc"
