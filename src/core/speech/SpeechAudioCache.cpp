#include "speech/SpeechAudioCache.h"

#include "speech/Mp3Check.h"
#include "speech/SpeechAudioError.h"
#include "speech/SpeechAudioNotifications.h"
#include "support/Error.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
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

// Writes all bytes to a new file only we may read and flushes them to the disk. A disk
// that fills (ENOSPC, EFBIG) fails the write; a file that still comes out shorter than
// the bytes (a file system that drops data quietly) fails the size check.
void writeWholeFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throwFileError(QStringLiteral("Cannot write"), path, errnoText(errno));
    const auto fail = [&](const QString &reason) {
        ::close(fd);
        ::unlink(name.constData());
        throwFileError(QStringLiteral("Cannot write"), path, reason);
    };
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n < 0 ? errnoText(errno) : QStringLiteral("no progress"));
        written += n;
    }
    if (::fsync(fd) != 0)
        fail(errnoText(errno));
    struct stat status {
    };
    if (::fstat(fd, &status) != 0)
        fail(errnoText(errno));
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(name.constData());
        throwFileError(QStringLiteral("Cannot write"), path, errnoText(error));
    }
    if (qint64(status.st_size) != qint64(bytes.size())) {
        ::unlink(name.constData());
        throw SpeechAudioError::incompleteWrite(
            QStringLiteral("%1 of %2 bytes").arg(qint64(status.st_size)).arg(bytes.size()));
    }
}

} // namespace

SpeechAudioCache::SpeechAudioCache(QString directory, SpeechAudioNotifications *notifications)
    : m_directory(std::move(directory))
    , m_notifications(notifications)
{ }

QString SpeechAudioCache::filePathForKey(const QString &key) const
{
    if (!isValidSpeechCacheKey(key))
        throw SystemError(SystemError::Domain::File, QStringLiteral("Not a pronunciation cache key: ") + key.left(80));
    return m_directory + QLatin1Char('/') + key + QLatin1String(".mp3");
}

std::optional<qint64> SpeechAudioCache::validAudioFileSize(const QString &path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(fsPath(path), error);
    if (error || !std::filesystem::is_regular_file(status))
        return std::nullopt;
    QFile file(path);
    if (file.size() > speechAudioByteLimit || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(speechAudioByteLimit + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > speechAudioByteLimit || !looksLikeMp3(bytes))
        return std::nullopt;
    return bytes.size();
}

std::optional<QString> SpeechAudioCache::cachedFileURL(
    const QString &text, const ElevenLabsSpeechConfiguration &configuration) const
{
    if (m_directory.isEmpty())
        return std::nullopt;
    const QString path = filePathForKey(configuration.cacheIdentifier(text));
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    if (validAudioFileSize(path))
        return path;
    // An empty, cut-off or foreign file (or a link) under our name is only in the way of
    // the real audio; a folder there is left to the user.
    if (!info.isDir() || info.isSymLink())
        QFile::remove(path);
    return std::nullopt;
}

QString SpeechAudioCache::store(
    const QByteArray &audio, const QString &text, const ElevenLabsSpeechConfiguration &configuration)
{
    // Without a data folder there is nowhere safe to keep audio (never the file system root).
    if (m_directory.isEmpty())
        throw SystemError(SystemError::Domain::File, QStringLiteral("There is no folder for pronunciation audio."));
    // An error page sent as audio, or an empty reply, would otherwise be "the audio" for good.
    if (audio.size() > speechAudioByteLimit || !looksLikeMp3(audio))
        throw SpeechAudioError::notAudio();
    std::error_code error;
    const bool created = std::filesystem::create_directories(fsPath(m_directory), error);
    if (error)
        throwFileError(
            QStringLiteral("Cannot create the folder"), m_directory, QString::fromLocal8Bit(error.message()));
    if (created) // what the user looked up is nobody else's business
        std::filesystem::permissions(fsPath(m_directory), std::filesystem::perms::owner_all, error);
    markExcludedFromBackup(m_directory);

    const QString key = configuration.cacheIdentifier(text);
    const QString finalPath = filePathForKey(key);
    const QString temporaryPath = m_directory + QLatin1Char('/')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1String(".tmp");
    writeWholeFile(temporaryPath, audio);

    // rename() replaces an existing file in one step: a reader sees the old audio or the new.
    std::filesystem::rename(fsPath(temporaryPath), fsPath(finalPath), error);
    if (error) {
        // A temporary file nobody will read again is only litter.
        QFile::remove(temporaryPath);
        throwFileError(QStringLiteral("Cannot store"), finalPath, QString::fromLocal8Bit(error.message()));
    }

    if (m_notifications)
        Q_EMIT m_notifications->audioStored(key);
    return finalPath;
}

bool SpeechAudioCache::removeDamaged(const QString &path) const
{
    if (m_directory.isEmpty())
        return false;
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (!name.endsWith(QLatin1String(".mp3")) || !isValidSpeechCacheKey(name.chopped(4))
        || info.absolutePath() != QFileInfo(m_directory).absoluteFilePath())
        return false;
    if (info.isDir() && !info.isSymLink())
        return false;
    return QFile::remove(path);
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
