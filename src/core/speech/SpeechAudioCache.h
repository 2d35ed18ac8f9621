#pragma once

#include "speech/ElevenLabsSpeechConfiguration.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kelvark {

// Generated pronunciation audio on disk, one "<cache key>.mp3" per (text, configuration).
// Operations are synchronous and short and run on the main thread, so they never overlap.
class SpeechAudioCache
{
public:
    // Touches nothing on disk: the folder is created by the first store. An empty folder
    // name makes a cache that holds nothing and refuses to store.
    explicit SpeechAudioCache(QString directory);

    QString directory() const { return m_directory; }

    // The cached file's path when a file exists there. Never fails.
    std::optional<QString> cachedFileURL(const QString &text, const ElevenLabsSpeechConfiguration &configuration) const;
    // Writes the bytes to a uniquely named temporary file in the folder, then moves it over
    // the final name, so no reader ever sees a half-written file; then announces the key.
    // Throws SystemError (Domain::File) with the platform's message.
    QString store(const QByteArray &audio, const QString &text, const ElevenLabsSpeechConfiguration &configuration);
    // Deletes the whole folder, if there is one.
    void removeAll();

    // directory/<key>.mp3; throws SystemError when key is not 64 lowercase hex digits.
    QString filePathForKey(const QString &key) const;

private:
    QString m_directory;
};

} // namespace kelvark
