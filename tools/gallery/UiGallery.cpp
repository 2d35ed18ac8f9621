// Renders every view in each of its states, light and dark, to PNG files:
//   ui-gallery <output folder> [name prefix]
// Runs without a display (QT_QPA_PLATFORM=offscreen) and without network.
#include "GalleryFixtures.h"
#include "anki/AnkiConnectError.h"
#include "controllers/AccessibilityStatus.h"
#include "controllers/AnkiController.h"
#include "controllers/Appearance.h"
#include "controllers/ChatServiceSettings.h"
#include "controllers/LibraryController.h"
#include "controllers/LookupController.h"
#include "controllers/ReviewController.h"
#include "controllers/SettingsController.h"
#include "controllers/SpeechSettings.h"
#include "controllers/StatisticsController.h"
#include "desktop/DesktopIntegration.h"
#include "library/ReviewLogFile.h"
#include "library/ReviewSession.h"
#include "lookup/ChatServiceClient.h"
#include "session/ShortcutRules.h"
#include "session/WaylandHotKey.h"
#include "settings/AppSettings.h"
#include "state/AccessibilityBus.h"
#include "state/CardStore.h"
#include "state/LibraryLoading.h"
#include "state/ReviewLogStore.h"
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
#include <QPromise>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <functional>

#ifdef KELVARK_UI_STATIC_QML_PLUGIN
Q_IMPORT_QML_PLUGIN(Kelvark_UiPlugin)
#endif

using namespace kelvark;

namespace {

// One picture to take. setUp runs anew at every render, so the light and the dark picture each get
// fresh controllers, and whatever it makes has to live as long as the owner it is handed: as a
// child of the owner or deleted on its destroyed signal.
struct Scene {
    // Has to be unique, since it becomes the file name; the command line prefix is matched against
    // it too.
    QString name;
    QString view;
    QSize size;
    // The keys of the map it returns are the names of properties on the view's root object, and
    // the values are pointers to the controllers.
    std::function<QVariantMap(QObject *owner)> setUp;
};

// The desktop's accessibility switch, as the scene wants it.
class FixedAccessibility : public AccessibilityBus
{
public:
    explicit FixedAccessibility(bool enabled)
        : m_enabled(enabled)
    { }
    QCoro::Task<bool> isEnabled() const override
    {
        const bool enabled = m_enabled;
        co_return enabled;
    }
    // Answers with the fixed value and changes nothing, so a scene with accessibility off still
    // reports it off after an attempt to turn it on.
    QCoro::Task<bool> enable() override
    {
        const bool enabled = m_enabled;
        co_return enabled;
    }

private:
    bool m_enabled;
};

// One system voice and nothing that sounds.
class SilentSpeech : public SpeechPlayback
{
public:
    void speak(const QString &) override { }
    void setElevenLabsAPIKey(const QString &) override { }
    QCoro::Task<ElevenLabsVoice> connectStandardVoice(QString, std::stop_token) override { co_return {}; }
    void setElevenLabs(const QString &, const std::optional<ElevenLabsVoice> &) override { }
    QCoro::Task<SpeechPrefetchSummary> prefetchAll(
        QStringList, std::function<void(const SpeechPrefetchProgress &)>, std::stop_token) override
    {
        co_return {};
    }
    QList<SpeechVoiceOption> availableVoiceOptions() const override
    {
        return {{QStringLiteral("speechd:en-us"), QStringLiteral("English (America)"), QStringLiteral("en-US"), 1}};
    }
    QString selectedVoiceIdentifier() const override { return QStringLiteral("speechd:en-us"); }
};

// A card store in a folder of its own holding the given cards, read and ready.
CardStore *storeWith(QObject *owner, const QList<VocabularyCard> &cards)
{
    // On the heap because the folder has to outlast this function; QTemporaryDir removes the
    // directory when it is deleted. Qt emits destroyed before it deletes the owner's children, so
    // the folder is removed first and the store is destructed after it.
    auto *folder = new QTemporaryDir();
    QObject::connect(owner, &QObject::destroyed, [folder] { delete folder; });
    auto *store = new CardStore(folder->path(), nullptr, owner);
    store->cards(); // waits for the (empty) library to be read
    store->persist(cards, false);
    return store;
}

// A card store whose library file is still being read (held back until the owner goes).
CardStore *storeStillReading(QObject *owner)
{
    auto *folder = new QTemporaryDir();
    auto *gate = new QPromise<void>();
    // A started promise that is not finished keeps its future pending, and that is what holds the
    // reading back.
    gate->start();
    QObject::connect(owner, &QObject::destroyed, [folder, gate] {
        // Finished before it is deleted, as a QPromise destroyed while unfinished cancels its
        // future. This runs ahead of the deletion of the owner's children, so the gate is open by
        // the time the store is destructed.
        gate->finish();
        delete gate;
        delete folder;
    });
    return new CardStore(std::make_shared<LibraryLoading>(folder->path(), gate->future()), nullptr, owner);
}

// A review log in a folder of its own holding the given entries, read and ready; the file
// holds `raw` instead when it is given (a damaged log).
ReviewLogStore *logWith(QObject *owner, const QList<ReviewLogEntry> &entries, const QByteArray &raw = {})
{
    auto *folder = new QTemporaryDir();
    QObject::connect(owner, &QObject::destroyed, [folder] { delete folder; });
    const ReviewLogFile file(folder->path());
    // raw wins over entries when both are given. With neither, no file is written and the log
    // store starts from an empty folder.
    if (!raw.isEmpty()) {
        QFile damaged(file.filePath());
        if (damaged.open(QIODevice::WriteOnly))
            damaged.write(raw);
    } else if (!entries.isEmpty()) {
        file.save(entries);
    }
    auto *log = new ReviewLogStore(folder->path(), owner);
    log->entries();
    return log;
}

// A card store whose library file cannot be written: a folder stands where it would go.
CardStore *unwritableStore(QObject *owner)
{
    auto *folder = new QTemporaryDir();
    QObject::connect(owner, &QObject::destroyed, [folder] { delete folder; });
    auto *store = new CardStore(folder->path(), nullptr, owner);
    // The library is read while its path is still free; then a directory takes that path, and the
    // persist that follows cannot put a file there. Making the directory first would have the read
    // meet it instead of an empty library.
    store->cards();
    QDir().mkpath(store->libraryFilePath());
    store->persist({}, false);
    return store;
}

// The day the gallery's pictures are taken: every fixture card is due.
QDateTime galleryDay()
{
    // A plain function, so that it can be passed to the controllers as their clock as well as
    // called for a date. With the time fixed, due cards and statistics do not change with the day
    // of the run.
    return QDateTime::fromString(QStringLiteral("2026-03-20T08:00:00Z"), Qt::ISODate);
}

// Builds the scene's controllers, loads its QML view with them as initial properties, lets it
// settle over a few frames and saves the grabbed picture. False when the QML does not load, the
// grab is empty or the file cannot be written; a frame that does not come is not a failure by
// itself.
bool render(QQmlEngine &engine, const Scene &scene, const QString &file)
{
    // Declared before the view, so it is destroyed after it: the QML objects go while the
    // controllers they are bound to still exist.
    QObject owner;
    QQuickView view(&engine, nullptr);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setColor(Palette::instance()->surface());
    // Has to come before setSource, which creates the root object; properties set later would not
    // be part of its creation.
    view.setInitialProperties(scene.setUp(&owner));
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Kelvark/Ui/%1.qml").arg(scene.view)));
    // A qrc address loads synchronously, so the status is final here and anything but Ready is a
    // failure.
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError &error : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return false;
    }
    view.resize(scene.size);
    view.show();
    // Two frames: the first lays out, the second draws the settled layout.
    for (int frame = 0; frame < 3; ++frame) {
        // Each pass ends at the next swapped frame or after two seconds, so a platform that swaps
        // no frames costs about six seconds a scene and does not hang the run. The timer has the
        // loop as its context, so one still pending when the frame arrives goes away with the
        // loop.
        QEventLoop loop;
        QObject::connect(&view, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        // Asks for a frame even when nothing changed; the connection above is already made, so its
        // swap is not missed.
        view.update();
        loop.exec();
    }
    const QImage image = view.grabWindow();
    return !image.isNull() && image.save(file);
}

// Lists the pictures without building any of them: the controllers appear only when render calls
// setUp. The helper lambdas below are locals of this function, so each scene holds its helpers and
// cards by value; a capture by reference would dangle once the list is returned.
QList<Scene> scenes()
{
    const QList<QJsonObject> cards = gallery::fixtureCards();
    QList<VocabularyCard> all;
    QList<VocabularyCard> active;
    for (const QJsonObject &card : cards) {
        // all keeps deleted cards for the deleted section of the library; active leaves out those
        // whose JSON has a deletedAt key, whatever its value.
        all.append(VocabularyCard::fromJson(card));
        if (!card.contains(QStringLiteral("deletedAt")))
            active.append(all.last());
    }
    // value() gives a default card when the fixtures hold too few, where at() requires a valid
    // index, so a short list does not stop the tool here.
    const VocabularyCard first = active.value(0);
    const VocabularyCard phrase = active.value(1);

    auto lookup = [](QObject *owner, const std::function<void(LookupController *)> &fill) {
        // No services are given; the state of the view comes from what fill sets on the
        // controller. fill runs before this returns, so it may be a temporary.
        auto *controller = new LookupController(LookupController::Services {}, owner);
        fill(controller);
        return QVariantMap {{QStringLiteral("lookup"), QVariant::fromValue(controller)}};
    };
    auto library = [all](QObject *owner, ViewStates::LibrarySection section, const QString &query) {
        auto *controller = new LibraryController(storeWith(owner, all), {}, galleryDay, owner);
        controller->setLibrarySection(section);
        controller->setQuery(query);
        controller->selectFirstCard();
        return QVariantMap {{QStringLiteral("library"), QVariant::fromValue(controller)},
            {QStringLiteral("actions"), QVariant::fromValue(new WindowActions(owner))}};
    };
    // The library with its Anki entries in a state of theirs.
    auto libraryWithAnki = [library](QObject *owner, const std::function<void(AnkiController *)> &fill) {
        QVariantMap views = library(owner, ViewStates::LibrarySection::Active, QString());
        auto *anki = new AnkiController(AnkiController::Services {}, owner);
        fill(anki);
        // One more property on top of the plain library scene. The other library scenes leave anki
        // out, just as all but the statistics scenes leave statistics out, so the view has to work
        // without either.
        views.insert(QStringLiteral("anki"), QVariant::fromValue(anki));
        return views;
    };
    auto review = [](QObject *owner, const std::function<void(ReviewController *)> &fill) {
        auto *controller = new ReviewController(storeWith(owner, {}), {}, galleryDay, owner);
        fill(controller);
        return QVariantMap {{QStringLiteral("review"), QVariant::fromValue(controller)}};
    };
    // A session of the three active cards with `answered` of them answered (the first "again").
    auto session = [active](int answered) {
        ReviewSession reviewSession(active);
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-20T08:00:00Z"), Qt::ISODate);
        for (int i = 0; i < answered && !reviewSession.isComplete(); ++i)
            reviewSession.rateCurrent(i == 0 ? ReviewRating::Again : ReviewRating::Remembered, now);
        // Asked for three or more, it plays the session to its end: after Again, Remembered,
        // Remembered, whatever is still open is rated Remembered until nothing is left. With 0 or
        // 1 this is skipped and the session stays where the answers left it.
        while (answered >= 3 && !reviewSession.isComplete())
            reviewSession.rateCurrent(ReviewRating::Remembered, now);
        return reviewSession;
    };
    // serviceId: the chosen chat service (DeepSeek when empty).
    auto settings = [active](QObject *owner, bool busy, bool messages = false, const QString &serviceId = QString(),
                        const QString &waylandDesktop = {}) {
        auto *appSettings = new AppSettings(owner);
        // An id without a preset falls back to DeepSeek.
        const ChatService service = chatServices::preset(serviceId).value_or(chatServices::deepSeek());
        // busy gathers the troubled state in one flag: a key is present, accessibility is off, the
        // store cannot be written, there is no tray, and messages and a running prefetch are
        // shown. Without it the client has no key.
        auto *client = new ChatServiceClient(nullptr, service, busy ? QStringLiteral("sk-0123456789") : QString());
        QObject::connect(owner, &QObject::destroyed, [client] { delete client; });
        auto *accessibility = new AccessibilityStatus(std::make_unique<FixedAccessibility>(!busy), owner);
        // busy decides first. The cards are there for the messages scene, where
        // copyLibraryMarkdown below needs something to copy; the other calm scenes have an empty
        // library.
        CardStore *store
            = busy ? unwritableStore(owner) : storeWith(owner, messages ? active : QList<VocabularyCard> {});
        // A Wayland session without the portal: the hot key as a desktop shortcut.
        WaylandHotKey *waylandHotKey = nullptr;
        // The pointer stays null outside the Wayland scene, and it later decides between the
        // session names Wayland and X11, so the two cannot disagree.
        if (!waylandDesktop.isEmpty()) {
            waylandHotKey = new WaylandHotKey(
                SessionEnvironment {"wayland", "wayland-0", ":0", {}, waylandDesktop}, nullptr, owner);
            waylandHotKey->start(HotKeyCombination::standard());
        }
        // Designated initializers have to follow the order in which Services declares its fields.
        // libraryPath is a fixed text, so the picture does not show the random name of the
        // temporary folder that the store really uses.
        auto *general = new SettingsController(
            SettingsController::Services {.client = client,
                .store = store,
                .accessibility = accessibility,
                .sessionType = waylandHotKey ? QStringLiteral("Wayland") : QStringLiteral("X11"),
                .libraryPath = QStringLiteral("/home/user/.local/share/Kelvark/cards.json"),
                .waylandHotKey = waylandHotKey},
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
            // The fraction and the count in the text are given separately and have to agree: 0.42
            // is 42 of 100.
            speech->setPrefetch(true, 0.42, QStringLiteral("正在缓存 42 / 100：concurrent"));
            speech->setElevenLabsMessage(QStringLiteral("连接失败：The request timed out."));
        }
        if (messages) {
            // Each message beside the button that caused it.
            general->setSettingsMessage(QStringLiteral("没有保存：API Key 为空。"));
            // The real action, not a set text; it works on the active cards that storeWith put in
            // the library for this scene.
            general->copyLibraryMarkdown();
            speech->setElevenLabsMessage(
                QStringLiteral("已连接 Bella - Professional, Bright, Warm；密钥没能存入钥匙环，只在本次运行中使用，"
                               "下次启动需要重新连接。原因：系统钥匙串已锁定。"));
        }
        auto *chatService
            = new ChatServiceSettings(ChatServiceSettings::Services {.settings = appSettings, .client = client}, owner);
        if (service.baseUrlEditable) {
            // A remote address over plain http: refused, and nothing stored.
            chatService->setBaseUrlDraft(QStringLiteral("http://llm.example.com/v1"));
            chatService->setModelDraft(QStringLiteral("qwen2.5-32b-instruct"));
            chatService->applyDrafts();
        }
        // Started at login; on a desktop without a tray when busy, with what to do about it.
        auto *autostartFolder = new QTemporaryDir;
        QObject::connect(owner, &QObject::destroyed, [autostartFolder] { delete autostartFolder; });
        // The autostart entry gets a temporary folder, so turning it on below leaves the login
        // settings of whoever runs the tool alone. The lambda answers the tray check: there is no
        // tray when busy.
        auto *desktop = new DesktopIntegration(
            AutostartEntry(autostartFolder->path(), QStringLiteral("quillmere-english")), [busy] { return !busy; },
            QStringLiteral("GNOME"), owner);
        desktop->setStartsAtLogin(true);
        return QVariantMap {{QStringLiteral("settings"), QVariant::fromValue(general)},
            {QStringLiteral("speech"), QVariant::fromValue(speech)},
            {QStringLiteral("sync"), QVariant::fromValue(sync)},
            {QStringLiteral("appearance"), QVariant::fromValue(new Appearance(appSettings, owner))},
            {QStringLiteral("chatService"), QVariant::fromValue(chatService)},
            {QStringLiteral("desktop"), QVariant::fromValue(desktop)}};
    };

    // The library of a first start: no key yet, the hot key as the program registered it.
    auto firstStart = [](QObject *owner, const QList<VocabularyCard> &cards, bool keyMissing, bool hotKeyTaken) {
        auto *controller = new LibraryController(storeWith(owner, cards), {}, galleryDay, owner);
        controller->setApiKeyMissing(keyMissing);
        controller->setHotKeyState(QStringLiteral("Ctrl + Alt + E"), hotKeyTaken,
            QStringLiteral("/home/user/.config/Kelvark/quillmere-english.conf"));
        controller->selectFirstCard();
        return QVariantMap {{QStringLiteral("library"), QVariant::fromValue(controller)},
            {QStringLiteral("actions"), QVariant::fromValue(new WindowActions(owner))}};
    };
    // The library window with its statistics shown, in a zone of its own so that every
    // machine draws the same days.
    auto statistics = [](QObject *owner, const QList<VocabularyCard> &cards, const QList<ReviewLogEntry> &log,
                          const QByteArray &rawLog) {
        CardStore *store = storeWith(owner, cards);
        auto *controller = new LibraryController(store, {}, galleryDay, owner);
        // In Asia/Shanghai, eight hours ahead of UTC, galleryDay is 16:00 on the same date, so the
        // ten minutes of answers before it do not cross midnight.
        auto *figures = new StatisticsController(
            store, logWith(owner, log, rawLog), galleryDay, QTimeZone("Asia/Shanghai"), owner);
        figures->show();
        return QVariantMap {{QStringLiteral("library"), QVariant::fromValue(controller)},
            {QStringLiteral("actions"), QVariant::fromValue(new WindowActions(owner))},
            {QStringLiteral("statistics"), QVariant::fromValue(figures)}};
    };
    const QList<VocabularyCard> reviewed = gallery::reviewedCards(all + gallery::generatedCards(57), galleryDay());
    // Made from the reviewed list that the statistics scenes also put in their store, because the
    // entries refer to cards by id and the generated ids are random: a second call to
    // generatedCards would not match.
    const QList<ReviewLogEntry> history = gallery::reviewHistory(reviewed, galleryDay());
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
                    c->setStatus(LookupStatus::ready(
                        QStringLiteral("concurrent"), LookupDraft::fromCard(first), LookupResultSource::DeepSeek));
                });
            }},
        {QStringLiteral("lookup-ready-library-saved"), QStringLiteral("LookupView"), lookupSize,
            [lookup, phrase](QObject *o) {
                return lookup(o, [phrase](LookupController *c) {
                    c->setStatus(LookupStatus::ready(
                        phrase.headword, LookupDraft::fromCard(phrase), LookupResultSource::Library));
                    c->setSaveSucceeded(true);
                });
            }},
        {QStringLiteral("lookup-ready-long-headword"), QStringLiteral("LookupView"), lookupSize,
            [lookup, first](QObject *o) {
                return lookup(o, [first](LookupController *c) {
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
                // The map holds the pointer itself, so the message reaches the same controller the
                // view is about to get.
                views.value(QStringLiteral("library")).value<LibraryController *>()->setSpeechMessage(noSound);
                return views;
            }},
        {QStringLiteral("library-anki-sending"), QStringLiteral("LibraryView"), librarySize,
            [libraryWithAnki](QObject *o) {
                return libraryWithAnki(o, [](AnkiController *c) {
                    c->setSendingShown(true);
                    // The last two numbers add up to the first: 120 + 30 = 150, out of 420.
                    c->setProgress(AnkiSendProgress {150, 420, 120, 30});
                });
            }},
        {QStringLiteral("library-anki-sent"), QStringLiteral("LibraryView"), librarySize,
            [libraryWithAnki](QObject *o) {
                return libraryWithAnki(o, [](AnkiController *c) {
                    c->setMessage(AnkiController::summaryText(AnkiSendProgress {420, 420, 388, 32}), false);
                });
            }},
        {QStringLiteral("library-anki-not-running"), QStringLiteral("LibraryView"), librarySize,
            [libraryWithAnki](QObject *o) {
                return libraryWithAnki(o, [](AnkiController *c) {
                    c->setMessage(
                        AnkiConnectError::notRunning(QStringLiteral("127.0.0.1:8765")).errorDescription(), true);
                });
            }},
        {QStringLiteral("library-active"), QStringLiteral("LibraryView"), librarySize,
            [library](QObject *o) { return library(o, ViewStates::LibrarySection::Active, QString()); }},
        {QStringLiteral("library-deleted"), QStringLiteral("LibraryView"), librarySize,
            [library](QObject *o) { return library(o, ViewStates::LibrarySection::Deleted, QString()); }},
        {QStringLiteral("library-search-nothing"), QStringLiteral("LibraryView"), librarySize,
            [library](QObject *o) { return library(o, ViewStates::LibrarySection::Active, QStringLiteral("zzz")); }},
        {QStringLiteral("library-loading"), QStringLiteral("LibraryView"), librarySize,
            [](QObject *o) {
                // Built without the library helper, whose store is already filled; no first card
                // is chosen, as none has been read yet.
                return QVariantMap {
                    {QStringLiteral("library"),
                        QVariant::fromValue(new LibraryController(storeStillReading(o), {}, galleryDay, o))},
                    {QStringLiteral("actions"), QVariant::fromValue(new WindowActions(o))}};
            }},
        {QStringLiteral("library-10000"), QStringLiteral("LibraryView"), librarySize,
            [](QObject *o) {
                // The cards are generated inside setUp, so a run whose prefix skips this scene
                // does not pay for ten thousand of them.
                auto *controller
                    = new LibraryController(storeWith(o, gallery::generatedCards(10000)), {}, galleryDay, o);
                controller->selectFirstCard();
                return QVariantMap {{QStringLiteral("library"), QVariant::fromValue(controller)},
                    {QStringLiteral("actions"), QVariant::fromValue(new WindowActions(o))}};
            }},
        {QStringLiteral("library-statistics"), QStringLiteral("LibraryView"), librarySize,
            [statistics, reviewed, history](QObject *o) { return statistics(o, reviewed, history, {}); }},
        {QStringLiteral("library-statistics-empty"), QStringLiteral("LibraryView"), librarySize,
            [statistics](QObject *o) { return statistics(o, {}, {}, {}); }},
        {QStringLiteral("library-statistics-log-unreadable"), QStringLiteral("LibraryView"), librarySize,
            [statistics, reviewed](QObject *o) { return statistics(o, reviewed, {}, QByteArray("{\"entries\": [")); }},
        {QStringLiteral("review-empty"), QStringLiteral("ReviewView"), reviewSize,
            [review](QObject *o) { return review(o, [](ReviewController *) {}); }},
        {QStringLiteral("review-question"), QStringLiteral("ReviewView"), reviewSize,
            [review, session](QObject *o) {
                // The flag says whether the answer is uncovered: of the review scenes, only
                // review-answer passes true.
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
                return review(o, [session](ReviewController *c) { c->setSession(session(3), false); });
            }},
        {QStringLiteral("settings"), QStringLiteral("SettingsView"), settingsSize,
            [settings](QObject *o) { return settings(o, false); }},
        {QStringLiteral("settings-busy"), QStringLiteral("SettingsView"), settingsSize,
            [settings](QObject *o) { return settings(o, true); }},
        {QStringLiteral("settings-messages"), QStringLiteral("SettingsView"), settingsSize,
            [settings](QObject *o) { return settings(o, false, true); }},
        {QStringLiteral("settings-service-local"), QStringLiteral("SettingsView"), settingsSize,
            [settings](QObject *o) { return settings(o, false, false, QStringLiteral("ollama")); }},
        {QStringLiteral("settings-service-remote"), QStringLiteral("SettingsView"), settingsSize,
            [settings](QObject *o) { return settings(o, true, false, QStringLiteral("qwen")); }},
        {QStringLiteral("settings-service-custom"), QStringLiteral("SettingsView"), settingsSize,
            [settings](QObject *o) { return settings(o, false, false, QStringLiteral("custom")); }},
        {QStringLiteral("settings-wayland-sway"), QStringLiteral("SettingsView"), settingsSize,
            [settings](QObject *o) { return settings(o, false, false, QString(), QStringLiteral("sway")); }},
        {QStringLiteral("library-first-start-wayland"), QStringLiteral("LibraryView"), librarySize,
            [firstStart](QObject *o) {
                QVariantMap views = firstStart(o, {}, true, false);
                views.value(QStringLiteral("library"))
                    .value<LibraryController *>()
                    ->setDesktopShortcutHint(shortcutRules::desktopShortcutHint(
                        DesktopKind::Sway, HotKeyCombination::standard(), shortcutRules::lookupCommand()));
                return views;
            }},
    };
}

} // namespace

// Takes every scene in both themes, or those whose name starts with the optional second argument.
// Exit code 2 means the folder argument is missing, 1 that the folder could not be made or at
// least one picture failed, 0 that none failed. A prefix that matches nothing also ends in 0.
int main(int argc, char *argv[])
{
    // Has to be set before QGuiApplication is constructed, as it loads the platform plugin then. A
    // platform chosen by the caller is kept; an empty value counts as not set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The software renderer draws the same pixels everywhere, display or not.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    // Checked after the application is constructed, because QGuiApplication takes its own options
    // such as -platform out of argc and argv, which leaves the folder as the first argument.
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
    // One engine for the whole run, so QML types compiled for one scene can be reused by the next.
    // It is declared after the application and thus destroyed before it.
    QQmlEngine engine;
    configureEngine(engine);

    int failures = 0;
    for (const bool dark : {false, true}) {
        // Set before the scenes are built and drawn, since render reads the palette's surface
        // color for the window.
        Palette::instance()->setDark(dark);
        for (const Scene &scene : scenes()) {
            // Compared with the scene name alone, without theme or ending: library-anki picks the
            // three Anki scenes in both themes, while lookup-idle-dark matches nothing.
            if (argc > 2 && !scene.name.startsWith(QString::fromLocal8Bit(argv[2])))
                continue;
            const QString file
                = out.filePath(scene.name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
            // A failed scene is counted and the run goes on, so one broken view does not keep the
            // others from being drawn. The names of written files go to standard output and
            // failures to standard error, so a caller can tell them apart.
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
