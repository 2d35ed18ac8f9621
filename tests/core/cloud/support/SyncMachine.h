/*
 * Bundles a temporary folder, a database and the two syncs that work on them, so one test can run
 * several machines against the same account. The constructor makes the database and reopen()
 * builds the syncs on it. A test that replaces the database has to call reopen() before the next
 * sync.
 */
#pragma once

#include "SyncCards.h"
#include "WebDavTestServers.h"

#include "card/VocabularyCard.h"
#include "cloud/CloudSpeechAudioSync.h"
#include "cloud/CloudVocabularySync.h"
#include "cloud/webdav/WebDavDatabase.h"
#include "speech/ElevenLabsSpeechConfiguration.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <memory>

namespace kelvark::test {

// One machine of a sync test: its own data folder, database connection and syncs.
struct SyncMachine {
    QTemporaryDir folder;
    // Declared after the folder and before the syncs: members are destroyed in reverse, so the
    // syncs go before the database they point to, and the folder goes last.
    std::unique_ptr<WebDavDatabase> database;
    std::unique_ptr<CloudVocabularySync> cards;
    std::unique_ptr<CloudSpeechAudioSync> audio;

    SyncMachine(QNetworkAccessManager *network, const WebDavAccount &account)
    {
        database = std::make_unique<WebDavDatabase>(network, account);
        reopen();
    }

    // As after a restart: the syncs read their state again.
    void reopen()
    {
        cards = std::make_unique<CloudVocabularySync>(folder.path(), database.get());
        cards->setRetryDelays(
            {std::chrono::milliseconds(5), std::chrono::milliseconds(5), std::chrono::milliseconds(5)});
        audio = std::make_unique<CloudSpeechAudioSync>(
            audioFolder(), ElevenLabsSpeechConfiguration::standard(), database.get());
        audio->setRetryDelays(
            {std::chrono::milliseconds(5), std::chrono::milliseconds(5), std::chrono::milliseconds(5)});
    }

    QString audioFolder() const { return QDir(folder.path()).filePath(QStringLiteral("PronunciationAudio")); }
};

} // namespace kelvark::test
