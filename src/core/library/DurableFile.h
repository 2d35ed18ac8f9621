#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

namespace kelvark {

// Whole-file reads and writes. A write goes to a temporary file in the same folder, is
// flushed to the disk, renamed over the target and the folder entry flushed as well, so a
// crash or power loss at any moment leaves either the old or the new file, complete.
// Failures throw SystemError (File) with the system's message.
class DurableFile
{
public:
    // A temporary left this recently may belong to a save still running elsewhere (another
    // user session or a sync client sharing the folder); it is left alone.
    static constexpr std::chrono::minutes leftoverQuietTime {10};

    static QByteArray read(const QString &path);
    // Removes leftovers of earlier interrupted writes of the file first (removeLeftovers).
    static void write(const QString &path, const QByteArray &bytes);

    // A process killed mid-write leaves the temporary behind: the target's name, ".", six
    // random ASCII letters, in the same folder. Removes those that are regular files owned
    // by this user, with no other link, untouched for leftoverQuietTime; never follows a
    // link and never anything else. Best effort: failures are ignored.
    static void removeLeftovers(const QString &path) noexcept;
    // Whether `candidate` has the shape of a temporary of `targetName` (file names only).
    // Random parts that read like a word a person would type ("backup", "BACKUP",
    // "Before") are not taken: the user may have made that copy by hand.
    static bool isLeftoverName(const QString &targetName, const QString &candidate);
    // Creates the folder and its parents; throws SystemError (File) naming the cause.
    static void ensureFolder(const QString &folder);
};

} // namespace kelvark
