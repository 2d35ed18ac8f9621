#pragma once

#include <QFile>
#include <QtGlobal>

namespace kelvark::test {

// The process's resident size and its peak since the last reset, from /proc (bytes; -1
// where the system does not tell).
inline qint64 residentField(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}
inline qint64 residentBytes()
{
    return residentField("VmRSS");
}
inline qint64 peakResidentBytes()
{
    return residentField("VmHWM");
}

// Starts a new peak at the current resident size; false where the kernel does not allow it.
inline bool resetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace kelvark::test
