/*
 * Drives AppState through its settings: API keys, connection tests, theme, voice choice, speech
 * prefetch and the accessibility switch. Each test gets a fresh state wired to a local HTTP
 * server, a recording speech player, a temporary folder and its own keychain service. Results are
 * checked from several sides: the message shown, the keychain item, the request received,
 * QSettings and the diagnostic log. Restarts are imitated by building another state over the same
 * folder and service. The tests share one keyring, so the one that locks it has to run last.
 */
#include "AppState.h"
#include "DeepSeekClient.h"
#include "support/DiagnosticLog.h"
#include "Keychain.h"
#include "KeyringControl.h"
#include "StateTestDoubles.h"
#include "support/AwaitTask.h"
#include "support/CredentialText.h"
#include "support/TestHttpServer.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace kelvark;
using namespace kelvark::test;
using namespace std::chrono_literals;

namespace {

VocabularyCard libraryCard(const QString &text)
{
    return LookupDraft().card(text);
}

// Every file below the test's home, searched for a text (settings, library, cache, log).
QStringList filesContaining(const QByteArray &needle)
{
    // Hidden entries are included because settings and data folders on Unix often start with a
    // dot; without the flag a leaked key there would go unnoticed. Files that cannot be opened are
    // passed over.
    QStringList found;
    QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.contains(QLatin1String("/keyrings/")))
            continue; // the keyring itself (encrypted)
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found.append(path);
    }
    return found;
}

} // namespace

// Runs inside with-keyring.sh: a private session bus with its own unlocked GNOME Keyring.
class AppSettingsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QNetworkAccessManager> m_network;
    RecordingSpeech m_speech;
    // Declared after the server, network and player it uses, so it is also destroyed before them
    // if cleanup has not already done so.
    std::unique_ptr<AppState> m_state;
    QString m_service;
    // Only ever counts up, so a data-driven test also gets a new service name for each row.
    int m_serviceNumber = 0;

    AppState &state() { return *m_state; }
    // Needs m_server, m_network and m_folder to be set. The base address is in the environment
    // only while AppState is constructed, so it has to be read then; reading it later would miss
    // the test server. A second call within one test uses the same folder and service, which is
    // what makes it act as a restart.
    std::unique_ptr<AppState> newState()
    {
        qputenv(DeepSeekClient::baseUrlVariable, m_server->url().toString().toUtf8());
        auto created = std::make_unique<AppState>(AppStateDependencies {.network = m_network.get(),
            .speechPlayer = &m_speech,
            .dataFolder = m_folder->path(),
            .keychainService = m_service});
        qunsetenv(DeepSeekClient::baseUrlVariable);
        return created;
    }
    QStringList log() const { return diagnosticLines(diagnosticLogPath()); }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A default-constructed QSettings finds its storage by these two names, so they have to be
        // set before the first one is made in init().
        QCoreApplication::setOrganizationName(QStringLiteral("KelvarkTest"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_appsettings"));
        // When initTestCase fails, Qt Test runs none of the tests, so a missing session bus is
        // reported once and not by every keychain check.
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs the private session of with-keyring.sh");
    }

    void init()
    {
        // Settings and log outlive a single test, so they are emptied before newState() builds a
        // state that reads stored values.
        QSettings().clear();
        QFile::remove(diagnosticLogPath());
        // A keychain service of its own for every test: no test sees another's keys.
        m_service = QStringLiteral("app.quillmere.settings%1").arg(++m_serviceNumber);
        // The server has to exist before newState(), which asks it for its URL.
        m_server = std::make_unique<TestHttpServer>();
        m_folder = std::make_unique<QTemporaryDir>();
        m_network = std::make_unique<QNetworkAccessManager>();
        // Assigned in place, so the object keeps its address while its records and scripted
        // failures return to their defaults. No state is using it here, as cleanup() has destroyed
        // the previous one.
        m_speech = RecordingSpeech();
        m_state = newState();
    }

    void cleanup()
    {
        // The state goes first because it was given a plain pointer to the network manager and
        // sends its requests to the server.
        m_state.reset();
        m_network.reset();
        m_server.reset();
    }

    void savedKeyIsTrimmedStoredAndReadAtTheNextStart()
    {
        state().setApiKeyDraft(QStringLiteral("sk-saved-secret\n"));
        QVERIFY(awaitTask(state().saveAPIKeyNow()));
        QCOMPARE(state().apiKeyDraft(), QStringLiteral("sk-saved-secret"));
        QCOMPARE(state().settingsMessage(), QStringLiteral("已保存到系统钥匙串（Secret Service）。"));
        QCOMPARE(state().client()->apiKey(), QStringLiteral("sk-saved-secret"));
        QCOMPARE(readKeychainValue(m_service, QStringLiteral("deepseek-api-key")), QStringLiteral("sk-saved-secret"));
        QVERIFY(log().contains(QStringLiteral("API key saved to Keychain")));

        // Destroyed explicitly, because assigning newState() alone would build the second state
        // while the first still existed.
        m_state.reset();
        m_state = newState();
        QCOMPARE(state().apiKeyDraft(), QStringLiteral("sk-saved-secret"));
        QCOMPARE(state().client()->apiKey(), QStringLiteral("sk-saved-secret"));

        // QSettings may hold writes in memory; sync() puts them on disk so that the file search
        // below can see them.
        QSettings().sync();
        QCOMPARE(filesContaining("sk-saved-secret"), QStringList());
    }

    void emptyKeyIsNotSaved()
    {
        // Stored behind the state's back, so the check further down can tell whether a blank draft
        // overwrites or removes an existing key.
        awaitTask(saveKeychainValue(QStringLiteral("sk-kept"), m_service, QStringLiteral("deepseek-api-key")));
        state().setApiKeyDraft(QStringLiteral(" \n"));
        QVERIFY(!awaitTask(state().saveAPIKeyNow()));
        QCOMPARE(state().settingsMessage(), QStringLiteral("没有保存：API Key 为空。"));
        QCOMPARE(readKeychainValue(m_service, QStringLiteral("deepseek-api-key")), QStringLiteral("sk-kept"));

        // A blank draft is turned down before the call returns: the message is there at once, no
        // test is running and the server has seen no request.
        state().testDeepSeekConnection();
        QCOMPARE(state().settingsMessage(), QStringLiteral("连接失败：请先填写 DeepSeek API Key。"));
        QVERIFY(!state().isTestingConnection());
        QCOMPARE(m_server->requestCount(), size_t(0));
    }

    void connectionTest_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("key accepted") << 200 << QByteArray("{}")
                                      << QStringLiteral("连接成功：DeepSeek Key 有效，已保存到钥匙串。");
        QTest::newRow("key refused") << 401 << QByteArray(R"({"error":{"message":"Authentication Fails"}})")
                                     << QStringLiteral("连接失败：Authentication Fails");
        // A service may quote the key in its error text. The key is masked before the text is
        // shown, so "key sk-test-secret is invalid" becomes "key **** is invalid".
        QTest::newRow("service echoes the key")
            << 401 << QByteArray(R"({"error":{"message":"key sk-test-secret is invalid"}})")
            << QStringLiteral("连接失败：key **** is invalid");
    }
    void connectionTest()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        ScriptedReply reply;
        reply.status = status;
        reply.body = body.toStdString();
        reply.delay = 100ms;
        m_server->enqueue(reply);
        QSignalSpy testing(m_state.get(), &AppState::isTestingConnectionChanged);
        QStringList messages;
        // Collects every message as it is emitted, since the last one alone would not show the
        // order of saving, testing and result.
        connect(m_state.get(), &AppState::settingsMessageChanged, this,
            [this, &messages] { messages.append(state().settingsMessage()); });

        state().setApiKeyDraft(QStringLiteral(" sk-test-secret "));
        state().testDeepSeekConnection();
        QVERIFY(state().isTestingConnection());
        awaitTask(state().waitForConnectionTest());

        QVERIFY(!state().isTestingConnection());
        // Two changes: one when the test starts and one when it ends.
        QCOMPARE(testing.size(), 2);
        // The key is saved before it is tested, so the saved message comes first even in the rows
        // where the service then refuses it.
        QCOMPARE(messages,
            (QStringList {QStringLiteral("已保存到系统钥匙串（Secret Service）。"),
                QStringLiteral("正在测试 DeepSeek 连接..."), message}));
        // The draft had a space on both sides; the header carries the trimmed key.
        QCOMPARE(m_server->requests().at(0).header("Authorization"), std::string("Bearer sk-test-secret"));
        QCOMPARE(m_server->requests().at(0).path, std::string("/models"));
        QVERIFY(!log().join('\n').contains(QStringLiteral("sk-test-secret")));
    }

    // A key pasted with a line break inside is refused where it was saved; the stored key,
    // the client's key and the player's key stay as they were, and nothing is sent.
    void keysWithControlCharactersAreRefused_data()
    {
        QTest::addColumn<QString>("action"); // "save", "test", "connect"
        QTest::addColumn<QString>("key");
        QTest::newRow("save, inner line feed") << "save" << QStringLiteral("sk-new\nsecret");
        // Trimming removes only the outer spaces. The CR LF inside remains, and in a request
        // header it would begin a new header line.
        QTest::newRow("save, header injection") << "save" << QStringLiteral(" sk-new\r\nX-Injected: 1 ");
        QTest::newRow("test, inner line feed") << "test" << QStringLiteral("sk-new\nsecret");
        QTest::newRow("connect, inner carriage return") << "connect" << QStringLiteral("xi-new\rsecret");
    }
    void keysWithControlCharactersAreRefused()
    {
        QFETCH(QString, action);
        QFETCH(QString, key);
        awaitTask(saveKeychainValue(QStringLiteral("sk-kept"), m_service, QStringLiteral("deepseek-api-key")));
        // The state from init() was built before the key was stored. Rebuilding it makes the
        // client start with "sk-kept", so the later comparison shows that a refused key did not
        // replace it.
        m_state = newState();
        const QString refusal = UnusableCredentialError(UnusableCredentialError::Kind::APIKey).errorDescription();
        if (action == QLatin1String("connect")) {
            state().setElevenLabsAPIKeyDraft(key);
            // The refusal comes within this call, so its message can be checked without waiting
            // for a task.
            state().connectElevenLabs();
            QCOMPARE(state().elevenLabsMessage(), QStringLiteral("连接失败：") + refusal);
            QVERIFY(!state().isTestingElevenLabs());
            QVERIFY(!m_speech.adoptedVoice);
            // An empty result means that the refused key was not written.
            QCOMPARE(readKeychainValue(state().elevenLabsKeychainService(), QStringLiteral("elevenlabs-api-key")),
                QString());
        } else {
            state().setApiKeyDraft(key);
            if (action == QLatin1String("save")) {
                QVERIFY(!awaitTask(state().saveAPIKeyNow()));
                QCOMPARE(state().settingsMessage(), QStringLiteral("保存失败：") + refusal);
            } else {
                state().testDeepSeekConnection();
                QCOMPARE(state().settingsMessage(), QStringLiteral("连接失败：") + refusal);
                QVERIFY(!state().isTestingConnection());
            }
            QCOMPARE(state().apiKeyDraft(), key); // as typed, for the user to mend
        }
        QCOMPARE(state().client()->apiKey(), QStringLiteral("sk-kept"));
        QCOMPARE(readKeychainValue(m_service, QStringLiteral("deepseek-api-key")), QStringLiteral("sk-kept"));
        QCOMPARE(m_server->requestCount(), size_t(0));
        // Looks for the part after the line break, so a key logged only in part is found too in
        // the rows that contain this word.
        QVERIFY(!log().join('\n').contains(QStringLiteral("secret")));
    }

    void themeMode_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<AppThemeMode>("read");
        // An invalid QVariant stands for "write nothing", which is different from storing an empty
        // text.
        QTest::newRow("nothing stored") << QVariant() << AppThemeMode::System;
        QTest::newRow("dark") << QVariant(QStringLiteral("dark")) << AppThemeMode::Dark;
        QTest::newRow("light") << QVariant(QStringLiteral("light")) << AppThemeMode::Light;
        // Stored values are matched exactly, so "Dark" is treated like any unknown text and gives
        // System.
        QTest::newRow("capitalised is not a raw value") << QVariant(QStringLiteral("Dark")) << AppThemeMode::System;
        QTest::newRow("other text") << QVariant(QStringLiteral("sepia")) << AppThemeMode::System;
    }
    void themeMode()
    {
        QFETCH(QVariant, stored);
        QFETCH(AppThemeMode, read);
        if (stored.isValid())
            QSettings().setValue(QStringLiteral("Kelvark.themeMode"), stored);
        // The mode has to come from storage, so the value is written first and the state is then
        // built anew.
        m_state.reset();
        m_state = newState();
        QCOMPARE(state().themeMode(), read);

        QSignalSpy changed(m_state.get(), &AppState::themeModeChanged);
        state().setThemeMode(AppThemeMode::Light);
        QCOMPARE(QSettings().value(QStringLiteral("Kelvark.themeMode")).toString(), QStringLiteral("light"));
        // Setting the mode it already has emits nothing: the "light" row expects 0 signals, the
        // others 1.
        QCOMPARE(changed.size(), read == AppThemeMode::Light ? 0 : 1);
        QCOMPARE(displayName(AppThemeMode::Dark), QStringLiteral("Dark（深色模式）"));
    }

    void elevenLabsConnect_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("voice found") << QString() << QStringLiteral("连接成功：已使用 Bella 和 Eleven Flash v2.5。");
        QTest::newRow("service refuses") << QStringLiteral("ElevenLabs API Key 无效。")
                                         << QStringLiteral("连接失败：ElevenLabs API Key 无效。");
    }
    void elevenLabsConnect()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        m_speech.connectFailure = failure;
        state().setElevenLabsAPIKeyDraft(QStringLiteral("xi-key\n"));
        state().connectElevenLabs();
        // Checked before the event loop runs again: connecting only starts here, and the player's
        // answer is still pending.
        QCOMPARE(state().elevenLabsMessage(), QStringLiteral("正在连接 ElevenLabs 并查找 Bella..."));
        QVERIFY(state().isTestingElevenLabs());
        awaitTask(state().waitForElevenLabs());
        QVERIFY(!state().isTestingElevenLabs());
        QCOMPARE(state().elevenLabsMessage(), message);
        const QString stored
            = readKeychainValue(state().elevenLabsKeychainService(), QStringLiteral("elevenlabs-api-key"));
        // Unlike the DeepSeek key, this one is stored only after the service has accepted it. On
        // success the draft becomes the trimmed key; on failure it keeps the typed line break and
        // neither keychain nor player has changed.
        if (failure.isEmpty()) {
            QCOMPARE(stored, QStringLiteral("xi-key"));
            QCOMPARE(m_speech.adoptedKey, QStringLiteral("xi-key"));
            QCOMPARE(state().elevenLabsVoiceName(), QStringLiteral("Bella"));
            QCOMPARE(state().elevenLabsAPIKeyDraft(), QStringLiteral("xi-key"));
        } else {
            QCOMPARE(stored, QString());
            QVERIFY(!m_speech.adoptedVoice);
            QCOMPARE(state().elevenLabsAPIKeyDraft(), QStringLiteral("xi-key\n"));
        }
        // The DeepSeek item is a different one.
        QCOMPARE(readKeychainValue(m_service, QStringLiteral("deepseek-api-key")), QString());

        // A blank draft is refused even though a key may already be stored from the successful
        // row.
        state().setElevenLabsAPIKeyDraft(QString());
        state().connectElevenLabs();
        QCOMPARE(state().elevenLabsMessage(), QStringLiteral("连接失败：请先填写 ElevenLabs API Key。"));
    }

    void speechPrefetch()
    {
        // With an empty library the call only sets a message and starts no task.
        state().startSpeechPrefetch();
        QCOMPARE(state().speechPrefetchMessage(), QStringLiteral("生词本里还没有可缓存的内容。"));
        QVERIFY(!state().isPrefetchingSpeech());

        for (const char *text : {"alpha", "beta", "gamma", "deleted"})
            QVERIFY(state().store()->saveCard(libraryCard(QString::fromLatin1(text))));
        // Four cards are saved and one is removed, so three texts are left to prefetch. The
        // expected messages contain only counts, so it does not matter which card the store lists
        // first.
        QVERIFY(state().store()->deleteCard(state().store()->cards().constFirst()));
        QStringList messages;
        connect(m_state.get(), &AppState::speechPrefetchMessageChanged, this,
            [this, &messages] { messages.append(state().speechPrefetchMessage()); });
        state().startSpeechPrefetch();
        QVERIFY(state().isPrefetchingSpeech());
        // A second run would add another "正在检查" message to the list compared below.
        state().startSpeechPrefetch(); // already running: nothing happens
        awaitTask(state().waitForSpeechPrefetch());

        // RecordingSpeech counts the first text as cached and the rest as generated, so the pairs
        // of generated and cached go 0 and 1, 1 and 1, 2 and 1. The summary repeats the last pair.
        QCOMPARE(messages,
            (QStringList {QStringLiteral("正在检查 3 个词和句子..."),
                QStringLiteral("已处理 1/3 · 新生成 0 · 已缓存 1"), QStringLiteral("已处理 2/3 · 新生成 1 · 已缓存 1"),
                QStringLiteral("已处理 3/3 · 新生成 2 · 已缓存 1"),
                QStringLiteral("完成：新生成 2，已有缓存 1，失败 0。")}));
        QCOMPARE(state().speechPrefetchProgress(), 1.0);
        QVERIFY(!state().isPrefetchingSpeech());
    }

    void speechPrefetchStopsAndFails_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QString>("message");
        QTest::newRow("stopped by the user") << true << QStringLiteral("已停止批量缓存。");
        QTest::newRow("aborted by an error") << false << QStringLiteral("缓存停止：网络已断开。");
    }
    void speechPrefetchStopsAndFails()
    {
        QFETCH(bool, stop);
        QFETCH(QString, message);
        state().stopSpeechPrefetch(); // none running: nothing happens
        QVERIFY(state().store()->saveCard(libraryCard(QStringLiteral("one"))));
        QVERIFY(state().store()->saveCard(libraryCard(QStringLiteral("two"))));
        // Long enough for the stop at 50 ms to fall inside the wait before the first text. With a
        // failure the player throws after that same wait. Either way no text is completed, which
        // is why the progress is expected to be 0.0 in both rows.
        m_speech.prefetchStep = 200ms;
        if (!stop)
            m_speech.prefetchFailure = QStringLiteral("网络已断开。");
        state().startSpeechPrefetch();
        // Fires from the event loop while awaitTask waits below. Using the state as context drops
        // the call if the state is destroyed first.
        if (stop)
            QTimer::singleShot(50, m_state.get(), [this] { state().stopSpeechPrefetch(); });
        awaitTask(state().waitForSpeechPrefetch());
        QCOMPARE(state().speechPrefetchMessage(), message);
        QVERIFY(!state().isPrefetchingSpeech());
        QCOMPARE(state().speechPrefetchProgress(), 0.0);
    }

    // Asking for the voices starts the speech engine: that waits until they are needed.
    void voicesAreReadWhenFirstNeeded()
    {
        QTest::qWait(50); // nothing reads them on its own meanwhile
        QVERIFY(!state().hasReadSpeechVoices());
        // This request is what triggers the reading; the selected identifier then comes from the
        // player.
        QCOMPARE(state().speechVoiceOptionsForView().size(), 1);
        QVERIFY(state().hasReadSpeechVoices());
        QCOMPARE(state().speechVoiceIdentifier(), QStringLiteral("flite:kal"));
    }

    void speakingBeforeTheVoicesAreReadKeepsTheChoice()
    {
        QVERIFY(!state().hasReadSpeechVoices());
        // Speaking stores the voice in use. As the voices are still unread, the stored identifier
        // has to be the player's "flite:kal" and not an empty one.
        state().speak(QStringLiteral("early"));
        QCOMPARE(QSettings().value(QStringLiteral("Kelvark.selectedSpeechVoiceIdentifier")).toString(),
            QStringLiteral("flite:kal"));
        QCOMPARE(m_speech.spoken, QStringList {QStringLiteral("early")});
    }

    void voiceChoiceIsRemembered()
    {
        QCOMPARE(state().speechVoiceOptions().size(), 1);
        // The player offers only "flite:kal", yet the identifier is stored just as it was set.
        state().setSpeechVoiceIdentifier(QStringLiteral("speechd:en"));
        QCOMPARE(QSettings().value(QStringLiteral("Kelvark.selectedSpeechVoiceIdentifier")).toString(),
            QStringLiteral("speechd:en"));
        // Text to be spoken keeps its outer spaces, unlike the keys, which are trimmed.
        state().speak(QStringLiteral(" spoken as given "));
        QCOMPARE(m_speech.spoken, QStringList {QStringLiteral(" spoken as given ")});
    }

    void accessibilitySwitch()
    {
        // The private session starts with the desktop's accessibility bus not running: off.
        state().requestAccessibilityTrust();
        QVERIFY(!state().accessibilityTrusted());
        // Attached after the first request, so it counts only the change that opening the settings
        // brings about.
        QSignalSpy changed(m_state.get(), &AppState::accessibilityTrustedChanged);
        state().openAccessibilitySettings(); // starts the bus and turns the switch on
        // The switch is turned on asynchronously, so the condition is polled from a running event
        // loop until it holds or times out.
        QTRY_VERIFY(state().accessibilityTrusted());
        QCOMPARE(changed.size(), 1);
    }

    // Last: the collection stays locked afterwards.
    void lockedKeyringStillAllowsTheTest()
    {
        // Saved while the keyring is still unlocked, so an older key exists when the new one
        // cannot be written.
        awaitTask(saveKeychainValue(QStringLiteral("sk-old"), m_service, QStringLiteral("deepseek-api-key")));
        QVERIFY(lockDefaultCollection());
        m_server->enqueue(ScriptedReply {});
        state().setApiKeyDraft(QStringLiteral("sk-new-while-locked"));
        // Saving fails here, but the test goes on with the typed key. The result message therefore
        // reports both that the key works and that it was not kept.
        state().testDeepSeekConnection();
        awaitTask(state().waitForConnectionTest());

        QCOMPARE(state().settingsMessage(),
            QStringLiteral("连接成功：DeepSeek Key 有效；但钥匙串未解锁，本次没有持久保存。"));
        QCOMPARE(m_server->requests().at(0).header("Authorization"), std::string("Bearer sk-new-while-locked"));
        QCOMPARE(state().client()->apiKey(), QStringLiteral("sk-new-while-locked")); // used for this run
        // Exactly one line is expected, and it has to name the lock as the reason without
        // containing the key.
        const QStringList failed = log().filter(QStringLiteral("API key Keychain save failed: "));
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed.constFirst().contains(QStringLiteral("已锁定")));
        QVERIFY(!log().join('\n').contains(QStringLiteral("sk-new-while-locked")));

        // The next start cannot read the locked keyring: it starts without a key.
        m_state.reset();
        m_state = newState();
        // "sk-old" was stored under this service, but with the collection locked the draft comes
        // up empty instead of the start failing.
        QCOMPARE(state().apiKeyDraft(), QString());
    }
};

// Runs on a QCoreApplication, so no display is needed, while timers, D-Bus and network replies
// still have an event loop.
QTEST_GUILESS_MAIN(AppSettingsTest)
#include "tst_appsettings.moc"
