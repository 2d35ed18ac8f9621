#include "sync/SyncSettings.h"

#include "settings/AppSettings.h"

#include "support/AwaitTask.h"
#include "support/CredentialText.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvark;
using kelvark::test::awaitTask;

class TestSyncSettings : public QObject
{
    Q_OBJECT
    QTemporaryDir m_settingsFolder;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("KelvarkTest"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_syncsettings"));
        // Even when run by hand, outside CTest's private HOME, no real settings file is touched.
        QVERIFY(m_settingsFolder.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsFolder.path());
    }

    void serverAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://dav.jianguoyun.com/dav/" << true;
        QTest::newRow("http loopback") << "http://127.0.0.1:8080/dav" << true;
        QTest::newRow("http localhost") << "http://localhost/dav" << true;
        QTest::newRow("http ipv6 loopback") << "http://[::1]:8080/" << true;
        QTest::newRow("http remote") << "http://dav.example.com/" << false;
        QTest::newRow("http lookalike") << "http://127.0.0.1.example.com/" << false;
        QTest::newRow("ftp") << "ftp://example.com/" << false;
        QTest::newRow("no host") << "https:///dav" << false;
        QTest::newRow("credentials inside") << "https://me:secret@example.com/" << false;
        QTest::newRow("garbage") << "not a url" << false;
    }
    void serverAddresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        bool ok = true;
        try {
            SyncSettings::checkedServerURL(text);
        } catch (const SyncSettingsError &error) {
            ok = false;
            QVERIFY(!error.errorDescription().contains(QLatin1String("secret")));
        }
        QCOMPARE(ok, accepted);
    }

    void folders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored"); // empty with rejected
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << "Quillmere"
                               << "Quillmere" << true;
        QTest::newRow("nested, slashes") << "/apps/Quillmere/"
                                         << "apps/Quillmere" << true;
        QTest::newRow("none") << ""
                              << "" << true;
        QTest::newRow("parent") << "apps/../etc"
                                << "" << false;
        QTest::newRow("backslash") << "a\\b"
                                   << "" << false;
    }
    void folders()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QFETCH(bool, accepted);
        try {
            QCOMPARE(SyncSettings::checkedFolder(text), stored);
            QVERIFY(accepted);
        } catch (const SyncSettingsError &) {
            QVERIFY(!accepted);
        }
    }

    void thePasswordStaysOutOfTheSettingsFile()
    {
        QString keyring;
        // A copy: GCC 12 moves from a captured variable that co_return names.
        SyncSettings::PasswordStore store {[&]() -> QCoro::Task<QString> { co_return QString(keyring); },
            [&](QString value) -> QCoro::Task<> {
                keyring = value;
                co_return;
            }};
        AppSettings appSettings;
        SyncSettings settings(&appSettings, store);
        QVERIFY(!awaitTask(settings.account())); // no server: local only
        awaitTask(settings.save(QStringLiteral(" https://dav.example.com/remote.php/dav/ "), QStringLiteral("/Notes/"),
            QStringLiteral(" me "), QStringLiteral(" s3cret-pass \n")));
        QCOMPARE(keyring, QStringLiteral("s3cret-pass"));
        const auto account = awaitTask(settings.account());
        QVERIFY(account);
        QCOMPARE(account->serverUrl, QUrl(QStringLiteral("https://dav.example.com/remote.php/dav/")));
        QCOMPARE(account->folder, QStringLiteral("Notes"));
        QCOMPARE(account->userName, QStringLiteral("me"));
        QCOMPARE(account->password, QStringLiteral("s3cret-pass"));
        QSettings().sync();
        QFile file(QSettings().fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("s3cret"));

        // An empty password keeps the stored one; an empty address turns sync off.
        awaitTask(
            settings.save(QStringLiteral("https://dav.example.com/"), QString(), QStringLiteral("me"), QString()));
        QCOMPARE(keyring, QStringLiteral("s3cret-pass"));
        awaitTask(settings.save(QString(), QString(), QString(), QString()));
        QVERIFY(!awaitTask(settings.account()));
        // From the settings view: errors show, the password never does.
        QSignalSpy message(&settings, &SyncSettings::messageChanged);
        settings.apply(QStringLiteral("http://dav.example.com/"), QString(), QStringLiteral("me"),
            QStringLiteral("another-secret"));
        QTRY_VERIFY(message.count() > 0);
        QCOMPARE(settings.message(),
            QStringLiteral("保存失败：远程同步服务器必须使用 https://（只有本机地址可以用 http://）。"));
        QCOMPARE(keyring, QStringLiteral("s3cret-pass"));
        QSignalSpy changed(&settings, &SyncSettings::changed);
        settings.apply(QStringLiteral("https://dav.example.com/"), QStringLiteral("Q"), QStringLiteral("me"),
            QStringLiteral("another-secret"));
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(settings.message(), QStringLiteral("同步设置已保存。"));
        QCOMPARE(keyring, QStringLiteral("another-secret"));
        awaitTask(settings.save(QString(), QString(), QString(), QString()));

        // A hand-edited unsafe address never receives the password.
        QSettings().setValue(QStringLiteral("Kelvark.syncServerURL"), QStringLiteral("http://dav.example.com/"));
        QVERIFY(!awaitTask(settings.account()));
    }

    // The password goes into a header (Basic, encoded): one pasted with a line break inside
    // is refused where it is saved, and nothing of the save takes effect.
    void passwordWithControlCharactersIsRefused_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("refused");
        QTest::newRow("inner line feed") << QStringLiteral("pass\nword") << true;
        QTest::newRow("inner carriage return and line feed") << QStringLiteral("pass\r\nword") << true;
        QTest::newRow("inner tab") << QStringLiteral("pass\tword") << true;
        QTest::newRow("trailing line break is trimmed") << QStringLiteral("password\r\n") << false;
        QTest::newRow("blanks inside are kept") << QStringLiteral("pass word") << false;
    }
    void passwordWithControlCharactersIsRefused()
    {
        QFETCH(QString, password);
        QFETCH(bool, refused);
        QSettings().clear();
        QString keyring = QStringLiteral("stored");
        SyncSettings::PasswordStore store {[&]() -> QCoro::Task<QString> { co_return QString(keyring); },
            [&](QString value) -> QCoro::Task<> {
                keyring = value;
                co_return;
            }};
        AppSettings appSettings;
        SyncSettings settings(&appSettings, store);
        QSignalSpy message(&settings, &SyncSettings::messageChanged);
        // As the settings view does it: the typed fields, then "保存同步设置".
        settings.setServerURLDraft(QStringLiteral("https://dav.example.com/"));
        settings.setUserNameDraft(QStringLiteral("me"));
        settings.setPasswordDraft(password);
        settings.applyDrafts();
        awaitTask(settings.waitForApply());
        QCOMPARE(message.count(), 1);
        if (!refused) {
            QCOMPARE(settings.message(), QStringLiteral("同步设置已保存。"));
            QVERIFY(!settings.messageIsFailure());
            QCOMPARE(settings.passwordDraft(), QString()); // never kept once stored
            QCOMPARE(keyring, password.trimmed());
            return;
        }
        QCOMPARE(settings.message(),
            QStringLiteral("保存失败：")
                + UnusableCredentialError(UnusableCredentialError::Kind::Password).errorDescription());
        QVERIFY(settings.messageIsFailure());
        QCOMPARE(settings.passwordDraft(), password); // as typed, for the user to mend
        QCOMPARE(keyring, QStringLiteral("stored"));
        QVERIFY(settings.serverURL().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSyncSettings)
#include "tst_syncsettings.moc"
