#include "library/DurableFile.h"

#include "support/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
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

} // namespace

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
