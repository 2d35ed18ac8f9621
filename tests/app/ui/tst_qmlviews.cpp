#include "CardFixtures.h"
#include "LibraryViewModel.h"
#include "LookupViewModel.h"
#include "Palette.h"
#include "ReviewViewModel.h"
#include "SettingsViewModel.h"
#include "UiModule.h"
#include "WindowActions.h"
#include "library/ReviewSession.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kelvark_UiPlugin)

using namespace kelvark;
using kelvark::test::makeCard;

namespace {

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
        const QVariant value = item->property("text");
        if (item->isVisible() && value.isValid() && value.toString() == text)
            found.append(item);
    }
    return found;
}

QQuickItem *button(QQuickItem *root, const QString &text)
{
    for (QQuickItem *item : shown(root, text)) {
        if (item->inherits("QQuickAbstractButton"))
            return item;
    }
    return nullptr;
}

void type(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

} // namespace

class QmlViewsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QQmlEngine> m_engine;

    std::unique_ptr<QQuickView> load(const QString &view, const QVariantMap &properties, QSize size = {840, 640})
    {
        auto window = std::make_unique<QQuickView>(m_engine.get(), nullptr);
        window->setResizeMode(QQuickView::SizeRootObjectToView);
        window->setInitialProperties(properties);
        window->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Kelvark/Ui/%1.qml").arg(view)));
        window->resize(size);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("window not exposed");
        return window;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        prepareUi();
        m_engine = std::make_unique<QQmlEngine>();
        configureEngine(*m_engine);
    }

    void init()
    {
        // A binding error or a missing property is a failure, not noise.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/qt/qml/Kelvark/Ui/")));
    }

    void everyQmlFileCompiles()
    {
        const QStringList files = QDir(QStringLiteral(":/qt/qml/Kelvark/Ui")).entryList({QStringLiteral("*.qml")});
        QVERIFY(files.contains(QStringLiteral("LookupView.qml")));
        for (const QString &file : files) {
            QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Kelvark/Ui/") + file));
            QVERIFY2(component.isReady(), qPrintable(file + QLatin1Char(' ') + component.errorString()));
        }
    }

    void lookupReadyShowsWhereTheResultCameFrom_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("marked");
        QTest::newRow("library") << QStringLiteral("library") << true;
        QTest::newRow("recent cache") << QStringLiteral("recentCache") << true;
        QTest::newRow("the service") << QStringLiteral("deepSeek") << false;
    }
    void lookupReadyShowsWhereTheResultCameFrom()
    {
        QFETCH(QString, source);
        QFETCH(bool, marked);
        LookupViewModel model;
        model.setReady(QStringLiteral("concurrent"), makeCard(QStringLiteral("concurrent")).toVariantMap(), source);
        auto window = load(QStringLiteral("LookupView"), {{QStringLiteral("appState"), QVariant::fromValue(&model)}});
        QQuickItem *root = window->rootObject();
        const QString label
            = source == QLatin1String("library") ? QStringLiteral("来自生词本") : QStringLiteral("来自最近查询");
        QCOMPARE(!shown(root, label).isEmpty(), marked);
        QCOMPARE(!shown(root, QStringLiteral("↻")).isEmpty(), marked);
        QVERIFY(button(root, QStringLiteral("生词本")));

        // Saving turns the label into the check mark.
        QSignalSpy saved(&model, &LookupViewModel::saveRequested);
        QQuickItem *save = button(root, QStringLiteral("加入生词本"));
        QVERIFY(save);
        QMetaObject::invokeMethod(save, "clicked");
        QCOMPARE(saved.count(), 1);
        model.setSaveSucceeded(true);
        QVERIFY(!button(root, QStringLiteral("加入生词本")));
        QVERIFY(button(root, QStringLiteral("✓")));
    }

    void returnOutsideTheFieldSavesTheResult()
    {
        LookupViewModel model;
        model.setReady(
            QStringLiteral("word"), makeCard(QStringLiteral("word")).toVariantMap(), QStringLiteral("deepSeek"));
        auto window = load(QStringLiteral("LookupView"), {{QStringLiteral("appState"), QVariant::fromValue(&model)}});
        window->rootObject()->forceActiveFocus();
        QSignalSpy saved(&model, &LookupViewModel::saveRequested);
        QTest::keyClick(window.get(), Qt::Key_Return);
        QCOMPARE(saved.count(), 1);
    }

    void manualFieldSubmitsOnReturnAndBlankTextsCannot()
    {
        LookupViewModel model;
        auto window = load(QStringLiteral("LookupView"), {{QStringLiteral("appState"), QVariant::fromValue(&model)}});
        QQuickItem *root = window->rootObject();
        QQuickItem *query = button(root, QStringLiteral("查询"));
        QVERIFY(query);
        QList<QQuickItem *> all;
        collect(root, all);
        QQuickItem *field = nullptr;
        for (QQuickItem *item : all) {
            if (item->inherits("QQuickTextEdit") && !item->property("readOnly").toBool() && item->isVisible())
                field = item;
        }
        QVERIFY(field);
        field->forceActiveFocus();
        type(window.get(), QStringLiteral("   "));
        QCOMPARE(model.manualLookupText(), QStringLiteral("   "));
        QVERIFY(!query->isEnabled());

        QSignalSpy requested(&model, &LookupViewModel::manualLookupRequested);
        QTest::keyClick(window.get(), Qt::Key_Return);
        QCOMPARE(requested.count(), 0);
        type(window.get(), QStringLiteral("hello world"));
        QVERIFY(query->isEnabled());
        QTest::keyClick(window.get(), Qt::Key_Return);
        QCOMPARE(requested.count(), 1);
        QCOMPARE(requested.at(0).at(0).toString(), QStringLiteral("   hello world"));
    }

    void failureWithoutTextShowsOnlyTheMessageAndTheWaysOut()
    {
        LookupViewModel model;
        model.setFailed(QString(), QStringLiteral("Ctrl + Alt + E 注册失败。你仍然可以从托盘图标查询。"));
        auto window = load(QStringLiteral("LookupView"), {{QStringLiteral("appState"), QVariant::fromValue(&model)}});
        QQuickItem *root = window->rootObject();
        QVERIFY(!shown(root, model.property("message").toString()).isEmpty());
        for (const QString &text :
            {QStringLiteral("重试读取选中文本"), QStringLiteral("打开设置"), QStringLiteral("打开屏幕录制权限")})
            QVERIFY2(button(root, text), qPrintable(text));
        QSignalSpy settings(&model, &LookupViewModel::showSettingsRequested);
        QMetaObject::invokeMethod(button(root, QStringLiteral("打开设置")), "clicked");
        QCOMPARE(settings.count(), 1);
    }

    void sparseDraftShowsOnlyItsSections()
    {
        LookupViewModel model;
        QJsonObject draft = makeCard(QStringLiteral("gist"),
            {{QStringLiteral("chineseDefinition"), QStringLiteral("要点")},
                {QStringLiteral("relatedWords"),
                    QJsonObject {{QStringLiteral("sameRoot"), QJsonArray {}},
                        {QStringLiteral("synonyms"), QJsonArray {QStringLiteral("essence - 本质")}},
                        {QStringLiteral("antonyms"), QJsonArray {}}}}});
        model.setReady(QStringLiteral("gist"), draft.toVariantMap(), QStringLiteral("deepSeek"));
        auto window = load(QStringLiteral("LookupView"), {{QStringLiteral("appState"), QVariant::fromValue(&model)}});
        QQuickItem *root = window->rootObject();
        QVERIFY(!shown(root, QStringLiteral("要点")).isEmpty());
        QVERIFY(!shown(root, QStringLiteral("近义词")).isEmpty());
        QVERIFY(shown(root, QStringLiteral("同词根")).isEmpty());
        QVERIFY(shown(root, QStringLiteral("反义词")).isEmpty());
    }

    void libraryListsSearchesAndShowsTheEmptyState()
    {
        LibraryViewModel model;
        model.setActiveCards({VocabularyCard::fromJson(makeCard(QStringLiteral("alpha"),
                                  {{QStringLiteral("chineseDefinition"), QStringLiteral("阿尔法")}})),
            VocabularyCard::fromJson(makeCard(QStringLiteral("beta")))});
        model.setDueCount(12);
        WindowActions actions;
        auto window = load(QStringLiteral("LibraryView"),
            {{QStringLiteral("library"), QVariant::fromValue(&model)},
                {QStringLiteral("actions"), QVariant::fromValue(&actions)}},
            {900, 600});
        QQuickItem *root = window->rootObject();
        QVERIFY(shown(root, QStringLiteral("alpha")).size() >= 2); // the row and the detail
        QVERIFY(!shown(root, QStringLiteral("10")).isEmpty());
        QVERIFY(button(root, QStringLiteral("删除")));
        model.setQuery(QStringLiteral("nothing"));
        QVERIFY(!shown(root, QStringLiteral("没有选择卡片")).isEmpty());
    }

    void reviewScreens()
    {
        ReviewViewModel model;
        auto window
            = load(QStringLiteral("ReviewView"), {{QStringLiteral("review"), QVariant::fromValue(&model)}}, {680, 620});
        QQuickItem *root = window->rootObject();
        QVERIFY(!shown(root, QStringLiteral("今天已经复习完了")).isEmpty());
        QVERIFY(!shown(root, QStringLiteral("暂时没有到期的词卡。")).isEmpty());

        const QList<VocabularyCard> due {VocabularyCard::fromJson(makeCard(QStringLiteral("alpha"))),
            VocabularyCard::fromJson(makeCard(QStringLiteral("beta"))),
            VocabularyCard::fromJson(makeCard(QStringLiteral("gamma")))};
        ReviewSession session(due);
        model.setSession(session, false);
        QVERIFY(!shown(root, QStringLiteral("1 / 3")).isEmpty());
        QVERIFY(button(root, QStringLiteral("显示答案")));
        QVERIFY(!button(root, QStringLiteral("记住了")));
        model.setSession(session, true);
        QVERIFY(!button(root, QStringLiteral("显示答案")));
        QVERIFY(button(root, QStringLiteral("还不熟")));
        QVERIFY(button(root, QStringLiteral("记住了")));

        const QDateTime now = QDateTime::currentDateTimeUtc();
        session.rateCurrent(ReviewRating::Again, now);
        while (!session.isComplete())
            session.rateCurrent(ReviewRating::Remembered, now);
        model.setSession(session, false);
        QVERIFY(!shown(root, QStringLiteral("完成 3 张，其中 1 张还不熟。")).isEmpty());
        QSignalSpy closed(&model, &ReviewViewModel::closeRequested);
        QMetaObject::invokeMethod(button(root, QStringLiteral("关闭")), "clicked");
        QCOMPARE(closed.count(), 1);
    }

    void returnInSettingsSavesTheKey()
    {
        SettingsViewModel model;
        auto window = load(
            QStringLiteral("SettingsView"), {{QStringLiteral("settings"), QVariant::fromValue(&model)}}, {560, 640});
        window->rootObject()->forceActiveFocus();
        QSignalSpy saved(&model, &SettingsViewModel::saveAPIKeyRequested);
        QTest::keyClick(window.get(), Qt::Key_Return);
        QCOMPARE(saved.count(), 1);
    }

    void settingsShowsBusyStatesAndVoices()
    {
        SettingsViewModel model;
        auto window = load(
            QStringLiteral("SettingsView"), {{QStringLiteral("settings"), QVariant::fromValue(&model)}}, {560, 640});
        QQuickItem *root = window->rootObject();
        QVERIFY(shown(root, QStringLiteral("▾ 系统本地语音（离线兜底）")).isEmpty());
        QVERIFY(button(root, QStringLiteral("缓存全部生词与句子")));
        QVERIFY(!button(root, QStringLiteral("停止")));

        model.set("speechVoiceOptions",
            QVariantList {QVariantMap {{QStringLiteral("id"), QStringLiteral("v1")},
                {QStringLiteral("label"), QStringLiteral("Ava（高音质）")}}});
        model.set("isPrefetchingSpeech", true);
        model.set("isTestingConnection", true);
        QVERIFY(!shown(root, QStringLiteral("▾ 系统本地语音（离线兜底）")).isEmpty());
        QVERIFY(button(root, QStringLiteral("停止")));
        QQuickItem *caching = button(root, QStringLiteral("正在缓存..."));
        QVERIFY(caching && !caching->isEnabled());
        QQuickItem *test = button(root, QStringLiteral("测试连接"));
        QVERIFY(test && !test->isEnabled());
    }
};

QTEST_MAIN(QmlViewsTest)
#include "tst_qmlviews.moc"
