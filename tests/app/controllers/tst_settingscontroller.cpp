/*
 * Drives the settings, speech and appearance controllers against a real keyring, a local HTTP
 * server, a temporary library folder and a scripted speech player. init() builds these anew for
 * each test and joins them in one SettingsUnderTest; a restart is played by destroying that state
 * and building another over the same folder, keychain service and settings. Most tests set a
 * draft, start the work, await its waitFor future and then compare the message shown with what
 * reached the keyring, the server, the player or the log. Qt Test runs the slots in the order they
 * are declared, and the order matters at the end: the two tests that lock the keyring stand last,
 * because it stays locked after them.
 */
#include "KeyringControl.h"
#include "StateTestDoubles.h"
#include "controllers/AccessibilityStatus.h"
#include "controllers/Appearance.h"
#include "controllers/SettingsController.h"
#include "controllers/SpeechSettings.h"
#include "library/CardFileStorage.h"
#include "lookup/ChatServiceClient.h"
#include "settings/AppSettings.h"
#include "state/AccessibilityBus.h"
#include "state/AppThemeMode.h"
#include "state/CardStore.h"
#include "state/Keychain.h"
#include "state/LibraryLoading.h"
#include "support/AwaitTask.h"
#include "support/CredentialText.h"
#include "support/DiagnosticLog.h"
#include "support/TestHttpServer.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QPromise>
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

// Goes through LookupDraft with nothing but the text, so tests that only count cards or speak them
// need no lookup result.
VocabularyCard libraryCard(const QString &text)
{
    return LookupDraft().card(text);
}

// Every file below the test's home, searched for a text (settings, library, cache, log).
QStringList filesContaining(const QByteArray &needle)
{
    QStringList found;
    // QDir::Hidden is needed because settings, cache and data usually lie below dot directories,
    // which the iterator would otherwise not enter.
    QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.contains(QLatin1String("/keyrings/")))
            continue; // the keyring itself (encrypted)
        QFile file(path);
        // The needle is compared with the raw bytes of each file; a file that cannot be opened is
        // passed over and does not appear in the result.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found.append(path);
    }
    return found;
}

} // namespace

// The settings controllers as the program builds them: the keys read from the keyring at
// start, a real library, a client against a local server; the speech player is scripted.
struct SettingsUnderTest {
    // The library file is read once readAfter has finished (at once without it).
    SettingsUnderTest(QNetworkAccessManager *network, const QUrl &server, const QString &folder, const QString &service,
        RecordingSpeech *player, QFuture<void> readAfter = {})
        : store(std::make_shared<LibraryLoading>(folder, readAfter))
        , client(network, storedKeychainValue(service, deepSeekKeychainAccount), server.toString())
        , accessibility(std::make_unique<AccessibilityBus>())
        , general(SettingsController::Services {.client = &client,
              .store = &store,
              .accessibility = &accessibility,
              .keychainService = service,
              .libraryPath = store.libraryFilePath()})
        , speech(player, &settings, &store, service, QString())
        , appearance(&settings)
    {
        // The player belongs to the test class and outlives this state, so each new state has to
        // point it at its own settings object.
        player->settings = &settings;
        // As at start: the ElevenLabs key arrives once the keyring answers.
        speech.readStoredKey();
    }

    // The order of the members matters: they are built from top to bottom, and general, speech and
    // appearance are given pointers to settings, store, client and accessibility. Those must
    // therefore stay above the controllers, which also makes the controllers go first on
    // destruction.
    AppSettings settings;
    CardStore store;
    // Takes its key from the keyring once, while it is constructed. A key that a test writes
    // straight to the keyring reaches the client only when the state is built again.
    ChatServiceClient client;
    AccessibilityStatus accessibility;
    SettingsController general;
    SpeechSettings speech;
    Appearance appearance;
};

// Runs inside with-keyring.sh: a private session bus with its own unlocked GNOME Keyring.
class SettingsControllerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QNetworkAccessManager> m_network;
    // Held by value and shared by the states of one test, so what it records, such as keysGiven,
    // adds up over a restart unless the test assigns a fresh player.
    RecordingSpeech m_speech;
    std::unique_ptr<SettingsUnderTest> m_state;
    QString m_service;
    // Raised in each init(), which Qt Test also calls for each data row, so two rows of the same
    // test get different keychain services as well.
    int m_serviceNumber = 0;

    // Both accessors go through m_state on each call and so follow a restart. A reference or
    // signal spy taken before m_state is replaced still belongs to the old controllers.
    SettingsController &general() { return m_state->general; }
    SpeechSettings &speech() { return m_state->speech; }
    // Builds a state and returns once the stored ElevenLabs key has been dealt with, so tests
    // begin from a settled draft and player. Tests that look at the time before that, or that hold
    // back the library, construct SettingsUnderTest themselves. The server, folder, network
    // manager and service must be set beforehand.
    std::unique_ptr<SettingsUnderTest> newState()
    {
        auto state = std::make_unique<SettingsUnderTest>(
            m_network.get(), m_server->url(), m_folder->path(), m_service, &m_speech);
        awaitTask(state->speech.waitForStoredKey());
        return state;
    }
    // Reads the log again on each call, so call it after awaiting the work whose lines are
    // expected.
    QStringList log() const { return diagnosticLines(diagnosticLogPath()); }

private Q_SLOTS:
    // Runs once before the tests; if it fails, Qt Test runs none of them. The organisation and
    // application names select the store that a plain QSettings() opens, so they must be set
    // before init() clears it.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("KelvarkTest"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_appsettings"));
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs the private session of with-keyring.sh");
    }

    void init()
    {
        // Settings and log live on disk and outlast a test. Both are emptied before newState()
        // below, which already reads settings; otherwise a theme or voice from the previous test
        // would show up as a default.
        QSettings().clear();
        QFile::remove(diagnosticLogPath());
        // A keychain service of its own for every test: no test sees another's keys.
        m_service = QStringLiteral("app.quillmere.settings%1").arg(++m_serviceNumber);
        m_server = std::make_unique<TestHttpServer>();
        m_folder = std::make_unique<QTemporaryDir>();
        m_network = std::make_unique<QNetworkAccessManager>();
        // Has to come before newState(): the new state writes its settings pointer into the player
        // and hands it a first key, and a later assignment would wipe out both.
        m_speech = RecordingSpeech();
        m_state = newState();
    }

    void cleanup()
    {
        // The order follows the dependencies: the controllers and the client use the network
        // manager, and the manager may still hold connections to the server.
        m_state.reset();
        m_network.reset();
        m_server.reset();
    }

    void startsWithoutStoredKeys()
    {
        QCOMPARE(general().apiKeyDraft(), QString());
        QCOMPARE(speech().elevenLabsAPIKeyDraft(), QString());
        QCOMPARE(m_speech.keysGiven, QStringList {QString()}); // no ElevenLabs key stored
        // With the settings cleared these two are defaults. A successful connection replaces the
        // long voice name with the one found, as elevenLabsConnect() checks.
        QCOMPARE(speech().speechVoiceIdentifier(), QStringLiteral("flite:kal"));
        QCOMPARE(speech().elevenLabsVoiceName(), QStringLiteral("Bella - Professional, Bright, Warm"));
    }

    void savedKeyIsTrimmedStoredAndReadAtTheNextStart()
    {
        general().setApiKeyDraft(QStringLiteral("sk-saved-secret\n"));
        // The future yields true only if the key was stored. The draft is trimmed on the way: the
        // line feed typed after "sk-saved-secret" is gone from the field, the client and the
        // keyring alike.
        QVERIFY(awaitTask(general().saveAPIKeyNow()));
        QCOMPARE(general().apiKeyDraft(), QStringLiteral("sk-saved-secret"));
        QCOMPARE(general().settingsMessage(), QStringLiteral("已保存到系统钥匙串（Secret Service）。"));
        QCOMPARE(m_state->client.apiKey(), QStringLiteral("sk-saved-secret"));
        QCOMPARE(storedKeychainValue(m_service, QStringLiteral("deepseek-api-key")), QStringLiteral("sk-saved-secret"));
        QVERIFY(log().contains(QStringLiteral("API key saved to Keychain")));

        // The old state is destroyed before the new one is built, so the key compared below can
        // only have come from the keyring, under the same m_service.
        m_state.reset();
        m_state = newState();
        QCOMPARE(general().apiKeyDraft(), QStringLiteral("sk-saved-secret"));
        QCOMPARE(m_state->client.apiKey(), QStringLiteral("sk-saved-secret"));

        // QSettings writes to disk with a delay. Without the sync a key that had slipped into the
        // settings could still be in memory only, and the file search would miss it.
        QSettings().sync();
        QCOMPARE(filesContaining("sk-saved-secret"), QStringList());
    }

    // The view's "保存" runs to its end: a stored key closes the window, any other outcome
    // leaves it open with the reason.
    void savingFromTheViewClosesOnceStored_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("message");
        QTest::newRow("a key") << QStringLiteral(" sk-view \n") << true
                               << QStringLiteral("已保存到系统钥匙串（Secret Service）。");
        QTest::newRow("blanks") << QStringLiteral("  ") << false << QStringLiteral("没有保存：API Key 为空。");
    }
    void savingFromTheViewClosesOnceStored()
    {
        QFETCH(QString, draft);
        QFETCH(bool, closes);
        QFETCH(QString, message);
        // The spy must exist before the save starts. " sk-view \n" is trimmed to "sk-view",
        // stored, and gives one closeRequested; "  " is trimmed to nothing, gives none, and the
        // keyring lookup returns an empty string.
        QSignalSpy closed(&general(), &SettingsController::closeRequested);
        general().setApiKeyDraft(draft);
        general().saveAPIKey();
        awaitTask(general().waitForSave());
        QCOMPARE(closed.count(), closes ? 1 : 0);
        QCOMPARE(general().settingsMessage(), message);
        QCOMPARE(storedKeychainValue(m_service, QStringLiteral("deepseek-api-key")),
            closes ? QStringLiteral("sk-view") : QString());
    }

    void emptyKeyIsNotSaved()
    {
        // Written past the controller, straight to the keyring, so that the check below can tell a
        // refused blank draft from one that overwrote or removed the stored key.
        awaitTask(saveKeychainValue(QStringLiteral("sk-kept"), m_service, QStringLiteral("deepseek-api-key")));
        general().setApiKeyDraft(QStringLiteral(" \n"));
        QVERIFY(!awaitTask(general().saveAPIKeyNow()));
        QCOMPARE(general().settingsMessage(), QStringLiteral("没有保存：API Key 为空。"));
        QCOMPARE(storedKeychainValue(m_service, QStringLiteral("deepseek-api-key")), QStringLiteral("sk-kept"));

        // A blank draft ends the connection test before the call returns: the message is already
        // set, no test is running and the server has seen no request, so there is nothing to
        // await.
        general().testDeepSeekConnection();
        QCOMPARE(general().settingsMessage(), QStringLiteral("连接失败：请先填写 DeepSeek API Key。"));
        QVERIFY(!general().isTestingConnection());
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
        // The service's own error text is shown to the user, so the key is masked in it first:
        // "key sk-test-secret is invalid" becomes "key **** is invalid".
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
        QSignalSpy testing(&general(), &SettingsController::isTestingConnectionChanged);
        // Collects the text at each change, because the messages replace one another and only the
        // last could be read afterwards.
        QStringList messages;
        connect(&general(), &SettingsController::settingsMessageChanged, this,
            [this, &messages] { messages.append(general().settingsMessage()); });

        general().setApiKeyDraft(QStringLiteral(" sk-test-secret "));
        general().testDeepSeekConnection();
        QVERIFY(general().isTestingConnection());
        awaitTask(general().waitForConnectionTest());

        QVERIFY(!general().isTestingConnection());
        // One change when the test starts and one when it ends.
        QCOMPARE(testing.size(), 2);
        // The order shows that the key is saved before the service is asked. A refused key has
        // therefore been stored as well, and only the last message differs between the rows.
        QCOMPARE(messages,
            (QStringList {QStringLiteral("已保存到系统钥匙串（Secret Service）。"),
                QStringLiteral("正在测试 DeepSeek 连接..."), message}));
        // The blanks typed around the key must not reach the header.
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
        // Trimming removes only the outer blanks, so the CR LF inside stays. In an Authorization
        // header it would end the line and make "X-Injected: 1" a header of its own.
        QTest::newRow("save, header injection") << "save" << QStringLiteral(" sk-new\r\nX-Injected: 1 ");
        QTest::newRow("test, inner line feed") << "test" << QStringLiteral("sk-new\nsecret");
        QTest::newRow("connect, inner carriage return") << "connect" << QStringLiteral("xi-new\rsecret");
    }
    void keysWithControlCharactersAreRefused()
    {
        QFETCH(QString, action);
        QFETCH(QString, key);
        awaitTask(saveKeychainValue(QStringLiteral("sk-kept"), m_service, QStringLiteral("deepseek-api-key")));
        // The client reads its key only when built, so the state is replaced to make it hold
        // "sk-kept"; the comparison at the end would otherwise find an empty key.
        m_state = newState();
        // Taken from the error type itself, so the test fixes which refusal is shown and behind
        // which prefix, not its wording.
        const QString refusal = UnusableCredentialError(UnusableCredentialError::Kind::APIKey).errorDescription();
        if (action == QLatin1String("connect")) {
            speech().setElevenLabsAPIKeyDraft(key);
            speech().connectElevenLabs();
            QCOMPARE(speech().elevenLabsMessage(), QStringLiteral("连接失败：") + refusal);
            // The refusal comes before any asynchronous work, so the flag is already down without
            // awaiting anything.
            QVERIFY(!speech().isTestingElevenLabs());
            QVERIFY(!m_speech.adoptedVoice);
            QCOMPARE(storedKeychainValue(speech().elevenLabsKeychainService(), QStringLiteral("elevenlabs-api-key")),
                QString());
        } else {
            general().setApiKeyDraft(key);
            if (action == QLatin1String("save")) {
                QVERIFY(!awaitTask(general().saveAPIKeyNow()));
                QCOMPARE(general().settingsMessage(), QStringLiteral("保存失败：") + refusal);
            } else {
                general().testDeepSeekConnection();
                QCOMPARE(general().settingsMessage(), QStringLiteral("连接失败：") + refusal);
                QVERIFY(!general().isTestingConnection());
            }
            QCOMPARE(general().apiKeyDraft(), key); // as typed, for the user to mend
        }
        // Checked for all three actions: a refused ElevenLabs key must leave the DeepSeek key
        // alone too.
        QCOMPARE(m_state->client.apiKey(), QStringLiteral("sk-kept"));
        QCOMPARE(storedKeychainValue(m_service, QStringLiteral("deepseek-api-key")), QStringLiteral("sk-kept"));
        QCOMPARE(m_server->requestCount(), size_t(0));
        QVERIFY(!log().join('\n').contains(QStringLiteral("secret")));
    }

    // The ElevenLabs key stored earlier reaches the field and the player once the keyring
    // answers, without the start waiting for it; one typed meanwhile is newer and stays.
    void storedElevenLabsKeyArrivesAfterTheStart_data()
    {
        QTest::addColumn<QString>("typedMeanwhile");
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QStringList>("keysGiven");
        QTest::newRow("nothing typed") << QString() << QStringLiteral("xi-stored")
                                       << QStringList {QString(), QStringLiteral("xi-stored")};
        QTest::newRow("typed meanwhile") << QStringLiteral("xi-typed") << QStringLiteral("xi-typed")
                                         << QStringList {QString()};
    }
    void storedElevenLabsKeyArrivesAfterTheStart()
    {
        QFETCH(QString, typedMeanwhile);
        QFETCH(QString, draft);
        QFETCH(QStringList, keysGiven);
        awaitTask(saveKeychainValue(
            QStringLiteral("xi-stored"), elevenLabsKeychainService(m_service), elevenLabsKeychainAccount));
        // The state from init() has already handed the player an empty key. Both are replaced so
        // that keysGiven holds only what the new start gives.
        m_state.reset();
        m_speech = RecordingSpeech();
        // Built directly, since newState() would wait for the stored key and skip the moment under
        // test. The player gets an empty key at once; "xi-stored" follows as a second entry only
        // if nothing was typed meanwhile.
        m_state = std::make_unique<SettingsUnderTest>(
            m_network.get(), m_server->url(), m_folder->path(), m_service, &m_speech);
        QCOMPARE(speech().elevenLabsAPIKeyDraft(), QString());
        // In the first row this sets an empty text over an empty draft, which does not count as
        // typing: the stored key still arrives.
        speech().setElevenLabsAPIKeyDraft(typedMeanwhile);
        awaitTask(speech().waitForStoredKey());
        QCOMPARE(speech().elevenLabsAPIKeyDraft(), draft);
        QCOMPARE(m_speech.keysGiven, keysGiven);
    }

    void themeMode_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<AppThemeMode>("read");
        QTest::newRow("nothing stored") << QVariant() << AppThemeMode::System;
        QTest::newRow("dark") << QVariant(QStringLiteral("dark")) << AppThemeMode::Dark;
        QTest::newRow("light") << QVariant(QStringLiteral("light")) << AppThemeMode::Light;
        // The stored text must match exactly, including case; anything else falls back to System
        // instead of failing.
        QTest::newRow("capitalised is not a raw value") << QVariant(QStringLiteral("Dark")) << AppThemeMode::System;
        QTest::newRow("other text") << QVariant(QStringLiteral("sepia")) << AppThemeMode::System;
    }
    void themeMode()
    {
        QFETCH(QVariant, stored);
        QFETCH(AppThemeMode, read);
        // An invalid QVariant stands for the row without a stored value, where the setting must
        // stay absent and not be written as empty.
        if (stored.isValid())
            QSettings().setValue(QStringLiteral("Kelvark.themeMode"), stored);
        // The state from init() was built before the value was stored, so the start is repeated to
        // have it read.
        m_state.reset();
        m_state = newState();
        QCOMPARE(m_state->appearance.themeMode(), read);

        QSignalSpy changed(&m_state->appearance, &Appearance::themeModeChanged);
        m_state->appearance.setThemeMode(AppThemeMode::Light);
        QCOMPARE(QSettings().value(QStringLiteral("Kelvark.themeMode")).toString(), QStringLiteral("light"));
        // The signal reports a real change only. Stored "dark" is read as Dark and switching to
        // Light emits once; stored "light" is Light already and emits nothing.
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
        // Scripts the player's answer and so must be set before connectElevenLabs(); empty means
        // that the voice is found.
        m_speech.connectFailure = failure;
        speech().setElevenLabsAPIKeyDraft(QStringLiteral("xi-key\n"));
        speech().connectElevenLabs();
        // Message and flag are set before the call returns, so the view shows the attempt right
        // away.
        QCOMPARE(speech().elevenLabsMessage(), QStringLiteral("正在连接 ElevenLabs 并查找 Bella..."));
        QVERIFY(speech().isTestingElevenLabs());
        awaitTask(speech().waitForElevenLabs());
        QVERIFY(!speech().isTestingElevenLabs());
        QCOMPARE(speech().elevenLabsMessage(), message);
        const QString stored
            = storedKeychainValue(speech().elevenLabsKeychainService(), QStringLiteral("elevenlabs-api-key"));
        // Unlike the DeepSeek key, this one is stored only after the service has accepted it. On
        // success the trimmed key goes to the keyring, the player and the field; on failure
        // nothing is stored or adopted and the field keeps its line feed.
        if (failure.isEmpty()) {
            QCOMPARE(stored, QStringLiteral("xi-key"));
            QCOMPARE(m_speech.adoptedKey, QStringLiteral("xi-key"));
            QCOMPARE(speech().elevenLabsVoiceName(), QStringLiteral("Bella"));
            QCOMPARE(speech().elevenLabsAPIKeyDraft(), QStringLiteral("xi-key"));
        } else {
            QCOMPARE(stored, QString());
            QVERIFY(!m_speech.adoptedVoice);
            QCOMPARE(speech().elevenLabsAPIKeyDraft(), QStringLiteral("xi-key\n"));
        }
        // The DeepSeek item is a different one.
        QCOMPARE(storedKeychainValue(m_service, QStringLiteral("deepseek-api-key")), QString());

        // Runs after either outcome: an empty key is turned down at once, with a message of its
        // own.
        speech().setElevenLabsAPIKeyDraft(QString());
        speech().connectElevenLabs();
        QCOMPARE(speech().elevenLabsMessage(), QStringLiteral("连接失败：请先填写 ElevenLabs API Key。"));
    }

    void speechPrefetch()
    {
        // With no cards the batch ends inside the call, so the message and the flag can be checked
        // without awaiting.
        speech().startSpeechPrefetch();
        QCOMPARE(speech().speechPrefetchMessage(), QStringLiteral("生词本里还没有可缓存的内容。"));
        QVERIFY(!speech().isPrefetchingSpeech());

        for (const char *text : {"alpha", "beta", "gamma", "deleted"})
            QVERIFY(m_state->store.saveCard(libraryCard(QString::fromLatin1(text))));
        // Four cards less one leaves the 3 that the messages count to, which shows that a deleted
        // card is not prefetched. Whichever card stands first, the counts are the same.
        QVERIFY(m_state->store.deleteCard(m_state->store.cards().constFirst()));
        QStringList messages;
        connect(&speech(), &SpeechSettings::prefetchChanged, this,
            [this, &messages] { messages.append(speech().speechPrefetchMessage()); });
        speech().startSpeechPrefetch();
        QVERIFY(speech().isPrefetchingSpeech());
        speech().startSpeechPrefetch(); // already running: nothing happens
        awaitTask(speech().waitForSpeechPrefetch());

        // In each progress line new plus cached equals processed: 0+1, 1+1, 2+1. The list has an
        // entry for each prefetchChanged, so an extra signal, for instance from the second start,
        // would fail the comparison as well.
        QCOMPARE(messages,
            (QStringList {QStringLiteral("正在检查 3 个词和句子..."),
                QStringLiteral("已处理 1/3 · 新生成 0 · 已缓存 1"), QStringLiteral("已处理 2/3 · 新生成 1 · 已缓存 1"),
                QStringLiteral("已处理 3/3 · 新生成 2 · 已缓存 1"),
                QStringLiteral("完成：新生成 2，已有缓存 1，失败 0。")}));
        // Three of three; the progress stays full after completion, whereas a stopped or failed
        // batch goes back to 0.0.
        QCOMPARE(speech().speechPrefetchProgress(), 1.0);
        QVERIFY(!speech().isPrefetchingSpeech());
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
        speech().stopSpeechPrefetch(); // none running: nothing happens
        QVERIFY(m_state->store.saveCard(libraryCard(QStringLiteral("one"))));
        QVERIFY(m_state->store.saveCard(libraryCard(QStringLiteral("two"))));
        // Long enough for the batch to be still running when the stop arrives after 50 ms.
        m_speech.prefetchStep = 200ms;
        if (!stop)
            m_speech.prefetchFailure = QStringLiteral("网络已断开。");
        speech().startSpeechPrefetch();
        // The timer can fire only while events are processed, which happens inside the awaitTask()
        // below. With speech() as its context the call is dropped if that object is gone.
        if (stop)
            QTimer::singleShot(50, &speech(), [this] { speech().stopSpeechPrefetch(); });
        awaitTask(speech().waitForSpeechPrefetch());
        QCOMPARE(speech().speechPrefetchMessage(), message);
        QVERIFY(!speech().isPrefetchingSpeech());
        QCOMPARE(speech().speechPrefetchProgress(), 0.0);
    }

    // The batch asked for while the library file is still being read: the status says so,
    // a second press adds nothing, and the batch runs over the cards as read once they have
    // arrived; stopped meanwhile, it says so at once and never starts.
    void speechPrefetchWaitsForTheLibraryBeingRead_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("runs once read") << false
                                        << QStringList {QStringLiteral("正在载入生词本…"),
                                               QStringLiteral("正在检查 2 个词和句子..."),
                                               QStringLiteral("已处理 1/2 · 新生成 0 · 已缓存 1"),
                                               QStringLiteral("已处理 2/2 · 新生成 1 · 已缓存 1"),
                                               QStringLiteral("完成：新生成 1，已有缓存 1，失败 0。")};
        QTest::newRow("stopped while waiting")
            << true << QStringList {QStringLiteral("正在载入生词本…"), QStringLiteral("已停止批量缓存。")};
    }
    void speechPrefetchWaitsForTheLibraryBeingRead()
    {
        QFETCH(bool, stop);
        QFETCH(QStringList, messages);
        // A folder of its own, because the state from init() has already opened the library in
        // m_folder. The two cards must be on disk before the new state is built.
        const QString folder = m_folder->path() + QStringLiteral("/reading");
        CardFileStorage(folder).save({libraryCard(QStringLiteral("alpha")), libraryCard(QStringLiteral("beta"))});
        // The library is not read until this promise finishes, which keeps the store unloaded for
        // as long as the test needs.
        QPromise<void> gate;
        gate.start();
        m_state.reset();
        m_state = std::make_unique<SettingsUnderTest>(
            m_network.get(), m_server->url(), folder, m_service, &m_speech, gate.future());
        QStringList seen;
        // Connected before the first start so that the loading message is caught too.
        connect(&speech(), &SpeechSettings::prefetchChanged, this,
            [this, &seen] { seen.append(speech().speechPrefetchMessage()); });
        speech().startSpeechPrefetch();
        QVERIFY(speech().isPrefetchingSpeech());
        speech().startSpeechPrefetch(); // waiting already: nothing more
        // Stopping while waiting takes effect inside the call; there is no batch yet that would
        // have to wind down.
        if (stop) {
            speech().stopSpeechPrefetch();
            QVERIFY(!speech().isPrefetchingSpeech());
        }
        // Shows that everything above really took place before the library was read.
        QVERIFY(!m_state->store.isLoaded());

        // Opened in both rows. After a stop the library still loads, but the list must not grow
        // beyond its two messages, so the waiting batch has been dropped and not merely delayed.
        gate.finish();
        awaitTask(speech().waitForSpeechPrefetch());
        QCOMPARE(seen, messages);
        QVERIFY(!speech().isPrefetchingSpeech());
        QVERIFY(m_state->store.isLoaded());
    }

    // Asking for the voices starts the speech engine: that waits until they are needed.
    void voicesAreReadWhenFirstNeeded()
    {
        QTest::qWait(50); // nothing reads them on its own meanwhile
        QVERIFY(!speech().hasReadSpeechVoices());
        // This call is what triggers the reading; the flag is down before it and up after it.
        QCOMPARE(speech().speechVoiceOptionsForView().size(), 1);
        QVERIFY(speech().hasReadSpeechVoices());
        QCOMPARE(speech().speechVoiceIdentifier(), QStringLiteral("flite:kal"));
    }

    void speakingBeforeTheVoicesAreReadKeepsTheChoice()
    {
        QVERIFY(!speech().hasReadSpeechVoices());
        speech().speak(QStringLiteral("early"));
        // init() cleared the settings, so the identifier found here has been written since:
        // speaking with the voice list unread keeps the default choice and does not empty it.
        QCOMPARE(QSettings().value(QStringLiteral("Kelvark.selectedSpeechVoiceIdentifier")).toString(),
            QStringLiteral("flite:kal"));
        QCOMPARE(m_speech.spoken, QStringList {QStringLiteral("early")});
    }

    void voiceChoiceIsRemembered()
    {
        QCOMPARE(speech().speechVoiceOptions().size(), 1);
        speech().setSpeechVoiceIdentifier(QStringLiteral("speechd:en"));
        QCOMPARE(QSettings().value(QStringLiteral("Kelvark.selectedSpeechVoiceIdentifier")).toString(),
            QStringLiteral("speechd:en"));
        // Text to be spoken is passed on with its outer blanks, unlike keys, which are trimmed.
        speech().speak(QStringLiteral(" spoken as given "));
        QCOMPARE(m_speech.spoken, QStringList {QStringLiteral(" spoken as given ")});
    }

    void accessibilitySwitch()
    {
        // The private session starts with the desktop's accessibility bus not running: off.
        m_state->accessibility.request();
        QVERIFY(!general().accessibilityTrusted());
        // Created after the first request, so that only the switching on is counted.
        QSignalSpy changed(&general(), &SettingsController::accessibilityTrustedChanged);
        general().openAccessibilitySettings(); // starts the bus and turns the switch on
        // The bus starts asynchronously; the macro processes events and checks again until the
        // switch is on or its time runs out.
        QTRY_VERIFY(general().accessibilityTrusted());
        QCOMPARE(changed.size(), 1);
    }

    // Last: the collection stays locked afterwards.
    // Lookups have a key once one is saved, even one the keyring could not keep.
    void apiKeyMissingUntilAKeyIsGiven()
    {
        QVERIFY(general().apiKeyMissing());
        // Spans both saves. The blank one changes nothing and must stay silent, so the single
        // signal counted below belongs to "sk-first".
        QSignalSpy changed(&general(), &SettingsController::apiKeyMissingChanged);
        general().setApiKeyDraft(QStringLiteral("  "));
        awaitTask(general().saveAPIKeyNow());
        QVERIFY(general().apiKeyMissing());
        general().setApiKeyDraft(QStringLiteral("sk-first"));
        awaitTask(general().saveAPIKeyNow());
        QVERIFY(!general().apiKeyMissing());
        QCOMPARE(changed.count(), 1);
        // The next start reads it from the keyring.
        m_state.reset();
        m_state = newState();
        QVERIFY(!general().apiKeyMissing());
    }

    void lockedKeyringStillAllowsTheTest()
    {
        // Stored before the lock, while the keyring still accepts it. The restart at the end thus
        // meets an item that exists but cannot be read, not an empty keyring.
        awaitTask(saveKeychainValue(QStringLiteral("sk-old"), m_service, QStringLiteral("deepseek-api-key")));
        QVERIFY(lockDefaultCollection());
        // The default reply is taken as acceptance, so the outcome below depends on the keyring
        // alone.
        m_server->enqueue(ScriptedReply {});
        general().setApiKeyDraft(QStringLiteral("sk-new-while-locked"));
        general().testDeepSeekConnection();
        awaitTask(general().waitForConnectionTest());

        // The failed save does not stop the test: the key is sent and judged valid, and the
        // message joins both results.
        QCOMPARE(general().settingsMessage(),
            QStringLiteral("连接成功：DeepSeek Key 有效；但钥匙串未解锁，本次没有持久保存。"));
        QCOMPARE(m_server->requests().at(0).header("Authorization"), std::string("Bearer sk-new-while-locked"));
        QCOMPARE(m_state->client.apiKey(), QStringLiteral("sk-new-while-locked")); // used for this run
        // The failure is logged exactly once, with the keyring's reason but without the key.
        const QStringList failed = log().filter(QStringLiteral("API key Keychain save failed: "));
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed.constFirst().contains(QStringLiteral("已锁定")));
        QVERIFY(!log().join('\n').contains(QStringLiteral("sk-new-while-locked")));

        // The next start cannot read the locked keyring: it starts without a key.
        m_state.reset();
        m_state = newState();
        QCOMPARE(general().apiKeyDraft(), QString());
    }

    // After the test above (the keyring stays locked): a key the service accepts but the
    // keyring refuses is used for this run, and the message says exactly that and why.
    void elevenLabsKeyTheKeyringRefusesIsUsedForThisRun()
    {
        // Locks again although the test above has done so, which lets this one also be run alone.
        QVERIFY(lockDefaultCollection());
        speech().setElevenLabsAPIKeyDraft(QStringLiteral("xi-locked-key\n"));
        speech().connectElevenLabs();
        awaitTask(speech().waitForElevenLabs());
        const QString message = speech().elevenLabsMessage();
        // Only the beginning is fixed; the keyring's own reason follows it and is searched
        // separately for the word saying that it is locked.
        QVERIFY2(message.startsWith(QStringLiteral(
                     "已连接 Bella；密钥没能存入钥匙环，只在本次运行中使用，下次启动需要重新连接。原因：")),
            qPrintable(message));
        QVERIFY(message.contains(QStringLiteral("已锁定")));
        // Counts as a failure although the voice is connected, because the key will be missing at
        // the next start.
        QVERIFY(speech().elevenLabsMessageIsFailure());
        QCOMPARE(m_speech.adoptedKey, QStringLiteral("xi-locked-key"));
        QCOMPARE(speech().elevenLabsAPIKeyDraft(), QStringLiteral("xi-locked-key"));
        QCOMPARE(
            storedKeychainValue(speech().elevenLabsKeychainService(), QStringLiteral("elevenlabs-api-key")), QString());
        QCOMPARE(log().filter(QStringLiteral("ElevenLabs key Keychain save failed: ")).size(), 1);
        QVERIFY(!log().join('\n').contains(QStringLiteral("xi-locked-key")));
    }
};

// Creates only a QCoreApplication, so no display is needed in the private session. The moc file
// has to be included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(SettingsControllerTest)
#include "tst_settingscontroller.moc"
