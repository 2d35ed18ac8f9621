#include "speech/SpeechAudioCache.h"

#include "speech/SpeechAudioNotifications.h"
#include "support/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <filesystem>
#include <system_error>

namespace kelvark {

namespace {

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

[[noreturn]] void throwFileError(const QString &what, const QString &path, const QString &reason)
{
    throw SystemError(SystemError::Domain::File, what + QLatin1String(" \"") + path + QLatin1String("\": ") + reason);
}

// Backup tools (tar --exclude-caches, borg, restic, Déjà Dup via its exclusion list) skip a
// folder that holds this tag; the audio can always be generated or synced again.
void markExcludedFromBackup(const QString &directory)
{
    const QString tagPath = directory + QLatin1String("/CACHEDIR.TAG");
    if (QFileInfo::exists(tagPath))
        return;
    QSaveFile tag(tagPath);
    if (!tag.open(QIODevice::WriteOnly))
        return;
    tag.write("Signature: 8a477f597d28d172789f06886806bc55\n"
              "# This file is a cache directory tag created by Quillmere English.\n"
              "# Pronunciation audio here can be generated or synchronised again.\n");
    tag.commit();
}

} // namespace

SpeechAudioCache::SpeechAudioCache(QString directory)
    : m_directory(std::move(directory))
{ }

QString SpeechAudioCache::filePathForKey(const QString &key) const
{
    if (!isValidSpeechCacheKey(key))
        throw SystemError(SystemError::Domain::File, QStringLiteral("Not a pronunciation cache key: ") + key.left(80));
    return m_directory + QLatin1Char('/') + key + QLatin1String(".mp3");
}

std::optional<QString> SpeechAudioCache::cachedFileURL(
    const QString &text, const ElevenLabsSpeechConfiguration &configuration) const
{
    if (m_directory.isEmpty())
        return std::nullopt;
    const QString path = filePathForKey(configuration.cacheIdentifier(text));
    if (QFileInfo::exists(path))
        return path;
    return std::nullopt;
}

QString SpeechAudioCache::store(
    const QByteArray &audio, const QString &text, const ElevenLabsSpeechConfiguration &configuration)
{
    // Without a data folder there is nowhere safe to keep audio (never the file system root).
    if (m_directory.isEmpty())
        throw SystemError(SystemError::Domain::File, QStringLiteral("There is no folder for pronunciation audio."));
    std::error_code error;
    std::filesystem::create_directories(fsPath(m_directory), error);
    if (error)
        throwFileError(
            QStringLiteral("Cannot create the folder"), m_directory, QString::fromLocal8Bit(error.message()));
    markExcludedFromBackup(m_directory);

    const QString key = configuration.cacheIdentifier(text);
    const QString finalPath = filePathForKey(key);
    const QString temporaryPath = m_directory + QLatin1Char('/')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1String(".tmp");

    // QSaveFile flushes to disk before it names the file, so a crash leaves either nothing
    // or the whole audio under the temporary name.
    QSaveFile file(temporaryPath);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throwFileError(QStringLiteral("Cannot write"), temporaryPath, file.errorString());
    if (file.write(audio) != audio.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        QFile::remove(temporaryPath);
        throwFileError(QStringLiteral("Cannot write"), temporaryPath, reason);
    }

    // rename() replaces an existing file in one step: a reader sees the old audio or the new.
    std::filesystem::rename(fsPath(temporaryPath), fsPath(finalPath), error);
    if (error) {
        // A temporary file nobody will read again is only litter.
        QFile::remove(temporaryPath);
        throwFileError(QStringLiteral("Cannot store"), finalPath, QString::fromLocal8Bit(error.message()));
    }

    Q_EMIT SpeechAudioNotifications::instance()->KelvarkSpeechAudioDidStore(key);
    return finalPath;
}

void SpeechAudioCache::removeAll()
{
    if (m_directory.isEmpty())
        return;
    if (!QFileInfo::exists(m_directory) && !QFileInfo(m_directory).isSymLink())
        return;
    std::error_code error;
    std::filesystem::remove_all(fsPath(m_directory), error);
    if (error)
        throwFileError(QStringLiteral("Cannot remove"), m_directory, QString::fromLocal8Bit(error.message()));
}

} // namespace kelvark
