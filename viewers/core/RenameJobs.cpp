#include "viewers/core/RenameJobs.h"

#include "platform/Files.h"
#include "platform/TempFiles.h"

#include "platform/Logging.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace viewers {

namespace {

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The digits a name begins with, without leading zeros ("" for "0", "000" or no digits).
QByteArray SignificantDigits(const QByteArray& name)
{
    qsizetype end = 0;
    while (end < name.size() && IsDigit(name[end]))
        ++end;
    qsizetype start = 0;
    while (start < end && name[start] == '0')
        ++start;
    return name.mid(start, end - start);
}

QByteArray Title(const QByteArray& name)
{
    return name.left(name.size() - 4); // without ".raw"
}

// The folder as bytes, without a trailing '/' (the root stays "/").
QByteArray FolderBytes(const QString& folder)
{
    QByteArray bytes = QFile::encodeName(folder);
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    return bytes;
}

QByteArray Join(const QByteArray& folder, const QByteArray& name)
{
    return folder == "/" ? folder + name : folder + '/' + name;
}

QString Shown(const QByteArray& path)
{
    return QFile::decodeName(path);
}

bool IsFolder(const QByteArray& path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

RenameOutcome Fail(const QString& message = QString())
{
    RenameOutcome outcome;
    outcome.result = QStringLiteral("FAIL");
    outcome.message = message;
    if (!message.isEmpty())
        qCWarning(platform::Log()).noquote() << "Rename:" << message.trimmed();
    return outcome;
}

RenameOutcome Pass(std::int64_t count)
{
    RenameOutcome outcome;
    outcome.passed = true;
    outcome.count = count;
    outcome.result = QString::asprintf("PASS %lld Files.", static_cast<long long>(count));
    return outcome;
}

QByteArray NumberedName(std::int64_t number)
{
    return QByteArray::number(static_cast<qlonglong>(number)) + ".raw";
}

// The start number as the C library reads a decimal: leading blanks, a sign, digits; 0
// without digits. Nothing when it does not fit 64 bits.
std::optional<std::int64_t> StartNumber(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    qsizetype i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r' ||
                                bytes[i] == '\f' || bytes[i] == '\v'))
        ++i;
    bool negative = false;
    if (i < bytes.size() && (bytes[i] == '+' || bytes[i] == '-')) {
        negative = bytes[i] == '-';
        ++i;
    }
    // Accumulate toward the negative side, which holds one more value.
    std::int64_t value = 0;
    for (; i < bytes.size() && IsDigit(bytes[i]); ++i) {
        const int digit = bytes[i] - '0';
        if (value < (INT64_MIN + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == INT64_MIN)
        return std::nullopt;
    return -value;
}

} // namespace

std::optional<std::int64_t> LeadingNumber(const QByteArray& title)
{
    const QByteArray digits = SignificantDigits(title);
    if (digits.size() > 19)
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        const int digit = c - '0';
        if (value > (INT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool IsRawName(const QByteArray& name)
{
    if (name.size() < 4)
        return false;
    const QByteArray tail = name.right(4);
    return tail[0] == '.' && Lower(tail[1]) == 'r' && Lower(tail[2]) == 'a' && Lower(tail[3]) == 'w';
}

bool RawNameLess(const QByteArray& a, const QByteArray& b)
{
    const bool aNumber = !a.isEmpty() && IsDigit(a[0]);
    const bool bNumber = !b.isEmpty() && IsDigit(b[0]);
    if (aNumber != bNumber)
        return aNumber;
    if (aNumber) {
        const QByteArray da = SignificantDigits(a), db = SignificantDigits(b);
        if (da.size() != db.size())
            return da.size() < db.size();
        const int c = std::memcmp(da.constData(), db.constData(), std::size_t(da.size()));
        if (c != 0)
            return c < 0;
    }
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char la = Lower(a[i]), lb = Lower(b[i]);
        if (la != lb)
            return static_cast<unsigned char>(la) < static_cast<unsigned char>(lb);
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return std::memcmp(a.constData(), b.constData(), std::size_t(n)) < 0;
}

bool ListRawFiles(const QString& folder, bool regularOnly, std::vector<QByteArray>* names, QString* error)
{
    names->clear();
    const QByteArray path = FolderBytes(folder);
    DIR* dir = ::opendir(path.constData());
    if (!dir) {
        if (error)
            *error = SystemError(errno);
        return false;
    }
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." || !IsRawName(name))
            continue;
        if (regularOnly) {
            struct stat st;
            if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
        }
        names->push_back(name);
    }
    ::closedir(dir);
    std::sort(names->begin(), names->end(), RawNameLess);
    return true;
}

bool MoveNoReplace(const QByteArray& from, const QByteArray& to, QString* error)
{
    if (platform::MoveNoReplace(from, to))
        return true;
    if (error)
        *error = SystemError(errno);
    return false;
}

bool CopyNoReplace(const QByteArray& from, const QByteArray& to, QString* error)
{
    auto fail = [error](int e) {
        if (error)
            *error = SystemError(e);
        return false;
    };
    platform::OpenResult opened = platform::OpenResult::Failed;
    const int in = platform::OpenRegularFile(QFile::decodeName(from), &opened);
    if (in < 0 && opened != platform::OpenResult::NotRegular)
        return fail(errno);
    if (in < 0) {
        if (error)
            *error = QStringLiteral("not a regular file");
        return false;
    }
    // No sync: the source stays where it is, so a copy cut short by a power loss loses
    // nothing, and a sync per file would make a large copy many times slower.
    platform::TemporaryFile temp;
    const QString target = QFile::decodeName(to);
    if (!temp.Open(QFileInfo(target).absolutePath(), 0666, platform::Durability::Unsynced)) {
        const int e = errno;
        ::close(in);
        return fail(e);
    }
    const int out = temp.Fd();
    int e = 0;
    char buffer[65536];
    for (;;) {
        const qsizetype got = platform::ReadFull(in, buffer, sizeof buffer);
        if (got < 0) {
            e = errno;
            break;
        }
        if (got == 0)
            break;
        if (!platform::WriteAll(out, buffer, got)) {
            e = errno;
            break;
        }
    }
    ::close(in);
    if (e)
        return fail(e);
    if (!temp.PublishNew(target, platform::NewName::Exact))
        return fail(errno);
    return true;
}

namespace {

// A failure, or nothing when the step went through.
using StepFailure = std::optional<RenameOutcome>;

// One entry of the dialog a job needs: its text, the message that asks for it, and whether
// it names a folder.
struct Entry
{
    const QString& text;
    const char* message;
    bool folder;
};

// The first entry left empty asks for itself; then the first folder entry that is not a
// folder does.
StepFailure CheckEntries(std::initializer_list<Entry> entries)
{
    for (const Entry& e : entries)
        if (e.text.isEmpty())
            return Fail(QString::fromLatin1(e.message));
    for (const Entry& e : entries)
        if (e.folder && !IsFolder(FolderBytes(e.text)))
            return Fail(QString::fromLatin1(e.message));
    return std::nullopt;
}

// Both folders given and folders, and not the same folder under another spelling (a
// trailing '/', a symbolic link).
StepFailure CheckCopyFolders(const QString& sourceDir, const QString& destDir)
{
    if (StepFailure failed =
            CheckEntries({{sourceDir, kMsgSelectSource, true}, {destDir, kMsgSelectDestination, true}}))
        return failed;
    if (QFileInfo(Shown(FolderBytes(sourceDir))).canonicalFilePath() ==
        QFileInfo(Shown(FolderBytes(destDir))).canonicalFilePath())
        return Fail(QString::fromLatin1(kMsgSameFolder));
    return std::nullopt;
}

// Calls `take` with the number of every raw file of `folder` (regular files only, or every
// entry), in listing order; a number beyond 64 bits fails.
template <class Take> StepFailure ForEachNumber(const QByteArray& folder, bool regularOnly, Take take)
{
    std::vector<QByteArray> names;
    QString why;
    if (!ListRawFiles(Shown(folder), regularOnly, &names, &why))
        return Fail(QStringLiteral("Cannot read %1.\n%2\n").arg(Shown(folder), why));
    for (const QByteArray& name : names) {
        const std::optional<std::int64_t> number = LeadingNumber(Title(name));
        if (!number)
            return Fail(QStringLiteral("The number of %1 is too large.\n").arg(Shown(Join(folder, name))));
        take(*number, name);
    }
    return std::nullopt;
}

// The first number after the destination's highest (`destMax`, -1 for none: then 1), with
// room for `count` files after it.
StepFailure FirstFreeNumber(std::int64_t destMax, std::size_t count, std::int64_t* next)
{
    *next = destMax < 0 ? 1 : destMax;
    if (destMax >= 0) {
        if (destMax == INT64_MAX)
            return Fail(QStringLiteral("No number is left after %1.\n").arg(destMax));
        *next = destMax + 1;
    }
    if (count > 0 && std::int64_t(count - 1) > INT64_MAX - *next)
        return Fail(QStringLiteral("No number is left after %1.\n").arg(destMax));
    return std::nullopt;
}

// Copies the files of `copyList` in number order under the numbers from `next` on; a
// failure tells how many were copied before it.
RenameOutcome CopyNumbered(const std::map<std::int64_t, QByteArray>& copyList, const QByteArray& source,
                           const QByteArray& dest, std::int64_t next)
{
    std::int64_t count = 0;
    QString why;
    for (const auto& [number, name] : copyList) {
        const QByteArray from = Join(source, name);
        struct stat st;
        if (::stat(from.constData(), &st) != 0)
            continue; // gone since it was listed
        const QByteArray to = Join(dest, NumberedName(next));
        if (!CopyNoReplace(from, to, &why)) {
            RenameOutcome outcome =
                Fail(QStringLiteral("Cannot copy %1 to %2.\n%3\n").arg(Shown(from), Shown(to), why));
            outcome.count = count;
            return outcome;
        }
        ++next;
        ++count;
    }
    return Pass(count);
}

} // namespace

RenameOutcome RunFileCopy(const QString& sourceDir, const QString& destDir)
{
    if (StepFailure failed = CheckCopyFolders(sourceDir, destDir))
        return *failed;
    const QByteArray source = FolderBytes(sourceDir);
    const QByteArray dest = FolderBytes(destDir);

    // The source files by number; of several with one number the one listed last is taken.
    std::map<std::int64_t, QByteArray> copyList;
    if (StepFailure failed = ForEachNumber(
            source, true, [&](std::int64_t number, const QByteArray& name) { copyList[number] = name; }))
        return *failed;
    // The destination's highest number; every entry counts, so a copy never meets a folder.
    std::int64_t destMax = -1;
    if (StepFailure failed = ForEachNumber(dest, false, [&](std::int64_t number, const QByteArray&) {
            destMax = std::max(destMax, number);
        }))
        return *failed;
    std::int64_t next = 0;
    if (StepFailure failed = FirstFreeNumber(destMax, copyList.size(), &next))
        return *failed;
    return CopyNumbered(copyList, source, dest, next);
}

namespace {

struct Move
{
    QByteArray from;
    QByteArray to;
};

// Moves everything back, last move first. Returns the text for what could not be undone.
QString UndoMoves(const std::vector<Move>& moves)
{
    QString left;
    for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
        QString why;
        if (!MoveNoReplace(it->to, it->from, &why)) {
            qCWarning(platform::Log()).noquote() << "Rename: cannot move back" << Shown(it->to) << why;
            left += QStringLiteral("%1 stays as %2.\n").arg(Shown(it->from), Shown(it->to));
        }
    }
    return left;
}

// The moves of one numbering run through the holding folder `temp`; a failure undoes all
// of them and removes the holding folder when it is empty again.
class MoveLog
{
public:
    explicit MoveLog(QByteArray temp) : m_temp(std::move(temp)) {}

    // Moves `from` to `to` (never over an existing file); a failure undoes the run.
    StepFailure MoveFile(const QByteArray& from, const QByteArray& to)
    {
        QString why;
        if (!MoveNoReplace(from, to, &why))
            return Failed(from, to, why);
        m_moves.push_back({from, to});
        return std::nullopt;
    }

    RenameOutcome Failed(const QByteArray& from, const QByteArray& to, const QString& reason) const
    {
        QString message = QStringLiteral("Cannot move %1 to %2.\n%3\n").arg(Shown(from), Shown(to), reason);
        message += UndoMoves(m_moves);
        ::rmdir(m_temp.constData()); // goes only when nothing is left in it
        return Fail(message);
    }

private:
    QByteArray m_temp;
    std::vector<Move> m_moves;
};

// The holding folder: made when missing, refused when something else has its name.
StepFailure MakeHoldingFolder(const QByteArray& temp)
{
    struct stat st;
    if (::lstat(temp.constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return Fail(QStringLiteral("%1 is not a folder.\n").arg(Shown(temp)));
    } else if (::mkdir(temp.constData(), 0777) != 0) {
        return Fail(QStringLiteral("Cannot make %1.\n%2\n").arg(Shown(temp), SystemError(errno)));
    }
    return std::nullopt;
}

// The files of the folder and those still waiting in the holding folder from an earlier
// run; every one of them must get a number within 64 bits from `start` on.
StepFailure CheckNumbering(const QByteArray& folder, const QByteArray& temp, std::int64_t start,
                           std::vector<QByteArray>* names)
{
    std::vector<QByteArray> waiting;
    QString why;
    if (!ListRawFiles(Shown(folder), true, names, &why) || !ListRawFiles(Shown(temp), true, &waiting, &why))
        return Fail(QStringLiteral("Cannot read %1.\n%2\n").arg(Shown(folder), why));
    const std::int64_t total = std::int64_t(names->size() + waiting.size());
    if (total > 0 && start > 0 && total - 1 > INT64_MAX - start)
        return Fail(QStringLiteral("No number is left after %1.\n").arg(start));
    return std::nullopt;
}

// Moves every file of the holding folder back under the numbers from `start` on, in
// listing order. Returns how many were numbered.
RenameOutcome NumberHeldFiles(MoveLog& log, const QByteArray& folder, const QByteArray& temp,
                              std::int64_t start)
{
    std::vector<QByteArray> names;
    QString why;
    if (!ListRawFiles(Shown(temp), true, &names, &why))
        return log.Failed(temp, folder, why);
    std::int64_t next = start;
    std::int64_t count = 0;
    for (const QByteArray& name : names) {
        if (count > 0) {
            if (next == INT64_MAX) // a file came in since the check above
                return log.Failed(Join(temp, name), folder, QStringLiteral("No number is left."));
            ++next;
        }
        if (StepFailure failed = log.MoveFile(Join(temp, name), Join(folder, NumberedName(next))))
            return *failed;
        ++count;
    }
    return Pass(count);
}

} // namespace

RenameOutcome RunSelfNumbering(const QString& dir, const QString& startNumber)
{
    if (StepFailure failed =
            CheckEntries({{dir, kMsgSelectDirectory, true}, {startNumber, kMsgInputStartNumber, false}}))
        return *failed;
    const QByteArray folder = FolderBytes(dir);
    const std::optional<std::int64_t> start = StartNumber(startNumber);
    if (!start)
        return Fail(QStringLiteral("The start number %1 is too large.\n").arg(startNumber));

    // Every file goes into the holding folder first, then comes back under its number, so
    // a new name never meets an old one.
    const QByteArray temp = Join(folder, kElkoTemp);
    if (StepFailure failed = MakeHoldingFolder(temp))
        return *failed;
    std::vector<QByteArray> names;
    if (StepFailure failed = CheckNumbering(folder, temp, *start, &names)) {
        ::rmdir(temp.constData());
        return *failed;
    }
    MoveLog log(temp);
    for (const QByteArray& name : names)
        if (StepFailure failed = log.MoveFile(Join(folder, name), Join(temp, name)))
            return *failed;
    RenameOutcome outcome = NumberHeldFiles(log, folder, temp, *start);
    if (outcome.passed)
        ::rmdir(temp.constData());
    return outcome;
}

} // namespace viewers
