// Renders every view in each of its states, light and dark, to PNG files:
//   ui-gallery <output folder> [name prefix]
// Runs without a display (QT_QPA_PLATFORM=offscreen) and without network.
#include "GalleryFixtures.h"
#include "LibraryViewModel.h"
#include "LookupViewModel.h"
#include "Palette.h"
#include "ReviewViewModel.h"
#include "SettingsViewModel.h"
#include "UiModule.h"
#include "WindowActions.h"
#include "library/ReviewSession.h"

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickView>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <functional>

Q_IMPORT_QML_PLUGIN(Kelvark_UiPlugin)

using namespace kelvark;

namespace {

struct Scene {
    QString name;
    QString view;
    QSize size;
    std::function<QVariantMap(QObject *owner)> setUp;
};

QVariantMap asMap(const QJsonObject &card)
{
    return card.toVariantMap();
}

bool render(QQmlEngine &engine, const Scene &scene, const QString &file)
{
    QObject owner;
    QQuickView view(&engine, nullptr);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setColor(Palette::instance()->surface());
    view.setInitialProperties(scene.setUp(&owner));
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Kelvark/Ui/%1.qml").arg(scene.view)));
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError &error : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return false;
    }
    view.resize(scene.size);
    view.show();
    // Two frames: the first lays out, the second draws the settled layout.
    for (int frame = 0; frame < 3; ++frame) {
        QEventLoop loop;
        QObject::connect(&view, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        view.update();
        loop.exec();
    }
    const QImage image = view.grabWindow();
    return !image.isNull() && image.save(file);
}

QList<Scene> scenes()
{
    const QList<QJsonObject> cards = gallery::fixtureCards();
    QList<VocabularyCard> active;
    QList<VocabularyCard> deleted;
    for (const QJsonObject &card : cards)
        (card.contains(QStringLiteral("deletedAt")) ? deleted : active).append(VocabularyCard::fromJson(card));
    const QVariantMap first = asMap(active.value(0).toJson());
    const QVariantMap phrase = asMap(active.value(1).toJson());

    auto lookup = [](QObject *owner, const std::function<void(LookupViewModel *)> &fill) {
        auto *model = new LookupViewModel(owner);
        fill(model);
        return QVariantMap {{QStringLiteral("appState"), QVariant::fromValue(model)}};
    };
    auto library = [active, deleted](QObject *owner, int section, const QString &query) {
        auto *model = new LibraryViewModel(owner);
        model->setActiveCards(active);
        model->setDeletedCards(deleted);
        model->setDueCount(3);
        model->setLibrarySection(section);
        model->setQuery(query);
        model->selectFirstCard();
        return QVariantMap {{QStringLiteral("library"), QVariant::fromValue(model)},
            {QStringLiteral("actions"), QVariant::fromValue(new WindowActions(owner))}};
    };
    auto review = [](QObject *owner, const std::function<void(ReviewViewModel *)> &fill) {
        auto *model = new ReviewViewModel(owner);
        fill(model);
        return QVariantMap {{QStringLiteral("review"), QVariant::fromValue(model)}};
    };
    // A session of the three active cards with `answered` of them answered (the first "again").
    auto session = [active](int answered) {
        ReviewSession reviewSession(active);
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-20T08:00:00Z"), Qt::ISODate);
        for (int i = 0; i < answered && !reviewSession.isComplete(); ++i)
            reviewSession.rateCurrent(i == 0 ? ReviewRating::Again : ReviewRating::Remembered, now);
        while (answered >= 3 && !reviewSession.isComplete())
            reviewSession.rateCurrent(ReviewRating::Remembered, now);
        return reviewSession;
    };
    auto settings = [](QObject *owner, bool busy) {
        auto *model = new SettingsViewModel(owner);
        model->set("libraryPath", QStringLiteral("/home/user/.local/share/Kelvark/cards.json"));
        model->set("sessionType", QStringLiteral("X11"));
        model->set("accessibilityTrusted", !busy);
        model->set("speechVoiceOptions",
            QVariantList {QVariantMap {{QStringLiteral("id"), QStringLiteral("speechd:en-us")},
                {QStringLiteral("label"),
                    SettingsViewModel::voiceOptionLabel(QStringLiteral("English (America)"), 1)}}});
        model->set("speechVoiceIdentifier", QStringLiteral("speechd:en-us"));
        model->set("syncStatus", QStringLiteral("上次同步：2026-03-05 08:00"));
        if (busy) {
            model->set("apiKeyDraft", QStringLiteral("sk-0123456789"));
            model->set("settingsMessage", QStringLiteral("没有保存：API Key 为空。"));
            model->set("isPrefetchingSpeech", true);
            model->set("speechPrefetchProgress", 0.42);
            model->set("speechPrefetchMessage", QStringLiteral("正在缓存 42 / 100：concurrent"));
            model->set("elevenLabsMessage", QStringLiteral("连接失败：The request timed out."));
            model->set("storageStatus", QStringLiteral("保存失败：No space left on device"));
        }
        return QVariantMap {{QStringLiteral("settings"), QVariant::fromValue(model)}};
    };

    const QSize lookupSize(840, 620);
    const QSize librarySize(900, 600);
    const QSize reviewSize(680, 620);
    const QSize settingsSize(560, 1900);
    return {
        {QStringLiteral("lookup-idle"), QStringLiteral("LookupView"), lookupSize,
            [lookup](QObject *o) { return lookup(o, [](LookupViewModel *) {}); }},
        {QStringLiteral("lookup-loading"), QStringLiteral("LookupView"), lookupSize,
            [lookup, phrase](QObject *o) {
                return lookup(o, [phrase](LookupViewModel *m) {
                    m->setLoading(QStringLiteral("ephemeral"));
                    m->setLoadingReviewCard(phrase);
                });
            }},
        {QStringLiteral("lookup-ready-deepseek"), QStringLiteral("LookupView"), lookupSize,
            [lookup, first](QObject *o) {
                return lookup(o, [first](LookupViewModel *m) {
                    m->setReady(QStringLiteral("concurrent"), first, QStringLiteral("deepSeek"));
                });
            }},
        {QStringLiteral("lookup-ready-library-saved"), QStringLiteral("LookupView"), lookupSize,
            [lookup, phrase](QObject *o) {
                return lookup(o, [phrase](LookupViewModel *m) {
                    m->setReady(phrase.value(QStringLiteral("headword")).toString(), phrase, QStringLiteral("library"));
                    m->setSaveSucceeded(true);
                });
            }},
        {QStringLiteral("lookup-ready-long-headword"), QStringLiteral("LookupView"), lookupSize,
            [lookup, first](QObject *o) {
                return lookup(o, [first](LookupViewModel *m) {
                    m->setReady(QStringLiteral("antidisestablishmentarianism notwithstanding incomprehensibilities"),
                        first, QStringLiteral("deepSeek"));
                });
            }},
        {QStringLiteral("lookup-failed"), QStringLiteral("LookupView"), lookupSize,
            [lookup](QObject *o) {
                return lookup(o, [](LookupViewModel *m) {
                    m->setFailed(QStringLiteral("concurrent"), QStringLiteral("连接失败：The request timed out."));
                    m->setManualLookupText(QStringLiteral("concurrent"));
                });
            }},
        {QStringLiteral("lookup-failed-hotkey"), QStringLiteral("LookupView"), lookupSize,
            [lookup](QObject *o) {
                return lookup(o, [](LookupViewModel *m) {
                    m->setFailed(QString(), QStringLiteral("Ctrl + Alt + E 注册失败。你仍然可以从托盘图标查询。"));
                });
            }},
        {QStringLiteral("library-active"), QStringLiteral("LibraryView"), librarySize,
            [library](QObject *o) { return library(o, 0, QString()); }},
        {QStringLiteral("library-deleted"), QStringLiteral("LibraryView"), librarySize,
            [library](QObject *o) { return library(o, 1, QString()); }},
        {QStringLiteral("library-search-nothing"), QStringLiteral("LibraryView"), librarySize,
            [library](QObject *o) { return library(o, 0, QStringLiteral("zzz")); }},
        {QStringLiteral("library-10000"), QStringLiteral("LibraryView"), librarySize,
            [](QObject *o) {
                auto *model = new LibraryViewModel(o);
                model->setActiveCards(gallery::generatedCards(10000));
                model->setDueCount(12);
                model->selectFirstCard();
                return QVariantMap {{QStringLiteral("library"), QVariant::fromValue(model)},
                    {QStringLiteral("actions"), QVariant::fromValue(new WindowActions(o))}};
            }},
        {QStringLiteral("review-empty"), QStringLiteral("ReviewView"), reviewSize,
            [review](QObject *o) { return review(o, [](ReviewViewModel *) {}); }},
        {QStringLiteral("review-question"), QStringLiteral("ReviewView"), reviewSize,
            [review, session](
                QObject *o) { return review(o, [session](ReviewViewModel *m) { m->setSession(session(0), false); }); }},
        {QStringLiteral("review-answer"), QStringLiteral("ReviewView"), reviewSize,
            [review, session](
                QObject *o) { return review(o, [session](ReviewViewModel *m) { m->setSession(session(1), true); }); }},
        {QStringLiteral("review-summary"), QStringLiteral("ReviewView"), reviewSize,
            [review, session](
                QObject *o) { return review(o, [session](ReviewViewModel *m) { m->setSession(session(3), false); }); }},
        {QStringLiteral("settings"), QStringLiteral("SettingsView"), settingsSize,
            [settings](QObject *o) { return settings(o, false); }},
        {QStringLiteral("settings-busy"), QStringLiteral("SettingsView"), settingsSize,
            [settings](QObject *o) { return settings(o, true); }},
    };
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The software renderer draws the same pixels everywhere, display or not.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui-gallery <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.absolutePath())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    prepareUi();
    QQmlEngine engine;
    configureEngine(engine);

    int failures = 0;
    for (const bool dark : {false, true}) {
        Palette::instance()->setDark(dark);
        for (const Scene &scene : scenes()) {
            if (argc > 2 && !scene.name.startsWith(QString::fromLocal8Bit(argv[2])))
                continue;
            const QString file
                = out.filePath(scene.name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
            if (render(engine, scene, file)) {
                std::printf("%s\n", qPrintable(file));
            } else {
                std::fprintf(stderr, "failed: %s\n", qPrintable(file));
                ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
