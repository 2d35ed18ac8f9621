#pragma once

#include <QObject>
#include <QString>

namespace kelvark {

// The process-wide announcement of a newly stored pronunciation file. Emitted on the thread
// that stored the file (the main thread in this program); receivers that touch the user
// interface from elsewhere use a queued connection.
class SpeechAudioNotifications : public QObject
{
    Q_OBJECT
public:
    // The notification's name, shared by the poster and its observers.
    static inline const QString audioDidStoreName = QStringLiteral("KelvarkSpeechAudioDidStore");

    static SpeechAudioNotifications *instance();

Q_SIGNALS:
    // One emission per completely stored file, with its cache key.
    void KelvarkSpeechAudioDidStore(const QString &cacheKey);

private:
    SpeechAudioNotifications();
};

} // namespace kelvark
