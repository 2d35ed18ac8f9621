/*
 * Each test loads one of the QML views into a real window, binds it to controllers from the
 * fixtures and checks what a user would see: texts, buttons, positions, colours. One QML engine,
 * made before the first test, serves the whole run, and init() turns any warning that names the
 * module's QML files into a failure. A test usually seeds its controllers, loads the view, finds
 * items by the text they show, then clicks, types or sets controller state and reads the result
 * from the window, the model or the disk. Controllers are declared before the window so that they
 * outlive the bindings that read them. A function ending in _data supplies the rows for the test
 * of the same name, which runs once per row.
 */
#include "CardFixtures.h"
#include "ControllerFixtures.h"
#include "controllers/AnkiController.h"
#include "controllers/StatisticsController.h"
#include "library/ReviewSession.h"
#include "session/SessionKind.h"
#include "session/WaylandHotKey.h"
#include "state/ReviewLogStore.h"
#include "state/ViewStates.h"
#include "support/AwaitTask.h"
#include "support/DiagnosticLog.h"
#include "ui/Palette.h"
#include "ui/UiModule.h"
#include "ui/WindowActions.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#ifdef KELVARK_UI_STATIC_QML_PLUGIN
// With a static build nothing else refers to the plugin, so the linker could drop it and the QML
// import would fail. This macro creates the reference.
Q_IMPORT_QML_PLUGIN(Kelvark_UiPlugin)
#endif

using namespace kelvark;
using kelvark::test::awaitTask;
using kelvark::test::makeCard;

namespace {

// Walks the visual tree depth first, each parent before its children. It follows childItems() and
// not the QObject children, because what a list or loader draws has a visual parent but need not
// be a QObject child of it. The item must not be null.
void collect(QQuickItem *item, QList<QQuickItem *> &out)
{
    out.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, out);
}

// Visible items showing exactly this text (labels, buttons, fields).
QList<QQuickItem *> shown(QQuickItem *root, const QString &text)
{
    QList<QQuickItem *> all;
    collect(root, all);
    QList<QQuickItem *> found;
    for (QQuickItem *item : all) {
        // An item without a text property gives an invalid value that converts to an empty string;
        // the validity check keeps such items out when the text searched for is empty. isVisible()
        // is also false when an ancestor is hidden, so the contents of a hidden pane do not count.
        // The whole text must match: "word" does not find "word 1".
        const QVariant value = item->property("text");
        if (item->isVisible() && value.isValid() && value.toString() == text)
            found.append(item);
    }
    return found;
}

// Picks by class name through the meta-object, base classes included, so a type derived in QML
// from a Qt Quick class matches too. Naming the class as a string avoids Qt's private headers. The
// order of the list decides which match wins, and null means there was none.
QQuickItem *firstOfType(const QList<QQuickItem *> &items, const char *type)
{
    for (QQuickItem *item : items) {
        if (item->inherits(type))
            return item;
    }
    return nullptr;
}

// Finds controls that are known by something other than their text, such as the speaker button by
// its tip. An item that lacks the property reads as an empty string, so only a non-empty value
// tells items apart.
QQuickItem *withProperty(QQuickItem *root, const char *name, const QString &value)
{
    QList<QQuickItem *> all;
    collect(root, all);
    for (QQuickItem *item : all) {
        if (item->isVisible() && item->property(name).toString() == value)
            return item;
    }
    return nullptr;
}

// Scene coordinates make items with different parents comparable, which the checks for overlap and
// order depend on.
QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Searches the QObject tree, hidden objects included and the root itself left out. Menus have to
// be found this way: a popup is a QObject but not an item, so collect() does not meet it.
QList<QObject *> objectsOfType(QObject *root, const char *type)
{
    QList<QObject *> found;
    for (QObject *child : root->findChildren<QObject *>()) {
        if (child->inherits(type))
            found.append(child);
    }
    return found;
}

// The library's detail pane as drawn, once its layout has settled.
QImage detailImage(QQuickWindow *window)
{
    QQuickItem *detail = nullptr;
    for (QQuickItem *item : window->contentItem()->findChildren<QQuickItem *>()) {
        // A type defined in a QML file gets a generated suffix on its class name, so only the
        // beginning can be compared.
        if (QByteArray(item->metaObject()->className()).startsWith("CardDetailView"))
            detail = item;
    }
    // Without a detail pane the result is a null image. Two null images compare equal, so a caller
    // has to check isNull() before it compares.
    if (!detail)
        return {};
    QTest::qWait(50);
    const QRect area = sceneRect(detail).toAlignedRect();
    return window->grabWindow().copy(area);
}

// A button and the label inside it may both show the text. Filtering by the common base class of
// Qt Quick's buttons returns the one that has a clicked signal, or null when no visible button has
// this text.
QQuickItem *button(QQuickItem *root, const QString &text)
{
    for (QQuickItem *item : shown(root, text)) {
        if (item->inherits("QQuickAbstractButton"))
            return item;
    }
    return nullptr;
}

// The keys go to whatever has the focus in the window, so the field must be focused first.
// toLatin1() gives 0 for a character outside Latin-1, which limits the text to plain Latin
// letters, digits and signs.
void type(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// Cards for the search tests: two words, then "word 0" to "word 9".
QList<VocabularyCard> alphaBetaAndTenWords()
{
    QList<VocabularyCard> cards {VocabularyCard::fromJson(makeCard(QStringLiteral("alpha"))),
        VocabularyCard::fromJson(makeCard(QStringLiteral("beta")))};
    // After the two words at 0 and 1, "word i" sits at index i + 2. The tests rely on this:
    // cards[7] is "word 5".
    for (int i = 0; i < 10; ++i)
        cards.append(VocabularyCard::fromJson(makeCard(QStringLiteral("word %1").arg(i))));
    return cards;
}

// The library window's list of cards (not the other list views, such as the detail's).
QQuickItem *cardListIn(QObject *root, LibraryController &library)
{
    // The model tells the lists apart: only the card list is bound to the very object that
    // visibleCards() returns.
    for (QObject *candidate : objectsOfType(root, "QQuickListView")) {
        if (candidate->property("model").value<QObject *>() == library.visibleCards())
            return qobject_cast<QQuickItem *>(candidate);
    }
    return nullptr;
}

} // namespace

// Qt Test calls the private slots that take no arguments, and runs initTestCase() and init() at
// their fixed times. The tests share the engine and the application-wide palette and clipboard,
// while each builds its own controllers and windows.
class QmlViewsTest : public QObject
{
    Q_OBJECT

private:
    // Created in initTestCase() and kept for the run, so types compiled for one test can be reused
    // by the next. The windows made with it are local to their tests and are gone before it is.
    std::unique_ptr<QQmlEngine> m_engine;

    // Opens a view by its file name without the extension, "LookupView" for example, and returns a
    // window the caller owns. The properties carry pointers to controllers, which must live longer
    // than the window.
    std::unique_ptr<QQuickView> load(const QString &view, const QVariantMap &properties, QSize size = {840, 640})
    {
        auto window = std::make_unique<QQuickView>(m_engine.get(), nullptr);
        window->setResizeMode(QQuickView::SizeRootObjectToView);
        // The initial properties have to be set before the source: setSource() creates the root
        // object, and its bindings are evaluated with these values from the start.
        window->setInitialProperties(properties);
        window->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Kelvark/Ui/%1.qml").arg(view)));
        window->resize(size);
        window->show();
        // Visibility and geometry mean little until the window is exposed. A timeout only prints a
        // warning, whose text does not match the pattern set in init(), so the test goes on and
        // its own checks decide.
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("window not exposed");
        return window;
    }

    // Adds the statistics controller, which the other library tests leave out, to the usual
    // properties. Both controllers are lent to the window and must outlive it.
    std::unique_ptr<QQuickView> loadLibraryWithStatistics(
        test::Controllers &controllers, StatisticsController &statistics)
    {
        return load(QStringLiteral("LibraryView"),
            {{QStringLiteral("library"), QVariant::fromValue(&controllers.library)},
                {QStringLiteral("actions"), QVariant::fromValue(&controllers.actions)},
                {QStringLiteral("statistics"), QVariant::fromValue(&statistics)}},
            {900, 600});
    }

private slots:
    // Gathers the six controllers that SettingsView is given, under the property names it expects.
    // It takes an argument, so Qt Test does not run it as a test. A caller can replace one entry
    // before loading, as settingsShowsTheWaylandHotKey() does with "settings".
    static QVariantMap settingsViews(test::Controllers &controllers)
    {
        return {{QStringLiteral("settings"), QVariant::fromValue(&controllers.general)},
            {QStringLiteral("speech"), QVariant::fromValue(&controllers.speech)},
            {QStringLiteral("sync"), QVariant::fromValue(&controllers.sync)},
            {QStringLiteral("appearance"), QVariant::fromValue(&controllers.appearance)},
            {QStringLiteral("chatService"), QVariant::fromValue(&controllers.chatService)},
            {QStringLiteral("desktop"), QVariant::fromValue(&controllers.desktop)}};
    }

    void initTestCase()
    {
        // Test mode moves the standard locations to separate directories, so the run leaves the
        // user's own files there alone. It comes first because a path asked for earlier would
        // still be the real one.
        QStandardPaths::setTestModeEnabled(true);
        prepareUi();
        // The engine is made after prepareUi() and configured before any component uses it. load()
        // and the component tests all take it as it stands.
        m_engine = std::make_unique<QQmlEngine>();
        configureEngine(*m_engine);
    }

    // Runs before every test and every data row. The pattern has to be set each time, since Qt
    // Test forgets it when a test function ends.
    void init()
    {
        // A binding error or a missing property is a failure, not noise.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/qt/qml/Kelvark/Ui/")));
    }

    // QML reads every shared enumeration unscoped, as Ui.ViewStates.<name>: a name two of
    // them share resolves to one of the two values.
    void sharedEnumerationValuesReadTheSameInQml_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("value");
        const QMetaObject &states = ViewStates::staticMetaObject;
        // Starting at enumeratorOffset() leaves out enumerations inherited from a base class. The
        // enumeration is part of the row's name, so a key that two of them share gives two rows.
        // Both rows read the same unscoped name, and if the values differ at least one of them
        // fails.
        for (int e = states.enumeratorOffset(); e < states.enumeratorCount(); ++e) {
            const QMetaEnum enumeration = states.enumerator(e);
            for (int k = 0; k < enumeration.keyCount(); ++k)
                QTest::addRow("%s.%s", enumeration.name(), enumeration.key(k))
                    << QString::fromLatin1(enumeration.key(k)) << enumeration.value(k);
        }
    }
    void sharedEnumerationValuesReadTheSameInQml()
    {
        QFETCH(QString, name);
        QFETCH(int, value);
        QQmlComponent component(m_engine.get());
        // A one-property document is compiled for each row, so the name is resolved by the QML
        // engine exactly as a view would resolve it. The URL names no real file; it only gives the
        // document an identity, for instance in error messages.
        component.setData(
            ("import QtQml\nimport Kelvark.Ui as Ui\nQtObject { property int value: Ui.ViewStates." + name + " }")
                .toUtf8(),
            QUrl(QStringLiteral("qrc:/enumeration-check.qml")));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("value").toInt(), value);
    }

    void everyQmlFileCompiles()
    {
        const QStringList files = QDir(QStringLiteral(":/qt/qml/Kelvark/Ui")).entryList({QStringLiteral("*.qml")});
        // A wrong or empty resource directory gives an empty list, and the loop below would then
        // pass without compiling anything. One file known to exist rules that out.
        QVERIFY(files.contains(QStringLiteral("LookupView.qml")));
        for (const QString &file : files) {
            // Compiling creates no object, so this also covers files whose required properties are
            // not at hand here. Resources load at once, which is why isReady() can be asked
            // straight after construction.
            QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Kelvark/Ui/") + file));
            QVERIFY2(component.isReady(), qPrintable(file + QLatin1Char(' ') + component.errorString()));
        }
    }

    void lookupReadyShowsWhereTheResultCameFrom_data()
    {
        QTest::addColumn<LookupResultSource>("source");
        QTest::addColumn<bool>("marked");
        // Results found locally, in the library or among recent lookups, are marked with their
        // origin and offer a refresh. One that has just come from the service has neither.
        QTest::newRow("library") << LookupResultSource::Library << true;
        QTest::newRow("recent cache") << LookupResultSource::RecentCache << true;
        QTest::newRow("the service") << LookupResultSource::DeepSeek << false;
    }
    void lookupReadyShowsWhereTheResultCameFrom()
    {
        QFETCH(LookupResultSource, source);
        QFETCH(bool, marked);
        test::Controllers controllers;
        LookupController &model = controllers.lookup;
        // Setting the status by hand puts the view into its finished state without running a
        // lookup. The store is still empty, so the single card counted further down can only come
        // from the save.
        model.setStatus(LookupStatus::ready(QStringLiteral("concurrent"),
            LookupDraft::fromCard(VocabularyCard::fromJson(makeCard(QStringLiteral("concurrent")))), source));
        auto window = load(QStringLiteral("LookupView"), {{QStringLiteral("lookup"), QVariant::fromValue(&model)}});
        QQuickItem *root = window->rootObject();
        // The service row also takes the second text, and there the check is that it does not
        // appear.
        const QString label
            = source == LookupResultSource::Library ? QStringLiteral("来自生词本") : QStringLiteral("来自最近查询");
        QCOMPARE(!shown(root, label).isEmpty(), marked);
        QCOMPARE(!shown(root, QStringLiteral("↻")).isEmpty(), marked);
        QVERIFY(button(root, QStringLiteral("生词本")));

        // Saving turns the label into the check mark.
        QQuickItem *save = button(root, QStringLiteral("加入生词本"));
        QVERIFY(save);
        // Emitting the signal by name runs the QML handler at once, whatever the button's position
        // on screen. That is why the store can be checked on the next line without waiting.
        QMetaObject::invokeMethod(save, "clicked");
        QCOMPARE(controllers.store.cards().size(), 1);
        QVERIFY(model.saveSucceeded());
        QVERIFY(!button(root, QStringLiteral("加入生词本")));
        QVERIFY(button(root, QStringLiteral("✓")));
    }

    void returnOutsideTheFieldSavesTheResult()
    {
        test::Controllers controllers;
        LookupController &model = controllers.lookup;
        model.setStatus(LookupStatus::ready(QStringLiteral("word"),
            LookupDraft::fromCard(VocabularyCard::fromJson(makeCard(QStringLiteral("word")))),
            LookupResultSource::DeepSeek));
        auto window = load(QStringLiteral("LookupView"), {{QStringLiteral("lookup"), QVariant::fromValue(&model)}});
        // With the focus on the root, Return is not taken by a text field and reaches the view's
        // own handling of the key.
        window->rootObject()->forceActiveFocus();
        QTest::keyClick(window.get(), Qt::Key_Return);
        QCOMPARE(controllers.store.cards().size(), 1);
    }

    void manualFieldSubmitsOnReturnAndBlankTextsCannot()
    {
        test::Controllers controllers;
        LookupController &model = controllers.lookup;
        QList<LookupStatus> statuses;
        // Every status is recorded as it comes, because the loading status may already have been
        // replaced by the outcome when the test looks. The checks read the first one recorded.
        connect(&model, &LookupController::statusChanged, this, [&] { statuses.append(model.status()); });
        auto window = load(QStringLiteral("LookupView"), {{QStringLiteral("lookup"), QVariant::fromValue(&model)}});
        QQuickItem *root = window->rootObject();
        QQuickItem *query = button(root, QStringLiteral("查询"));
        QVERIFY(query);
        QList<QQuickItem *> all;
        collect(root, all);
        QQuickItem *field = nullptr;
        for (QQuickItem *item : all) {
            // The views also draw texts such as a headword as text edits. The test of readOnly
            // picks out the one that accepts typing.
            if (item->inherits("QQuickTextEdit") && !item->property("readOnly").toBool() && item->isVisible())
                field = item;
        }
        QVERIFY(field);
        field->forceActiveFocus();
        // Three blanks reach the model unchanged, so the trimming happens later, when the lookup
        // starts. Until then the blank text only has to keep the button disabled.
        type(window.get(), QStringLiteral("   "));
        QCOMPARE(model.manualLookupText(), QStringLiteral("   "));
        QVERIFY(!query->isEnabled());

        // Return must be refused here as well as the button, so no status may have been recorded.
        // The blanks stay in the field, and the words typed next follow them: the field then holds
        // "   hello world", while the status is expected to carry "hello world".
        QTest::keyClick(window.get(), Qt::Key_Return);
        QVERIFY(statuses.isEmpty());
        type(window.get(), QStringLiteral("hello world"));
        QVERIFY(query->isEnabled());
        QTest::keyClick(window.get(), Qt::Key_Return);
        QVERIFY(!statuses.isEmpty());
        QCOMPARE(statuses.constFirst().kind, LookupStatus::Kind::Loading);
        QCOMPARE(statuses.constFirst().text, QStringLiteral("hello world")); // trimmed for the lookup
        // The lookup may still be running. It is awaited so that it ends before the controllers go
        // out of scope.
        awaitTask(model.waitForLookup());
    }

    void failureWithoutTextShowsOnlyTheMessageAndTheWaysOut()
    {
        test::Controllers controllers;
        LookupController &model = controllers.lookup;
        // The empty first argument is the point of this case: there is no word to show or look up
        // again, only a message.
        model.setStatus(
            LookupStatus::failed(QString(), QStringLiteral("Ctrl + Alt + E 注册失败。你仍然可以从托盘图标查询。")));
        auto window = load(QStringLiteral("LookupView"), {{QStringLiteral("lookup"), QVariant::fromValue(&model)}});
        QQuickItem *root = window->rootObject();
        QVERIFY(!shown(root, model.message()).isEmpty());
        for (const QString &text : {QStringLiteral("重试读取选中文本"), QStringLiteral("打开设置")})
            QVERIFY2(button(root, text), qPrintable(text));
        // X11 needs no screen-recording permission: no button for one.
        QVERIFY(!button(root, QStringLiteral("打开屏幕录制权限")));
        // The spy is connected before the click, since it counts only signals emitted after its
        // creation.
        QSignalSpy settings(&model, &LookupController::showSettingsRequested);
        QMetaObject::invokeMethod(button(root, QStringLiteral("打开设置")), "clicked");
        QCOMPARE(settings.count(), 1);
    }

    void sparseDraftShowsOnlyItsSections()
    {
        test::Controllers controllers;
        LookupController &model = controllers.lookup;
        // The fields given here replace the fixture's defaults. Two of the three groups of related
        // words are present but empty, so this covers an empty list and not a missing one.
        QJsonObject draft = makeCard(QStringLiteral("gist"),
            {{QStringLiteral("chineseDefinition"), QStringLiteral("要点")},
                {QStringLiteral("relatedWords"),
                    QJsonObject {{QStringLiteral("sameRoot"), QJsonArray {}},
                        {QStringLiteral("synonyms"), QJsonArray {QStringLiteral("essence - 本质")}},
                        {QStringLiteral("antonyms"), QJsonArray {}}}}});
        model.setStatus(LookupStatus::ready(QStringLiteral("gist"),
            LookupDraft::fromCard(VocabularyCard::fromJson(draft)), LookupResultSource::DeepSeek));
        auto window = load(QStringLiteral("LookupView"), {{QStringLiteral("lookup"), QVariant::fromValue(&model)}});
        QQuickItem *root = window->rootObject();
        QVERIFY(!shown(root, QStringLiteral("要点")).isEmpty());
        QVERIFY(!shown(root, QStringLiteral("近义词")).isEmpty());
        QVERIFY(shown(root, QStringLiteral("同词根")).isEmpty());
        QVERIFY(shown(root, QStringLiteral("反义词")).isEmpty());
    }

    void libraryListsSearchesAndShowsTheEmptyState()
    {
        // Twelve cards, every one due (none has been reviewed).
        QList<VocabularyCard> cards {VocabularyCard::fromJson(makeCard(QStringLiteral("alpha"),
                                         {{QStringLiteral("chineseDefinition"), QStringLiteral("阿尔法")}})),
            VocabularyCard::fromJson(makeCard(QStringLiteral("beta")))};
        for (int i = 0; i < 10; ++i)
            cards.append(VocabularyCard::fromJson(makeCard(QStringLiteral("word %1").arg(i))));
        test::Controllers controllers(cards);
        LibraryController &model = controllers.library;
        // Two named cards and ten numbered ones make twelve, and a card with no review counts as
        // due.
        QCOMPARE(model.dueCount(), 12);
        WindowActions &actions = controllers.actions;
        auto window = load(QStringLiteral("LibraryView"),
            {{QStringLiteral("library"), QVariant::fromValue(&model)},
                {QStringLiteral("actions"), QVariant::fromValue(&actions)}},
            {900, 600});
        QQuickItem *root = window->rootObject();
        // The test has selected nothing, yet the first card's detail is expected beside its row.
        QVERIFY(shown(root, QStringLiteral("alpha")).size() >= 2); // the row and the detail
        QVERIFY(!shown(root, QStringLiteral("10")).isEmpty());
        QVERIFY(button(root, QStringLiteral("删除")));
        // No card matches this query, so the list becomes empty and the detail has to give way to
        // the text for no selection.
        model.setQuery(QStringLiteral("nothing"));
        QVERIFY(!shown(root, QStringLiteral("没有选择卡片")).isEmpty());
    }

    // Typing in the search field keeps the list's current row on the selected card as rows
    // above it go and come back.
    void searchKeepsTheCurrentRowOnTheSelectedCard()
    {
        const QList<VocabularyCard> cards = alphaBetaAndTenWords();
        test::Controllers controllers(cards);
        LibraryController &model = controllers.library;
        auto window = load(QStringLiteral("LibraryView"),
            {{QStringLiteral("library"), QVariant::fromValue(&model)},
                {QStringLiteral("actions"), QVariant::fromValue(&controllers.actions)}},
            {900, 600});
        QQuickItem *list = cardListIn(window->rootObject(), model);
        QVERIFY(list);
        model.setSelectedID(CardListModel::idText(cards[7].id));
        QTRY_COMPARE(list->property("currentIndex").toInt(), 7);
        // "word" hides "alpha" and "beta", the two rows above the selected card, so its row moves
        // from 7 to 5. Clearing the query brings them back and the row returns to 7. The selection
        // itself must not change in either step.
        model.setQuery(QStringLiteral("word"));
        QTRY_COMPARE(list->property("currentIndex").toInt(), 5);
        model.setQuery(QString());
        QTRY_COMPARE(list->property("currentIndex").toInt(), 7);
        QCOMPARE(model.selectedID(), CardListModel::idText(cards[7].id));
    }

    // Exactly one row is drawn as selected, the selected card's, however a search changed
    // the list: a card kept as rows above it go, the first card when the selected one is
    // hidden, and after a search that found nothing.
    void theRowDrawnSelectedIsTheSelectedCard_data()
    {
        QTest::addColumn<QStringList>("queries");
        QTest::addColumn<QString>("selected");
        // The queries of a row are applied one after the other, starting each time from "word 5"
        // as the selected card.
        QTest::newRow("kept, rows above gone") << QStringList {QStringLiteral("word")} << "word 5";
        QTest::newRow("hidden, the first instead") << QStringList {QStringLiteral("beta")} << "beta";
        // An empty result leaves no card to keep, so when all cards return the selection starts
        // again at the first one. The next row differs: there "word 5" stays in the list
        // throughout and must remain selected.
        QTest::newRow("nothing found, then all") << QStringList {QStringLiteral("nothing"), QString()} << "alpha";
        QTest::newRow("narrowed, then all") << QStringList {QStringLiteral("word 5"), QString()} << "word 5";
    }
    void theRowDrawnSelectedIsTheSelectedCard()
    {
        QFETCH(QStringList, queries);
        QFETCH(QString, selected);
        const QList<VocabularyCard> cards = alphaBetaAndTenWords();
        test::Controllers controllers(cards);
        LibraryController &model = controllers.library;
        auto window = load(QStringLiteral("LibraryView"),
            {{QStringLiteral("library"), QVariant::fromValue(&model)},
                {QStringLiteral("actions"), QVariant::fromValue(&controllers.actions)}},
            {900, 600});
        QQuickItem *list = cardListIn(window->rootObject(), model);
        QVERIFY(list);
        model.setSelectedID(CardListModel::idText(cards[7].id));
        for (const QString &query : queries)
            model.setQuery(query);
        // Reads the selection from the rows the list has actually drawn. Children without a
        // selected property read as false and drop out, as do hidden ones. Returning every match
        // as a list lets the comparison fail both when no row is drawn selected and when two are.
        const auto drawnSelected = [list] {
            QStringList headwords;
            const QQuickItem *content = list->property("contentItem").value<QQuickItem *>();
            for (const QQuickItem *row : content->childItems()) {
                if (row->isVisible() && row->property("selected").toBool())
                    headwords.append(row->property("headword").toString());
            }
            return headwords;
        };
        QTRY_COMPARE(drawnSelected(), QStringList {selected});
        // The window and the model are checked against the same headword: the selected ID must
        // lead to a row of the visible cards that carries the expected word.
        const int row = model.visibleCards()->indexOfId(model.selectedID());
        QCOMPARE(model.visibleCards()->data(model.visibleCards()->index(row), CardListModel::HeadwordRole).toString(),
            selected);
    }

    // Another card takes the detail's items already made: its sentences and tags are
    // written into them, and only rows past the shorter list come or go.
    void anotherCardRewritesTheDetailInPlace_data()
    {
        QTest::addColumn<int>("examplesBefore");
        QTest::addColumn<int>("examplesAfter");
        QTest::addColumn<int>("tagsBefore");
        QTest::addColumn<int>("tagsAfter");
        // The rows cover equal, shorter and longer lists and both directions to and from empty. In
        // "fewer", for example, sentences go from 3 to 1 and tags from 4 to 2.
        QTest::newRow("as many") << 3 << 3 << 3 << 3;
        QTest::newRow("fewer") << 3 << 1 << 4 << 2;
        QTest::newRow("more") << 1 << 3 << 1 << 4;
        QTest::newRow("from none") << 0 << 2 << 0 << 2;
        QTest::newRow("to none") << 2 << 0 << 2 << 0;
    }
    void anotherCardRewritesTheDetailInPlace()
    {
        QFETCH(int, examplesBefore);
        QFETCH(int, examplesAfter);
        QFETCH(int, tagsBefore);
        QFETCH(int, tagsAfter);
        // Card name and index make every sentence and tag unique in the window, as in "alpha
        // sentence 0." or "omega-tag-2". Finding a text exactly once then identifies a single
        // item.
        const auto sentence
            = [](const QString &card, int i) { return QStringLiteral("%1 sentence %2.").arg(card).arg(i); };
        const auto tag
            = [](const QString &card, int i) { return QStringLiteral("%1-tag-%2").arg(card, QString::number(i)); };
        // Builds a card with the wanted number of sentences and tags. The names matter: "alpha"
        // gets the short header texts and any other name the long ones.
        const auto cardWith = [&](const QString &name, int examples, int tags, const QJsonObject &related) {
            QJsonArray sentences;
            for (int i = 0; i < examples; ++i)
                sentences.append(QJsonObject {{QStringLiteral("english"), sentence(name, i)},
                    {QStringLiteral("chinese"), QStringLiteral("%1 的例句").arg(name)}});
            QJsonArray labels;
            for (int i = 0; i < tags; ++i)
                labels.append(tag(name, i));
            // Header texts of other lengths, so that the header is placed anew.
            const bool first = name == QLatin1String("alpha");
            return VocabularyCard::fromJson(makeCard(name,
                {{QStringLiteral("examples"), sentences}, {QStringLiteral("tags"), labels},
                    {QStringLiteral("relatedWords"), related},
                    {QStringLiteral("pronunciation"),
                        first ? QStringLiteral("/ˈælfə/") : QStringLiteral("/oʊˈmiːɡə, oʊˈmeɪɡə/")},
                    {QStringLiteral("chineseDefinition"),
                        first ? QStringLiteral("第一个字母") : QStringLiteral("最后一个字母；终结，结局")}}));
        };
        // The first card has only synonyms, the second only same-root words and antonyms. Changing
        // cards must therefore hide one group and show two others.
        const VocabularyCard first = cardWith(QStringLiteral("alpha"), examplesBefore, tagsBefore,
            {{QStringLiteral("synonyms"), QJsonArray {QStringLiteral("prime - 首要的")}}});
        const VocabularyCard second = cardWith(QStringLiteral("omega"), examplesAfter, tagsAfter,
            {{QStringLiteral("sameRoot"), QJsonArray {QStringLiteral("omegas - 复数")}},
                {QStringLiteral("antonyms"), QJsonArray {QStringLiteral("alpha - 开端")}}});
        test::Controllers controllers({first, second});
        LibraryController &model = controllers.library;
        model.selectFirstCard();
        auto window = load(QStringLiteral("LibraryView"),
            {{QStringLiteral("library"), QVariant::fromValue(&model)},
                {QStringLiteral("actions"), QVariant::fromValue(&controllers.actions)}},
            {900, 600});
        QQuickItem *root = window->rootObject();
        // Returns the items that show text(0) to text(count - 1), in order. A text found no times
        // or more than once gives a null entry, which the caller must rule out. The pointers serve
        // as identities: the same pointer before and after means that the item was reused.
        const auto itemsShowing = [root](const std::function<QString(int)> &text, int count) {
            QList<QQuickItem *> items;
            for (int i = 0; i < count; ++i) {
                const QList<QQuickItem *> found = shown(root, text(i));
                items.append(found.size() == 1 ? found.first() : nullptr);
            }
            return items;
        };
        const QList<QQuickItem *> sentencesBefore
            = itemsShowing([&](int i) { return sentence(QStringLiteral("alpha"), i); }, examplesBefore);
        const QList<QQuickItem *> tagsShownBefore
            = itemsShowing([&](int i) { return tag(QStringLiteral("alpha"), i); }, tagsBefore);
        QVERIFY(!sentencesBefore.contains(nullptr) && !tagsShownBefore.contains(nullptr));
        QCOMPARE(shown(root, QStringLiteral("近义词")).size(), 1);

        // The list already has a row reading "omega", so finding that text alone would prove
        // nothing. The wait below asks for a text edit, the kind of item the detail uses for its
        // headword.
        model.setSelectedID(CardListModel::idText(second.id));
        // The detail follows once the selection has been handled.
        QTRY_VERIFY(firstOfType(shown(root, QStringLiteral("omega")), "QQuickTextEdit"));
        const QList<QQuickItem *> sentencesAfter
            = itemsShowing([&](int i) { return sentence(QStringLiteral("omega"), i); }, examplesAfter);
        const QList<QQuickItem *> tagsShownAfter
            = itemsShowing([&](int i) { return tag(QStringLiteral("omega"), i); }, tagsAfter);
        QVERIFY(!sentencesAfter.contains(nullptr) && !tagsShownAfter.contains(nullptr));
        // Both sides are cut to the shorter of the two counts, because mid() stops at the end of a
        // list. Going from 3 sentences to 1 compares one pointer, and so does going from 1 to 3.
        // From or to none, both sides are empty. The old pointers are only compared, never
        // followed, as their items may be gone.
        QCOMPARE(sentencesAfter.mid(0, examplesBefore), sentencesBefore.mid(0, examplesAfter));
        QCOMPARE(tagsShownAfter.mid(0, tagsBefore), tagsShownBefore.mid(0, tagsAfter));
        // Sentences of the previous card must have disappeared, including those in rows that the
        // new card no longer fills.
        for (int i = 0; i < examplesBefore; ++i)
            QVERIFY(shown(root, sentence(QStringLiteral("alpha"), i)).isEmpty());
        for (int i = 0; i < tagsBefore; ++i)
            QVERIFY(shown(root, tag(QStringLiteral("alpha"), i)).isEmpty());
        QCOMPARE(shown(root, QStringLiteral("例句")).isEmpty(), examplesAfter == 0);
        // The related words' groups follow the card: only those it has are shown.
        QVERIFY(shown(root, QStringLiteral("近义词")).isEmpty());
        QCOMPARE(shown(root, QStringLiteral("同词根")).size(), 1);
        QCOMPARE(shown(root, QStringLiteral("反义词")).size(), 1);
        QCOMPARE(shown(root, QStringLiteral("alpha - 开端")).size(), 1);

        // Rewritten in place, the detail looks as it does drawn anew for that card.
        const QImage rewritten = detailImage(window.get());
        // The second library holds one card and not two, so the lists differ, but only the
        // detail's area is compared. Both windows have the same size, which gives that area the
        // same size in each.
        test::Controllers fresh({second});
        fresh.library.selectFirstCard();
        auto anew = load(QStringLiteral("LibraryView"),
            {{QStringLiteral("library"), QVariant::fromValue(&fresh.library)},
                {QStringLiteral("actions"), QVariant::fromValue(&fresh.actions)}},
            {900, 600});
        const QImage drawnAnew = detailImage(anew.get());
        // This has to come first: if no detail were found in either window, the two null images
        // would be equal.
        QVERIFY(!rewritten.isNull());
        QCOMPARE(rewritten, drawnAnew);
    }

    // A search that finds nothing hides the detail; the card selected when the list comes
    // back is the one drawn, not the one shown before.
    void detailShowsTheCardSelectedAfterASearchFoundNothing()
    {
        // One sentence and one tag, both carrying the card's name, are enough to tell whose detail
        // is drawn.
        const auto cardWith = [](const QString &name) {
            return VocabularyCard::fromJson(makeCard(name,
                {{QStringLiteral("examples"),
                     QJsonArray {
                         QJsonObject {{QStringLiteral("english"), QString(name + QStringLiteral(" in a sentence."))},
                             {QStringLiteral("chinese"), QString()}}}},
                    {QStringLiteral("tags"), QJsonArray {QString(name + QStringLiteral("-tag"))}}}));
        };
        const VocabularyCard first = cardWith(QStringLiteral("alpha"));
        const VocabularyCard second = cardWith(QStringLiteral("omega"));
        test::Controllers controllers({first, second});
        LibraryController &model = controllers.library;
        // The second card is selected on purpose. The card that comes back after the empty result
        // is the first, so a detail left over from before would show.
        model.setSelectedID(CardListModel::idText(second.id));
        auto window = load(QStringLiteral("LibraryView"),
            {{QStringLiteral("library"), QVariant::fromValue(&model)},
                {QStringLiteral("actions"), QVariant::fromValue(&controllers.actions)}},
            {900, 600});
        QQuickItem *root = window->rootObject();
        QCOMPARE(shown(root, QStringLiteral("omega in a sentence.")).size(), 1);
        model.setQuery(QStringLiteral("nothing"));
        QVERIFY(!shown(root, QStringLiteral("没有选择卡片")).isEmpty());
        QVERIFY(shown(root, QStringLiteral("omega in a sentence.")).isEmpty());
        model.setQuery(QString());
        QVERIFY(shown(root, QStringLiteral("没有选择卡片")).isEmpty());
        // The detail may be filled in a little after the selection changes, hence the wait. The
        // checks after it make sure that nothing of the earlier card remains beside the new one.
        QTRY_COMPARE(shown(root, QStringLiteral("alpha in a sentence.")).size(), 1);
        QCOMPARE(shown(root, QStringLiteral("alpha-tag")).size(), 1);
        QVERIFY(shown(root, QStringLiteral("omega in a sentence.")).isEmpty());
        QVERIFY(shown(root, QStringLiteral("omega-tag")).isEmpty());
    }

    void libraryShowsItsStatisticsAndReturnsToTheCards()
    {
        // This card was reviewed yesterday and is due again in two days, while "beta" has never
        // been reviewed. Both count as due within the next 30 days, which gives the total of 2
        // expected below.
        VocabularyCard reviewed = VocabularyCard::fromJson(makeCard(QStringLiteral("alpha")));
        reviewed.reviewStage = 2;
        reviewed.lastReviewedAt = QDateTime::currentDateTimeUtc().addDays(-1);
        reviewed.nextReviewAt = QDateTime::currentDateTimeUtc().addDays(2);
        test::Controllers controllers({reviewed, VocabularyCard::fromJson(makeCard(QStringLiteral("beta")))});
        QTemporaryDir logFolder;
        ReviewLogStore log(logFolder.path());
        // The log holds a single review, dated now. The expected streak is therefore one day, even
        // though the card itself names yesterday as its last review.
        log.append(ReviewLogEntry::make(reviewed.id, ReviewRating::Remembered, QDateTime::currentDateTimeUtc()));
        StatisticsController statistics(&controllers.store, &log);
        auto window = loadLibraryWithStatistics(controllers, statistics);
        QQuickItem *root = window->rootObject();
        QVERIFY(shown(root, QStringLiteral("卡片阶段 · 共 2 张")).isEmpty());

        QQuickItem *entry = button(root, QStringLiteral("学习统计"));
        QVERIFY(entry);
        QMetaObject::invokeMethod(entry, "clicked");
        QVERIFY(statistics.shown());
        QVERIFY(!shown(root, QStringLiteral("卡片阶段 · 共 2 张")).isEmpty());
        QVERIFY(!shown(root, QStringLiteral("未来 30 天到期 · 共 2 张")).isEmpty());
        QVERIFY(!shown(root, QStringLiteral("已连续 1 天")).isEmpty());
        QVERIFY(!shown(root, QStringLiteral("1 天")).isEmpty());
        // The text for an empty selection must not be visible while the statistics are open.
        QVERIFY(shown(root, QStringLiteral("没有选择卡片")).isEmpty());

        QQuickItem *back = button(root, QStringLiteral("返回卡片"));
        QVERIFY(back);
        QMetaObject::invokeMethod(back, "clicked");
        QVERIFY(!statistics.shown());
        QVERIFY(shown(root, QStringLiteral("卡片阶段 · 共 2 张")).isEmpty());
        QVERIFY(button(root, QStringLiteral("学习统计")));
    }

    // The idle window holds neither pane until it is asked for; once built, each stays
    // (one instance, not one per showing).
    void libraryBuildsItsPanesWhenTheyFirstShow()
    {
        test::Controllers controllers;
        QTemporaryDir logFolder;
        ReviewLogStore log(logFolder.path());
        StatisticsController statistics(&controllers.store, &log);
        auto window = loadLibraryWithStatistics(controllers, statistics);
        QQuickItem *root = window->rootObject();
        // Counts the instances that exist, shown or not. That separates a pane that was never
        // built from one that is merely hidden, which shown() could not do.
        const auto built = [root](const char *view) {
            qsizetype count = 0;
            for (QObject *child : root->findChildren<QObject *>()) {
                if (QByteArray(child->metaObject()->className()).startsWith(view))
                    ++count;
            }
            return count;
        };
        QVERIFY(!shown(root, QStringLiteral("没有选择卡片")).isEmpty());
        QCOMPARE(built("StatisticsView"), 0);
        QCOMPARE(built("CardDetailView"), 0);

        statistics.show();
        QCOMPARE(built("StatisticsView"), 1);
        QCOMPARE(shown(root, QStringLiteral("学习统计")).size(), 1);
        // Closing, showing and closing again must neither destroy the pane nor build a second one,
        // so the count stays at 1.
        statistics.close();
        statistics.show();
        statistics.close();
        QCOMPARE(built("StatisticsView"), 1);
        QCOMPARE(built("CardDetailView"), 0);
        QVERIFY(!shown(root, QStringLiteral("没有选择卡片")).isEmpty());

        // The library was empty when the window opened, so there was no card to build a detail
        // for. Saving one and selecting it is the first occasion, and the detail is expected at
        // once.
        QVERIFY(controllers.store.saveCard(VocabularyCard::fromJson(makeCard(QStringLiteral("alpha")))));
        controllers.library.selectFirstCard();
        QCOMPARE(built("CardDetailView"), 1);
        QVERIFY(shown(root, QStringLiteral("没有选择卡片")).isEmpty());
        QVERIFY(shown(root, QStringLiteral("alpha")).size() >= 2);
        statistics.show();
        statistics.close();
        QCOMPARE(built("StatisticsView"), 1);
        QCOMPARE(built("CardDetailView"), 1);
        QVERIFY(shown(root, QStringLiteral("alpha")).size() >= 2);
    }

    void reviewScreens()
    {
        test::Controllers controllers;
        ReviewController &model = controllers.review;
        auto window
            = load(QStringLiteral("ReviewView"), {{QStringLiteral("review"), QVariant::fromValue(&model)}}, {680, 620});
        QQuickItem *root = window->rootObject();
        // No session has been set yet, and the view has to show its finished state with nothing
        // due.
        QVERIFY(!shown(root, QStringLiteral("今天已经复习完了")).isEmpty());
        QVERIFY(!shown(root, QStringLiteral("暂时没有到期的词卡。")).isEmpty());

        const QList<VocabularyCard> due {VocabularyCard::fromJson(makeCard(QStringLiteral("alpha"))),
            VocabularyCard::fromJson(makeCard(QStringLiteral("beta"))),
            VocabularyCard::fromJson(makeCard(QStringLiteral("gamma")))};
        ReviewSession session(due);
        // The second argument decides whether the answer is shown. With false the view offers to
        // reveal it; with true it offers the two ratings instead.
        model.setSession(session, false);
        QVERIFY(!shown(root, QStringLiteral("1 / 3")).isEmpty());
        QVERIFY(button(root, QStringLiteral("显示答案")));
        QVERIFY(!button(root, QStringLiteral("记住了")));
        model.setSession(session, true);
        QVERIFY(!button(root, QStringLiteral("显示答案")));
        QVERIFY(button(root, QStringLiteral("还不熟")));
        QVERIFY(button(root, QStringLiteral("记住了")));

        const QDateTime now = QDateTime::currentDateTimeUtc();
        // One card is rated as not yet known and everything after it as remembered. The loop runs
        // until the session is complete and not a fixed number of times, so it also holds if the
        // first card comes round again. The summary must still count three cards, one of them not
        // known, whatever its later rating.
        session.rateCurrent(ReviewRating::Again, now);
        while (!session.isComplete())
            session.rateCurrent(ReviewRating::Remembered, now);
        // The view shows the ratings only once the session has been handed over again.
        model.setSession(session, false);
        QVERIFY(!shown(root, QStringLiteral("完成 3 张，其中 1 张还不熟。")).isEmpty());
        QSignalSpy closed(&model, &ReviewController::closeRequested);
        QMetaObject::invokeMethod(button(root, QStringLiteral("关闭")), "clicked");
        QCOMPARE(closed.count(), 1);
    }

    // Return is the default action "保存" wherever the focus is, and it saves once.
    void returnInSettingsSavesTheKeyOnce_data()
    {
        // The field by its placeholder; none for the page itself.
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        // Return and the keypad's Enter are different key codes, so both are tried in the key
        // field.
        QTest::newRow("outside a field") << QString() << int(Qt::Key_Return);
        QTest::newRow("in the key field") << "sk-..." << int(Qt::Key_Return);
        QTest::newRow("in the key field, keypad Enter") << "sk-..." << int(Qt::Key_Enter);
        QTest::newRow("in the sync server field")
            << "https://dav.example.com/remote.php/dav/files/me" << int(Qt::Key_Return);
    }
    void returnInSettingsSavesTheKeyOnce()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        test::Controllers controllers;
        // A key the settings refuse at once, saying so in the log: each save is one line there.
        controllers.general.setApiKeyDraft(QStringLiteral("sk-with\u0001control"));
        // Starting without an old log makes the count at the end that of this row alone.
        QFile::remove(diagnosticLogPath());
        auto window = load(QStringLiteral("SettingsView"), settingsViews(controllers), {560, 640});
        // Active focus exists only in an active window, and the key press below depends on it.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QQuickItem *target = window->rootObject();
        if (!focus.isEmpty()) {
            // Reset to null so that a placeholder that is not found fails the check after the
            // loop, instead of leaving the page itself as the target.
            target = nullptr;
            QList<QQuickItem *> all;
            collect(window->rootObject(), all);
            for (QQuickItem *item : all) {
                if (item->inherits("QQuickTextInput") && item->property("placeholderText").toString() == focus)
                    target = item;
            }
            QVERIFY2(target, qPrintable(focus));
        }
        target->forceActiveFocus();
        QVERIFY(target->hasActiveFocus());
        // A real keypad Enter arrives with the keypad modifier, so it is added here for that key.
        QTest::keyClick(window.get(), Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QFile log(diagnosticLogPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Exactly one is the point: if both the field and the page acted on the key there would be
        // two lines, and if neither did there would be none.
        QCOMPARE(log.readAll().count("API key Keychain save failed"), 1);
    }

    // A long headword wraps; the speaker button and the pronunciation stay whole beside its
    // first line, inside the card.
    void headerStaysWholeForALongHeadword_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("headword");
        QTest::addColumn<bool>("wraps");
        const QString longHeadword
            = QStringLiteral("antidisestablishmentarianism notwithstanding incomprehensibilities");
        // The long headword is chosen to need more than one line at either view's width, the short
        // one to fit on the first.
        QTest::newRow("lookup, long") << "LookupView" << longHeadword << true;
        QTest::newRow("lookup, short") << "LookupView"
                                       << "gist" << false;
        QTest::newRow("library detail, long") << "LibraryView" << longHeadword << true;
        QTest::newRow("library detail, short") << "LibraryView"
                                               << "gist" << false;
    }
    void headerStaysWholeForALongHeadword()
    {
        QFETCH(QString, view);
        QFETCH(QString, headword);
        QFETCH(bool, wraps);
        const QString ipa = QStringLiteral("/ˌsɛrənˈdɪpɪti/");
        const QJsonObject card = makeCard(headword, {{QStringLiteral("pronunciation"), ipa}});
        const bool inLookup = view == QLatin1String("LookupView");
        // The library view reads the card from the store. The lookup view gets it as a draft
        // through the status instead, so its store can stay empty.
        test::Controllers controllers(
            inLookup ? QList<VocabularyCard> {} : QList<VocabularyCard> {VocabularyCard::fromJson(card)});
        std::unique_ptr<QQuickView> window;
        if (inLookup) {
            controllers.lookup.setStatus(LookupStatus::ready(
                headword, LookupDraft::fromCard(VocabularyCard::fromJson(card)), LookupResultSource::DeepSeek));
            window = load(view, {{QStringLiteral("lookup"), QVariant::fromValue(&controllers.lookup)}});
        } else {
            controllers.library.selectFirstCard();
            window = load(view,
                {{QStringLiteral("library"), QVariant::fromValue(&controllers.library)},
                    {QStringLiteral("actions"), QVariant::fromValue(&controllers.actions)}},
                {900, 600});
        }
        QQuickItem *root = window->rootObject();
        // In the library the headword also stands in the list's row. Asking for a text edit finds
        // the one in the detail.
        QQuickItem *title = firstOfType(shown(root, headword), "QQuickTextEdit");
        QQuickItem *pronunciation = firstOfType(shown(root, ipa), "QQuickTextEdit");
        QQuickItem *speaker = withProperty(root, "tip", QStringLiteral("美式发音"));
        QVERIFY(title && pronunciation && speaker);
        // The title's visual parent is taken as the header row, and all three items are measured
        // against it.
        QQuickItem *header = title->parentItem();
        QTRY_VERIFY(title->width() > 0 && header->width() > 0);

        const QRectF row = sceneRect(header);
        QVERIFY2(row.right() <= window->width(), qPrintable(QString::number(row.right())));
        for (QQuickItem *item : {title, speaker, pronunciation}) {
            const QRectF rect = sceneRect(item);
            // Half a pixel of tolerance absorbs the fractional positions a layout can produce.
            QVERIFY2(rect.left() >= row.left() - 0.5 && rect.right() <= row.right() + 0.5,
                qPrintable(QStringLiteral("%1 at %2..%3 outside %4..%5")
                               .arg(item->metaObject()->className())
                               .arg(rect.left())
                               .arg(rect.right())
                               .arg(row.left())
                               .arg(row.right())));
        }
        // In this order, side by side, none covering another.
        QVERIFY(sceneRect(title).right() <= sceneRect(speaker).left());
        QVERIFY(sceneRect(speaker).right() <= sceneRect(pronunciation).left());
        QCOMPARE(pronunciation->property("lineCount").toInt(), 1);
        QCOMPARE(title->property("lineCount").toInt() > 1, wraps);
        // Beside the first line of the headword.
        const qreal firstLine = title->height() / title->property("lineCount").toInt();
        QVERIFY(sceneRect(speaker).center().y() < sceneRect(title).top() + firstLine);
        QVERIFY(sceneRect(pronunciation).top() < sceneRect(title).top() + firstLine);
    }

    // A menu is a popup of the window: it must take the dark palette itself.
    // A closed menu holds no entries; the first opening makes them, in their order, and a
    // later one makes none again.
    void libraryMenusMakeTheirEntriesWhenFirstOpened_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("entries");
        // The expected text of an entry includes its shortcut, spaces and all. An empty string
        // stands for a position that is not a menu entry, such as a separator, because texts()
        // reports those as empty.
        QTest::newRow("program") << QStringLiteral("Quillmere English")
                                 << QStringList {QStringLiteral("今日复习      Ctrl+R"),
                                        QStringLiteral("设置...      Ctrl+,"), QString(),
                                        QStringLiteral("退出 Quillmere English      Ctrl+Q")};
        QTest::newRow("file") << QStringLiteral("文件") << QStringList {QStringLiteral("关闭窗口      Ctrl+W")};
        QTest::newRow("anki") << QStringLiteral("Anki")
                              << QStringList {QStringLiteral("发送到 Anki"), QStringLiteral("停止发送"), QString(),
                                     QStringLiteral("导出 Anki 文件...")};
    }
    void libraryMenusMakeTheirEntriesWhenFirstOpened()
    {
        QFETCH(QString, title);
        QFETCH(QStringList, entries);
        test::Controllers controllers;
        auto window = load(QStringLiteral("LibraryView"),
            {{QStringLiteral("library"), QVariant::fromValue(&controllers.library)},
                {QStringLiteral("actions"), QVariant::fromValue(&controllers.actions)}},
            {900, 600});
        QObject *menu = nullptr;
        for (QObject *candidate : objectsOfType(window->rootObject(), "QQuickMenu")) {
            if (candidate->property("title").toString() == title)
                menu = candidate;
        }
        QVERIFY(menu);
        // This has to be read before the first opening, while the menu is still empty.
        QCOMPARE(menu->property("count").toInt(), 0);
        const auto texts = [menu] {
            QStringList found;
            for (int i = 0; i < menu->property("count").toInt(); ++i) {
                QQuickItem *entry = nullptr;
                // The menu's type is private to Qt, so its methods are called by name. The result
                // stays null if there is nothing at that index.
                QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, i));
                found.append(
                    entry && entry->inherits("QQuickMenuItem") ? entry->property("text").toString() : QString());
            }
            return found;
        };
        // Each opening, the first too, is large enough for every entry.
        QList<QSizeF> sizes;
        // The first round has to create the entries, the second to find the same ones. Entries
        // made again would turn up in texts() as duplicates.
        for (int opening = 0; opening < 2; ++opening) {
            QMetaObject::invokeMethod(menu, "open");
            QTRY_VERIFY(menu->property("opened").toBool());
            QCOMPARE(texts(), entries);
            sizes.append({menu->property("width").toReal(), menu->property("height").toReal()});
            // The sum of the entries' heights, separators included, is a lower limit, since the
            // menu may add padding around them.
            qreal entriesHeight = 0;
            for (int i = 0; i < entries.size(); ++i) {
                QQuickItem *entry = nullptr;
                QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, i));
                entriesHeight += entry->height();
            }
            QVERIFY2(sizes.last().height() >= entriesHeight, qPrintable(QString::number(sizes.last().height())));
            QMetaObject::invokeMethod(menu, "close");
            // The menu stays visible while it closes. Waiting for the end makes the next opening a
            // real one.
            QTRY_VERIFY(!menu->property("visible").toBool());
        }
        QCOMPARE(sizes.first(), sizes.last());
    }

    void libraryMenusFollowTheTheme_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void libraryMenusFollowTheTheme()
    {
        QFETCH(bool, dark);
        Palette::instance()->setDark(dark);
        // The palette is one object for the whole run. The guard puts it back to light even when a
        // failed check returns early, so later tests do not start dark.
        const auto restore = qScopeGuard([] { Palette::instance()->setDark(false); });
        test::Controllers controllers;
        auto window = load(QStringLiteral("LibraryView"),
            {{QStringLiteral("library"), QVariant::fromValue(&controllers.library)},
                {QStringLiteral("actions"), QVariant::fromValue(&controllers.actions)}},
            {900, 600});
        const QList<QObject *> menus = objectsOfType(window->rootObject(), "QQuickMenu");
        // One menu for each of the three rows in the test above.
        QCOMPARE(menus.size(), 3);
        for (QObject *menu : menus) {
            QMetaObject::invokeMethod(menu, "open");
            QTRY_VERIFY(menu->property("opened").toBool());
            auto *background = menu->property("background").value<QQuickItem *>();
            QVERIFY(background);
            QCOMPARE(background->property("color").value<QColor>(), Palette::color(Palette::Role::Surface, dark));
            // Its entries are written in the text colour of the theme.
            QQuickItem *content = menu->property("contentItem").value<QQuickItem *>();
            QVERIFY(content);
            QList<QQuickItem *> items;
            collect(content, items);
            int entries = 0;
            for (QQuickItem *item : items) {
                // Anything else in the menu, such as a separator, has no text to check for its
                // colour.
                if (!item->inherits("QQuickMenuItem"))
                    continue;
                auto *label = item->property("contentItem").value<QQuickItem *>();
                QVERIFY(label);
                QCOMPARE(label->property("color").value<QColor>(), Palette::color(Palette::Role::PrimaryText, dark));
                ++entries;
            }
            // Without this a menu with no entries would pass, as the loop would have compared
            // nothing.
            QVERIFY(entries > 0);
            QMetaObject::invokeMethod(menu, "close");
            QTRY_VERIFY(!menu->property("visible").toBool());
        }
    }

    // A sending to Anki shows how far it has come and a way to stop; its outcome stays until
    // the user closes it.
    void libraryShowsAnkiSendingAndItsOutcome()
    {
        test::Controllers controllers;
        // Built without any services, the controller sends nothing. The test sets each state by
        // hand and checks only what the window makes of it.
        AnkiController anki(AnkiController::Services {});
        auto window = load(QStringLiteral("LibraryView"),
            {{QStringLiteral("library"), QVariant::fromValue(&controllers.library)},
                {QStringLiteral("actions"), QVariant::fromValue(&controllers.actions)},
                {QStringLiteral("anki"), QVariant::fromValue(&anki)}},
            {900, 600});
        QQuickItem *root = window->rootObject();
        QVERIFY(!button(root, QStringLiteral("停止")));
        QVERIFY(!button(root, QStringLiteral("关闭")));

        anki.setSendingShown(true);
        // The first two numbers appear in the line as 150 / 420. The last two are the cards sent
        // and skipped so far, 120 + 30 = 150.
        anki.setProgress(AnkiSendProgress {150, 420, 120, 30});
        QVERIFY(!shown(root, QStringLiteral("正在发送到 Anki：150 / 420 张")).isEmpty());
        QVERIFY(button(root, QStringLiteral("停止")));

        anki.setSendingShown(false);
        // At the end 388 sent and 32 skipped make up the 420, and the summary names those two
        // figures.
        anki.setMessage(AnkiController::summaryText(AnkiSendProgress {420, 420, 388, 32}), false);
        QVERIFY(!shown(root, QStringLiteral("已发送 388 张 · 跳过 32 张")).isEmpty());
        QVERIFY(!button(root, QStringLiteral("停止")));
        QQuickItem *close = button(root, QStringLiteral("关闭"));
        QVERIFY(close);
        QMetaObject::invokeMethod(close, "clicked");
        // Closing must clear the message in the controller and not just hide the bar.
        QCOMPARE(anki.message(), QString());
        QVERIFY(shown(root, QStringLiteral("已发送 388 张 · 跳过 32 张")).isEmpty());
    }

    void settingsShowsBusyStatesAndVoices()
    {
        {
            // The first part has no voices and no work in progress. Its own block destroys this
            // window and its controllers before the second part begins.
            test::Controllers silent;
            auto window = load(QStringLiteral("SettingsView"), settingsViews(silent), {560, 640});
            QQuickItem *root = window->rootObject();
            QVERIFY(shown(root, QStringLiteral("▾ 系统本地语音（离线兜底）")).isEmpty());
            QVERIFY(button(root, QStringLiteral("缓存全部生词与句子")));
            QVERIFY(!button(root, QStringLiteral("停止")));
        }

        test::Controllers controllers;
        // The voice is added before the window loads. Its name "Ava (Premium)" is expected in the
        // list with the Chinese label for high quality in place of the bracketed word.
        controllers.player.voices
            = {{QStringLiteral("v1"), QStringLiteral("Ava (Premium)"), QStringLiteral("en-US"), 3}};
        // With caching reported as running, the stop button has to appear and the caching button
        // has to be disabled and change its text.
        controllers.speech.setPrefetch(true, 0, QStringLiteral("正在检查 1 个词和句子..."));
        controllers.general.setApiKeyDraft(QStringLiteral("sk-test"));
        auto window = load(QStringLiteral("SettingsView"), settingsViews(controllers), {560, 640});
        QQuickItem *root = window->rootObject();
        QQuickItem *testButton = button(root, QStringLiteral("测试连接"));
        QVERIFY(testButton && testButton->isEnabled());
        QVERIFY(!shown(root, QStringLiteral("Ava（高音质）")).isEmpty());
        QVERIFY(!shown(root, QStringLiteral("▾ 系统本地语音（离线兜底）")).isEmpty());
        QVERIFY(button(root, QStringLiteral("停止")));
        QQuickItem *caching = button(root, QStringLiteral("正在缓存..."));
        QVERIFY(caching && !caching->isEnabled());
    }

    // The chosen service names the key field and says where the text goes: for a model on
    // this machine, that lookups work offline and need no key.
    void settingsShowTheChosenService_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("keyHeadline");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("modelField");
        // The last column says whether the service offers a choice of model, which shows as a
        // button to apply it. Of these three only the first has none.
        QTest::newRow("DeepSeek") << QStringLiteral("deepseek") << QStringLiteral("DeepSeek API Key") << false << false;
        QTest::newRow("Qwen") << QStringLiteral("qwen") << QStringLiteral("Qwen API Key") << false << true;
        QTest::newRow("Ollama") << QStringLiteral("ollama") << QStringLiteral("Ollama API Key") << true << true;
    }
    void settingsShowTheChosenService()
    {
        QFETCH(QString, id);
        QFETCH(QString, keyHeadline);
        QFETCH(bool, offline);
        QFETCH(bool, modelField);
        test::Controllers controllers;
        // The id must be that of a preset, since the result is dereferenced unchecked. The service
        // is changed directly in the client, so the two controllers are told by hand, before the
        // window reads them.
        controllers.client.setService(*chatServices::preset(id));
        Q_EMIT controllers.chatService.serviceChanged();
        controllers.general.chatServiceChanged();
        auto window = load(QStringLiteral("SettingsView"), settingsViews(controllers), {560, 640});
        QQuickItem *root = window->rootObject();
        QVERIFY(!shown(root, keyHeadline).isEmpty());
        QVERIFY(!shown(root, controllers.chatService.serviceNote()).isEmpty());
        QCOMPARE(controllers.chatService.serviceNote().contains(QStringLiteral("断网时也能查词")), offline);
        QCOMPARE(!shown(root, QStringLiteral("使用")).isEmpty(), modelField);
    }

    // The start-at-login switch shows the entry on disk, not the click: a write that fails
    // leaves it off, with the reason beside it.
    void startAtLoginSwitchShowsTheFile()
    {
        test::Controllers controllers;
        // The entry lies below the fixture's own folder, so the test does not touch the user's
        // autostart directory.
        const QString entry = controllers.folder.filePath(QStringLiteral("autostart/app.quillmere.english.desktop"));
        auto window = load(QStringLiteral("SettingsView"), settingsViews(controllers), {560, 640});
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QQuickItem *root = window->rootObject();
        QQuickItem *atLogin = button(root, QStringLiteral("登录时启动"));
        QVERIFY(atLogin);
        QVERIFY(!atLogin->property("checked").toBool());
        // A key press makes the switch toggle itself, as a user's would. Emitting clicked by name
        // would leave its checked state alone and miss the case where it has to go back.
        const auto press = [&] {
            atLogin->forceActiveFocus();
            QTest::keyClick(window.get(), Qt::Key_Space);
        };

        press();
        QTRY_VERIFY(QFile::exists(entry));
        QVERIFY(atLogin->property("checked").toBool());
        press();
        QTRY_VERIFY(!QFile::exists(entry));
        QVERIFY(!atLogin->property("checked").toBool());

        // Something in the entry's place that cannot be replaced.
        QVERIFY(QDir().mkpath(entry));
        // The directory created above occupies the file's path, so the write fails. The press has
        // already turned the switch on, and the view must set it back to off.
        press();
        QTRY_VERIFY(!controllers.desktop.autostartMessage().isEmpty());
        QVERIFY(!atLogin->property("checked").toBool());
        QVERIFY(!shown(root, controllers.desktop.autostartMessage()).isEmpty());

        // Removed elsewhere and written elsewhere: the window shows it once it is shown again.
        QVERIFY(QDir(entry).removeRecursively());
        // This file is written without the controller, which is not told of the change. It is
        // closed before the window is shown again so that its contents are on disk by then.
        QFile written(entry);
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write("[Desktop Entry]\nType=Application\nName=Q\nExec=quillmere-english\n");
        written.close();
        window->hide();
        window->show();
        QTRY_VERIFY(atLogin->property("checked").toBool());
    }

    // A Wayland session without the portal: the settings show the line for sway's
    // configuration, selectable to copy; in an X11 session the section is not there.
    void settingsShowsTheWaylandHotKey()
    {
        test::Controllers controllers;
        // Declared before the controller and the window that hold pointers to it, and started
        // before its instructions are read.
        WaylandHotKey hotKey(SessionEnvironment {"wayland", "wayland-1", ":1", {}, "sway"}, nullptr);
        hotKey.start(HotKeyCombination::standard());
        // The fixture's settings controller has no Wayland hot key, so this test builds its own
        // and lends it the fixture's client, store and accessibility.
        SettingsController general(SettingsController::Services {.client = &controllers.client,
            .store = &controllers.store,
            .accessibility = &controllers.accessibility,
            .libraryPath = controllers.store.libraryFilePath(),
            .waylandHotKey = &hotKey});
        QVariantMap views = settingsViews(controllers);
        // The key is already in the map, so this replaces the fixture's controller and keeps the
        // other five.
        views.insert(QStringLiteral("settings"), QVariant::fromValue(&general));
        auto window = load(QStringLiteral("SettingsView"), views, {560, 640});
        QQuickItem *root = window->rootObject();
        const QString line = hotKey.instructions();
        // In sway's configuration Mod1 is the Alt key, so Ctrl + Alt + E is written as
        // Ctrl+Mod1+e.
        QVERIFY2(
            line.contains(QStringLiteral("bindsym Ctrl+Mod1+e exec quillmere-english --lookup")), qPrintable(line));
        QCOMPARE(shown(root, line).size(), 1);
        QVERIFY(shown(root, line).constFirst()->inherits("QQuickTextEdit"));
        QVERIFY(!button(root, QStringLiteral("添加桌面快捷键")));

        // The fixture's own controller stands for the X11 case, as no Wayland hot key was given to
        // it.
        auto x11 = load(QStringLiteral("SettingsView"), settingsViews(controllers), {560, 640});
        QVERIFY(shown(x11->rootObject(), line).isEmpty());
    }

    // A message appears in the row of the button that caused it, not somewhere scrolled away.
    void messageShowsBesideTheButtonPressed_data()
    {
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<int>("activeCards");
        QTest::addColumn<QString>("message");
        QTest::newRow("保存 with an empty key")
            << QStringLiteral("保存") << 0 << QStringLiteral("没有保存：API Key 为空。");
        QTest::newRow("copy an empty library")
            << QStringLiteral("复制全部卡片为 Markdown") << 0 << QStringLiteral("生词本里还没有卡片，没有复制。");
        QTest::newRow("copy two cards") << QStringLiteral("复制全部卡片为 Markdown") << 2
                                        << QStringLiteral("已复制 2 张卡片为 Markdown。");
    }
    void messageShowsBesideTheButtonPressed()
    {
        QFETCH(QString, pressed);
        QFETCH(int, activeCards);
        QFETCH(QString, message);
        QList<VocabularyCard> cards;
        // The deleted card comes on top of these. With activeCards at 0 the store therefore still
        // holds one card, and the library must nevertheless count as empty.
        for (int i = 0; i < activeCards; ++i)
            cards.append(VocabularyCard::fromJson(makeCard(QStringLiteral("word%1").arg(i))));
        // A deleted card is never copied.
        cards.append(VocabularyCard::fromJson(
            makeCard(QStringLiteral("gone"), {{QStringLiteral("deletedAt"), QStringLiteral("2026-03-04T10:00:00Z")}})));
        test::Controllers controllers(cards);
        // A known text on the clipboard shows afterwards whether the button replaced it. The
        // clipboard is shared by the whole run, so it is set anew for each row.
        QGuiApplication::clipboard()->setText(QStringLiteral("what was there"));
        auto window = load(QStringLiteral("SettingsView"), settingsViews(controllers), {560, 640});
        QQuickItem *root = window->rootObject();
        QQuickItem *pressedButton = button(root, pressed);
        QVERIFY(pressedButton);
        QMetaObject::invokeMethod(pressedButton, "clicked");
        QTRY_VERIFY(!shown(root, message).isEmpty());
        // In the button's row, to its right (once the row has been laid out again).
        auto beside = [&] {
            const QRectF buttonRect = sceneRect(pressedButton);
            // The message may also be shown elsewhere, so one match in the right place is enough.
            // In the row means that the vertical extents overlap; the tops need not be equal. A
            // width of zero would be a label not yet laid out.
            for (QQuickItem *item : shown(root, message)) {
                const QRectF rect = sceneRect(item);
                if (rect.left() >= buttonRect.right() && rect.top() < buttonRect.bottom()
                    && rect.bottom() > buttonRect.top() && rect.width() > 0)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY2(beside(), qPrintable(message));
        const QString clipboard = QGuiApplication::clipboard()->text();
        if (pressed == QLatin1String("保存")) {
            QCOMPARE(clipboard, QStringLiteral("what was there"));
        } else if (activeCards == 0) {
            QCOMPARE(clipboard, QStringLiteral("what was there")); // nothing to copy: left alone
        } else {
            // Each copied card begins with a first-level Markdown heading. The multiline option
            // lets ^ match at every line start, and the blank after a single # keeps deeper
            // headings such as "## " out of the count, so two cards give 2.
            QCOMPARE(clipboard.count(QRegularExpression(QStringLiteral("^# "), QRegularExpression::MultilineOption)),
                activeCards);
            QVERIFY(!clipboard.contains(QStringLiteral("# gone")));
        }
    }

    // The library window of the first start says what to do, and what to do about a hot key
    // another program holds; it says nothing once a lookup can work and has happened.
    void libraryShowsWhatToDoFirst_data()
    {
        QTest::addColumn<bool>("keyMissing");
        QTest::addColumn<bool>("hotKeyTaken");
        QTest::addColumn<bool>("withCards");
        QTest::newRow("first start, no key") << true << false << false;
        QTest::newRow("no key, hot key taken") << true << true << false;
        // The third row has a hot key that is taken but a key that is present: the message about
        // the hot key must appear without the button for the settings.
        QTest::newRow("hot key taken, key and cards") << false << true << true;
        QTest::newRow("key and cards") << false << false << true;
    }
    void libraryShowsWhatToDoFirst()
    {
        QFETCH(bool, keyMissing);
        QFETCH(bool, hotKeyTaken);
        QFETCH(bool, withCards);
        test::Controllers controllers(withCards
                ? QList<VocabularyCard> {VocabularyCard::fromJson(makeCard(QStringLiteral("alpha")))}
                : QList<VocabularyCard> {});
        LibraryController &model = controllers.library;
        model.setApiKeyMissing(keyMissing);
        model.setHotKeyState(QStringLiteral("Ctrl + Alt + E"), hotKeyTaken, QStringLiteral("/tmp/q.conf"));
        auto window = load(QStringLiteral("LibraryView"),
            {{QStringLiteral("library"), QVariant::fromValue(&model)},
                {QStringLiteral("actions"), QVariant::fromValue(&controllers.actions)}},
            {900, 600});
        QQuickItem *root = window->rootObject();
        // Having no hint is right only when there are cards and a key. In every other case the
        // hint has to be in the window exactly once.
        if (model.startHint().isEmpty())
            QVERIFY(withCards && !keyMissing);
        else
            QCOMPARE(shown(root, model.startHint()).size(), 1);
        if (hotKeyTaken)
            QCOMPARE(shown(root, model.hotKeyMessage()).size(), 1);
        else
            QVERIFY(model.hotKeyMessage().isEmpty());
        QQuickItem *openSettings = button(root, QStringLiteral("打开设置"));
        QCOMPARE(openSettings != nullptr, keyMissing);
        // Every line and the button readable: nothing drawn over another.
        QList<QQuickItem *> parts;
        // Collects just the parts present in this row, so the comparison below covers one to three
        // items, or none when there is nothing to say.
        for (const QString &text : {model.startHint(), model.hotKeyMessage()}) {
            if (!text.isEmpty())
                parts += shown(root, text);
        }
        if (openSettings)
            parts.append(openSettings);
        // Starting j at i + 1 compares each pair once and no item with itself.
        for (qsizetype i = 0; i < parts.size(); ++i) {
            for (qsizetype j = i + 1; j < parts.size(); ++j)
                QVERIFY(!sceneRect(parts.at(i)).intersects(sceneRect(parts.at(j))));
        }
        if (openSettings) {
            QSignalSpy settings(&controllers.actions, &WindowActions::openSettingsRequested);
            QMetaObject::invokeMethod(openSettings, "clicked");
            QCOMPARE(settings.count(), 1);
        }
        if (!keyMissing && !hotKeyTaken) {
            // Nothing above the list: it starts right under the menu bar.
            QVERIFY(shown(root, QStringLiteral("打开设置")).isEmpty());
        }
    }

    // The keyring answers after the window is up: a key found missing then still brings the
    // way to the settings, beside the hint and clear of it.
    void libraryOffersSettingsOnceTheKeyIsFoundMissing()
    {
        test::Controllers controllers;
        LibraryController &model = controllers.library;
        model.setApiKeyMissing(false);
        auto window = load(QStringLiteral("LibraryView"),
            {{QStringLiteral("library"), QVariant::fromValue(&model)},
                {QStringLiteral("actions"), QVariant::fromValue(&controllers.actions)}},
            {900, 600});
        QQuickItem *root = window->rootObject();
        QVERIFY(!button(root, QStringLiteral("打开设置")));

        // The state changes after the window has loaded, so the button has to come from a binding
        // that follows the model, not from how the view was first built.
        model.setApiKeyMissing(true);
        QQuickItem *openSettings = button(root, QStringLiteral("打开设置"));
        QVERIFY(openSettings);
        const QList<QQuickItem *> hint = shown(root, model.startHint());
        QCOMPARE(hint.size(), 1);
        QVERIFY(!sceneRect(hint.first()).intersects(sceneRect(openSettings)));
        QSignalSpy settings(&controllers.actions, &WindowActions::openSettingsRequested);
        QMetaObject::invokeMethod(openSettings, "clicked");
        QCOMPARE(settings.count(), 1);

        // The button must go again once a key is there.
        model.setApiKeyMissing(false);
        QVERIFY(!button(root, QStringLiteral("打开设置")));
    }

    // A pronunciation that could not sound says so in the view whose speaker was pressed.
    void speechFailureShowsInTheViewThatAsked_data()
    {
        QTest::addColumn<QString>("view");
        QTest::newRow("lookup") << QStringLiteral("LookupView");
        QTest::newRow("library") << QStringLiteral("LibraryView");
        QTest::newRow("review") << QStringLiteral("ReviewView");
    }
    void speechFailureShowsInTheViewThatAsked()
    {
        QFETCH(QString, view);
        const QString failure
            = QStringLiteral("无法发音：没有可用的声音输出。请确认声音服务（PulseAudio 或 PipeWire）在运行。");
        const VocabularyCard card = VocabularyCard::fromJson(makeCard(QStringLiteral("alpha")));
        test::Controllers controllers({card});
        QVariantMap properties;
        if (view == QLatin1String("LookupView")) {
            // An empty draft is enough here, because only the place of the speech message is
            // tested.
            controllers.lookup.setStatus(
                LookupStatus::ready(QStringLiteral("alpha"), LookupDraft(), ViewStates::LookupSource::DeepSeek));
            properties = {{QStringLiteral("lookup"), QVariant::fromValue(&controllers.lookup)}};
        } else if (view == QLatin1String("LibraryView")) {
            properties = {{QStringLiteral("library"), QVariant::fromValue(&controllers.library)},
                {QStringLiteral("actions"), QVariant::fromValue(&controllers.actions)}};
        } else {
            controllers.review.setSession(ReviewSession({card}), false);
            properties = {{QStringLiteral("review"), QVariant::fromValue(&controllers.review)}};
        }
        auto window = load(view, properties);
        QQuickItem *root = window->rootObject();
        // The message must be absent first, so that finding it at the end is due to the call
        // below.
        QVERIFY(shown(root, failure).isEmpty());
        // Only the controller of the loaded view gets the message, and the view has to show it
        // exactly once.
        if (view == QLatin1String("LookupView"))
            controllers.lookup.setSpeechMessage(failure);
        else if (view == QLatin1String("LibraryView"))
            controllers.library.setSpeechMessage(failure);
        else
            controllers.review.setSpeechMessage(failure);
        QCOMPARE(shown(root, failure).size(), 1);
    }
};

// Supplies main(), which creates the application object the windows need and runs the class. The
// generated code is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(QmlViewsTest)
#include "tst_qmlviews.moc"
