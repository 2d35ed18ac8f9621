// Saves library after library into the given folder until it is killed. Generation g holds
// cardCount(g) cards tagged "gen:g"; after each save the generation is printed, so the test
// knows which saves completed before the kill.
//
// Two switches in the environment reproduce what the test cannot arrange from outside:
// KELVARK_CRASH_NAMED_TEMPORARIES=1 refuses unnamed temporary files (O_TMPFILE), as NFS,
// SMB and most FUSE folders do, so every save writes into a named temporary from the start;
// KELVARK_CRASH_AT_RENAME=n kills the writer (SIGKILL) as it is about to make its n-th
// rename, when the finished temporary is about to replace its file.
#undef _FORTIFY_SOURCE // the checked inline open64 would clash with the one below

#include "library/CardFileStorage.h"

#include "RealisticCards.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool namedTemporariesOnly()
{
    static const bool on = [] {
        const char *value = std::getenv("KELVARK_CRASH_NAMED_TEMPORARIES");
        return value && value[0] == '1';
    }();
    return on;
}

int renamesBeforeKill = 0;

} // namespace

// The library writer replaces a file through rename (Qt opens its files through open64); the
// definitions in the executable take the place of the C library's.
extern "C" int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (namedTemporariesOnly() && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int rename(const char *from, const char *to) noexcept
{
    if (renamesBeforeKill > 0 && --renamesBeforeKill == 0)
        ::raise(SIGKILL);
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    if (const char *value = std::getenv("KELVARK_CRASH_AT_RENAME"))
        renamesBeforeKill = std::atoi(value);
    const kelvark::CardFileStorage storage(QString::fromLocal8Bit(argv[1]));
    for (int generation = 1;; ++generation) {
        const int count = 200 + (generation % 5) * 150;
        storage.save(kelvark::test::realisticCards(count, generation, QStringLiteral("gen:%1").arg(generation)));
        std::printf("%d\n", generation);
        std::fflush(stdout);
    }
}
