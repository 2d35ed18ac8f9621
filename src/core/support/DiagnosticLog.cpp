#include "support/DiagnosticLog.h"

#include <QDateTime>
#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvark {

QString diagnosticLogPathIn(const QString &temporaryFolder)
{
    const QString folder = QDir::cleanPath(temporaryFolder);
    // QDir::tempPath() gives "/" for TMPDIR=/ and passes a relative TMPDIR through: neither
    // is a temporary folder, and the root or the working folder is no place for the log.
    if (folder.isEmpty() || folder == u'/' || QDir::isRelativePath(folder))
        return {};
    return folder + QStringLiteral("/kelvark.log");
}

QString diagnosticLogPath()
{
    static const QString path = diagnosticLogPathIn(QDir::tempPath());
    return path;
}

void diagnosticLog(const QString &message)
{
    const QString &logPath = diagnosticLogPath();
    if (logPath.isEmpty())
        return;
    const QString line = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral(" +0000 ") + message + u'\n';
    const QByteArray bytes = line.toUtf8();
    const QByteArray path = QFile::encodeName(logPath);

    // The temporary folder is shared by every user of the machine: never follow a link
    // planted there, never wait on a pipe planted there (O_NONBLOCK: the open of a pipe
    // nobody reads fails at once), keep the looked-up words private, and leave anything but
    // our own regular file alone. A missing folder simply means no log.
    int fd;
    do {
        fd = ::open(
            path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    struct stat info {
    };
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        ssize_t written;
        do {
            written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
        } while (written < 0 && errno == EINTR);
    }
    ::close(fd);
}

} // namespace kelvark
