#pragma once

#include "cloud/CloudReviewLogSync.h"
#include "cloud/CloudSpeechAudioSync.h"
#include "cloud/CloudVocabularySync.h"
#include "cloud/webdav/WebDavDatabase.h"

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kelvark {

// The sync objects for one configuration: the WebDAV database when a server is set (none
// otherwise: every pass then ends on the local-only status), the card sync keeping its
// state in the data folder, the review log's sync beside it, and the audio sync of the folder "PronunciationAudio".
class SyncServices
{
public:
    SyncServices(QNetworkAccessManager *network, const QString &dataFolder, std::optional<WebDavAccount> account);

    CloudDatabase *database() const { return m_database.get(); }
    CloudVocabularySync *cards() const { return m_cards.get(); }
    CloudSpeechAudioSync *audio() const { return m_audio.get(); }
    CloudReviewLogSync *reviewLog() const { return m_reviewLog.get(); }

private:
    std::unique_ptr<WebDavDatabase> m_database;
    std::unique_ptr<CloudVocabularySync> m_cards;
    std::unique_ptr<CloudSpeechAudioSync> m_audio;
    std::unique_ptr<CloudReviewLogSync> m_reviewLog;
};

} // namespace kelvark
