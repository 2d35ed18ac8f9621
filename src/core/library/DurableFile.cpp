#include "library/DurableFile.h"

#include "support/Error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLocale>
#include <QRandomGenerator>

#include <cerrno>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvark {

namespace {

constexpr QLatin1String temporaryMarker(".tmp-");
constexpr qsizetype temporaryRandomLength = 12;
constexpr mode_t privateFileMode = 0600;
constexpr mode_t privateFolderMode = 0700;

[[noreturn]] void fail(FileOperation operation, const QString &subject, int error)
{
    throw SystemError(SystemError::Domain::File, describeFileFailure(operation, subject, error), error);
}

[[noreturn]] void failWith(const QString &message, int error)
{
    throw SystemError(SystemError::Domain::File, message, error);
}

// A path ending in a slash has no file name; the whole path then stands in, so the message still
// names something.
QString displayName(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Owns one descriptor and closes it when destroyed or given another. A value of -1 means it holds
// none, and copying is barred because two owners would close the same number twice.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    { }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() { reset(); }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Gives up ownership without closing. write uses it to call close itself and see the result,
    // while the destructor finds -1 and does nothing.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Repeats an open that a signal interrupted; after any other failure errno is left for the caller
// to read. The mode matters only when the flags create a file.
int openRetrying(const char *path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Returns 0 or the errno.
int writeAll(int fd, const char *data, qint64 size)
{
    // One call may take only part of the data: if 6 of 10 bytes are accepted, the next round
    // starts at offset 6 with 4 left.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write of zero bytes sets no errno and makes no progress, so it is turned into an error
        // to keep the loop from spinning.
        if (written == 0)
            return EIO;
        data += written;
        size -= written;
    }
    return 0;
}

// A new or renamed entry is part of the folder's own data, so flushing the file alone does not
// make its name durable. Failure is ignored: callers come here once the change has taken effect.
void syncFolder(const QString &folder)
{
    const FileDescriptor fd(openRetrying(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

QString randomPart()
{
    // These characters must stay within the set isTemporaryName accepts, or leftovers would no
    // longer be recognised. The bound of 36 leaves out the terminating zero of the array.
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString part;
    part.reserve(temporaryRandomLength);
    for (qsizetype i = 0; i < temporaryRandomLength; ++i)
        part.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(36)]));
    return part;
}

QString notRegularMessage(FileOperation operation, const QString &subject)
{
    return operation == FileOperation::Read
        ? QStringLiteral("The file “%1” couldn’t be opened: it is not a regular file").arg(subject)
        : QStringLiteral("The file “%1” couldn’t be saved: it is not a regular file").arg(subject);
}

// The file a write of `path` replaces: the path itself, or what a link there points at
// when that is a regular file. Anything else is refused before a byte is written.
QString replacedFile(const QString &path)
{
    const QByteArray name = encoded(path);
    struct stat entry {
    };
    // lstat reports on the link itself, which lets the code below tell a link from the file it
    // points at.
    if (::lstat(name.constData(), &entry) != 0) {
        if (errno == ENOENT)
            return path;
        fail(FileOperation::Write, displayName(path), errno);
    }
    if (S_ISREG(entry.st_mode))
        return path;
    if (S_ISDIR(entry.st_mode))
        fail(FileOperation::Write, displayName(path), EISDIR);
    if (!S_ISLNK(entry.st_mode))
        failWith(notRegularMessage(FileOperation::Write, displayName(path)), EINVAL);
    struct stat target {
    };
    // stat follows the link, so one that points at nothing fails here and is refused along with
    // links to folders or devices.
    if (::stat(name.constData(), &target) != 0 || !S_ISREG(target.st_mode))
        failWith(QStringLiteral("The file “%1” couldn’t be saved: it is a link to something that is not a regular file")
                     .arg(displayName(path)),
            EINVAL);
    // Follows the whole chain of links to the final file. The result is empty when that file has
    // vanished since the check above.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        fail(FileOperation::Write, displayName(path), ENOENT);
    return resolved;
}

void removeLeftoversMatching(const QString &folderPath, const QString &targetName) noexcept
{
    try {
        // With a quiet time of 10 minutes this is now minus 600 seconds: a leftover last modified
        // 9 minutes ago stays, one from 11 minutes ago may go.
        const qint64 newestRemovable
            = QDateTime::currentSecsSinceEpoch() - std::chrono::seconds(DurableFile::leftoverQuietTime).count();
        // Every check and the removal go through one handle on the folder, by name, never
        // following a link; unlink removes a name, never what a link points at.
        const FileDescriptor folder(openRetrying(encoded(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid())
            return;
        // fdopendir takes over the descriptor it is given and closedir closes it, so the listing
        // gets a duplicate and the original stays open for the checks and removals.
        const int listingFd = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
        if (listingFd < 0)
            return;
        DIR *listing = ::fdopendir(listingFd);
        if (!listing) {
            ::close(listingFd);
            return;
        }
        // Names are gathered first and removed after the listing ends, because removing entries
        // during readdir can affect what it returns.
        QList<QByteArray> doomed;
        while (const dirent *entry = ::readdir(listing)) {
            // The raw bytes are kept for the system calls; the decoded form serves only to compare
            // names.
            const QByteArray name(entry->d_name);
            if (!DurableFile::isTemporaryName(targetName, QFile::decodeName(name)))
                continue;
            struct stat status {
            };
            if (::fstatat(folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // A link count above 1 means the same file is also known by another name, so it is not
            // a plain leftover of an interrupted write.
            if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1)
                continue;
            if (status.st_mtime > newestRemovable)
                continue;
            doomed.append(name);
        }
        ::closedir(listing);
        for (const QByteArray &name : doomed)
            ::unlinkat(folder.get(), name.constData(), 0);
    } catch (...) {
        // Cleaning up is never worth failing the save or the load it runs before.
    }
}

} // namespace

QString describeFileFailure(FileOperation operation, const QString &subject, int error)
{
    // Creating a folder counts as writing, so it shares the texts for missing rights and a
    // read-only disk.
    const bool writing = operation != FileOperation::Read;
    switch (error) {
    case ENOSPC:
        return QStringLiteral("磁盘空间已满，“%1”没有写入。请清理磁盘空间后再试；原来的文件没有改动。").arg(subject);
    case EDQUOT:
        return QStringLiteral(
            "磁盘配额已用完，“%1”没有写入。请删除一些文件或请管理员提高配额后再试；原来的文件没有改动。")
            .arg(subject);
    case EFBIG:
        if (writing)
            return QStringLiteral(
                "“%1”超过了系统允许的文件大小，没有写入。请放宽文件大小限制（ulimit -f）后再试；原来的文件没有改动。")
                .arg(subject);
        break;
    case EACCES:
    case EPERM:
        return writing
            ? QStringLiteral("没有写入“%1”的权限。请检查它和所在文件夹的所有者与权限后再试；原来的文件没有改动。")
                  .arg(subject)
            : QStringLiteral("没有读取“%1”的权限。请检查它和所在文件夹的所有者与权限后再试。").arg(subject);
    case EROFS:
        if (writing)
            return QStringLiteral(
                "“%1”所在的磁盘是只读的，没有写入。请以可写方式重新挂载该磁盘后再试；原来的文件没有改动。")
                .arg(subject);
        break;
    default:
        break;
    }
    // Reached by errors without advice of their own, and by a read that fails with EFBIG or EROFS,
    // whose advice concerns writing only.
    const QString cause = qt_error_string(error);
    switch (operation) {
    case FileOperation::Read:
        return QStringLiteral("The file “%1” couldn’t be opened: %2").arg(subject, cause);
    case FileOperation::Write:
        return QStringLiteral("The file “%1” couldn’t be saved: %2").arg(subject, cause);
    case FileOperation::CreateFolder:
        return QStringLiteral("The folder “%1” couldn’t be created: %2").arg(subject, cause);
    }
    return cause;
}

// The name length follows from the total: ".cards.json.tmp-0123456789ab" has 28 characters, less 1
// for the dot, 5 for the marker and 12 for the random part, which leaves 10 for "cards.json".
// Measuring from the end keeps this right even when the file's own name contains the marker.
bool DurableFile::isTemporaryName(const QString &targetName, const QString &candidate)
{
    // "." + name + ".tmp-" + 12 of [0-9a-z]
    const qsizetype nameLength = candidate.size() - 1 - temporaryMarker.size() - temporaryRandomLength;
    // A length of zero or less means the candidate is too short, so past this line the slices
    // below lie within it.
    if (targetName.contains(u'/') || nameLength <= 0 || !candidate.startsWith(u'.'))
        return false;
    const QStringView view(candidate);
    const QStringView name = view.mid(1, nameLength);
    if (!targetName.isEmpty() && name != targetName)
        return false;
    if (view.mid(1 + nameLength, temporaryMarker.size()) != temporaryMarker)
        return false;
    for (const QChar c : view.right(temporaryRandomLength)) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z')))
            return false;
    }
    return true;
}

void DurableFile::removeLeftovers(const QString &path) noexcept
{
    try {
        const QFileInfo target(path);
        const QString targetName = target.fileName();
        // An empty name must stop here, since removeLeftoversMatching takes it to mean the
        // temporaries of every file in the folder.
        if (!targetName.isEmpty())
            removeLeftoversMatching(target.absolutePath(), targetName);
    } catch (...) { }
}

void DurableFile::removeLeftoversIn(const QString &folder) noexcept
{
    removeLeftoversMatching(folder, QString());
}

QByteArray DurableFile::read(const QString &path, qint64 maxBytes)
{
    const QString subject = displayName(path);
    const QByteArray name = encoded(path);
    // Looked at before opening: opening a device can have effects of its own.
    struct stat status {
    };
    if (::stat(name.constData(), &status) != 0)
        fail(FileOperation::Read, subject, errno);
    if (S_ISDIR(status.st_mode))
        fail(FileOperation::Read, subject, EISDIR);
    if (!S_ISREG(status.st_mode))
        failWith(notRegularMessage(FileOperation::Read, subject), EINVAL);
    // Non-blocking in case it was swapped for a pipe since: the open must not wait for a writer.
    const FileDescriptor fd(openRetrying(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid())
        fail(FileOperation::Read, subject, errno);
    if (::fstat(fd.get(), &status) != 0)
        fail(FileOperation::Read, subject, errno);
    if (!S_ISREG(status.st_mode))
        failWith(notRegularMessage(FileOperation::Read, subject), EINVAL);
    const auto tooLarge = [&] {
        failWith(QStringLiteral("“%1”大于 %2，远远超过这个文件应有的大小，没有读取。")
                     .arg(subject, QLocale::c().formattedDataSize(maxBytes, 0)),
            EFBIG);
    };
    if (status.st_size > maxBytes)
        tooLarge();

    QByteArray bytes;
    // One byte more than the file holds: the read that finds its end needs no larger buffer.
    bytes.resize(qsizetype(status.st_size) + 1);
    qint64 total = 0;
    for (;;) {
        if (total == bytes.size()) {
            // It grew while being read; read on, within the limit.
            if (total > maxBytes)
                tooLarge();
            const qint64 cap = maxBytes < std::numeric_limits<qint64>::max() ? maxBytes + 1 : maxBytes;
            bytes.resize(qsizetype(std::min<qint64>(cap, std::max<qint64>(total * 2, total + 65536))));
        }
        const ssize_t got = ::read(fd.get(), bytes.data() + total, size_t(bytes.size() - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(FileOperation::Read, subject, errno);
        }
        if (got == 0)
            break;
        total += got;
    }
    if (total > maxBytes)
        tooLarge();
    bytes.resize(qsizetype(total));
    return bytes;
}

void DurableFile::write(const QString &path, const QByteArray &bytes)
{
    const QString subject = displayName(path);
    // For a link this is the file it leads to, so the temporary lands in that file's folder and
    // the link itself survives. rename also needs both names on one file system.
    const QString destination = replacedFile(path);
    const QFileInfo destinationInfo(destination);
    const QString folder = destinationInfo.absolutePath();

    QString temporary;
    FileDescriptor fd;
    // O_EXCL makes open fail on a name that already exists, so nobody else's file is opened. Only
    // that failure draws another random name, up to eight times; other errors end the write at
    // once.
    for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
        temporary = folder + u'/' + u'.' + destinationInfo.fileName() + temporaryMarker + randomPart();
        fd.reset(openRetrying(encoded(temporary).constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, privateFileMode));
        if (!fd.valid() && errno != EEXIST)
            fail(FileOperation::Write, subject, errno);
    }
    if (!fd.valid())
        fail(FileOperation::Write, subject, EEXIST);

    // Takes the error by value, because the close and unlink inside may change errno. Every
    // failure between creating the temporary and closing it goes through here, so no partial file
    // is knowingly left behind.
    const auto abandon = [&](int error) {
        fd.reset();
        ::unlink(encoded(temporary).constData());
        fail(FileOperation::Write, subject, error);
    };
    // The mode given to open is narrowed by the umask only; this makes it exact.
    if (::fchmod(fd.get(), privateFileMode) != 0)
        abandon(errno);
    if (const int error = writeAll(fd.get(), bytes.constData(), bytes.size()))
        abandon(error);
    // Must come before the rename: otherwise a crash could leave the final name on a file whose
    // data never reached the disk.
    if (::fsync(fd.get()) != 0)
        abandon(errno);
    // A network file system may report a failed write only here.
    if (::close(fd.release()) != 0)
        abandon(errno);
    // rename() replaces the name in one step and never follows a link at the destination.
    if (::rename(encoded(temporary).constData(), encoded(destination).constData()) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int error = errno;
        ::unlink(encoded(temporary).constData());
        fail(FileOperation::Write, subject, error);
    }
    syncFolder(folder);
}

void DurableFile::copy(const QString &from, const QString &to, qint64 maxBytes)
{
    struct stat entry {
    };
    const QByteArray source = encoded(from);
    // The second name shares owner and mode with the source, so linking is done only when these
    // already match what write would produce. lstat makes a link fail the regular-file test, which
    // sends it to the byte copy below.
    if (::lstat(source.constData(), &entry) == 0 && S_ISREG(entry.st_mode) && entry.st_uid == ::geteuid()
        && (entry.st_mode & 07777) == privateFileMode && entry.st_size <= maxBytes) {
        const QString destination = replacedFile(to);
        const QByteArray name = encoded(destination);
        // Removed first, then named anew: a temporary name would hold a second link to the
        // library, which no clean-up may take for a leftover. A crash in between leaves the
        // library whole and only this copy of it missing.
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            fail(FileOperation::Write, displayName(to), errno);
        if (::link(source.constData(), name.constData()) == 0) {
            syncFolder(QFileInfo(destination).absolutePath());
            return;
        }
        // A file system without links: the bytes are copied.
    }
    // The read finishes before write starts, so when linking was not attempted, an unreadable or
    // oversized source throws with `to` untouched.
    write(to, read(from, maxBytes));
}

void DurableFile::ensurePrivateFolder(const QString &folder)
{
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    const QString subject = QDir::toNativeSeparators(absolute);
    // Create what is missing, outermost first; a folder made by someone else meanwhile is fine.
    QStringList missing;
    // Climbs until something exists. For /a/b/c with only /a present, the list becomes /a/b,
    // /a/b/c, which is the order mkdir needs.
    for (QString at = absolute; !at.isEmpty() && at != u'/'; at = QFileInfo(at).absolutePath()) {
        struct stat status {
        };
        if (::stat(encoded(at).constData(), &status) == 0) {
            if (!S_ISDIR(status.st_mode))
                fail(FileOperation::CreateFolder, subject, ENOTDIR);
            break;
        }
        if (errno != ENOENT)
            fail(FileOperation::CreateFolder, subject, errno);
        missing.prepend(at);
    }
    for (const QString &at : std::as_const(missing)) {
        if (::mkdir(encoded(at).constData(), privateFolderMode) != 0 && errno != EEXIST)
            fail(FileOperation::CreateFolder, subject, errno);
    }
    // O_DIRECTORY also catches the case where mkdir met EEXIST because something other than a
    // folder had taken the name. The ownership check and mode change below then act on this one
    // opened folder.
    const FileDescriptor fd(openRetrying(encoded(absolute).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        fail(FileOperation::CreateFolder, subject, errno);
    struct stat status {
    };
    if (::fstat(fd.get(), &status) != 0)
        fail(FileOperation::CreateFolder, subject, errno);
    // Only our own folder is tightened, and only by taking rights away from others: a
    // folder the user made read-only stays read-only.
    const mode_t tightened = status.st_mode & 0700;
    // Mode 0755 becomes 0700 and 0555 becomes 0500. The comparison covers the special bits too, so
    // 02700 is also reduced to 0700. A failing fchmod is not reported.
    if (status.st_uid == ::geteuid() && (status.st_mode & 07777) != tightened)
        ::fchmod(fd.get(), tightened);
}

QString DurableFile::keepAside(const QString &path, const QString &label)
{
    const QFileInfo info(path);
    struct stat entry {
    };
    if (::lstat(encoded(path).constData(), &entry) != 0)
        fail(FileOperation::Read, info.fileName(), errno);
    if (!S_ISREG(entry.st_mode))
        failWith(notRegularMessage(FileOperation::Read, info.fileName()), EINVAL);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Only the last extension is split off, so "a.b.json" keeps "a.b" in front of the label and
    // ".json" at the end.
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    const QString base = info.dir().filePath(info.completeBaseName() + u'.' + label + u'-' + stamp);
    QString target = base + suffix;
    // exists() follows links and is false for one that points at nothing, hence the separate link
    // test. The first clash gives "-2", the next "-3".
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QStringLiteral("-%1").arg(n) + suffix;
    // A second name for the same file costs no space and works whatever its size; every
    // write here replaces the file by rename, so the kept name never changes with it.
    if (::link(encoded(path).constData(), encoded(target).constData()) == 0) {
        // Both names share one file, so this makes the file at `path` private as well.
        if (entry.st_uid == ::geteuid())
            ::chmod(encoded(target).constData(), privateFileMode);
        syncFolder(info.absolutePath());
        return target;
    }
    // When no link can be made, the contents are copied through memory without a size limit; write
    // gives the copy its private mode and flushes it.
    write(target, read(path, std::numeric_limits<qint64>::max()));
    return target;
}

} // namespace kelvark
