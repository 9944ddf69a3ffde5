#include "upgrade/core/UpgradePackage.h"

#include "platform/Files.h"
#include "platform/Logging.h"
#include "platform/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

namespace flashmond {

namespace {

struct ZipCloser
{
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser
{
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Streams entry `index` into a new regular file `target` (replacing one made by an earlier
// entry of the same name). The entry is read to its end, so its CRC is checked, and it must
// yield exactly the `size` bytes its directory stated.
bool ExtractEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t size, const QString& target,
                  const std::atomic<bool>* stop, bool& stopped)
{
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry)
        return false;
    const QByteArray path = QFile::encodeName(target);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<char> buffer(kPackageReadBuffer);
    zip_uint64_t written = 0;
    bool ok = true;
    for (;;) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            stopped = true;
            ok = false;
            break;
        }
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (zip_uint64_t(n) > size - written) {
            qCWarning(platform::Log) << "package entry" << index << "is larger than its directory says:" << size;
            ok = false;
            break;
        }
        if (!platform::WriteAll(fd, buffer.data(), n)) {
            ok = false;
            break;
        }
        written += zip_uint64_t(n);
    }
    if (ok && written != size)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    if (zip_fclose(entry.release()) != 0)
        ok = false;
    return ok;
}

// One entry to unpack: its index, the name it is written under and its stated size.
struct PlannedEntry
{
    zip_uint64_t index = 0;
    QString name;
    zip_uint64_t size = 0;
};

bool IsInfoName(const QString& name)
{
    return name.compare(QLatin1String("UpgradeInfo.txt"), Qt::CaseInsensitive) == 0;
}

// The most bytes a file name may have in the temporary location, where packages unpack.
qint64 FileNameMax()
{
    const long max = ::pathconf(QFile::encodeName(QDir::tempPath()).constData(), _PC_NAME_MAX);
    return max > 0 ? qint64(max) : qint64(NAME_MAX);
}

// Checks entry `index` of the directory and adds it to `plan`; `total` sums the stated sizes.
// Folder entries are passed over. PackageError::None, or the error with the refusal's text.
PackageError PlanEntry(zip_t* archive, zip_uint64_t index, qint64 nameMax, zip_uint64_t& total,
                       std::vector<PlannedEntry>& plan, QString& refusal)
{
    const char* decoded = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (decoded == nullptr)
        return PackageError::CloseFail;
    const QString fullName = QString::fromUtf8(decoded);
    if (fullName.endsWith(QLatin1Char('/')) || fullName.endsWith(QLatin1Char('\\')))
        return PackageError::None; // a folder entry
    const QString name = PackageEntryName(fullName);
    const qint64 nameBytes = QFile::encodeName(name).size();
    if (name.isEmpty() || nameBytes > nameMax) {
        refusal = PackageBadNameText(fullName, nameBytes, nameMax);
        return PackageError::BadName;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0)
        return PackageError::CloseFail;
    const qint64 limit = IsInfoName(name) ? kMaxUpgradeInfoSize : kMaxPackageEntrySize;
    if (st.size > zip_uint64_t(limit)) {
        refusal = PackageTooLargeText(fullName, qint64(std::min<zip_uint64_t>(st.size, INT64_MAX)), limit);
        return PackageError::TooLarge;
    }
    total += st.size;
    if (total > zip_uint64_t(kMaxPackageTotalSize)) {
        refusal = PackageTooLargeText(QStringLiteral("the package"), qint64(total), kMaxPackageTotalSize);
        return PackageError::TooLarge;
    }
    plan.push_back({index, name, st.size});
    return PackageError::None;
}

// Reads the directory: the entries to unpack, in index order, each checked against the
// limits, after the number of entries. PackageError::None, or the error with the refusal's
// text.
PackageError PlanEntries(zip_t* archive, std::vector<PlannedEntry>& plan, QString& refusal)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0)
        return PackageError::CloseFail;
    if (count > kMaxPackageEntries) {
        refusal = PackageTooManyText(count, kMaxPackageEntries);
        return PackageError::TooMany;
    }
    const qint64 nameMax = FileNameMax();
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const PackageError error = PlanEntry(archive, zip_uint64_t(i), nameMax, total, plan, refusal);
        if (error != PackageError::None)
            return error;
    }
    return PackageError::None;
}

// Blanks as the info file's values know them.
QByteArray RemoveBlanks(QByteArray value)
{
    value.removeIf([](char c) { return c == ' ' || c == '\t'; });
    return value;
}

} // namespace

QString PackageErrorText(PackageError error)
{
    switch (error) {
    case PackageError::None:
        return QString();
    case PackageError::NoFile:
        return QStringLiteral("No upgrade file.");
    case PackageError::OpenFail:
        return QStringLiteral("Upgrade File Open Fail.");
    case PackageError::CloseFail:
        return QStringLiteral("Close failed");
    case PackageError::NoInfo:
        return QStringLiteral("Upgrade formats of file is not!");
    case PackageError::TooLarge:
        return QStringLiteral("The upgrade package holds a file too large for a board.");
    case PackageError::TooMany:
        return QStringLiteral("The upgrade package holds more files than a package has.");
    case PackageError::BadName:
        return QStringLiteral("The upgrade package holds a file whose name cannot be used.");
    case PackageError::Stopped:
        return QString();
    }
    return QString();
}

QString PackageTooLargeText(const QString& entry, qint64 size, qint64 limit)
{
    return QStringLiteral("The upgrade package is refused: %1 unpacks to %2 bytes, more than the %3 bytes allowed.")
        .arg(entry)
        .arg(size)
        .arg(limit);
}

QString PackageTooManyText(qint64 entries, qint64 limit)
{
    return QStringLiteral("The upgrade package is refused: it holds %1 entries, more than the %2 allowed.")
        .arg(entries)
        .arg(limit);
}

QString PackageBadNameText(const QString& entry, qint64 nameBytes, qint64 maxBytes)
{
    if (nameBytes == 0)
        return QStringLiteral("The upgrade package is refused: the entry \"%1\" leaves no file name.")
            .arg(entry);
    return QStringLiteral("The upgrade package is refused: the entry \"%1\" makes a file name of %2 bytes, "
                          "more than the %3 allowed here.")
        .arg(entry)
        .arg(nameBytes)
        .arg(maxBytes);
}

QString PackageEntryName(const QString& fullName)
{
    const QString name = platform::SafeFileName(fullName);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return name;
}

PackageError OpenPackage(const QString& path, QString& folder, QString* refusal, const std::atomic<bool>* stop)
{
    folder.clear();
    if (path.isEmpty())
        return PackageError::NoFile;
    int zipError = 0;
    // Opened as any file the program reads (never waited on), then handed to libzip.
    const int fd = platform::OpenRegularFile(path);
    std::unique_ptr<zip_t, ZipCloser> archive(fd < 0 ? nullptr : zip_fdopen(fd, ZIP_RDONLY, &zipError));
    if (!archive && fd >= 0)
        ::close(fd); // zip_fdopen takes the descriptor only when it opens the archive
    if (!archive) {
        qCWarning(platform::Log) << "package does not open:" << path << "libzip error" << zipError;
        return PackageError::OpenFail;
    }
    // The directory is judged whole before the first byte is written.
    std::vector<PlannedEntry> plan;
    QString tooLarge;
    const PackageError planned = PlanEntries(archive.get(), plan, tooLarge);
    if (planned != PackageError::None) {
        qCWarning(platform::Log) << "package refused:" << path << tooLarge;
        if (refusal != nullptr)
            *refusal = tooLarge;
        return planned;
    }
    // A folder of the program's own, named with its process id, so that a run killed while
    // it unpacks leaves nothing the next run does not remove.
    QString why;
    const QString target = platform::MakeTemporaryFolder(QDir::tempPath(), &why);
    if (target.isEmpty()) {
        qCWarning(platform::Log) << "no private folder for the package:" << why;
        return PackageError::CloseFail;
    }

    bool ok = true;
    bool stopped = false;
    for (const PlannedEntry& e : plan) {
        if (!ExtractEntry(archive.get(), e.index, e.size, target + QLatin1Char('/') + e.name, stop, stopped)) {
            if (!stopped)
                qCWarning(platform::Log) << "package entry" << e.index << "of" << path << "did not unpack";
            ok = false;
            break;
        }
    }
    if (!ok) {
        // Nothing of a package that did not unpack whole is kept.
        QDir(target).removeRecursively();
        platform::ReleaseTemporaryFolder(target);
        return stopped ? PackageError::Stopped : PackageError::CloseFail;
    }
    folder = target;
    return PackageError::None;
}

int RemoveStartLeftovers()
{
    // A package folder of an ended run is cleaned as the run itself would have done it at
    // its close: what it keeps (the .VU1 and .VU2 files) stays, and so does the folder then.
    return platform::RemoveStaleTemporariesIn({QDir::tempPath()}) +
           platform::RemoveStaleTemporaryFolders(QDir::tempPath(), [](const QString& folder) {
               RemovePackageFolder(folder);
           });
}

UpgradeInfo ParseUpgradeInfo(const QByteArray& text)
{
    // Keys in the order they are tried; the part index they mark present (-1: none).
    struct Key
    {
        const char* key;
        int part;
    };
    static const Key keys[] = {
        {"Result Type", -2},
        {"Upgrade Board Body Source File Path", 0},
        {"Main Source File Path", 0},
        {"Main Body Source File Path", 0},
        {"CIS Master Source File Path", 1},
        {"CIS Body Source File Path", 1},
        {"CIS Slave Source File Path", 2},
        {"CF Source File Path", 3},
        {"IR Source File Path", 4},
        {"Notice", -3},
    };
    UpgradeInfo info;
    QByteArray resultType;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype first = line.indexOf(':');
        QByteArray value;
        if (first >= 0) {
            const qsizetype second = line.indexOf(':', first + 1);
            value = line.mid(first + 1, second < 0 ? -1 : second - first - 1);
        }
        for (const Key& k : keys) {
            // A key counts only with at least one character before it.
            if (line.indexOf(k.key) < 1)
                continue;
            if (k.part == -2)
                resultType = value;
            else if (k.part == -3)
                info.notice = RemoveBlanks(value).replace(",", "\r\n");
            else if (!RemoveBlanks(value).isEmpty())
                info.present[std::size_t(k.part)] = true;
            break;
        }
    }
    info.resultType = resultType.trimmed();
    if (info.resultType == "Korvelo U1")
        info.fileType = UpgradeFileType::Parts;
    else if (info.resultType == "Korvelo U2")
        info.fileType = UpgradeFileType::MainCdm;
    else if (info.resultType == "Upgrade Board")
        info.fileType = UpgradeFileType::Board;
    return info;
}

bool ReadUpgradeInfo(const QString& folder, UpgradeInfo& info)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        if (!IsInfoName(name))
            continue;
        QByteArray text;
        if (!platform::ReadRegularFile(dir.filePath(name), kMaxUpgradeInfoSize, &text).Whole())
            return false;
        info = ParseUpgradeInfo(text);
        return true;
    }
    return false;
}

QString PackageFileVersion(const QString& name)
{
    if (name.contains(QLatin1String("CDM"))) {
        QString v = name;
        v.remove(QStringLiteral("CDM_"));
        v.remove(QStringLiteral(".NVB"));
        return v;
    }
    QString base = name;
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        base.truncate(dot);
    const qsizetype first = base.indexOf(QLatin1Char('_'));
    if (first < 0)
        return QString();
    const qsizetype second = base.indexOf(QLatin1Char('_'), first + 1);
    return base.mid(first + 1, second < 0 ? -1 : second - first - 1);
}

namespace {

// A role of a package type: the name part it looks for, the file it sets, its display row
// and its part.
struct PackageRole
{
    const char* pattern;
    QString UpgradeFiles::*file;
    int row;  // 0: no row
    int part; // present index; -1: none
    const char* rowName;
};

std::vector<PackageRole> PackageRoles(UpgradeFileType type)
{
    switch (type) {
    case UpgradeFileType::Parts:
        return {{"BH", &UpgradeFiles::m_strBootFile, 0, -1, nullptr},
                {"SM", &UpgradeFiles::m_strMainFile, 1, 0, "MAIN"},
                {"SC", &UpgradeFiles::m_strCisMFile, 2, 1, "CIS M"},
                {"SS", &UpgradeFiles::m_strCisSFile, 3, 2, "CIS S"},
                {"SF", &UpgradeFiles::m_strCfFile, 4, 3, "CF"},
                {"SR", &UpgradeFiles::m_strIrFile, 5, 4, "IR"}};
    case UpgradeFileType::MainCdm:
        return {{"BH", &UpgradeFiles::m_strBootFile, 0, -1, nullptr},
                {"SM", &UpgradeFiles::m_strMainFile, 1, 0, "MAIN"},
                {"CDM", &UpgradeFiles::m_strCisMFile, 2, 1, "CDM"},
                {"BC", &UpgradeFiles::m_strCdmBootFile, 0, -1, nullptr}};
    case UpgradeFileType::Board:
        return {{".UPH", &UpgradeFiles::m_strBootFile, 0, -1, nullptr},
                {".UPB", &UpgradeFiles::m_strMainFile, 1, 0, "UPBD"}};
    default:
        return {};
    }
}

// The regular files of `folder`, in name order ignoring case.
QFileInfoList PackageFilesInOrder(const QDir& dir)
{
    QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::NoSort);
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const int c = a.fileName().compare(b.fileName(), Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.fileName() < b.fileName();
    });
    return entries;
}

// The first role whose pattern the file's name holds takes the file.
void TakePackageFile(const QDir& dir, const QFileInfo& entry, const std::vector<PackageRole>& roles,
                     UpgradeFiles& files, PackageScan& scan)
{
    const QString name = entry.fileName();
    for (const PackageRole& r : roles) {
        if (!name.contains(QLatin1String(r.pattern)))
            continue;
        files.*(r.file) = dir.filePath(name);
        if (r.row != 0) {
            DatRow& row = scan.rows[std::size_t(r.row)];
            row.name = QString::fromLatin1(r.rowName);
            row.fileName = name;
            row.versionText = PackageFileVersion(name);
            row.sizeText = QStringLiteral("%1 byte(s)").arg(entry.size());
        }
        if (r.part >= 0)
            scan.found[std::size_t(r.part)] = true;
        return;
    }
}

std::mutex g_watchLock;
const PackageFolderWatch* g_watch = nullptr; // the latest alive, under g_watchLock

void ReportFolderWork(const char* what)
{
    std::lock_guard<std::mutex> guard(g_watchLock);
    if (g_watch != nullptr)
        g_watch->Seen(what);
}

} // namespace

PackageFolderWatch::PackageFolderWatch(std::function<void(const char*)> seen) : m_seen(std::move(seen))
{
    std::lock_guard<std::mutex> guard(g_watchLock);
    m_previous = g_watch;
    g_watch = this;
}

PackageFolderWatch::~PackageFolderWatch()
{
    std::lock_guard<std::mutex> guard(g_watchLock);
    g_watch = m_previous;
}

PackageScan ScanPackage(const QString& folder, UpgradeFileType type, UpgradeFiles& files)
{
    ReportFolderWork("scan");
    PackageScan scan;
    const std::vector<PackageRole> roles = PackageRoles(type);
    if (roles.empty())
        return scan;
    // Type 1 lists its part rows even when a part's file is missing.
    if (type == UpgradeFileType::Parts) {
        for (const PackageRole& r : roles) {
            if (r.row != 0)
                scan.rows[std::size_t(r.row)].name = QString::fromLatin1(r.rowName);
        }
    }
    const QDir dir(folder);
    for (const QFileInfo& entry : PackageFilesInOrder(dir)) {
        // An empty part file would go out as a packet that never completes.
        if (!entry.isFile() || entry.isSymLink() || entry.size() == 0)
            continue;
        TakePackageFile(dir, entry, roles, files, scan);
    }
    return scan;
}

void RemovePackageFolder(const QString& folder)
{
    if (folder.isEmpty())
        return;
    ReportFolderWork("remove");
    QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.filePath();
        if (entry.isDir() && !entry.isSymLink()) {
            RemovePackageFolder(path);
            continue;
        }
        const QString name = entry.fileName();
        if (!entry.isSymLink() &&
            (name.contains(QLatin1String(".VU1")) || name.contains(QLatin1String(".VU2"))))
            continue;
        ::unlink(QFile::encodeName(path).constData());
    }
    // Stays, silently, while a kept file is in it.
    QDir().rmdir(folder);
    platform::ReleaseTemporaryFolder(folder);
}

} // namespace flashmond
