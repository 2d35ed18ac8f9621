#include "DiagnosticLog.h"

#include <QDateTime>
#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvark {

QString diagnosticLogPath()
{
    static const QString path = QDir::tempPath() + QStringLiteral("/kelvark.log");
    return path;
}

void diagnosticLog(const QString &message)
{
    const QString line = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                         + QStringLiteral(" +0000 ") + message + u'\n';
    const QByteArray bytes = line.toUtf8();
    const QByteArray path = QFile::encodeName(diagnosticLogPath());

    // The temporary folder is shared by every user of the machine: never follow a link
    // planted there, keep the looked-up words private, and leave another user's file alone.
    int fd;
    do {
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        ssize_t written;
        do {
            written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
        } while (written < 0 && errno == EINTR);
    }
    ::close(fd);
}

} // namespace kelvark
