#pragma once
// The IR_DATA and CF_DATA text files: 8-bit text, CR LF line ends, every value right-aligned
// in five characters and followed by a comma.
//
// IR file: "IR_DATA", an empty line, "Channel[0]", 17 rows of 32 values, two empty lines,
// "Channel[1]", 17 rows, two empty lines, "Channel[2]", 34 rows.
// CF file: "CF_DATA", an empty line, then per channel "Channel[c]", 36 rows of ten values, a
// row of five values whose last has no comma, and an empty line.
//
// The readers take the file by tokens: the first word must be the kind's word; the channel
// headings are passed over; the numbers between commas and line ends are taken in order.
// So they read every file the writers make, and files with LF line ends too. A file that is
// larger than any such file could be, holds something else where a number belongs, or ends
// before all values were read, is refused and leaves the data untouched.
#include "channelview/core/IrPicture.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace sensipad {

namespace channelfiles {

enum class ReadResult
{
    Ok,
    WrongKind, // the first word is not the kind's word
    Damaged,   // unreadable, too large, a non-number among the values, or values missing
};

// Largest file the readers take: far above what a file with values of any int width holds.
constexpr qint64 kMaxFileSize = 1 << 20;

QByteArray WriteIrData(const IrPicture& picture);
ReadResult ReadIrData(const QByteArray& text, IrPicture& picture);

QByteArray WriteCfData(const CfChannels& channels);
ReadResult ReadCfData(const QByteArray& text, CfChannels& channels);

// The folders under the start folder where the save and open dialogs of the CF and IR
// documents start.
inline constexpr char kCfSaveFolder[] = "CF_SaveFile";
inline constexpr char kIrSaveFolder[] = "IR_SaveFile";

// Removes what runs of Sensipad that have ended left of their temporary files in the folders
// it saves into by default: the start folder `startFolder` and its CF and IR save folders.
// The program keeps no other save folder from one run to the next; a folder chosen in the
// dialog has its leftovers removed at the next save into it. The start does this before
// anything is written; returns how many it removed.
int RemoveStartLeftovers(const QString& startFolder);

// File access around the above. Writing replaces the file atomically.
bool SaveFile(const QString& path, const QByteArray& data, QString* error = nullptr);
// Reads at most kMaxFileSize + 1 bytes; false when the file cannot be opened.
bool LoadFile(const QString& path, QByteArray& data);

// The default save name from the local time: "<prefix>_%d%d%d_%d%d%d.txt", none padded.
QString DefaultSaveName(const QString& prefix);
// The same for the time `when`.
QString DefaultSaveName(const QString& prefix, const QDateTime& when);

// The "*.txt" files (any case) of `folder`, sorted by name ignoring case: the list a
// document steps through with the mouse wheel.
QStringList ListTextFiles(const QString& folder);
// The list position `direction` (+1 or -1) away from `index`, wrapping; `count` > 0.
int StepIndex(int index, int direction, int count);

} // namespace channelfiles

} // namespace sensipad
