/*
 * Creates the database before the card, review log and audio syncs because each of them is handed
 * its raw pointer; with no account that pointer is null and the three syncs are still built.
 */
#include "SyncServices.h"

#include "speech/ElevenLabsSpeechConfiguration.h"

#include <QDir>

namespace kelvark {

SyncServices::SyncServices(
    QNetworkAccessManager *network, const QString &dataFolder, std::optional<WebDavAccount> account)
{
    if (account)
        m_database = std::make_unique<WebDavDatabase>(network, std::move(*account));
    m_cards = std::make_unique<CloudVocabularySync>(dataFolder, m_database.get());
    m_reviewLog = std::make_unique<CloudReviewLogSync>(dataFolder, m_database.get());
    m_audio = std::make_unique<CloudSpeechAudioSync>(QDir(dataFolder).filePath(QStringLiteral("PronunciationAudio")),
        ElevenLabsSpeechConfiguration::standard(), m_database.get());
}

} // namespace kelvark
