#include "library/DurableFile.h"

#include "support/Error.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvark {

namespace {

[[noreturn]] void fail(const QString &message, int code = 0)
{
    throw SystemError(SystemError::Domain::File, message, code);
}

void syncFolder(const QString &folder)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
#else
    Q_UNUSED(folder);
#endif
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

#ifdef Q_OS_UNIX
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int value)
        : fd(value)
    { }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct DirectoryStream {
    DIR *stream = nullptr;
    explicit DirectoryStream(DIR *value)
        : stream(value)
    { }
    DirectoryStream(const DirectoryStream &) = delete;
    DirectoryStream &operator=(const DirectoryStream &) = delete;
    ~DirectoryStream()
    {
        if (stream)
            ::closedir(stream);
    }
};
#endif

} // namespace

bool DurableFile::isLeftoverName(const QString &targetName, const QString &candidate)
{
    constexpr qsizetype randomLength = 6;
    // A name that already holds Qt's placeholder is used as the template itself, so its
    // temporaries do not have this shape.
    if (targetName.isEmpty() || targetName.contains(u'/') || targetName.contains(QLatin1String("XXXXXX")))
        return false;
    if (candidate.size() != targetName.size() + 1 + randomLength || !candidate.startsWith(targetName)
        || candidate.at(targetName.size()) != u'.')
        return false;
    const QStringView random = QStringView(candidate).right(randomLength);
    qsizetype upper = 0;
    for (const QChar c : random) {
        if (!isAsciiLetter(c))
            return false;
        if (c.isUpper())
            ++upper;
    }
    const bool wordShaped = upper == 0 || upper == randomLength || (upper == 1 && random.front().isUpper());
    return !wordShaped;
}

void DurableFile::removeLeftovers(const QString &path) noexcept
{
    try {
        const QFileInfo target(path);
        const QString targetName = target.fileName();
        if (targetName.isEmpty())
            return;
        const qint64 newestRemovable
            = QDateTime::currentSecsSinceEpoch() - std::chrono::seconds(leftoverQuietTime).count();
#ifdef Q_OS_UNIX
        // Every check and the removal go through one handle on the folder, by name, never
        // following a link; unlink removes a name, never what a link points at.
        const FileDescriptor folder(
            ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.fd < 0)
            return;
        const int listingFd = ::fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
        if (listingFd < 0)
            return;
        const DirectoryStream listing(::fdopendir(listingFd));
        if (!listing.stream) {
            ::close(listingFd);
            return;
        }
        QList<QByteArray> doomed;
        while (const dirent *entry = ::readdir(listing.stream)) {
            const QByteArray name(entry->d_name);
            if (!isLeftoverName(targetName, QFile::decodeName(name)))
                continue;
            struct stat status;
            if (::fstatat(folder.fd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1)
                continue;
            if (status.st_mtime > newestRemovable)
                continue;
            doomed.append(name);
        }
        for (const QByteArray &name : doomed)
            ::unlinkat(folder.fd, name.constData(), 0);
#else
        QDirIterator it(target.absolutePath(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            if (!isLeftoverName(targetName, info.fileName()) || info.isSymLink() || !info.isFile())
                continue;
            const QDateTime modified = info.lastModified();
            if (!modified.isValid() || modified.toSecsSinceEpoch() > newestRemovable)
                continue;
            QFile::remove(info.filePath());
        }
#endif
    } catch (...) {
        // Cleaning up is never worth failing the save or the load it runs before.
    }
}

QByteArray DurableFile::read(const QString &path)
{
    QFile file(path);
    const QFileInfo info(path);
    if (info.isDir())
        fail(QStringLiteral("The file “%1” couldn’t be opened: %2").arg(info.fileName(), qt_error_string(EISDIR)),
            EISDIR);
    // A pipe or a device would block or never end; only regular files are read.
    if (info.exists() && !info.isFile())
        fail(QStringLiteral("The file “%1” couldn’t be opened: it is not a regular file").arg(info.fileName()), EINVAL);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("The file “%1” couldn’t be opened: %2").arg(QFileInfo(path).fileName(), file.errorString()),
            file.error());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("The file “%1” couldn’t be read: %2").arg(QFileInfo(path).fileName(), file.errorString()),
            file.error());
    return bytes;
}

void DurableFile::write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (QFileInfo(path).isDir())
        fail(QStringLiteral("The file “%1” couldn’t be saved: %2")
                 .arg(QFileInfo(path).fileName(), qt_error_string(EISDIR)),
            EISDIR);
    // Before writing, so the space they hold is free again when the disk is nearly full.
    removeLeftovers(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("The file “%1” couldn’t be saved: %2").arg(QFileInfo(path).fileName(), file.errorString()),
            file.error());
    if (file.write(bytes) != bytes.size() || !file.flush())
        fail(QStringLiteral("The file “%1” couldn’t be saved: %2").arg(QFileInfo(path).fileName(), file.errorString()),
            file.error());
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0) {
        const int error = errno;
        file.cancelWriting();
        fail(QStringLiteral("The file “%1” couldn’t be saved: %2")
                 .arg(QFileInfo(path).fileName(), qt_error_string(error)),
            error);
    }
#endif
    if (!file.commit())
        fail(QStringLiteral("The file “%1” couldn’t be saved: %2").arg(QFileInfo(path).fileName(), file.errorString()),
            file.error());
    syncFolder(QFileInfo(path).absolutePath());
}

void DurableFile::ensureFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.isDir())
        return;
    errno = 0;
    if (!QDir().mkpath(folder)) {
        const int error = errno != 0 ? errno : EIO;
        fail(QStringLiteral("The folder “%1” couldn’t be created: %2").arg(folder, qt_error_string(error)), error);
    }
}

} // namespace kelvark
