#include "platform/TempFiles.h"

#include "platform/Files.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::mutex g_mutex;
QString g_prefix;
QSet<QString> g_swept;
// The program's own folders, each held open and locked while the program runs.
std::map<QString, int> g_heldFolders;

QString PrefixLocked()
{
    if (!g_prefix.isEmpty())
        return g_prefix;
    const QString name = QCoreApplication::applicationName().toLower();
    QString clean;
    for (QChar c : name) {
        if (c.isLetterOrNumber() && c.unicode() < 0x80)
            clean.append(c);
    }
    return clean.isEmpty() ? QStringLiteral("suite") : clean;
}

QString RandomPart()
{
    return QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// "<prefix>-<pid>-<16 hex>"; a file's name adds a leading dot and ".tmp".
QString TemporaryStem()
{
    return QStringLiteral("%1-%2-%3").arg(TemporaryPrefix()).arg(qint64(::getpid())).arg(RandomPart());
}

// Whether `name` is one of this program's temporary names: "<prefix>-<pid>-<16 hex>", and for
// a file a leading dot and ".tmp" around it. The process id in it only keeps two writers'
// names apart; whether the writer still runs is judged by its lock (HeldByWriter).
bool IsTemporaryName(const QString& name, const QString& prefix, bool file)
{
    QString stem = name;
    if (file) {
        if (!stem.startsWith(QLatin1Char('.')) || !stem.endsWith(QLatin1String(".tmp")))
            return false;
        stem = stem.mid(1, stem.size() - 5);
    } else if (stem.startsWith(QLatin1Char('.'))) {
        return false;
    }
    if (!stem.startsWith(prefix + QLatin1Char('-')))
        return false;
    const QStringList parts = stem.mid(prefix.size() + 1).split(QLatin1Char('-'));
    if (parts.size() != 2 || parts[1].size() != 16 || parts[0].isEmpty())
        return false;
    bool hex = false;
    parts[1].toULongLong(&hex, 16);
    bool number = false;
    parts[0].toLongLong(&number);
    return hex && number && !parts[0].startsWith(QLatin1Char('-')) && !parts[0].startsWith(QLatin1Char('+'));
}

// A temporary file is locked by its writer from its creation until it is published or
// given up (an open-file-description lock, which a process in any pid namespace or, on a
// network file system, on any machine sees). Waits while a sweeper looks at the file.
// Where the file system keeps no locks the file goes unlocked, and no sweep removes it.
void LockWhileWriting(int fd)
{
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0 && errno == EINTR) {
    }
}

// Whether a lock on the open file `fd` could be had, which no writer then holds: a sweep
// removes only such a file. A lock that cannot be asked for counts as held.
bool WriterGone(int fd)
{
    struct flock lock
    {
    };
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether the entry `name` of the folder `dir` is still the file open as `fd`.
bool SameEntry(int dir, const char* name, int fd)
{
    struct stat open
    {
    }, named{};
    return ::fstat(fd, &open) == 0 && ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Whether the file or folder open as `fd` has lost its name (a sweep took it between its
// creation and its lock): its maker then makes another.
bool Unlinked(int fd)
{
    struct stat st
    {
    };
    return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

// Gives up the writer's lock, for every descriptor of the file (a published file may stay
// open through a copy of its descriptor).
void Unlock(int fd)
{
    struct flock lock
    {
    };
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &lock);
}

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

// The name of the open file `fd` under /proc.
QByteArray OwnName(int fd)
{
    return QByteArray("/proc/self/fd/") + QByteArray::number(fd);
}

void SyncFolderOf(const QString& path)
{
    const int dir = ::open(Native(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Whether the file name `name` starts as one of the program's temporary names does: the
// prefix and '-', with a leading dot or without. Looked at on the bytes the folder lists,
// so a folder of many files (an export's) costs one pass over its names.
bool HasTemporaryStart(const char* name, const QByteArray& prefix)
{
    const char* stem = name[0] == '.' ? name + 1 : name;
    return std::strncmp(stem, prefix.constData(), std::size_t(prefix.size())) == 0 &&
           stem[prefix.size()] == '-';
}

} // namespace

bool MoveNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // The file system does not know the flag: a hard link never replaces either.
    if (::link(from.constData(), to.constData()) == 0) {
        if (::unlink(from.constData()) == 0)
            return true;
        const int e = errno;
        ::unlink(to.constData());
        errno = e;
        return false;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS)
        return false;
    // Nor hard links (a network share, some FUSE mounts): the name is made as a file of our
    // own by an exclusive create, which fails when it is taken, and the file is renamed over
    // it. A kill between the two leaves that empty file.
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat made
    {
    };
    const bool known = ::fstat(fd, &made) == 0;
    ::close(fd);
    if (::rename(from.constData(), to.constData()) == 0)
        return true;
    // The name goes again, if it is still the file made for it.
    const int e = errno;
    struct stat now
    {
    };
    if (known && ::lstat(to.constData(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
        ::unlink(to.constData());
    errno = e;
    return false;
}

bool ReplaceTarget(const QString& path, QString* target)
{
    const QByteArray native = Native(path);
    struct stat st
    {
    };
    if (::lstat(native.constData(), &st) != 0 && errno != ENOENT)
        return false;
    if (!S_ISLNK(st.st_mode)) {
        // A new file, or the path itself: a file of several hard links is replaced under this
        // name alone, the others keeping the old bytes.
        *target = path;
        return true;
    }
    char* resolved = ::realpath(native.constData(), nullptr);
    if (!resolved)
        return false; // a link that leads nowhere (ENOENT) or round in a circle (ELOOP)
    const QString end = QFile::decodeName(resolved);
    std::free(resolved);
    if (::stat(Native(end).constData(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        // A link to a folder, a device or a FIFO: nothing is written there.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EPERM;
        return false;
    }
    *target = end;
    return true;
}

void SetTemporaryPrefix(const QString& program)
{
    std::lock_guard lock(g_mutex);
    g_prefix = program;
}

QString TemporaryPrefix()
{
    std::lock_guard lock(g_mutex);
    return PrefixLocked();
}

namespace {

// The names in the open folder `dir` that are the program's temporary names of files (`files`)
// or of folders.
std::vector<QByteArray> TemporaryNames(DIR* dir, bool files)
{
    const QString prefix = TemporaryPrefix();
    const QByteArray prefixBytes = Native(prefix);
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        if ((entry->d_name[0] == '.') == files && HasTemporaryStart(entry->d_name, prefixBytes) &&
            IsTemporaryName(QFile::decodeName(entry->d_name), prefix, files))
            names.emplace_back(entry->d_name);
    }
    return names;
}

} // namespace

int RemoveStaleTemporaries(const QString& folder)
{
    DIR* dir = ::opendir(Native(folder).constData());
    if (!dir)
        return 0;
    const std::vector<QByteArray> names = TemporaryNames(dir, true);
    // Only a regular file whose writer's lock can be had goes: a writer that still runs,
    // whichever machine or pid namespace it runs in, holds its lock.
    const int dirFd = ::dirfd(dir);
    int removed = 0;
    for (const QByteArray& name : names) {
        const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st
        {
        };
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && WriterGone(fd) && SameEntry(dirFd, name.constData(), fd) &&
            ::unlinkat(dirFd, name.constData(), 0) == 0) {
            ++removed;
            qCInfo(Log(), "removed %s, left by an ended run",
                   qUtf8Printable(QDir(folder).filePath(QFile::decodeName(name))));
        }
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

int RemoveStaleTemporaryFolders(const QString& parent, const std::function<void(const QString& folder)>& clean)
{
    DIR* dir = ::opendir(Native(parent).constData());
    if (!dir)
        return 0;
    const std::vector<QByteArray> names = TemporaryNames(dir, false);
    const int dirFd = ::dirfd(dir);
    int cleaned = 0;
    for (const QByteArray& name : names) {
        const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The folder's maker holds this lock for as long as it runs.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameEntry(dirFd, name.constData(), fd)) {
            const QString path = QDir(parent).filePath(QFile::decodeName(name));
            clean(path);
            ++cleaned;
            qCInfo(Log(), "cleaned %s, left by an ended run", qUtf8Printable(path));
        }
        ::close(fd);
    }
    ::closedir(dir);
    return cleaned;
}

void RemoveStaleTemporariesOnce(const QString& folder)
{
    const QString key = QDir(folder).absolutePath();
    {
        std::lock_guard lock(g_mutex);
        if (g_swept.contains(key))
            return;
        g_swept.insert(key);
    }
    RemoveStaleTemporaries(key);
}

int RemoveStaleTemporariesIn(const QStringList& folders)
{
    QSet<QString> seen;
    int removed = 0;
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        const QString key = QDir(folder).absolutePath();
        if (seen.contains(key) || !QFileInfo(key).isDir())
            continue;
        seen.insert(key);
        {
            std::lock_guard lock(g_mutex);
            g_swept.insert(key);
        }
        removed += RemoveStaleTemporaries(key);
    }
    return removed;
}

QString MakeTemporaryFolder(const QString& parent, QString* error)
{
    RemoveStaleTemporariesOnce(parent);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = QDir(parent).filePath(TemporaryStem());
        if (::mkdir(Native(path).constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        const int fd = ::open(Native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            break;
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (Unlinked(fd)) {
            ::close(fd);
            continue;
        }
        std::lock_guard lock(g_mutex);
        g_heldFolders[QDir(path).absolutePath()] = fd;
        return path;
    }
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

void ReleaseTemporaryFolder(const QString& folder)
{
    std::lock_guard lock(g_mutex);
    const auto held = g_heldFolders.find(QDir(folder).absolutePath());
    if (held == g_heldFolders.end())
        return;
    ::close(held->second);
    g_heldFolders.erase(held);
}

TemporaryFile::~TemporaryFile()
{
    Discard();
}

bool TemporaryFile::Open(const QString& folder, unsigned mode, Durability durability)
{
    Discard();
    m_durability = durability;
    const QString absolute = QDir(folder.isEmpty() ? QStringLiteral(".") : folder).absolutePath();
    RemoveStaleTemporariesOnce(absolute);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = absolute + QStringLiteral("/.") + TemporaryStem() + QStringLiteral(".tmp");
        const int fd = ::open(Native(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
        if (fd < 0) {
            if (errno != EEXIST)
                return false;
            continue;
        }
        LockWhileWriting(fd);
        if (Unlinked(fd)) {
            ::close(fd);
            continue;
        }
        m_fd = fd;
        m_path = path;
        m_folder = absolute;
        return true;
    }
    errno = EEXIST;
    return false;
}

bool TemporaryFile::OpenUnnamed(const QString& folder, unsigned mode, Durability durability)
{
    Discard();
    m_durability = durability;
    const QString absolute = QDir(folder.isEmpty() ? QStringLiteral(".") : folder).absolutePath();
    RemoveStaleTemporariesOnce(absolute);
    const int fd = ::open(Native(absolute).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode_t(mode));
    if (fd >= 0) {
        // Linked in later by its name under /proc: without /proc (a container, a chroot) it
        // could not be, and the file takes a temporary name instead. Whether /proc shows the
        // process's files is seen once, on its first such file.
        static const bool procShowsFiles = [fd] {
            struct stat named
            {
            }, opened{};
            return ::stat(OwnName(fd).constData(), &named) == 0 && ::fstat(fd, &opened) == 0 &&
                   named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
        }();
        if (procShowsFiles) {
            m_fd = fd;
            m_folder = absolute;
            return true;
        }
        ::close(fd);
    } else if (errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL) {
        return false;
    }
    return Open(absolute, mode, durability);
}

bool TemporaryFile::Name()
{
    if (!m_path.isEmpty() || m_fd < 0)
        return m_fd >= 0;
    const int unnamed = m_fd;
    const QString folder = m_folder;
    m_fd = -1;
    struct stat st
    {
    };
    bool ok = ::fstat(unnamed, &st) == 0 && Open(folder, st.st_mode & 07777, m_durability);
    char buffer[65536];
    for (qint64 at = 0; ok;) {
        const qsizetype n = ReadFullAt(unnamed, buffer, sizeof buffer, at);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = WriteAll(m_fd, buffer, n);
        at += n;
    }
    const int e = errno;
    ::close(unnamed);
    if (!ok)
        Discard();
    errno = e;
    return ok;
}

bool TemporaryFile::LinkUnnamed(const QString& path, NewName how, QString* published, int* nextHint)
{
    // Linked by the descriptor's /proc name, which needs no privilege; linking the descriptor
    // itself (AT_EMPTY_PATH) needs CAP_DAC_READ_SEARCH.
    const QByteArray self = OwnName(m_fd);
    int hint = nextHint ? std::max(*nextHint, 0) : 0;
    QString candidate = path;
    for (int attempt = 0;; ++attempt) {
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, Native(candidate).constData(), AT_SYMLINK_FOLLOW) == 0)
            break;
        if (errno == EEXIST && how == NewName::Numbered && attempt < 1000000) {
            candidate = NumberedFileName(path, ++hint);
            continue;
        }
        // A file system that made the file but links none in (no hard links): it takes a
        // temporary name and is published as such a file is.
        if (attempt == 0 && (errno == EPERM || errno == ENOTSUP || errno == EMLINK || errno == EXDEV) && Name())
            return PublishNew(path, how, published, nextHint);
        return false;
    }
    if (nextHint)
        *nextHint = hint;
    ::close(m_fd);
    m_fd = -1;
    m_folder.clear();
    if (m_durability == Durability::Synced)
        SyncFolderOf(candidate);
    if (published)
        *published = candidate;
    return true;
}

bool TemporaryFile::Sync()
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    return m_durability == Durability::Unsynced || ::fsync(m_fd) == 0;
}

bool TemporaryFile::PublishNew(const QString& path, NewName how, QString* published, int* nextHint)
{
    if (!Sync())
        return false;
    if (m_path.isEmpty())
        return LinkUnnamed(path, how, published, nextHint);
    const QByteArray from = Native(m_path);
    int hint = nextHint ? std::max(*nextHint, 0) : 0;
    QString candidate = path;
    for (int attempt = 0;; ++attempt) {
        if (MoveNoReplace(from, Native(candidate)))
            break;
        if (errno != EEXIST || how == NewName::Exact || attempt >= 1000000)
            return false;
        candidate = NumberedFileName(path, ++hint);
    }
    if (nextHint)
        *nextHint = hint;
    Unlock(m_fd);
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
    if (m_durability == Durability::Synced)
        SyncFolderOf(candidate);
    if (published)
        *published = candidate;
    return true;
}

bool TemporaryFile::OpenToReplace(const QString& path, unsigned mode, Durability durability)
{
    QString target;
    return ReplaceTarget(path, &target) && Open(QFileInfo(target).absolutePath(), mode, durability);
}

bool TemporaryFile::Replace(const QString& path, ReplacedMode mode)
{
    QString target;
    if (!Sync() || !ReplaceTarget(path, &target) || !Name())
        return false;
    const QByteArray to = Native(target);
    struct stat old
    {
    };
    if (mode == ReplacedMode::Kept && ::stat(to.constData(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(m_fd, old.st_mode & 07777) != 0)
        return false;
    if (::rename(Native(m_path).constData(), to.constData()) != 0)
        return false;
    Unlock(m_fd);
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
    SyncFolderOf(target);
    return true;
}

void TemporaryFile::Discard()
{
    const int saved = errno;
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_path.isEmpty())
        ::unlink(Native(m_path).constData());
    m_fd = -1;
    m_path.clear();
    m_folder.clear();
    errno = saved;
}

bool ReplaceFileAtomic(const QString& path, const QByteArray& data, QString* error)
{
    // The temporary file gets the mode of a plain create; a file it replaces keeps its own.
    TemporaryFile file;
    if (file.OpenToReplace(path) && WriteAll(file.Fd(), data) && file.Replace(path))
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool WriteNewFile(const QString& path, const QByteArray& data, NewName how, QString* published, int* nextHint,
                  Durability durability)
{
    TemporaryFile file;
    return file.OpenUnnamed(QFileInfo(path).absolutePath(), 0666, durability) && WriteAll(file.Fd(), data) &&
           file.PublishNew(path, how, published, nextHint);
}

} // namespace platform
