// Renders every view in each of its states, light and dark, to PNG files:
//   ui-gallery <output folder> [name prefix]
// Runs without a display (QT_QPA_PLATFORM=offscreen) and without network.
#include "GalleryFixtures.h"
#include "controllers/AccessibilityStatus.h"
#include "controllers/Appearance.h"
#include "controllers/LibraryController.h"
#include "controllers/LookupController.h"
#include "controllers/ReviewController.h"
#include "controllers/SettingsController.h"
#include "controllers/SpeechSettings.h"
#include "library/ReviewSession.h"
#include "lookup/DeepSeekClient.h"
#include "settings/AppSettings.h"
#include "state/AccessibilityBus.h"
#include "state/CardStore.h"
#include "state/SpeechPlayback.h"
#include "sync/SyncDriver.h"
#include "sync/SyncSettings.h"
#include "ui/Palette.h"
#include "ui/UiModule.h"
#include "ui/WindowActions.h"

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <functional>

// The UI module is linked in as a static plugin, so it has to be named here; otherwise the linker
// may drop it and the engine would not find the module's types.
Q_IMPORT_QML_PLUGIN(Kelvark_UiPlugin)

using namespace kelvark;

namespace {

// One picture to take. The name starts the file name and is what the command-line prefix is
// matched with; the view is the base name of a QML file in the UI module. setUp builds the
// controllers and returns them as the view's initial properties. Whatever it creates must be tied
// to the owner, which lives only as long as one render() call.
struct Scene {
    QString name;
    QString view;
    QSize size;
    std::function<QVariantMap(QObject *owner)> setUp;
};

// The desktop's accessibility switch, as the scene wants it.
class FixedAccessibility : public AccessibilityBus
{
public:
    explicit FixedAccessibility(bool enabled)
        : m_enabled(enabled)
    { }
    bool isEnabled() const override { return m_enabled; }
    // Switches nothing on: it answers the fixed state, so a scene built with false stays off
    // however often this is called.
    bool enable() override { return m_enabled; }

private:
    bool m_enabled;
};

// One system voice and nothing that sounds.
class SilentSpeech : public SpeechPlayback
{
public:
    void speak(const QString &) override { }
    void setElevenLabsAPIKey(const QString &) override { }
    // Finishes without suspending and answers an empty voice, so nothing is left running when the
    // scene is torn down.
    QCoro::Task<ElevenLabsVoice> connectStandardVoice(QString, std::stop_token) override { co_return {}; }
    void setElevenLabs(const QString &, const std::optional<ElevenLabsVoice> &) override { }
    QCoro::Task<SpeechPrefetchSummary> prefetchAll(
        QStringList, std::function<void(const SpeechPrefetchProgress &)>, std::stop_token) override
    {
        // The progress callback is not called; a scene that shows a prefetch under way sets its
        // progress on SpeechSettings directly.
        co_return {};
    }
    QList<SpeechVoiceOption> availableVoiceOptions() const override
    {
        return {{QStringLiteral("speechd:en-us"), QStringLiteral("English (America)"), QStringLiteral("en-US"), 1}};
    }
    // The identifier of the single option above, so the selection names a voice that is in the
    // list.
    QString selectedVoiceIdentifier() const override { return QStringLiteral("speechd:en-us"); }
};

// A card store in a folder of its own holding the given cards, read and ready.
CardStore *storeWith(QObject *owner, const QList<VocabularyCard> &cards)
{
    // QTemporaryDir is no QObject and cannot be a child of the owner, so the owner's destroyed
    // signal deletes it, and the folder on disk with it. The signal is emitted before the owner
    // deletes its children, so the folder goes first and the store after it.
    auto *folder = new QTemporaryDir();
    QObject::connect(owner, &QObject::destroyed, [folder] { delete folder; });
    auto *store = new CardStore(folder->path(), nullptr, owner);
    store->cards(); // waits for the (empty) library to be read
    store->persist(cards, false);
    return store;
}

// A card store whose library file cannot be written: a folder stands where it would go.
CardStore *unwritableStore(QObject *owner)
{
    auto *folder = new QTemporaryDir();
    QObject::connect(owner, &QObject::destroyed, [folder] { delete folder; });
    auto *store = new CardStore(folder->path(), nullptr, owner);
    store->cards();
    // The order matters: cards() has already read the library while the path was still free, so
    // only the write below meets the folder.
    QDir().mkpath(store->libraryFilePath());
    // The list is empty on purpose: the call is here to make the store attempt a write.
    store->persist({}, false);
    return store;
}

// The day the gallery's pictures are taken: every fixture card is due.
QDateTime galleryDay()
{
    // Handed to the library and review controllers as their clock in place of the current time, so
    // what counts as due does not change with the day of the run. The session helper in scenes()
    // uses the same instant; change both together.
    return QDateTime::fromString(QStringLiteral("2026-03-20T08:00:00Z"), Qt::ISODate);
}

// Shows one scene in a window of its own and saves what it drew. Answers false when the QML does
// not load, when the grabbed image is null or when the file cannot be written; the caller goes on
// with the next scene.
bool render(QQmlEngine &engine, const Scene &scene, const QString &file)
{
    // Declared before the view and therefore destroyed after it: the QML items and their bindings
    // are gone before the controllers they point to.
    QObject owner;
    QQuickView view(&engine, nullptr);
    // The root item follows the window, so the resize() below decides the size of the picture,
    // whatever size the QML gives itself.
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    // The colour is read once, here, so the palette must be switched to light or dark before
    // render() is called.
    view.setColor(Palette::instance()->surface());
    // Initial properties are applied while the root object is being created, so they have to be
    // set before setSource(); set later they would not reach it, and required properties would be
    // missing.
    view.setInitialProperties(scene.setUp(&owner));
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Kelvark/Ui/%1.qml").arg(scene.view)));
    // A qrc file is local and loads at once, so any status but Ready is an error here and not a
    // load still in progress.
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError &error : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return false;
    }
    view.resize(scene.size);
    view.show();
    // Two frames: the first lays out, the second draws the settled layout.
    for (int frame = 0; frame < 3; ++frame) {
        // Each round ends with a swapped frame or after two seconds, whichever comes first. A
        // window that never draws therefore delays the tool by about six seconds over the three
        // rounds but cannot hang it.
        QEventLoop loop;
        QObject::connect(&view, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        // The loop is the context object of the timer and of the connection above, so a timer that
        // fires after its round is over reaches nothing.
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        // Asks for a frame even when nothing has changed; without it a settled scene might swap
        // none and the round would run to its time limit.
        view.update();
        loop.exec();
    }
    const QImage image = view.grabWindow();
    // The image format follows from the ending of the file name, so the name must keep its .png.
    return !image.isNull() && image.save(file);
}

// Lists the pictures in the order they are drawn. Only the fixture cards are read here; stores and
// controllers are built when render() calls a scene's setUp. By then this function has returned,
// so the lambdas capture the cards and helpers by value; a capture by reference would dangle.
QList<Scene> scenes()
{
    const QList<QJsonObject> cards = gallery::fixtureCards();
    QList<VocabularyCard> all;
    QList<VocabularyCard> active;
    for (const QJsonObject &card : cards) {
        all.append(VocabularyCard::fromJson(card));
        // The mere presence of the key marks a card as deleted, whatever its value. Both kinds go
        // into `all`, which the library helper stores so that its deleted section has something to
        // show; `active` serves the review sessions, the settings messages and the taken hot key.
        if (!card.contains(QStringLiteral("deletedAt")))
            active.append(all.last());
    }
    // value() gives a default card when the fixtures hold too few or could not be read, where an
    // index would be out of range.
    const VocabularyCard first = active.value(0);
    const VocabularyCard phrase = active.value(1);

    auto lookup = [](QObject *owner, const std::function<void(LookupController *)> &fill) {
        // The services stay empty because fill() puts the controller straight into the state to be
        // shown; no lookup is run.
        auto *controller = new LookupController(LookupController::Services {}, owner);
        fill(controller);
        // The key must be the name of a property of the view's root object, as render() passes
        // this map on as initial properties. The same holds for the maps of the other helpers.
        return QVariantMap {{QStringLiteral("lookup"), QVariant::fromValue(controller)}};
    };
    auto library = [all](QObject *owner, ViewStates::LibrarySection section, const QString &query) {
        auto *controller = new LibraryController(storeWith(owner, all), {}, galleryDay, owner);
        controller->setLibrarySection(section);
        controller->setQuery(query);
        // Comes last, so the selection is made with section and query already in place.
        controller->selectFirstCard();
        return QVariantMap {{QStringLiteral("library"), QVariant::fromValue(controller)},
            {QStringLiteral("actions"), QVariant::fromValue(new WindowActions(owner))}};
    };
    auto review = [](QObject *owner, const std::function<void(ReviewController *)> &fill) {
        // The store holds no cards. review-empty shows just that; the other review scenes hand in
        // a prepared session through setSession().
        auto *controller = new ReviewController(storeWith(owner, {}), {}, galleryDay, owner);
        fill(controller);
        return QVariantMap {{QStringLiteral("review"), QVariant::fromValue(controller)}};
    };
    // A session of the three active cards with `answered` of them answered (the first "again").
    auto session = [active](int answered) {
        ReviewSession reviewSession(active);
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-20T08:00:00Z"), Qt::ISODate);
        // With 0 answered the session stays at its first question, with 1 the first card has been
        // rated Again, and with 3 the ratings are Again, Remembered, Remembered. The check for
        // completion ends the loop early when there are fewer cards to rate.
        for (int i = 0; i < answered && !reviewSession.isComplete(); ++i)
            reviewSession.rateCurrent(i == 0 ? ReviewRating::Again : ReviewRating::Remembered, now);
        // From three answers on, the session is rated Remembered until it reports itself complete,
        // however many more turns that takes, so the summary scene always gets a finished session.
        while (answered >= 3 && !reviewSession.isComplete())
            reviewSession.rateCurrent(ReviewRating::Remembered, now);
        return reviewSession;
    };
    // Builds the settings page in three states. With neither flag it is the quiet page without a
    // key; `busy` has a key, accessibility switched off, a store that could not write and a
    // prefetch under way; `messages` has cards in the store and a message for each of several
    // actions.
    auto settings = [active](QObject *owner, bool busy, bool messages = false) {
        auto *appSettings = new AppSettings(owner);
        // Gets no owner as parent, so the owner's destroyed signal has to delete it; the player
        // below is handled the same way.
        auto *client = new DeepSeekClient(nullptr, busy ? QStringLiteral("sk-0123456789") : QString());
        QObject::connect(owner, &QObject::destroyed, [client] { delete client; });
        auto *accessibility = new AccessibilityStatus(std::make_unique<FixedAccessibility>(!busy), owner);
        // `busy` decides first, so the active cards get into the store only without it. The
        // messages scene needs them for the Markdown copy further down.
        CardStore *store
            = busy ? unwritableStore(owner) : storeWith(owner, messages ? active : QList<VocabularyCard> {});
        // Session type and library path are fixed texts, so the picture does not show those of the
        // machine it is made on.
        auto *general
            = new SettingsController(SettingsController::Services {.client = client,
                                         .store = store,
                                         .accessibility = accessibility,
                                         .sessionType = QStringLiteral("X11"),
                                         .libraryPath = QStringLiteral("/home/user/.local/share/Kelvark/cards.json")},
                owner);
        auto *player = new SilentSpeech();
        QObject::connect(owner, &QObject::destroyed, [player] { delete player; });
        auto *speech = new SpeechSettings(player, appSettings, store, QString(), QString(), owner);
        auto *sync = new SyncSettings(appSettings, {}, owner);
        // No server set: the driver says it waits.
        auto *driver = new SyncDriver(store, nullptr, nullptr, nullptr, nullptr, owner);
        sync->setDriver(driver);
        if (busy) {
            general->setSettingsMessage(QStringLiteral("没有保存：API Key 为空。"));
            // No prefetch runs: share and text are set by hand and must agree, 0.42 beside 42 /
            // 100.
            speech->setPrefetch(true, 0.42, QStringLiteral("正在缓存 42 / 100：concurrent"));
            speech->setElevenLabsMessage(QStringLiteral("连接失败：The request timed out."));
        }
        if (messages) {
            // Each message beside the button that caused it.
            general->setSettingsMessage(QStringLiteral("没有保存：API Key 为空。"));
            // Unlike its neighbours this runs the action itself, so the message beside that button
            // is the controller's own.
            general->copyLibraryMarkdown();
            speech->setElevenLabsMessage(
                QStringLiteral("已连接 Bella - Professional, Bright, Warm；密钥没能存入钥匙环，只在本次运行中使用，"
                               "下次启动需要重新连接。原因：系统钥匙串已锁定。"));
        }
        return QVariantMap {{QStringLiteral("settings"), QVariant::fromValue(general)},
            {QStringLiteral("speech"), QVariant::fromValue(speech)},
            {QStringLiteral("sync"), QVariant::fromValue(sync)},
            {QStringLiteral("appearance"), QVariant::fromValue(new Appearance(appSettings, owner))}};
    };

    // The library of a first start: no key yet, the hot key as the program registered it.
    auto firstStart = [](QObject *owner, const QList<VocabularyCard> &cards, bool keyMissing, bool hotKeyTaken) {
        // The two flags are independent of the cards, so the helper also serves
        // library-hotkey-taken, where a filled library has its key but lost its hot key.
        auto *controller = new LibraryController(storeWith(owner, cards), {}, galleryDay, owner);
        controller->setApiKeyMissing(keyMissing);
        controller->setHotKeyState(QStringLiteral("Ctrl + Alt + E"), hotKeyTaken,
            QStringLiteral("/home/user/.config/Kelvark/quillmere-english.conf"));
        controller->selectFirstCard();
        return QVariantMap {{QStringLiteral("library"), QVariant::fromValue(controller)},
            {QStringLiteral("actions"), QVariant::fromValue(new WindowActions(owner))}};
    };
    // Taken from the program rather than written out, so the three speech-failed pictures show its
    // current wording.
    const QString noSound = SpeechPlayback::noSoundOutputText;

    const QSize lookupSize(840, 620);
    const QSize librarySize(900, 600);
    const QSize reviewSize(680, 620);
    const QSize settingsSize(560, 1900);
    return {
        {QStringLiteral("lookup-idle"), QStringLiteral("LookupView"), lookupSize,
            [lookup](QObject *o) { return lookup(o, [](LookupController *) {}); }},
        {QStringLiteral("lookup-loading"), QStringLiteral("LookupView"), lookupSize,
            [lookup, phrase](QObject *o) {
                return lookup(o, [phrase](LookupController *c) {
                    c->setStatus(LookupStatus::loading(QStringLiteral("ephemeral")));
                    c->setLoadingReviewCard(phrase);
                });
            }},
        {QStringLiteral("lookup-ready-deepseek"), QStringLiteral("LookupView"), lookupSize,
            [lookup, first](QObject *o) {
                return lookup(o, [first](LookupController *c) {
                    // The looked-up word is written out while the draft comes from the first
                    // active fixture. Reordering the fixtures can make the two disagree in the
                    // picture.
                    c->setStatus(LookupStatus::ready(
                        QStringLiteral("concurrent"), LookupDraft::fromCard(first), LookupResultSource::DeepSeek));
                });
            }},
        {QStringLiteral("lookup-ready-library-saved"), QStringLiteral("LookupView"), lookupSize,
            [lookup, phrase](QObject *o) {
                return lookup(o, [phrase](LookupController *c) {
                    // Here word and draft come from the same card, so they agree whichever fixture
                    // stands second.
                    c->setStatus(LookupStatus::ready(
                        phrase.headword, LookupDraft::fromCard(phrase), LookupResultSource::Library));
                    c->setSaveSucceeded(true);
                });
            }},
        {QStringLiteral("lookup-ready-long-headword"), QStringLiteral("LookupView"), lookupSize,
            [lookup, first](QObject *o) {
                return lookup(o, [first](LookupController *c) {
                    // A copy to be changed: the captured card is const inside this lambda. The
                    // long headword goes into both the looked-up word and the draft.
                    VocabularyCard card = first;
                    card.headword
                        = QStringLiteral("antidisestablishmentarianism notwithstanding incomprehensibilities");
                    c->setStatus(
                        LookupStatus::ready(card.headword, LookupDraft::fromCard(card), LookupResultSource::DeepSeek));
                });
            }},
        {QStringLiteral("lookup-failed"), QStringLiteral("LookupView"), lookupSize,
            [lookup](QObject *o) {
                return lookup(o, [](LookupController *c) {
                    c->setStatus(LookupStatus::failed(
                        QStringLiteral("concurrent"), QStringLiteral("连接失败：The request timed out.")));
                    c->setManualLookupText(QStringLiteral("concurrent"));
                });
            }},
        {QStringLiteral("lookup-failed-hotkey"), QStringLiteral("LookupView"), lookupSize,
            [lookup](QObject *o) {
                return lookup(o, [](LookupController *c) {
                    // The word is empty because no lookup took place; what failed is the
                    // registration of the hot key.
                    c->setStatus(LookupStatus::failed(
                        QString(), QStringLiteral("Ctrl + Alt + E 注册失败。你仍然可以从托盘图标查询。")));
                });
            }},
        {QStringLiteral("lookup-speech-failed"), QStringLiteral("LookupView"), lookupSize,
            [lookup, first, noSound](QObject *o) {
                return lookup(o, [first, noSound](LookupController *c) {
                    c->setStatus(LookupStatus::ready(
                        QStringLiteral("concurrent"), LookupDraft::fromCard(first), LookupResultSource::DeepSeek));
                    c->setSpeechMessage(noSound);
                });
            }},
        {QStringLiteral("library-first-start"), QStringLiteral("LibraryView"), librarySize,
            [firstStart](QObject *o) { return firstStart(o, {}, true, false); }},
        {QStringLiteral("library-first-start-hotkey-taken"), QStringLiteral("LibraryView"), librarySize,
            [firstStart](QObject *o) { return firstStart(o, {}, true, true); }},
        {QStringLiteral("library-hotkey-taken"), QStringLiteral("LibraryView"), librarySize,
            [firstStart, active](QObject *o) { return firstStart(o, active, false, true); }},
        {QStringLiteral("library-speech-failed"), QStringLiteral("LibraryView"), librarySize,
            [library, noSound](QObject *o) {
                QVariantMap views = library(o, ViewStates::LibrarySection::Active, QString());
                // value() on the map copies the QVariant, but the pointer inside is still the one
                // the view will get, so the message set here shows up in the picture.
                views.value(QStringLiteral("library")).value<LibraryController *>()->setSpeechMessage(noSound);
                return views;
            }},
        {QStringLiteral("library-active"), QStringLiteral("LibraryView"), librarySize,
            [library](QObject *o) { return library(o, ViewStates::LibrarySection::Active, QString()); }},
        {QStringLiteral("library-deleted"), QStringLiteral("LibraryView"), librarySize,
            [library](QObject *o) { return library(o, ViewStates::LibrarySection::Deleted, QString()); }},
        {QStringLiteral("library-search-nothing"), QStringLiteral("LibraryView"), librarySize,
            [library](QObject *o) { return library(o, ViewStates::LibrarySection::Active, QStringLiteral("zzz")); }},
        {QStringLiteral("library-10000"), QStringLiteral("LibraryView"), librarySize,
            [](QObject *o) {
                // The ten thousand cards are generated inside setUp, so a run whose prefix leaves
                // this scene out does not pay for them.
                auto *controller
                    = new LibraryController(storeWith(o, gallery::generatedCards(10000)), {}, galleryDay, o);
                controller->selectFirstCard();
                return QVariantMap {{QStringLiteral("library"), QVariant::fromValue(controller)},
                    {QStringLiteral("actions"), QVariant::fromValue(new WindowActions(o))}};
            }},
        {QStringLiteral("review-empty"), QStringLiteral("ReviewView"), reviewSize,
            [review](QObject *o) { return review(o, [](ReviewController *) {}); }},
        {QStringLiteral("review-question"), QStringLiteral("ReviewView"), reviewSize,
            [review, session](QObject *o) {
                return review(o, [session](ReviewController *c) { c->setSession(session(0), false); });
            }},
        {QStringLiteral("review-speech-failed"), QStringLiteral("ReviewView"), reviewSize,
            [review, session, noSound](QObject *o) {
                return review(o, [session, noSound](ReviewController *c) {
                    c->setSession(session(0), false);
                    c->setSpeechMessage(noSound);
                });
            }},
        {QStringLiteral("review-answer"), QStringLiteral("ReviewView"), reviewSize,
            [review, session](
                QObject *o) { return review(o, [session](ReviewController *c) { c->setSession(session(1), true); }); }},
        {QStringLiteral("review-summary"), QStringLiteral("ReviewView"), reviewSize,
            [review, session](QObject *o) {
                // Three answers make the session helper run on to completion, which is what brings
                // up the summary.
                return review(o, [session](ReviewController *c) { c->setSession(session(3), false); });
            }},
        {QStringLiteral("settings"), QStringLiteral("SettingsView"), settingsSize,
            [settings](QObject *o) { return settings(o, false); }},
        {QStringLiteral("settings-busy"), QStringLiteral("SettingsView"), settingsSize,
            [settings](QObject *o) { return settings(o, true); }},
        {QStringLiteral("settings-messages"), QStringLiteral("SettingsView"), settingsSize,
            [settings](QObject *o) { return settings(o, false, true); }},
    };
}

} // namespace

// Draws the chosen scenes first light, then dark. The exit code is 0 when no picture failed, 1
// when the folder cannot be made or a picture failed, and 2 without an output folder. A prefix
// that matches no scene draws nothing and still ends with 0.
int main(int argc, char *argv[])
{
    // Has to come before QGuiApplication, which picks its platform while it is constructed. A
    // value already in the environment wins, so the gallery can also be run on a real display.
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
    // Also succeeds when the folder exists, so a second run writes over pictures of the same name
    // and leaves other files alone.
    if (!QDir().mkpath(out.absolutePath())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    prepareUi();
    // Shared by all scenes, so QML loaded for one view is reused by the next. Its singletons live
    // on as well: what a scene changes in one of them is still changed for the scenes after it.
    QQmlEngine engine;
    configureEngine(engine);

    int failures = 0;
    for (const bool dark : {false, true}) {
        Palette::instance()->setDark(dark);
        for (const Scene &scene : scenes()) {
            // The prefix is compared with the scene's name, without the theme ending:
            // lookup-failed picks lookup-failed and lookup-failed-hotkey, each in light and dark,
            // so four files.
            if (argc > 2 && !scene.name.startsWith(QString::fromLocal8Bit(argv[2])))
                continue;
            const QString file
                = out.filePath(scene.name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
            // A failure is counted and the remaining scenes are still drawn. Written paths go to
            // standard output and failures to standard error, so the list of pictures can be piped
            // on its own.
            if (render(engine, scene, file)) {
                std::printf("%s\n", qPrintable(file));
            } else {
                std::fprintf(stderr, "failed: %s\n", qPrintable(file));
                ++failures;
            }
        }
    }
    // Not the count itself: an exit status keeps only eight bits, so 256 failures would look like
    // success.
    return failures == 0 ? 0 : 1;
}
