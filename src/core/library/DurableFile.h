#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

namespace kelvark {

// Whole-file reads and writes of the program's own files (the library, its backup, the
// lookup cache, the sync state, the audio cache).
//
// A write goes to a private temporary beside the file (".<name>.tmp-<12 random [0-9a-z]>",
// mode 0600), is flushed to the disk, renamed over the file and the folder entry flushed as
// well, so a crash or power loss at any moment leaves either the old or the new file,
// complete. Reads are of regular files only and never block on a pipe or a device.
//
// Failures throw SystemError (File) whose code() is the errno; the text names the file and,
// for a full disk or missing rights, says in Chinese what to do (describeFileFailure).
class DurableFile
{
public:
    // A temporary left this recently may belong to a save still running elsewhere (another
    // user session or a sync client sharing the folder); it is left alone.
    static constexpr std::chrono::minutes leftoverQuietTime {10};

    // The whole file. Only a regular file is read (a link to one is followed); a pipe, a
    // device, a socket or a folder is refused without waiting on it. A file larger than
    // maxBytes is refused (the caller picks a bound far above real use).
    static QByteArray read(const QString &path, qint64 maxBytes);

    // Private, durable, atomic whole-file write: afterwards the file holds exactly `bytes`,
    // mode 0600. A link is written through only when it points at a regular file; a name
    // that is a folder, a pipe, a device, a socket, or a link to one of those or to nothing,
    // is refused and left exactly as it is.
    static void write(const QString &path, const QByteArray &bytes);

    // Makes `to` a durable copy of the file at `from` (a regular file, or a link to one; the
    // same rules for `to` as for write). A private regular file of this user is not copied
    // but given a second name, which writes no data and leaves nothing to flush but the
    // folder: every write here replaces a file by rename, so the two names part at the next
    // write of either. The old `to` is removed just before. Anything else is read (up to
    // maxBytes) and written.
    static void copy(const QString &from, const QString &to, qint64 maxBytes);

    // Creates the folder and any missing parents with mode 0700, and tightens an existing
    // folder that belongs to this user to 0700 (the files in it hold the user's words).
    // Throws SystemError (File) naming the cause.
    static void ensurePrivateFolder(const QString &folder);

    // Keeps the regular file at `path` under a name of its own beside it,
    // "<base>.<label>-<UTC yyyyMMdd-HHmmss>[-n].<suffix>", so that later writes of `path`
    // cannot lose it. Returns the new path; throws SystemError when it cannot be kept (a
    // path that is not a regular file, a link included, has nothing to keep).
    static QString keepAside(const QString &path, const QString &label);

    // Removes what interrupted writes of the file left in its folder: names of exactly the
    // temporary shape above that are regular files owned by this user, with no other link,
    // untouched for leftoverQuietTime. Never follows a link and never removes anything else
    // (names only look alike: "cards.json.MyCopy" is the user's). Best effort, never throws.
    static void removeLeftovers(const QString &path) noexcept;
    // The same for the temporaries of every file in the folder.
    static void removeLeftoversIn(const QString &folder) noexcept;
    // Whether `candidate` is a temporary of `targetName` (file names only). An empty target
    // name matches the temporary of any file.
    static bool isTemporaryName(const QString &targetName, const QString &candidate);
};

enum class FileOperation { Read, Write, CreateFolder };

// The text of a failed file operation on `subject` (a file or folder name) with the errno
// `error`. A full disk or quota, a file-size limit, missing rights and a read-only disk say
// in Chinese what happened and what to do; other causes give the system's text.
QString describeFileFailure(FileOperation operation, const QString &subject, int error);

} // namespace kelvark
