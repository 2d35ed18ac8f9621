#pragma once

#include "async/StopSignal.h"

#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <stop_token>

namespace kelvark {

// Decides once whether a file player has really started: its media is loaded and it is
// playing (or already played through). Loading is asynchronous in Qt Multimedia, so an
// unplayable file shows up only as a later error or invalid-media status.
class PlaybackStartWatcher : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { Pending, Started, Failed, Cancelled };

    PlaybackStartWatcher(QMediaPlayer *player, std::stop_token token, std::chrono::milliseconds limit);

    Outcome outcome() const { return m_outcome; }
    QString errorString() const { return m_errorString; }

Q_SIGNALS:
    void settled();

private Q_SLOTS:
    void evaluate();

private:
    void settle(Outcome outcome, const QString &errorString = QString());

    QPointer<QMediaPlayer> m_player;
    std::stop_token m_token;
    StopSignal m_stop;
    QTimer m_limit;
    Outcome m_outcome = Outcome::Pending;
    QString m_errorString;
};

} // namespace kelvark
