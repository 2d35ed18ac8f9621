#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace kelvark::bench {

// VmRSS of a process (this one when pid is 0), in MB; -1 when it cannot be read.
inline double residentMegabytes(qint64 pid = 0)
{
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

} // namespace kelvark::bench
