#pragma once

#include <QByteArray>
#include <QString>

namespace kelvark {

// Whole-file reads and writes. A write goes to a temporary file in the same folder, is
// flushed to the disk, renamed over the target and the folder entry flushed as well, so a
// crash or power loss at any moment leaves either the old or the new file, complete.
// Failures throw SystemError (File) with the system's message.
class DurableFile
{
public:
    static QByteArray read(const QString &path);
    static void write(const QString &path, const QByteArray &bytes);
    // Creates the folder and its parents; throws SystemError (File) naming the cause.
    static void ensureFolder(const QString &folder);
};

} // namespace kelvark
