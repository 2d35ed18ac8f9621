/*
 * Wires the window controllers to one card store, one settings object and one client, with test
 * doubles for speech and accessibility that finish at once. Lookup, library and review speak
 * through callbacks into the speech settings object, which is given the recording player. The
 * members hold pointers to one another, so their declaration order is the order in which they have
 * to be built, and the whole object must stay at one address while in use.
 */
#pragma once

#include "controllers/AccessibilityStatus.h"
#include "controllers/Appearance.h"
#include "controllers/ChatServiceSettings.h"
#include "controllers/LibraryController.h"
#include "controllers/LookupController.h"
#include "controllers/ReviewController.h"
#include "controllers/SettingsController.h"
#include "controllers/SpeechSettings.h"
#include "desktop/DesktopIntegration.h"
#include "lookup/ChatServiceClient.h"
#include "lookup/LookupCache.h"
#include "settings/AppSettings.h"
#include "state/AccessibilityBus.h"
#include "state/CardStore.h"
#include "state/SpeechPlayback.h"
#include "sync/SyncSettings.h"
#include "ui/WindowActions.h"
#include "ui/WindowController.h"

#include <QTemporaryDir>

#include <memory>

namespace kelvark::test {

// A speech player that records what it is asked to say and offers one voice.
class RecordingPlayback : public SpeechPlayback
{
public:
    // Texts in the order of the speak calls, repeats included, so a test can check both what was
    // said and how often.
    QStringList spoken;
    // Empty until a test fills it. The first entry then counts as the selected voice; with no
    // entries the selected identifier is an empty string.
    QList<SpeechVoiceOption> voices;

    void speak(const QString &text) override { spoken.append(text); }
    void setElevenLabsAPIKey(const QString &) override { }
    QCoro::Task<ElevenLabsVoice> connectStandardVoice(QString, std::stop_token) override { co_return {}; }
    void setElevenLabs(const QString &, const std::optional<ElevenLabsVoice> &) override { }
    QCoro::Task<SpeechPrefetchSummary> prefetchAll(
        QStringList, std::function<void(const SpeechPrefetchProgress &)>, std::stop_token) override
    {
        // The progress callback is not called, so a caller gets a default summary and no progress.
        co_return {};
    }
    QList<SpeechVoiceOption> availableVoiceOptions() const override { return voices; }
    QString selectedVoiceIdentifier() const override { return voices.isEmpty() ? QString() : voices.first().id; }
};

// Enabling reports false and changes nothing, so accessibility looks switched off for the whole
// test.
class FixedAccessibility : public AccessibilityBus
{
public:
    QCoro::Task<bool> isEnabled() const override { co_return false; }
    QCoro::Task<bool> enable() override { co_return false; }
};

// Every controller the windows show, over a card store in a temporary folder; the client
// points at a port nobody listens on, the keyring is never asked.
struct Controllers {
    explicit Controllers(const QList<VocabularyCard> &cards = {})
        : store(folder.path())
        , cache(folder.path())
        , client(nullptr, QString(), QStringLiteral("http://127.0.0.1:9"))
        , accessibility(std::make_unique<FixedAccessibility>())
        , speech(&player, &settings, &store, QString(), QString())
        , lookup(LookupController::Services {.store = &store,
              .cache = &cache,
              .client = &client,
              .accessibility = &accessibility,
              .speak = [this](const QString &text) { speech.speak(text); }})
        , library(&store, [this](const QString &text) { speech.speak(text); })
        , review(&store, [this](const QString &text) { speech.speak(text); })
        , general(SettingsController::Services {.client = &client,
              .store = &store,
              .accessibility = &accessibility,
              .libraryPath = store.libraryFilePath()})
        , sync(&settings, {})
        , appearance(&settings)
        , chatService(ChatServiceSettings::Services {.settings = &settings, .client = &client})
        , desktop(
              AutostartEntry(
                  folder.filePath(QStringLiteral("autostart")), QStringLiteral("/usr/bin/quillmere-english")),
              [] { return true; }, QStringLiteral("GNOME"))
    {
        store.cards();
        // An empty list skips the write, which keeps a store without cards distinct from one where
        // an empty list was persisted.
        if (!cards.isEmpty())
            store.persist(cards, false);
    }

    WindowController::Views views()
    {
        // The list is positional and has to follow the member order of Views. The pointers are
        // borrowed, so this object must outlive their use.
        return {&lookup, &library, &review, &general, &speech, &sync, &appearance, &actions, &chatService, &desktop};
    }

    // Declared first so that the folder exists before store, cache and desktop take paths from it,
    // and is removed only after they are destroyed.
    QTemporaryDir folder;
    AppSettings settings;
    CardStore store;
    LookupCache cache;
    ChatServiceClient client;
    AccessibilityStatus accessibility;
    // Stands before speech, whose constructor takes its address, and is therefore destroyed after
    // it.
    RecordingPlayback player;
    SpeechSettings speech;
    LookupController lookup;
    LibraryController library;
    ReviewController review;
    SettingsController general;
    SyncSettings sync;
    Appearance appearance;
    WindowActions actions;
    ChatServiceSettings chatService;
    DesktopIntegration desktop;
};

} // namespace kelvark::test
