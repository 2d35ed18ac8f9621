/*
 * Turns the player's scattered signals into one verdict on whether playback began. The player's
 * signals, its destruction and the stop signal all lead to evaluate(), which ignores what the
 * signal carried and reads the present state afresh; the timer goes straight to settle(). The
 * first verdict wins, is stored and is then announced through settled().
 */
#include "PlaybackStartWatcher.h"

#include <QMediaPlayer>

namespace kelvark {

PlaybackStartWatcher::PlaybackStartWatcher(QMediaPlayer *player, std::stop_token token, std::chrono::milliseconds limit)
    : m_player(player)
    , m_token(token)
    , m_stop(token)
{
    // Queued: the decision is taken outside the media framework's own signal emission.
    const auto queued = Qt::QueuedConnection;
    connect(player, &QMediaPlayer::playbackStateChanged, this, &PlaybackStartWatcher::evaluate, queued);
    connect(player, &QMediaPlayer::mediaStatusChanged, this, &PlaybackStartWatcher::evaluate, queued);
    connect(player, &QMediaPlayer::errorOccurred, this, &PlaybackStartWatcher::evaluate, queued);
    connect(player, &QObject::destroyed, this, &PlaybackStartWatcher::evaluate, queued);
    connect(&m_stop, &StopSignal::fired, this, &PlaybackStartWatcher::evaluate, queued);
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this,
        [this] { settle(Outcome::Failed, QStringLiteral("Audio playback did not start.")); });
    m_limit.start(limit);
}

void PlaybackStartWatcher::evaluate()
{
    if (m_outcome != Outcome::Pending)
        return;
    // The QPointer is null once the player is destroyed. Cancellation is tested before errors, so
    // a stop that also upsets the player is reported as Cancelled, not Failed.
    if (!m_player || m_token.stop_requested()) {
        settle(Outcome::Cancelled);
        return;
    }
    const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
    if (m_player->error() != QMediaPlayer::NoError || status == QMediaPlayer::InvalidMedia) {
        const QString text = m_player->errorString();
        settle(Outcome::Failed, text.isEmpty() ? QStringLiteral("The audio file cannot be played.") : text);
        return;
    }
    // A very short file can be over before this queued call runs, so having reached the end counts
    // as started.
    if (status == QMediaPlayer::EndOfMedia) {
        settle(Outcome::Started);
        return;
    }
    const bool loaded = status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::BufferingMedia
        || status == QMediaPlayer::LoadedMedia;
    if (loaded && m_player->playbackState() == QMediaPlayer::PlayingState) {
        settle(Outcome::Started);
        return;
    }
    // A stopped player is normal while its media loads, so the verdict waits for a later signal.
    if (m_player->playbackState() == QMediaPlayer::StoppedState && status != QMediaPlayer::LoadingMedia)
        settle(Outcome::Failed, QStringLiteral("Audio playback stopped before it started."));
}

void PlaybackStartWatcher::settle(Outcome outcome, const QString &errorString)
{
    if (m_outcome != Outcome::Pending)
        return;
    // Stored before the signal, so that slots read the final outcome and text.
    m_outcome = outcome;
    m_errorString = errorString;
    m_limit.stop();
    Q_EMIT settled();
}

} // namespace kelvark
