#pragma once

#include "speech/ElevenLabsSpeechConfiguration.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kelvark {

class SpeechAudioNotifications;

// Generated pronunciation audio on disk, one "<cache key>.mp3" per (text, configuration).
// Only whole MP3 files are kept: a file that is not one (a service's error page, a write the
// disk cut short) never counts as cached. Operations are synchronous and short and run on
// the main thread, so they never overlap.
class SpeechAudioCache
{
public:
    // Touches nothing on disk: the folder is created by the first store. An empty folder
    // name makes a cache that holds nothing and refuses to store.
    // notifications: told of every stored file (may be null).
    explicit SpeechAudioCache(QString directory, SpeechAudioNotifications *notifications = nullptr);

    QString directory() const { return m_directory; }

    // The cached file's path when a whole MP3 file is there. A file that is not one is
    // removed (the next speech makes it again). Never fails.
    std::optional<QString> cachedFileURL(const QString &text, const ElevenLabsSpeechConfiguration &configuration) const;
    // Writes the bytes (mode 0600) to a uniquely named temporary file in the folder, checks
    // that the disk holds all of them, then moves it over the final name, so no reader ever
    // sees a half-written file; then announces the key. Throws SpeechAudioError when the
    // bytes are no MP3 audio or the written file came out short, SystemError (Domain::File)
    // with the platform's message when the folder or the file cannot be written.
    QString store(const QByteArray &audio, const QString &text, const ElevenLabsSpeechConfiguration &configuration);
    // Deletes the whole folder, if there is one.
    void removeAll();
    // Removes a cached file found damaged (by the player's decoder); paths outside the
    // cache's own files are left alone. Returns whether a file was removed.
    bool removeDamaged(const QString &path) const;

    // directory/<key>.mp3; throws SystemError when key is not 64 lowercase hex digits.
    QString filePathForKey(const QString &key) const;

    // The size of the file when it is a regular file (not a link) of whole MP3 audio within
    // speechAudioByteLimit; nothing otherwise.
    static std::optional<qint64> validAudioFileSize(const QString &path);

private:
    QString m_directory;
    SpeechAudioNotifications *m_notifications;
};

} // namespace kelvark
