#pragma once
// The two jobs of the rename-and-renumber tool for numbered raw image files ("<n>.raw"):
//
// File Copy appends the raw files of a source folder to a destination folder, numbering the
// copies on from the destination's highest number in ascending order of the source numbers.
// Self Numbering renames every raw file of one folder to consecutive numbers from a start
// number, passing them through the scratch subfolder "Elko_Temp".
//
// Both jobs work on absolute paths and never change the current folder. Names are the bytes
// the file system gives. No file is ever deleted or overwritten: a copy is written to a
// temporary file beside its target and renamed to a name that must not exist yet, and a
// move is a rename that refuses to replace. Self Numbering undoes its moves when one fails.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace viewers {

// The scratch subfolder of Self Numbering.
inline constexpr const char* kElkoTemp = "Elko_Temp";

// The number at the start of a file title: 0 when the title does not begin with digits;
// nothing when the digits do not fit a signed 64-bit number.
std::optional<std::int64_t> LeadingNumber(const QByteArray& title);

// True when the name ends in ".raw", in any case.
bool IsRawName(const QByteArray& name);

// The order raw files are taken in: names beginning with digits first, by that number's
// value (any length), then the others by name ignoring case, then by bytes.
bool RawNameLess(const QByteArray& a, const QByteArray& b);

// The raw files of `folder` (names only) in that order. `regularOnly` leaves out everything
// that is not a regular file. False when the folder cannot be read.
bool ListRawFiles(const QString& folder, bool regularOnly, std::vector<QByteArray>* names,
                  QString* error = nullptr);

// Moves `from` to `to` only if `to` does not exist (rename with no replace; on a file system
// that refuses that, a hard link and an unlink of the old name).
bool MoveNoReplace(const QByteArray& from, const QByteArray& to, QString* error = nullptr);

// Copies the file `from` to `to` through a temporary file beside `to`; `to` must not exist.
// On failure nothing is left at `to` or in the temporary file.
bool CopyNoReplace(const QByteArray& from, const QByteArray& to, QString* error = nullptr);

// What a run leaves: the result text ("PASS %d Files." or "FAIL") and the message to show,
// if any.
struct RenameOutcome
{
    bool passed = false;
    std::int64_t count = 0;
    QString result;
    QString message;
};

// File Copy from `sourceDir` to `destDir`.
RenameOutcome RunFileCopy(const QString& sourceDir, const QString& destDir);

// Self Numbering of `dir` from the decimal `startNumber` text.
RenameOutcome RunSelfNumbering(const QString& dir, const QString& startNumber);

// The messages of the tool.
inline const char* const kMsgSelectSource = "Select Source Directory.\n";
inline const char* const kMsgSelectDestination = "Select Destination Directory.\n";
inline const char* const kMsgSameFolder =
    "Source, Destination Directory is the same!\nSelect different Directory.\n";
inline const char* const kMsgSelectDirectory = "Select Directory.\n";
inline const char* const kMsgInputStartNumber = "Input Start Number.\n";

} // namespace viewers
