#include "platform/TempFiles.h"

#include "platform/Files.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex g_mutex;
QString g_prefix;
QSet<QString> g_swept;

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

// The writer's process id when `name` is one of this program's temporary names, else 0.
qint64 WriterOf(const QString& name, const QString& prefix)
{
    QString stem = name;
    if (stem.startsWith(QLatin1Char('.'))) {
        if (!stem.endsWith(QLatin1String(".tmp")))
            return 0;
        stem = stem.mid(1, stem.size() - 5);
    }
    if (!stem.startsWith(prefix + QLatin1Char('-')))
        return 0;
    const QStringList parts = stem.mid(prefix.size() + 1).split(QLatin1Char('-'));
    if (parts.size() != 2 || parts[1].size() != 16)
        return 0;
    bool hex = false;
    parts[1].toULongLong(&hex, 16);
    bool ok = false;
    const qint64 pid = parts[0].toLongLong(&ok);
    return ok && hex && pid > 0 ? pid : 0;
}

bool Runs(qint64 pid)
{
    if (pid == qint64(::getpid()))
        return true;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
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

// Removes the file or folder `path` without following a link.
bool RemoveEntry(const QString& path)
{
    struct stat st
    {
    };
    if (::lstat(Native(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) ? QDir(path).removeRecursively() : ::unlink(Native(path).constData()) == 0;
}

} // namespace

bool MoveNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // The file system does not know the flag: a hard link never replaces either.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    if (::unlink(from.constData()) == 0)
        return true;
    const int e = errno;
    ::unlink(to.constData());
    errno = e;
    return false;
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

int RemoveStaleTemporaries(const QString& folder)
{
    const QString prefix = TemporaryPrefix();
    const QByteArray prefixBytes = Native(prefix);
    QStringList stale;
    if (DIR* dir = ::opendir(Native(folder).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (!HasTemporaryStart(entry->d_name, prefixBytes))
                continue;
            const QString name = QFile::decodeName(entry->d_name);
            const qint64 pid = WriterOf(name, prefix);
            if (pid != 0 && !Runs(pid))
                stale << QDir(folder).filePath(name);
        }
        ::closedir(dir);
    }
    int removed = 0;
    for (const QString& path : stale) {
        if (RemoveEntry(path)) {
            ++removed;
            qCInfo(Log(), "removed %s, left by an ended run", qUtf8Printable(path));
        }
    }
    return removed;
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

int RemoveSettingsSaveLeftovers(const QString& path)
{
    const QFileInfo settings(path);
    if (!settings.dir().exists())
        return 0;
    // A lock left by a killed save names an ended process and is taken over.
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock())
        return 0;
    // QSaveFile's name for the new file: the settings file's name, a dot and six letters or digits.
    const QRegularExpression saved(QStringLiteral("^%1\\.[A-Za-z0-9]{6}$")
                                       .arg(QRegularExpression::escape(settings.fileName())));
    int removed = 0;
    const QDir folder = settings.dir();
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        struct stat st
        {
        };
        const QByteArray native = Native(folder.filePath(name));
        if (saved.match(name).hasMatch() && ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::unlink(native.constData()) == 0)
            ++removed;
    }
    return removed;
}

QString MakeTemporaryFolder(const QString& parent, QString* error)
{
    RemoveStaleTemporariesOnce(parent);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = QDir(parent).filePath(TemporaryStem());
        if (::mkdir(Native(path).constData(), 0700) == 0)
            return path;
        if (errno != EEXIST)
            break;
    }
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return {};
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
        m_fd = ::open(Native(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
        if (m_fd >= 0) {
            m_path = path;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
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
    const QByteArray from = Native(m_path);
    int hint = nextHint ? std::max(*nextHint, 0) : 0;
    QString candidate = path;
    for (int attempt = 0; attempt < 1000000; ++attempt) {
        if (MoveNoReplace(from, Native(candidate)))
            break;
        if (errno != EEXIST || how == NewName::Exact)
            return false;
        candidate = NumberedFileName(path, ++hint);
    }
    if (nextHint)
        *nextHint = hint;
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
    if (m_durability == Durability::Synced)
        SyncFolderOf(candidate);
    if (published)
        *published = candidate;
    return true;
}

bool TemporaryFile::Replace(const QString& path, ReplacedMode mode)
{
    if (!Sync())
        return false;
    const QByteArray to = Native(path);
    struct stat old
    {
    };
    if (mode == ReplacedMode::Kept && ::stat(to.constData(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(m_fd, old.st_mode & 07777) != 0)
        return false;
    if (::rename(Native(m_path).constData(), to.constData()) != 0)
        return false;
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
    SyncFolderOf(path);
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
    errno = saved;
}

bool ReplaceFileAtomic(const QString& path, const QByteArray& data, QString* error)
{
    // The temporary file gets the mode of a plain create; a file it replaces keeps its own.
    TemporaryFile file;
    if (file.Open(QFileInfo(path).absolutePath()) && WriteAll(file.Fd(), data) && file.Replace(path))
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

namespace {

enum class Unnamed
{
    Published,
    Failed,     // errno says why; nothing is left
    NotPossible // the file system or /proc does not allow an unnamed file here
};

// Writes `data` to a file without a name in `folder`, the folder of `path` (O_TMPFILE), and
// links it in under its name once whole. A kill leaves nothing at all, and a new file costs
// one entry in the folder, as a plain create does, where a named temporary file costs a
// create and a rename: an export of thousands of small files is that much faster.
Unnamed WriteUnnamed(const QString& folder, const QString& path, const QByteArray& data, NewName how,
                     QString* published, int* nextHint, Durability durability)
{
    const int fd = ::open(Native(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL ? Unnamed::NotPossible : Unnamed::Failed;
    struct Closer
    {
        int fd;
        ~Closer()
        {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
    } closer{fd};
    if (!WriteAll(fd, data) || (durability == Durability::Synced && ::fsync(fd) != 0))
        return Unnamed::Failed;
    // Linked by the descriptor's /proc name, which needs no privilege; linking the descriptor
    // itself (AT_EMPTY_PATH) needs CAP_DAC_READ_SEARCH.
    const QByteArray self = QByteArray("/proc/self/fd/") + QByteArray::number(fd);
    int hint = nextHint ? std::max(*nextHint, 0) : 0;
    QString candidate = path;
    for (int attempt = 0;; ++attempt) {
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, Native(candidate).constData(), AT_SYMLINK_FOLLOW) == 0)
            break;
        if (errno == EEXIST && how == NewName::Numbered && attempt < 1000000) {
            candidate = NumberedFileName(path, ++hint);
            continue;
        }
        // Without /proc the descriptor has no name to link by.
        if (attempt == 0 && errno != EEXIST && ::access("/proc/self/fd", X_OK) != 0)
            return Unnamed::NotPossible;
        return Unnamed::Failed;
    }
    if (nextHint)
        *nextHint = hint;
    if (durability == Durability::Synced)
        SyncFolderOf(candidate);
    if (published)
        *published = candidate;
    return Unnamed::Published;
}

} // namespace

bool WriteNewFile(const QString& path, const QByteArray& data, NewName how, QString* published, int* nextHint,
                  Durability durability)
{
    const QString folder = QFileInfo(path).absolutePath();
    RemoveStaleTemporariesOnce(folder);
    switch (WriteUnnamed(folder, path, data, how, published, nextHint, durability)) {
    case Unnamed::Published:
        return true;
    case Unnamed::Failed:
        return false;
    case Unnamed::NotPossible:
        break;
    }
    TemporaryFile file;
    return file.Open(folder, 0666, durability) && WriteAll(file.Fd(), data) &&
           file.PublishNew(path, how, published, nextHint);
}

} // namespace platform
