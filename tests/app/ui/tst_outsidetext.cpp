/*
 * Puts text that looks like markup into the program's QML views and checks that it appears
 * character for character and causes no network request. A scene maker fills controllers with the
 * text and returns a Scene; the test loads the named view with it, collects the items of the
 * window and examines those that show the text. Two further tests cover the layer below: what an
 * engine set up by configureEngine may fetch, and which URLs isLocalResource accepts. The local
 * HTTP server is shared by the tests, so they compare its request count before and after instead
 * of expecting zero.
 */
#include "CardFixtures.h"
#include "ControllerFixtures.h"
#include "card/VocabularyCard.h"
#include "library/ReviewSession.h"
#include "support/AwaitTask.h"
#include "support/Error.h"
#include "support/TestHttpServer.h"
#include "ui/LocalOnlyNetworkFactory.h"
#include "ui/UiModule.h"
#include "ui/WindowActions.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>
#include <memory>

#ifdef KELVARK_UI_STATIC_QML_PLUGIN
Q_IMPORT_QML_PLUGIN(Kelvark_UiPlugin)
#endif

using namespace kelvark;
using kelvark::test::makeCard;
using kelvark::test::TestHttpServer;

namespace {

// Depth first, the parent before its children. Hidden items are included, and callers filter them
// if they need to.
void collect(QQuickItem *item, QList<QQuickItem *> &out)
{
    out.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, out);
}

// Matched by class name because these Qt classes are private; inherits also accepts subclasses,
// such as the Label and TextArea controls. A single-line TextInput is left out, as it has no
// textFormat to check.
bool isTextItem(const QQuickItem *item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextEdit");
}

// Every text field of a card, examples, tags and related words holding the same text.
QJsonObject cardOf(const QString &text)
{
    const QJsonArray list {text};
    return makeCard(text,
        {{QStringLiteral("sourceText"), text}, {QStringLiteral("itemType"), text},
            {QStringLiteral("pronunciation"), text}, {QStringLiteral("partOfSpeech"), text},
            {QStringLiteral("chineseDefinition"), text}, {QStringLiteral("englishExplanation"), text},
            {QStringLiteral("roots"), text}, {QStringLiteral("usageNotes"), text},
            {QStringLiteral("examples"),
                QJsonArray {QJsonObject {{QStringLiteral("english"), text}, {QStringLiteral("chinese"), text}}}},
            {QStringLiteral("tags"), list},
            {QStringLiteral("relatedWords"),
                QJsonObject {{QStringLiteral("sameRoot"), list}, {QStringLiteral("synonyms"), list},
                    {QStringLiteral("antonyms"), list}}}});
}

// A view in one of its states, with every outside text set to `text`. Owns its controllers.
struct Scene {
    // Held by pointer so that the controllers keep their address when the Scene is moved out of
    // its maker; `properties` holds raw pointers to them.
    std::shared_ptr<test::Controllers> controllers = std::make_shared<test::Controllers>();
    // Objects a maker creates beyond the controllers. Members are destroyed in reverse order, so
    // these go before the controllers they point into.
    std::vector<std::unique_ptr<QObject>> models;
    QString view;
    QVariantMap properties;
    QSize size {840, 900};
    // Optional step run with the root item once the window is exposed, for parts of a view that do
    // not exist right after loading.
    std::function<void(QQuickItem *)> afterLoad;
};

using SceneMaker = std::function<Scene(const QString &)>;

// The status is set directly, so the finished result is there without a lookup having to run.
Scene lookupReady(const QString &text)
{
    Scene scene;
    LookupController &lookup = scene.controllers->lookup;
    lookup.setStatus(LookupStatus::ready(
        text, LookupDraft::fromCard(VocabularyCard::fromJson(cardOf(text))), LookupResultSource::Library));
    scene.view = QStringLiteral("LookupView");
    scene.properties = {{QStringLiteral("lookup"), QVariant::fromValue(&lookup)}};
    return scene;
}

// The text goes in twice, as the word being looked up and as the review card set for the loading
// state.
Scene lookupLoading(const QString &text)
{
    Scene scene;
    LookupController &lookup = scene.controllers->lookup;
    lookup.setStatus(LookupStatus::loading(text));
    lookup.setLoadingReviewCard(VocabularyCard::fromJson(cardOf(text)));
    scene.view = QStringLiteral("LookupView");
    scene.properties = {{QStringLiteral("lookup"), QVariant::fromValue(&lookup)}};
    return scene;
}

// The message puts a prefix before the text, which is why the test searches for items containing
// the text, not equal to it.
Scene lookupFailed(const QString &text)
{
    Scene scene;
    LookupController &lookup = scene.controllers->lookup;
    lookup.setStatus(LookupStatus::failed(text, QStringLiteral("连接失败：") + text));
    lookup.setManualLookupText(text);
    scene.view = QStringLiteral("LookupView");
    scene.properties = {{QStringLiteral("lookup"), QVariant::fromValue(&lookup)}};
    return scene;
}

Scene libraryDetail(const QString &text)
{
    Scene scene;
    // Replaces the default controllers with a set whose library holds the one card. This has to
    // come before any pointer to a controller is stored in `properties`, since the old set is
    // destroyed here.
    scene.controllers
        = std::make_shared<test::Controllers>(QList<VocabularyCard> {VocabularyCard::fromJson(cardOf(text))});
    scene.view = QStringLiteral("LibraryView");
    scene.properties = {{QStringLiteral("library"), QVariant::fromValue(&scene.controllers->library)},
        {QStringLiteral("actions"), QVariant::fromValue(&scene.controllers->actions)}};
    scene.size = {1100, 900};
    return scene;
}

Scene reviewAnswer(const QString &text)
{
    Scene scene;
    ReviewController &review = scene.controllers->review;
    review.setSession(ReviewSession({VocabularyCard::fromJson(cardOf(text))}), true);
    scene.view = QStringLiteral("ReviewView");
    scene.properties = {{QStringLiteral("review"), QVariant::fromValue(&review)}};
    return scene;
}

Scene settingsMessages(const QString &text)
{
    Scene scene;
    test::Controllers &c = *scene.controllers;
    c.player.voices = {{QStringLiteral("v1"), text, QStringLiteral("en-US"), 1}};
    // A settings controller of its own, so that the session type and library path can carry the
    // text too. It borrows the client, store and accessibility objects from the scene's
    // controllers.
    auto general = std::make_unique<SettingsController>(SettingsController::Services {.client = &c.client,
        .store = &c.store,
        .accessibility = &c.accessibility,
        .sessionType = text,
        .libraryPath = text});
    general->setSettingsMessage(text);
    general->setHotKeyText(text);
    // A keyring that fails with the outside text: the sync line repeats it.
    auto sync = std::make_unique<SyncSettings>(
        &c.settings, SyncSettings::PasswordStore {{}, [text](QString) -> QCoro::Task<> {
                                                      throw SystemError(SystemError::Domain::Keychain, text);
                                                      // Never reached, but its presence makes the lambda a
                                                      // coroutine, so the exception is delivered through
                                                      // the task and not thrown at the caller directly.
                                                      co_return;
                                                  }});
    sync->apply(QStringLiteral("https://dav.example.com/"), QString(), QStringLiteral("me"), QStringLiteral("pw"));
    test::awaitTask(sync->waitForApply());
    c.speech.setElevenLabsMessage(text);
    c.speech.setPrefetch(false, 0.5, text);
    scene.view = QStringLiteral("SettingsView");
    scene.properties = {{QStringLiteral("settings"), QVariant::fromValue(general.get())},
        {QStringLiteral("speech"), QVariant::fromValue(&c.speech)},
        {QStringLiteral("sync"), QVariant::fromValue(&c.sync)},
        {QStringLiteral("appearance"), QVariant::fromValue(&c.appearance)},
        {QStringLiteral("chatService"), QVariant::fromValue(&c.chatService)},
        {QStringLiteral("desktop"), QVariant::fromValue(&c.desktop)}};
    scene.size = {600, 2400};
    // The voice list exists only while it is open.
    scene.afterLoad = [](QQuickItem *root) {
        QList<QQuickItem *> all;
        collect(root, all);
        for (QQuickItem *item : all) {
            // The popup is no visual child of the combo box, so it is read from the property and
            // opened by method name, the control's C++ class being private.
            if (item->inherits("QQuickComboBox"))
                QMetaObject::invokeMethod(item->property("popup").value<QObject *>(), "open");
        }
    };
    // Moving the unique_ptr leaves the object where it is, so the raw pointer already stored in
    // `properties` stays valid.
    scene.models.push_back(std::move(general));
    scene.models.push_back(std::move(sync));
    return scene;
}

} // namespace

// Lets a scene maker travel as a column of test data. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(SceneMaker)

class OutsideTextTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<TestHttpServer> m_server;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        prepareUi();
        m_server = std::make_unique<TestHttpServer>();
        m_server->enqueue({200, "GIF89a", "image/gif"});
        m_engine = std::make_unique<QQmlEngine>();
        configureEngine(*m_engine);
    }

    // Crosses six scenes with five texts, giving 30 rows with names such as "lookup ready, bold".
    // The image and link texts point at the test server, so following them would show in its
    // request count.
    void outsideTextIsShownAsItStands_data()
    {
        QTest::addColumn<SceneMaker>("scene");
        QTest::addColumn<QString>("text");
        const QString image = QStringLiteral("<img src=%1>").arg(m_server->url(QStringLiteral("/x")).toString());
        // Each text would be noticeably shorter if interpreted: the entity row has 16 characters
        // as written, but "a < b & c" has 9. The long row puts 18000 characters before its image,
        // so markup late in a text is covered as well.
        const QList<QPair<const char *, QString>> texts {
            {"remote image", QStringLiteral("look ") + image},
            {"bold", QStringLiteral("<b>x</b>")},
            {"link", QStringLiteral("<a href=\"%1\">click</a>").arg(m_server->url(QStringLiteral("/a")).toString())},
            {"entity", QStringLiteral("a &lt; b &amp; c")},
            {"long", QStringLiteral("<i>long</i> ").repeated(1500) + image},
        };
        const QList<QPair<const char *, SceneMaker>> scenes {{"lookup ready", lookupReady},
            {"lookup loading", lookupLoading}, {"lookup failed", lookupFailed}, {"library", libraryDetail},
            {"review answer", reviewAnswer}, {"settings", settingsMessages}};
        for (const auto &[sceneName, maker] : scenes) {
            for (const auto &[textName, text] : texts)
                QTest::addRow("%s, %s", sceneName, textName) << maker << text;
        }
    }
    void outsideTextIsShownAsItStands()
    {
        QFETCH(SceneMaker, scene);
        QFETCH(QString, text);
        // Counted before the scene is built, so a request made while filling the controllers would
        // be caught too.
        const size_t requestsBefore = m_server->requestCount();
        // Declared before the window and therefore destroyed after it: the view never outlives the
        // controllers its properties point to.
        Scene built = scene(text);
        QQuickView window(m_engine.get(), nullptr);
        window.setResizeMode(QQuickView::SizeRootObjectToView);
        // Initial properties are applied when the root object is created, so they must be set
        // before setSource loads the file.
        window.setInitialProperties(built.properties);
        window.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Kelvark/Ui/%1.qml").arg(built.view)));
        QCOMPARE(window.status(), QQuickView::Ready);
        window.resize(built.size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (built.afterLoad)
            built.afterLoad(window.rootObject());
        // Draws every item once: rich text would have asked for its images by now.
        QVERIFY(!window.grabWindow().isNull());

        QList<QQuickItem *> all;
        // Starts at the window's content item and not at the view's root, because open popups are
        // placed in an overlay outside the root item.
        collect(window.contentItem(), all);
        int literal = 0;
        for (QQuickItem *item : all) {
            // An item without a text property gives an empty string here and is skipped.
            const QString shown = item->property("text").toString();
            if (!isTextItem(item) || !shown.contains(text))
                continue;
            // Names the item in a failure message; the cut at 60 characters keeps the long row
            // readable.
            const QByteArray where
                = item->metaObject()->className() + QByteArray(" showing ") + shown.left(60).toUtf8();
            // Checked before the visibility test, so hidden items that already hold the text must
            // be plain as well.
            QVERIFY2(item->property("textFormat").toInt() == Qt::PlainText, where.constData());
            if (!item->isVisible())
                continue;
            ++literal;
            // Laid out character for character: markup neither vanished nor became formatting.
            if (item->inherits("QQuickTextEdit")) {
                // The length property counts characters without markup: "<b>x</b>" gives 8 as
                // plain text but 1 as rich text.
                QVERIFY2(item->property("length").toInt() == shown.size(), where.constData());
            } else {
                const QFontMetricsF metrics(item->property("font").value<QFont>());
                // The implicit width is what the text would take without wrapping, so a narrow
                // item can still be judged. Interpreted as markup, "<b>x</b>" would be about as
                // wide as a single x, far below the limit; the factor 0.9 allows for small
                // differences between layout and font metrics.
                QVERIFY2(item->implicitWidth() >= 0.9 * metrics.horizontalAdvance(shown), where.constData());
            }
        }
        // Without this, a view that dropped the text altogether would pass, as the loop would have
        // nothing to check.
        QVERIFY2(literal > 0, "the text is not shown at all");
        QCOMPARE(m_server->requestCount(), requestsBefore);
    }

    // Whatever a view might try, the engine the program, the gallery and the tests make
    // contacts no host. A bare engine is the control: it does reach the server.
    void engineFetchesNothingFromTheNetwork_data()
    {
        QTest::addColumn<QString>("qml");
        QTest::addColumn<bool>("configured");
        const QString url = m_server->url(QStringLiteral("/fetched")).toString();
        // Both end states count as done, since the question is whether a request was made, not
        // whether the picture could be decoded.
        const QString image = QStringLiteral("import QtQuick\nImage { source: \"%1\"; property bool done: status === "
                                             "Image.Error || status === Image.Ready }")
                                  .arg(url);
        QTest::newRow("image") << image << true;
        QTest::newRow("image, bare engine") << image << false;
        // Only an error ends this probe: a remote component that did load would leave `done` false
        // and the test would time out.
        QTest::newRow("component") << QStringLiteral("import QtQuick\nLoader { source: \"%1/View.qml\"; "
                                                     "property bool done: status === Loader.Error }")
                                          .arg(url)
                                   << true;
        // DONE is also reached when a request fails, so a refused request still ends the probe.
        QTest::newRow("request from script") << QStringLiteral(
            "import QtQuick\nItem { property bool done: false\n"
            "Component.onCompleted: { const r = new XMLHttpRequest();\n"
            "r.onreadystatechange = () => { if (r.readyState === XMLHttpRequest.DONE) done = true };\n"
            "r.open(\"GET\", \"%1\"); r.send() } }")
                                                    .arg(url)
                                             << true;
    }
    void engineFetchesNothingFromTheNetwork()
    {
        QFETCH(QString, qml);
        QFETCH(bool, configured);
        const size_t before = m_server->requestCount();
        // A fresh engine for each row, so the bare control shares no settings or cached images
        // with the configured ones.
        QQmlEngine engine;
        if (configured)
            configureEngine(engine);
        QQmlComponent component(&engine);
        // The qrc address gives the inline source a local base, so the address being probed is the
        // only remote one.
        component.setData(qml.toUtf8(), QUrl(QStringLiteral("qrc:/probe.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY(object);
        // The count means something only once the attempt has ended; read earlier, it could be
        // unchanged just because the request had not left yet.
        QTRY_VERIFY(object->property("done").toBool());
        if (configured)
            QCOMPARE(m_server->requestCount(), before);
        else
            QCOMPARE_GT(m_server->requestCount(), before);
    }

    void onlyLocalResourcesAreLocal_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("local");
        QTest::newRow("resource") << QUrl(QStringLiteral("qrc:/qt/qml/Kelvark/Ui/LookupView.qml")) << true;
        QTest::newRow("file") << QUrl(QStringLiteral("file:///usr/share/fonts/x.ttf")) << true;
        // The file scheme is not enough by itself: this URL names a host, so reading it could go
        // over the network.
        QTest::newRow("file on another host") << QUrl(QStringLiteral("file://server/share/x.png")) << false;
        // The loopback address is on this machine but is still reached through the network stack,
        // so it is expected to be refused.
        QTest::newRow("http") << QUrl(QStringLiteral("http://127.0.0.1/x.png")) << false;
        QTest::newRow("https") << QUrl(QStringLiteral("https://example.com/x.png")) << false;
        // A data URL contacts no host and yet counts as not local: the cases accept only resources
        // and files on this machine.
        QTest::newRow("data") << QUrl(QStringLiteral("data:image/png;base64,AAAA")) << false;
        QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://example.com/x")) << false;
        // A relative URL has no scheme, so nothing says yet where it would lead.
        QTest::newRow("relative") << QUrl(QStringLiteral("x.png")) << false;
    }
    void onlyLocalResourcesAreLocal()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, local);
        QCOMPARE(isLocalResource(url), local);
    }
};

QTEST_MAIN(OutsideTextTest)
#include "tst_outsidetext.moc"
