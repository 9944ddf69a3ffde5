#pragma once
// Upgrade packages (.KVU): a ZIP archive of plain firmware files and UpgradeInfo.txt.
//
// A package is unpacked into a fresh private folder (mode 0700) under the system's temporary
// location; the folder belongs to the loaded package and is removed when the package is
// dropped. Entry names come from outside, so each is reduced to its last component ('/' and
// '\' both separate) and made a safe single name; directory entries and names that end up
// empty are skipped, and a later entry replaces an earlier one of the same name. Nothing is
// ever created outside the private folder, and only regular files are created.
//
// Names flagged as UTF-8 in the archive (general purpose bit 11) are read as UTF-8; names
// without the flag are read as the ZIP format defines them, in code page 437, whose lower
// half is ASCII, so the scan's name patterns match either way.
//
// Before anything is written, the number of entries, every entry's size and the sum of them,
// as the archive's directory states them, are checked against the limits below, and so is
// every entry's name: one that leaves no file name, or one longer than a file name may be
// in the temporary location, is refused by name. A package that fails a check is refused.
// While unpacking, an entry that yields more bytes than its directory stated fails the
// package, so a lying directory cannot write more than the limits either.
//
// UpgradeInfo.txt is 8-bit text of "key: value" lines; it tells the package type and which
// parts the package carries. The scan then finds each part's file by a name pattern.
#include "upgrade/core/DatFile.h"
#include "upgrade/core/UpgradeRun.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <functional>

namespace flashmond {

// Bytes read from a package entry per call while it is unpacked: the size of the read
// buffer, and so how often a stop request is looked at.
constexpr int kPackageReadBuffer = 65535;

// The largest file a package may hold: a part image is sized in 24 bits in the .DAT images
// of the same boards, so no board takes a part of 16 MiB or more.
constexpr qint64 kMaxPackageEntrySize = qint64(16) * 1024 * 1024;
// All files together: the most a package uses is a boot file and five parts (type 1) or two
// parts with two boot files (type 2), so eight files of the largest size.
constexpr qint64 kMaxPackageTotalSize = 8 * kMaxPackageEntrySize;
// Entries of a package, folder entries included: a package uses at most nine files
// (UpgradeInfo.txt, a boot file and five parts in type 1; two parts and two boot files in
// type 2), and a packing tool may add a folder entry for each folder it stores them in and a
// few files the program does not use (kept .VU1/.VU2 files). 64 covers that several times
// over, while unpacking, scanning and removing the files of the largest package stays a
// matter of milliseconds.
constexpr qint64 kMaxPackageEntries = 64;
// UpgradeInfo.txt: about ten "key: value" lines whose values are paths (at most 260
// characters each) and a notice.
constexpr qint64 kMaxUpgradeInfoSize = 64 * 1024;

enum class PackageError
{
    None,
    NoFile,    // "No upgrade file."
    OpenFail,  // the archive does not open: "Upgrade File Open Fail."
    CloseFail, // a read, CRC or write error while unpacking: "Close failed"
    NoInfo,    // no UpgradeInfo.txt: "Upgrade formats of file is not!"
    TooLarge,  // an entry, the info file or the whole package is over its limit
    TooMany,   // more entries than kMaxPackageEntries
    BadName,   // an entry whose name cannot be a file name here
    Stopped,   // the unpack was asked to stop
};
QString PackageErrorText(PackageError error);
// The message for a package refused for its sizes: which entry, its size and the limit.
QString PackageTooLargeText(const QString& entry, qint64 size, qint64 limit);
// The message for a package refused for its number of entries.
QString PackageTooManyText(qint64 entries, qint64 limit);
// The message for a package refused for an entry's name: the entry as the archive names it,
// and the bytes of the file name it reduces to (0: nothing is left) against those allowed.
QString PackageBadNameText(const QString& entry, qint64 nameBytes, qint64 maxBytes);

// The name an entry is unpacked under, from its decoded name; empty when it is skipped.
QString PackageEntryName(const QString& name);

// Unpacks the package at `path` into a new private folder, returned in `folder`. On any
// error the folder is removed again and `folder` is empty; a package refused from its
// directory (sizes, number of entries, names) leaves its message in `refusal`. While `stop`
// is set (checked between reads) the unpack ends with PackageError::Stopped.
PackageError OpenPackage(const QString& path, QString& folder, QString* refusal = nullptr,
                         const std::atomic<bool>* stop = nullptr);

// What UpgradeInfo.txt says.
struct UpgradeInfo
{
    QByteArray resultType;         // trimmed
    UpgradeFileType fileType = UpgradeFileType::None; // None for an unknown type text
    std::array<bool, 5> present{}; // MAIN, CIS M, CIS S, CF, IR: the value is not blank
    QByteArray notice;             // blanks removed, each ',' turned into CR LF
};
UpgradeInfo ParseUpgradeInfo(const QByteArray& text);
// Reads UpgradeInfo.txt (name in any case) of `folder`; false when there is none or it is
// larger than kMaxUpgradeInfoSize.
bool ReadUpgradeInfo(const QString& folder, UpgradeInfo& info);

// The version of a part file from its name: a name with "CDM" without "CDM_" and ".NVB";
// any other name without its extension, between its first and second '_'.
QString PackageFileVersion(const QString& name);

// What the scan found: the part files (full paths) in `files`, the display rows, and which
// parts have a file (MAIN, CIS M or CDM, CIS S, CF, IR).
struct PackageScan
{
    std::array<DatRow, kDatParts> rows;
    std::array<bool, 5> found{};
};
// Scans the regular files of `folder` (0-byte files ignored), in name order ignoring case,
// and applies the name patterns of package type `type` to `files`.
PackageScan ScanPackage(const QString& folder, UpgradeFileType type, UpgradeFiles& files);

// Tests see which thread does the folder work: while a watch is alive, every ScanPackage and
// RemovePackageFolder call reports itself first ("scan" or "remove") to the latest watch, on
// the calling thread. A watch that goes restores the one before it.
class PackageFolderWatch
{
public:
    explicit PackageFolderWatch(std::function<void(const char* what)> seen);
    ~PackageFolderWatch();
    PackageFolderWatch(const PackageFolderWatch&) = delete;
    PackageFolderWatch& operator=(const PackageFolderWatch&) = delete;
    void Seen(const char* what) const { m_seen(what); }

private:
    std::function<void(const char*)> m_seen;
    const PackageFolderWatch* m_previous = nullptr;
};

// Removes what runs of Flashmond that have ended left in the system's temporary folder
// (QDir::tempPath()), the only place it writes into: its temporary files, and of its unpack
// folders what RemovePackageFolder removes. The start does this before anything is unpacked;
// returns how many files and folders it removed or cleaned.
int RemoveStartLeftovers();

// Removes `folder` as the clean-up does: files whose name contains ".VU1" or ".VU2" are kept,
// every other file is deleted, subfolders the same way, then the folder itself (which stays
// while a kept file is in it). Links are removed, never followed. An empty name does nothing.
void RemovePackageFolder(const QString& folder);

} // namespace flashmond
