#include "StateTestDoubles.h"
#include "controllers/AccessibilityStatus.h"
#include "controllers/ChatServiceSettings.h"
#include "controllers/LookupController.h"
#include "controllers/SettingsController.h"
#include "library/CardFileStorage.h"
#include "lookup/ChatServiceClient.h"
#include "lookup/LookupCache.h"
#include "settings/AppSettings.h"
#include "state/AccessibilityBus.h"
#include "state/CardStore.h"
#include "state/Keychain.h"
#include "state/LibraryLoading.h"
#include "support/AwaitTask.h"
#include "support/DiagnosticLog.h"
#include "support/TestHttpServer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPromise>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <utility>

using namespace kelvark;
using namespace kelvark::test;
using namespace std::chrono_literals;

namespace {

// A chat-completions reply whose card defines the user's text as "<text> 的释义".
ScriptedReply answerFor(const RecordedRequest &request)
{
    // The looked-up text is read from the second entry of "messages". QJsonArray::at gives an
    // undefined value when that entry is absent, so the text would then be empty and the
    // definition would be the bare suffix.
    const QJsonObject body = QJsonDocument::fromJson(request.bodyBytes()).object();
    const QString text = body.value("messages").toArray().at(1).toObject().value("content").toString();
    // The definition depends on the request, which lets a test prove which lookup an answer
    // belongs to: "ephemeral" gives "ephemeral 的释义". Trimming keeps blanks around the text out of
    // it.
    const QJsonObject card {{"chineseDefinition", QString(text.trimmed() + QStringLiteral(" 的释义"))},
        {"tags", QJsonArray {QStringLiteral("t")}}};
    // The card travels as a JSON string inside the outer JSON reply, so the client has to parse
    // twice: first the reply, then the content of its message.
    const QJsonObject message {{"content", QString::fromUtf8(QJsonDocument(card).toJson(QJsonDocument::Compact))}};
    ScriptedReply reply;
    reply.body = QJsonDocument(QJsonObject {{"choices", QJsonArray {QJsonObject {{"message", message}}}}})
                     .toJson(QJsonDocument::Compact)
                     .toStdString();
    // A word containing "slow" holds its answer back, which gives a test time to start something
    // else while the request is still open.
    if (text.contains(QLatin1String("slow")))
        reply.delay = 800ms;
    // This replaces the successful body set above. The text in error.message is what
    // serviceFailureIsShownAndLogged expects to see as the status message.
    if (text.contains(QLatin1String("refused"))) {
        reply.status = 401;
        reply.body = R"({"error":{"message":"Authentication Fails","type":"auth"}})";
    }
    return reply;
}

// The desktop's accessibility bus on a connection of its own: it answers whether the switch
// is on only once released (until then a caller that waits is stuck), or never.
class HeldAccessibilityBus : public QDBusVirtualObject
{
public:
    HeldAccessibilityBus()
        : m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("held-a11y")))
    {
        m_connection.registerVirtualObject(QStringLiteral("/org/a11y/bus"), this);
        m_connection.registerService(QStringLiteral("org.a11y.Bus"));
    }
    ~HeldAccessibilityBus() override
    {
        m_connection.unregisterService(QStringLiteral("org.a11y.Bus"));
        m_connection.unregisterObject(QStringLiteral("/org/a11y/bus"));
        QDBusConnection::disconnectFromBus(QStringLiteral("held-a11y"));
    }

    bool isRegistered() const
    {
        return m_connection.isConnected()
            && m_connection.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value();
    }
    int questions = 0;

    // Answers the held questions and every later one at once.
    void release()
    {
        m_released = true;
        for (const QDBusMessage &question : std::exchange(m_held, {}))
            answer(question);
    }

    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.DBus.Properties")
            || message.member() != QLatin1String("Get"))
            return false;
        ++questions;
        if (m_released)
            answer(message);
        else
            m_held.append(message);
        return true;
    }

private:
    void answer(const QDBusMessage &question)
    {
        m_connection.send(question.createReply(QVariant::fromValue(QDBusVariant(true))));
    }

    QDBusConnection m_connection;
    QList<QDBusMessage> m_held;
    bool m_released = false;
};

VocabularyCard libraryCard(const QString &text, const QString &definition)
{
    // The definition is the one field given here; the rest of the card is what LookupDraft::card
    // makes of an otherwise default draft.
    LookupDraft draft;
    draft.chineseDefinition = definition;
    return draft.card(text);
}

} // namespace

// The lookup coordinator with a real library, cache and client against a local server
// that speaks the chat-completions protocol; the selection and the speech are scripted.
class LookupControllerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QNetworkAccessManager> m_network;
    ScriptedSelection m_selection;
    QStringList m_spoken;
    std::unique_ptr<CardStore> m_store;
    std::unique_ptr<LookupCache> m_cache;
    std::unique_ptr<ChatServiceClient> m_client;
    std::unique_ptr<AccessibilityStatus> m_accessibility;
    std::unique_ptr<LookupController> m_lookup;
    // Statuses reported since the last clear, in order. Tests clear the list halfway to look at
    // the second of two lookups alone.
    QList<LookupStatus> m_statuses;

    LookupController &state() { return *m_lookup; }
    CardStore *store() { return m_store.get(); }
    LookupCache *cache() { return m_cache.get(); }
    void lookUp(const QString &text)
    {
        state().setManualLookupText(text);
        state().lookupManualText();
        awaitTask(state().waitForLookup());
    }
    void useAccessibility(std::unique_ptr<AccessibilityBus> bus)
    {
        m_lookup.reset();
        m_accessibility = std::make_unique<AccessibilityStatus>(std::move(bus));
        m_lookup = std::make_unique<LookupController>(LookupController::Services {.store = m_store.get(),
            .cache = m_cache.get(),
            .client = m_client.get(),
            .reader = &m_selection,
            .accessibility = m_accessibility.get(),
            .speak = [this](const QString &text) { m_spoken.append(text); }});
        m_statuses.clear();
        connect(
            m_lookup.get(), &LookupController::statusChanged, this, [this] { m_statuses.append(state().status()); });
    }
    QStringList log() const { return diagnosticLines(diagnosticLogPath()); }
    bool logHas(const QString &prefix) const
    {
        for (const QString &line : log()) {
            if (line.startsWith(prefix))
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode moves the QStandardPaths locations away from the user's real ones. The
        // organization and application names become part of such paths, so all three are set
        // before a test asks for a path.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("KelvarkTest"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_applookup"));
    }

    void init()
    {
        QFile::remove(diagnosticLogPath());
        m_server = std::make_unique<TestHttpServer>();
        m_server->setHandler(answerFor);
        m_folder = std::make_unique<QTemporaryDir>();
        m_network = std::make_unique<QNetworkAccessManager>();
        m_selection = ScriptedSelection();
        m_spoken.clear();
        m_store = std::make_unique<CardStore>(m_folder->path());
        m_cache = std::make_unique<LookupCache>(m_folder->path());
        m_client = std::make_unique<ChatServiceClient>(
            m_network.get(), QStringLiteral("sk-lookup"), m_server->url().toString());
        // This private session has no accessibility bus: the switch reads as off.
        useAccessibility(std::make_unique<AccessibilityBus>());
    }

    void cleanup()
    {
        // Users go before what they use: first the controller, which points to the client, then
        // the client, which points to the network manager. The server goes last, when no client
        // can still be talking to it.
        m_lookup.reset();
        m_client.reset();
        m_network.reset();
        m_server.reset();
    }

    void startsIdle()
    {
        // With an empty store there is no card to show during a wait, and without a result there
        // is no source to label.
        QCOMPARE(state().status().kind, LookupStatus::Kind::Idle);
        QCOMPARE(state().state(), ViewStates::LookupState::Idle);
        QCOMPARE(state().sourceLabel(), QString());
        QVERIFY(!state().hasLoadingReviewCard());
    }

    void libraryCardAnswersWithoutTheService()
    {
        // The library and the cache hold the same word with different definitions, so the
        // definition that comes back shows which of them was asked first.
        QVERIFY(store()->saveCard(libraryCard(QStringLiteral("resilient"), QStringLiteral("库里的释义"))));
        LookupDraft cached;
        cached.chineseDefinition = QStringLiteral("缓存里的释义");
        cache()->store(cached, QStringLiteral("resilient"));

        // Outer blanks are dropped but the capital stays: the status shows "Resilient", while the
        // match with the stored "resilient" ignores case.
        lookUp(QStringLiteral("  Resilient \n"));
        const LookupStatus status = state().status();
        QCOMPARE(status.kind, LookupStatus::Kind::Ready);
        QCOMPARE(status.source, LookupResultSource::Library);
        QCOMPARE(status.text, QStringLiteral("Resilient"));
        QCOMPARE(status.draft.chineseDefinition, QStringLiteral("库里的释义"));
        // A result from the library counts as saved already, although nothing was saved through
        // the controller.
        QVERIFY(state().saveSucceeded());
        QCOMPARE(m_server->requestCount(), size_t(0));
        QVERIFY(logHas(QStringLiteral("lookup cache=library total_ms=")));
        // The only active card is shown while waiting, even though it is the one looked up.
        QCOMPARE(state().loadingReviewCard().value().sourceText, QStringLiteral("resilient"));
    }

    // A lookup while a large library is still being read says it is under way and answers
    // from the library once it has arrived: the card kept there, not the service.
    void lookupWhileTheLibraryIsReadAnswersFromIt()
    {
        const QString folder = m_folder->path() + QStringLiteral("/reading");
        CardFileStorage(folder).save({libraryCard(QStringLiteral("resilient"), QStringLiteral("库里的释义"))});
        QPromise<void> gate;
        gate.start();
        m_lookup.reset();
        m_store = std::make_unique<CardStore>(std::make_shared<LibraryLoading>(folder, gate.future()));
        m_lookup = std::make_unique<LookupController>(LookupController::Services {.store = m_store.get(),
            .cache = m_cache.get(),
            .client = m_client.get(),
            .reader = &m_selection,
            .accessibility = m_accessibility.get(),
            .speak = {}});
        state().setManualLookupText(QStringLiteral("resilient"));
        state().lookupManualText();
        QCOMPARE(state().status().kind, LookupStatus::Kind::Loading);
        QVERIFY(!store()->isLoaded());

        gate.finish();
        awaitTask(state().waitForLookup());
        QCOMPARE(state().status().kind, LookupStatus::Kind::Ready);
        QCOMPARE(state().status().source, LookupResultSource::Library);
        QCOMPARE(state().status().draft.chineseDefinition, QStringLiteral("库里的释义"));
        QCOMPARE(m_server->requestCount(), size_t(0));
    }

    // A lookup pressed at start, while the keyring is still asked for the key, waits for
    // its answer and then asks the service with that key (never without one).
    void aLookupAtStartWaitsForTheStoredKey()
    {
        const QString keychainService = QStringLiteral("app.quillmere.lookup-at-start");
        awaitTask(saveKeychainValue(QStringLiteral("sk-from-keyring"), keychainService, deepSeekKeychainAccount));
        m_lookup.reset();
        m_client = std::make_unique<ChatServiceClient>(m_network.get(), QString(), m_server->url().toString());
        AppSettings settings;
        ChatServiceSettings chatService(ChatServiceSettings::Services {
            .settings = &settings, .client = m_client.get(), .keychainService = keychainService});
        m_lookup = std::make_unique<LookupController>(LookupController::Services {.store = m_store.get(),
            .cache = m_cache.get(),
            .client = m_client.get(),
            .reader = &m_selection,
            .accessibility = m_accessibility.get(),
            .speak = {},
            .untilKeyRead = [&chatService] { return chatService.waitForKey(); }});
        chatService.readStoredKey();
        lookUp(QStringLiteral("ephemeral"));
        QCOMPARE(state().status().kind, LookupStatus::Kind::Ready);
        QCOMPARE(state().status().source, LookupResultSource::DeepSeek);
        QCOMPARE(m_server->requestCount(), size_t(1));
        QCOMPARE(m_server->requests().back().header("Authorization"), std::string("Bearer sk-from-keyring"));
        m_lookup.reset();
    }

    void recentLookupAnswersTheSecondTime()
    {
        // Neither the library nor the cache knows the word yet, so the first lookup has to reach
        // the server.
        lookUp(QStringLiteral("ephemeral"));
        QCOMPARE(state().status().source, LookupResultSource::DeepSeek);
        QCOMPARE(state().status().draft.chineseDefinition, QStringLiteral("ephemeral 的释义"));
        // The scripted reply carries no headword, only a definition and tags. The draft's headword
        // is therefore filled in from the looked-up text.
        QCOMPARE(state().status().draft.headword, QStringLiteral("ephemeral"));
        QVERIFY(!state().saveSucceeded());
        QVERIFY(logHas(QStringLiteral("lookup cache=miss api_ms=")));

        m_statuses.clear();
        // The other spelling still hits the entry stored for "ephemeral", so the cache key ignores
        // case as well.
        lookUp(QStringLiteral("EPHEMERAL"));
        QCOMPARE(state().status().source, LookupResultSource::RecentCache);
        QCOMPARE(m_statuses.size(), 1); // straight to ready, never loading
        QCOMPARE(m_server->requestCount(), size_t(1));
        QVERIFY(logHas(QStringLiteral("lookup cache=recent total_ms=")));
        // The cache survives a restart.
        QCOMPARE(LookupCache(m_folder->path()).value(QStringLiteral("ephemeral")).value().chineseDefinition,
            QStringLiteral("ephemeral 的释义"));
    }

    void softDeletedCardDoesNotAnswer()
    {
        // The card is saved and then deleted, so the word was once in the library. A lookup that
        // still found it would show "旧" and send no request.
        QVERIFY(store()->saveCard(libraryCard(QStringLiteral("gone"), QStringLiteral("旧"))));
        QVERIFY(store()->deleteCard(store()->cards().constFirst()));
        lookUp(QStringLiteral("gone"));
        QCOMPARE(state().status().source, LookupResultSource::DeepSeek);
        QCOMPARE(m_server->requestCount(), size_t(1));
        QVERIFY(!state().loadingReviewCard()); // no active card to show
    }

    void refreshAsksTheServiceAndReplacesTheCacheEntry()
    {
        // Both local sources are filled on purpose. The ordinary lookup stops at the library, and
        // the refresh has to pass over the library and the cache alike.
        QVERIFY(store()->saveCard(libraryCard(QStringLiteral("fresh"), QStringLiteral("库"))));
        LookupDraft stale;
        stale.chineseDefinition = QStringLiteral("旧缓存");
        cache()->store(stale, QStringLiteral("fresh"));
        lookUp(QStringLiteral("fresh"));
        QCOMPARE(state().status().source, LookupResultSource::Library);

        m_statuses.clear();
        state().refreshLookup();
        awaitTask(state().waitForLookup());
        // A refresh goes through Loading because it waits for the server, unlike an answer from
        // the cache, which goes straight to Ready.
        QCOMPARE(m_statuses.constFirst().kind, LookupStatus::Kind::Loading);
        QCOMPARE(state().status().source, LookupResultSource::DeepSeek);
        // The word is still in the library, but the new draft is not what was stored there, so it
        // counts as unsaved.
        QVERIFY(!state().saveSucceeded());
        // The new answer overwrites the old entry: "旧缓存" becomes "fresh 的释义".
        QCOMPARE(cache()->value(QStringLiteral("fresh")).value().chineseDefinition, QStringLiteral("fresh 的释义"));
    }

    void newerLookupDropsTheOlderOne()
    {
        state().setManualLookupText(QStringLiteral("slow word"));
        state().lookupManualText();
        // Waiting for the request to arrive makes sure the older lookup is really under way.
        // Otherwise it might be replaced before it was sent, and the test would not show that a
        // running one is dropped.
        QTRY_COMPARE(m_server->requestCount(), size_t(1));
        state().setManualLookupText(QStringLiteral("quick word"));
        state().lookupManualText();
        awaitTask(state().waitForLookup());
        QTest::qWait(1000); // past the moment the first answer would have come

        QCOMPARE(state().status().text, QStringLiteral("quick word"));
        QCOMPARE(state().status().source, LookupResultSource::DeepSeek);
        // Looking at the whole list catches a brief appearance that the final status would hide. A
        // Loading status for the slow word is allowed; a Ready one is not.
        for (const LookupStatus &status : m_statuses)
            QVERIFY(!(status.isReady() && status.text == QStringLiteral("slow word")));
        // A dropped lookup leaves nothing in the cache either, so a later lookup of the same text
        // would ask the server again.
        QCOMPARE(cache()->value(QStringLiteral("slow word")), std::nullopt);
        QVERIFY(cache()->value(QStringLiteral("quick word")).has_value());
        QVERIFY(logHas(QStringLiteral("lookup cancelled")));
        // Two lookups were started but one "cache=miss" line is written, for the quick word. The
        // slow one is logged as cancelled instead.
        QCOMPARE(log().filter(QStringLiteral("lookup cache=miss")).size(), 1);
    }

    void blankManualTextLeavesTheRunningLookupAlone()
    {
        state().setManualLookupText(QStringLiteral("slow again"));
        state().lookupManualText();
        QTRY_COMPARE(m_server->requestCount(), size_t(1));
        // Blank text fails at once, without a wait, and does not cancel the open request. When
        // that request is answered, its Ready status replaces the failure message.
        state().setManualLookupText(QStringLiteral(" \n "));
        state().lookupManualText();
        QCOMPARE(state().status().kind, LookupStatus::Kind::Failed);
        QCOMPARE(state().status().message, QStringLiteral("请输入要查询的词、短语或句子。"));
        awaitTask(state().waitForLookup());
        QCOMPARE(state().status().kind, LookupStatus::Kind::Ready);
        QCOMPARE(state().status().text, QStringLiteral("slow again"));
    }

    void cacheThatCannotBeWrittenDoesNotSpoilTheResult()
    {
        // A folder where the cache file should be: its write fails, even for root.
        QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("lookup-cache.json/blocked")));
        lookUp(QStringLiteral("sturdy"));
        QCOMPARE(state().status().kind, LookupStatus::Kind::Ready);
        QCOMPARE(state().status().source, LookupResultSource::DeepSeek);
        // The failed write shows up as one log line. The status stays Ready, and the usual line
        // for a cache miss is still written.
        QCOMPARE(log().filter(QStringLiteral("lookup cache write failed: ")).size(), 1);
        QVERIFY(logHas(QStringLiteral("lookup cache=miss api_ms=")));
    }

    void serviceFailureIsShownAndLogged()
    {
        lookUp(QStringLiteral("refused"));
        QCOMPARE(state().status().kind, LookupStatus::Kind::Failed);
        QCOMPARE(state().status().text, QStringLiteral("refused"));
        // The message is the one from the body of the 401 reply, and the text stays "refused" so
        // the user can see which lookup failed.
        QCOMPARE(state().status().message, QStringLiteral("Authentication Fails"));
        const QStringList failed = log().filter(QStringLiteral("lookup failed api_ms="));
        QCOMPARE(failed.size(), 1);
        // The elapsed time stands between the prefix and the error, so the line is checked at its
        // two ends.
        QVERIFY(failed.constFirst().endsWith(QStringLiteral(" error=Authentication Fails")));
        QVERIFY(!log().join('\n').contains(QStringLiteral("sk-lookup")));
    }

    void selection_data()
    {
        QTest::addColumn<bool>("hasText");
        QTest::newRow("text with its place on screen") << true;
        QTest::newRow("nothing selected") << false;
    }
    void selection()
    {
        QFETCH(bool, hasText);
        // In the other row the selection keeps the default value it got in init, which stands for
        // no selected text.
        if (hasText)
            m_selection.next = SelectedTextContext {QStringLiteral("serendipity"), QRectF(10, 20, 30, 40)};
        // The delay makes reading the selection a step of its own, so waitForLookup has to cover
        // both that step and the request after it.
        m_selection.delay = 30ms;
        QList<std::optional<QRectF>> presented;
        state().lookupSelection([&presented](std::optional<QRectF> rect) { presented.append(rect); });
        awaitTask(state().waitForLookup());

        // The callback that presents the result runs once in either case. Without a selection it
        // gets no rectangle, and the failure is still presented.
        QCOMPARE(presented.size(), 1);
        if (hasText) {
            QCOMPARE(presented.constFirst(), std::optional<QRectF>(QRectF(10, 20, 30, 40)));
            QCOMPARE(state().status().kind, LookupStatus::Kind::Ready);
            QCOMPARE(state().status().text, QStringLiteral("serendipity"));
            // The log gives the length and not the text: "serendipity" has 11 characters, hence
            // "chars=11".
            QVERIFY(log()
                        .filter(QStringLiteral("lookup selection_ms="))
                        .constFirst()
                        .endsWith(QStringLiteral(" chars=11")));
        } else {
            QCOMPARE(presented.constFirst(), std::nullopt);
            QCOMPARE(state().status().kind, LookupStatus::Kind::Failed);
            QCOMPARE(state().status().text, QString());
            // This private session has no accessibility bus: the permission message.
            QVERIFY(!m_accessibility->isTrusted());
            QVERIFY(state().status().message.startsWith(QStringLiteral("当前版本还没有真正拿到辅助功能权限。")));
        }
    }

    // The hot key reads the selection and shows the window while the desktop has not yet
    // said whether its accessibility switch is on; the status follows once it does.
    void selectionDoesNotWaitForTheAccessibilityBus()
    {
        HeldAccessibilityBus desktop;
        QVERIFY(desktop.isRegistered());
        useAccessibility(std::make_unique<AccessibilityBus>());
        QStringList events;
        connect(m_accessibility.get(), &AccessibilityStatus::trustedChanged, this,
            [&events, this] { events.append(m_accessibility->isTrusted() ? "on" : "off"); });
        m_selection.next = SelectedTextContext {QStringLiteral("serendipity"), QRectF(10, 20, 30, 40)};
        state().lookupSelection([&events](std::optional<QRectF>) { events.append(QStringLiteral("window")); });
        awaitTask(state().waitForLookup());
        QCOMPARE(state().status().text, QStringLiteral("serendipity"));
        QCOMPARE(events, QStringList {QStringLiteral("window")});
        QTRY_VERIFY(desktop.questions >= 1);

        desktop.release();
        QTRY_VERIFY(m_accessibility->isTrusted());
        QCOMPARE(events, (QStringList {QStringLiteral("window"), QStringLiteral("on")}));
        // The asks made while the first was out were answered by one more, not a queue.
        QTRY_COMPARE(desktop.questions, 2);
    }

    void selectionWithoutAnAccessibilityAnswer_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::newRow("no accessibility bus on the session") << QStringLiteral("none");
        QTest::newRow("no session bus") << QStringLiteral("no session");
        QTest::newRow("an accessibility bus that never answers") << QStringLiteral("hung");
    }
    void selectionWithoutAnAccessibilityAnswer()
    {
        QFETCH(QString, desktop);
        std::optional<HeldAccessibilityBus> hung;
        if (desktop == QLatin1String("hung")) {
            hung.emplace();
            QVERIFY(hung->isRegistered());
        }
        const QString nowhere = QStringLiteral("unix:path=") + m_folder->filePath(QStringLiteral("no-bus"));
        useAccessibility(desktop == QLatin1String("no session")
                ? std::make_unique<AccessibilityBus>(QDBusConnection::connectToBus(nowhere, QStringLiteral("no-bus")))
                : std::make_unique<AccessibilityBus>());
        int changes = 0;
        connect(m_accessibility.get(), &AccessibilityStatus::trustedChanged, this, [&changes] { ++changes; });
        QList<std::optional<QRectF>> presented;
        state().lookupSelection([&presented](std::optional<QRectF> rect) { presented.append(rect); });
        awaitTask(state().waitForLookup());

        QCOMPARE(presented, QList<std::optional<QRectF>> {std::nullopt});
        QVERIFY(state().status().message.startsWith(QStringLiteral("当前版本还没有真正拿到辅助功能权限。")));
        QVERIFY(!m_accessibility->isTrusted());
        QCOMPARE(changes, 0);
        if (hung)
            QTRY_VERIFY(hung->questions >= 1);
        // Gone before the question is answered: the late answer finds nobody.
        m_lookup.reset();
        m_accessibility.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
    }

    void supersededSelectionIsDropped()
    {
        // The typed lookup starts while the selection is still being read, 300 ms before its
        // answer, and takes its place.
        m_selection.next = SelectedTextContext {QStringLiteral("older"), std::nullopt};
        m_selection.delay = 300ms;
        int presented = 0;
        state().lookupSelection([&presented](std::optional<QRectF>) { ++presented; });
        lookUp(QStringLiteral("newer"));
        QTest::qWait(400); // past the older selection's answer: it is not shown
        QCOMPARE(presented, 0);
        QCOMPARE(state().status().text, QStringLiteral("newer"));
        // The single request is for "newer". The older text was dropped before it could be sent.
        QCOMPARE(m_server->requestCount(), size_t(1));
    }

    void spaceKeySpeaksTheShownText()
    {
        state().speakLookupResult(); // nothing on screen yet
        QVERIFY(m_spoken.isEmpty());
        QVERIFY(store()->saveCard(libraryCard(QStringLiteral("hello"), QStringLiteral("你好"))));
        // The text is spoken as the status shows it, without the outer blanks: " hello " becomes
        // "hello", which also explains "chars=5" in the log.
        lookUp(QStringLiteral(" hello "));
        state().speakLookupResult();
        QCOMPARE(m_spoken, QStringList {QStringLiteral("hello")});
        QVERIFY(logHas(QStringLiteral("lookup window space key speak chars=5")));
    }

    void savingTheShownResult()
    {
        // The answer comes from the server and is also kept in the recent cache. After the save,
        // the second lookup still reports Library, because the library is asked before the cache.
        lookUp(QStringLiteral("novel"));
        QVERIFY(!state().saveSucceeded());
        QVERIFY(state().saveLookupResult());
        QVERIFY(state().saveSucceeded());
        QCOMPARE(store()->cards().constFirst().sourceText, QStringLiteral("novel"));
        lookUp(QStringLiteral("novel"));
        QCOMPARE(state().status().source, LookupResultSource::Library);
    }

    // What the view's submit (button, Return) does with the typed text.
    void submittedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("submitted");
        QTest::newRow("a word") << QStringLiteral("serendipity") << true;
        // The ideographic space U+3000 counts as a blank too, so text typed with a Chinese input
        // method is judged the same way.
        QTest::newRow("only blanks and line breaks") << QStringLiteral(" \n\t\u3000 ") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("5,000 characters") << QString(5000, QLatin1Char('a')) << true;
    }
    void submittedText()
    {
        QFETCH(QString, text);
        QFETCH(bool, submitted);
        state().setManualLookupText(text);
        // canSubmit and submitManualText have to agree. Blank text changes no status at all here,
        // whereas lookupManualText reports a failure for it.
        QCOMPARE(state().canSubmit(), submitted);
        state().submitManualText();
        awaitTask(state().waitForLookup());
        QCOMPARE(m_statuses.isEmpty(), !submitted);
        if (submitted) {
            QCOMPARE(m_statuses.constFirst().kind, LookupStatus::Kind::Loading);
            // Equal sizes show that long text is not cut: 5,000 characters go in and 5,000 appear
            // in the Loading status.
            QCOMPARE(m_statuses.constFirst().text.size(), text.size());
        }
    }

    void savingOnlyInTheReadyState()
    {
        QVERIFY(!state().saveLookupResult());
        // Setting the status directly reaches each state without a lookup. Idle, Loading and
        // Failed all refuse to save, and the store stays empty until the Ready status comes.
        state().setStatus(LookupStatus::loading(QStringLiteral("word")));
        QVERIFY(!state().saveLookupResult());
        state().setStatus(LookupStatus::failed(QString(), QStringLiteral("失败")));
        QVERIFY(!state().saveLookupResult());
        QVERIFY(store()->cards().isEmpty());
        state().setStatus(LookupStatus::ready(QStringLiteral("word"), LookupDraft(), LookupResultSource::DeepSeek));
        QVERIFY(state().saveLookupResult());
        QCOMPARE(store()->cards().size(), 1);
        QCOMPARE(store()->cards().constFirst().sourceText, QStringLiteral("word"));
    }

    void sourceLabel_data()
    {
        QTest::addColumn<LookupResultSource>("source");
        QTest::addColumn<QString>("label");
        QTest::newRow("library") << LookupResultSource::Library << QStringLiteral("生词本");
        QTest::newRow("recent cache") << LookupResultSource::RecentCache << QStringLiteral("最近查询");
        // An answer from the service has an empty label, the same as when nothing has been looked
        // up.
        QTest::newRow("the service shows none") << LookupResultSource::DeepSeek << QString();
    }
    void sourceLabel()
    {
        QFETCH(LookupResultSource, source);
        QFETCH(QString, label);
        state().setStatus(LookupStatus::ready(QStringLiteral("x"), LookupDraft(), source));
        QCOMPARE(state().sourceLabel(), label);
        QCOMPARE(state().source(), source);
    }

    void markdown_data()
    {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("expected");
        // Empty fields keep their labels and blank lines, so the layout stays the same for a
        // sparse card. "Type: word" appears although the test sets no type.
        QTest::newRow("card without examples or related words")
            << false
            << QStringLiteral(
                   "# bare\n\nSource: bare\nType: word\nPronunciation: \nPart of speech: \n\n中文释义：赤裸的\n\n"
                   "English: \n\nExamples:\n\n\nRoots / usage:\n\n\n\nRelated words:\n\n\nTags: ");
        QTest::newRow("full card")
            << true
            << QStringLiteral("# look up\n\nSource: look up\nType: phrase\nPronunciation: /lʊk ʌp/\nPart of speech: "
                              "phrasal verb\n\n中文释义：查阅\n\nEnglish: to search for information\n\nExamples:\n"
                              "- Look it up.\n  查一下。\n- Look up!\n\nRoots / usage:\nlook + up\ninformal\n\n"
                              "Related words:\nSynonyms: search - 搜索\n\nTags: verb, common");
    }
    void markdown()
    {
        QFETCH(bool, full);
        QFETCH(QString, expected);
        VocabularyCard card = libraryCard(full ? QStringLiteral("look up") : QStringLiteral("bare"),
            full ? QStringLiteral("查阅") : QStringLiteral("赤裸的"));
        if (full) {
            card.itemType = QStringLiteral("phrase");
            card.pronunciation = QStringLiteral("/lʊk ʌp/");
            card.partOfSpeech = QStringLiteral("phrasal verb");
            card.englishExplanation = QStringLiteral("to search for information");
            // The second example has a translation of blanks only. It is treated as absent, so "-
            // Look up!" gets no second line, while the first example takes two.
            card.examples = {{QStringLiteral("Look it up."), QStringLiteral("查一下。")},
                {QStringLiteral("Look up!"), QStringLiteral("  ")}};
            card.roots = QStringLiteral("look + up");
            card.usageNotes = QStringLiteral("informal");
            // Just the middle list is filled, and it is printed as "Synonyms". The empty lists on
            // either side leave no heading behind.
            card.relatedWords = RelatedWords {{}, {QStringLiteral("search - 搜索")}, {}};
            card.tags = {QStringLiteral("verb"), QStringLiteral("common")};
        }
        QCOMPARE(SettingsController::markdownText(card), expected);
    }

    void markdownOfTheLibrarySkipsDeletedCards()
    {
        // Cards are listed newest first, so after three saves the order is three, two, one, and
        // index 1 is "two".
        QVERIFY(store()->saveCard(libraryCard(QStringLiteral("one"), QStringLiteral("一"))));
        QVERIFY(store()->saveCard(libraryCard(QStringLiteral("two"), QStringLiteral("二"))));
        QVERIFY(store()->saveCard(libraryCard(QStringLiteral("three"), QStringLiteral("三"))));
        QVERIFY(store()->deleteCard(store()->cards().at(1)));
        SettingsController settings(SettingsController::Services {.client = m_client.get(), .store = store()});
        const QString markdown = settings.libraryMarkdown();
        QVERIFY(markdown.startsWith(QStringLiteral("# three\n")));
        QVERIFY(markdown.contains(QStringLiteral("\n\n---\n\n# one\n")));
        QVERIFY(!markdown.contains(QStringLiteral("# two")));
        // Two cards remain, so there is one separator between them and none before the first or
        // after the last.
        QCOMPARE(markdown.count(QStringLiteral("\n\n---\n\n")), 1);
    }
};

// This main creates a QCoreApplication, so the test runs without a display. The moc file is
// included below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(LookupControllerTest)
#include "tst_lookupcontroller.moc"
