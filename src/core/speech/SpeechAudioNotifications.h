#pragma once

#include <QObject>
#include <QString>

namespace kelvark {

// Announces newly stored pronunciation files, from the caches that store them to whoever
// uploads them (the sync driver). Emitted on the thread that stored the file (the main
// thread in this program); receivers that touch the user interface from elsewhere use a
// queued connection.
class SpeechAudioNotifications : public QObject
{
    Q_OBJECT
public:
    // The notification's name, shared by the poster and its observers.
    static inline const QString audioDidStoreName = QStringLiteral("KelvarkSpeechAudioDidStore");

    explicit SpeechAudioNotifications(QObject *parent = nullptr);

Q_SIGNALS:
    // One emission per completely stored file, with its cache key.
    void audioStored(const QString &cacheKey);
};

} // namespace kelvark
