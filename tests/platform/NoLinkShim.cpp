// Loaded (LD_PRELOAD) into a test process to make the file system look like a network share
// or a FUSE mount that has no files without a name, no rename that refuses to replace and no
// hard links: open with O_TMPFILE fails with EOPNOTSUPP, renameat2 with RENAME_NOREPLACE with
// EINVAL and link/linkat with EPERM, as such mounts answer. With NOLINK_FAIL_RENAME set, a
// rename onto a name holding that text fails with EIO, as a share that drops meanwhile does.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/types.h>

namespace {

template <typename F>
F Next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool Unnamed(int flags)
{
    return (flags & O_TMPFILE) == O_TMPFILE;
}

mode_t ModeOf(int flags, va_list args)
{
    return (flags & O_CREAT) != 0 || Unnamed(flags) ? mode_t(va_arg(args, int)) : 0;
}

bool RenameFails(const char* to)
{
    const char* text = std::getenv("NOLINK_FAIL_RENAME");
    return text && *text && to && std::strstr(to, text);
}

} // namespace

extern "C" {

// The open calls: one without a name fails, any other goes on to the real call.
#define SHIM_OPEN(name)                                                                 \
    int name(const char* path, int flags, ...)                                          \
    {                                                                                   \
        va_list args;                                                                   \
        va_start(args, flags);                                                          \
        const mode_t mode = ModeOf(flags, args);                                        \
        va_end(args);                                                                   \
        if (Unnamed(flags)) {                                                           \
            errno = EOPNOTSUPP;                                                         \
            return -1;                                                                  \
        }                                                                               \
        static auto real = Next<int (*)(const char*, int, ...)>(#name);                 \
        return real(path, flags, mode);                                                 \
    }
#define SHIM_OPENAT(name)                                                               \
    int name(int dir, const char* path, int flags, ...)                                 \
    {                                                                                   \
        va_list args;                                                                   \
        va_start(args, flags);                                                          \
        const mode_t mode = ModeOf(flags, args);                                        \
        va_end(args);                                                                   \
        if (Unnamed(flags)) {                                                           \
            errno = EOPNOTSUPP;                                                         \
            return -1;                                                                  \
        }                                                                               \
        static auto real = Next<int (*)(int, const char*, int, ...)>(#name);            \
        return real(dir, path, flags, mode);                                            \
    }

SHIM_OPEN(open)
SHIM_OPEN(open64)
SHIM_OPENAT(openat)
SHIM_OPENAT(openat64)

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    if (flags & RENAME_NOREPLACE) {
        errno = EINVAL;
        return -1;
    }
    if (RenameFails(to)) {
        errno = EIO;
        return -1;
    }
    static auto real = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return real(fromDir, from, toDir, to, flags);
}

int rename(const char* from, const char* to)
{
    if (RenameFails(to)) {
        errno = EIO;
        return -1;
    }
    static auto real = Next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

int link(const char*, const char*)
{
    errno = EPERM;
    return -1;
}

int linkat(int, const char*, int, const char*, int)
{
    errno = EPERM;
    return -1;
}

} // extern "C"
