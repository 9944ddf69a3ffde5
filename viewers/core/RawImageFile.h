#pragma once
// Lumicap's ".raw" image files, without widgets: a plain block of grey-level bytes (height
// rows of width bytes), preceded in the two File Save modes by a text block that carries
// the text window lines and the image size:
//
//   "<TEXT WINDOW START>" LF, each text line (line feeds inside it written as blanks) LF,
//   "<" width(4) "," height(4) ">" " <TEXT WINDOW END>" LF, then the pixels.
//
// The image viewer keeps its rows as the view delivered them: data mode 1 holds one byte
// per pixel, data mode 2 two characters of hexadecimal text per pixel. A row held is the
// start of a longer row of zero bytes: bytes past its end, and rows past the last one held,
// are zero. Writing a pixel changes only its own bytes, so a narrower image, or a file
// shorter than the image, leaves the bytes after it as they were. Everything here works on
// bytes; no text goes through a QString on its way to or from a file.
#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace viewers::rawfile {

inline constexpr int kMaxFileNumber = 20000;
inline constexpr int kMaxLoadRows = 4000;
inline constexpr int kMaxLoadWidth = 2050;
inline constexpr int kMaxTextLines = 500;
inline constexpr int kMaxTextLineLength = 149;
inline constexpr char kStartMarker[] = "<TEXT WINDOW START>";
inline constexpr char kEndMarker[] = "<TEXT WINDOW END>";

// The WIN.INI section where the image viewer's SAVE keeps the folder each viewer saved into
// last (keyed by the viewer's title).
inline constexpr char kImageSaveSection[] = "CImageDialogBox";

// The subfolder of the working folder where images with a text window are saved
// automatically ("FileSave_<tag>_<n>.raw").
inline constexpr char kFileSaveFolder[] = "FileSave";

// Messages of the file paths.
inline constexpr char kSaveLimitMessage[] = "Number of Files is too much (20,000), please delete some.";
inline constexpr char kAutoSaveLimitMessage[] = "Number of Files is too many (20,000), please arrange it";
inline constexpr char kSaveErrorMessage[] = "Save Error!\nPlease Save the image again.";
inline constexpr char kDifferentTypeMessage[] = "Different File Type!!";
inline constexpr char kWrongSizeMessage[] = "The File Size is wrong!!";

// What a viewer holds of one image.
struct RawImage
{
    int width = 0;
    int height = 0;
    int dataMode = 2;
    std::vector<QByteArray> rows;      // the rows held (see above), as many as there are
    std::vector<QByteArray> textLines; // each line's characters (a line may end in its LF)
};

// One hexadecimal character as the viewer decodes it: 'A' and above count from 10, the rest
// from '0' ("0a" is 42, "ff" is 31: only uppercase text decodes as hexadecimal).
inline int HexValue(std::uint8_t ch)
{
    return ch >= 'A' ? ch - 'A' + 10 : ch - '0';
}
inline std::uint8_t HexPair(std::uint8_t high, std::uint8_t low)
{
    return std::uint8_t((16 * HexValue(high) + HexValue(low)) & 0xFF);
}

// The grey levels of `width` pixels of one row in data mode 1 or 2, bytes past the row's end
// taken as zero (in data mode 2 a pair of zero bytes gives 0xD0, as any text outside 0-9 and
// A-F gives a value of its own).
void RowPixels(const QByteArray& row, int dataMode, int width, std::uint8_t* out);

// "<" width ">" with each number right-aligned in 4 characters: 640 x 480 gives "< 640, 480>".
QByteArray SizeTag(int width, int height);

// The pixel bytes of the image, row by row, width bytes each (data mode 1 as stored, data
// mode 2 decoded from its text; any other data mode gives none).
QByteArray PixelBytes(const RawImage& image);

// The whole file: with `textBlock` (modes 500 and 600) the text block, then the pixels.
QByteArray EncodeRawFile(const RawImage& image, bool textBlock);

// Names: a saved name gets ".raw" unless it ends in exactly ".raw"; a loaded name gets ".RAW"
// unless it ends in ".raw" in any case.
QString WithSaveSuffix(const QString& path);
QString WithLoadSuffix(const QString& path);

// The machine's 9-byte save tag as it may stand in a file name: every byte outside
// [0-9A-Za-z_-] (NUL included) becomes "_".
QByteArray SafeSaveTag(const QByteArray& tag);

// The first number 1..20,000 for which `taken` is false, or 0 when every one is taken.
int FirstFreeNumber(const std::function<bool(int)>& taken);

// Writes `data` to `path` through a temporary file beside it, replacing an existing file.
// On failure nothing is left behind and the result is false.
bool WriteFileReplacing(const QString& path, const QByteArray& data);
// Writes `data` under a numbered name "<prefix><n>.raw", n the first free number from
// `first`; a name that appears meanwhile is never replaced (the next number is taken). The
// result is the path written, or empty when no number is free or the folder is not writable.
QString WriteFileNumbered(const QString& prefix, int first, const QByteArray& data);

// LOAD: the file's bytes into the current geometry, each pixel as two uppercase hexadecimal
// characters; reading stops at the end of the file, pixels not read (and every byte past
// the pixels read) keep what they held. The image is left in data mode 2.
void LoadPlain(const QByteArray& file, RawImage& image);

enum class ReportResult
{
    Loaded,
    DifferentType, // a marker is missing
    WrongSize      // the tag is unusable or the pixel count differs from it
};
// REPORT LOAD: geometry and text lines from the file's text block, then the pixels as LOAD
// reads them (bytes past them keep what they held). A refused file leaves the geometry, the
// text and the rows unchanged.
ReportResult LoadReport(const QByteArray& file, RawImage& image);
// REPORT LOAD of a file too large to be a report, read in blocks from `file` (never whole):
// DifferentType when a marker is missing, as for any file, else WrongSize.
ReportResult JudgeOversizedReport(QIODevice& file);

// The data-unit block: "<DATA UNIT:", the first character of the value's decimal text, ">"
// and a line feed. Reading gives the character's value, or -1 when the block does not match.
QByteArray DataUnitBlock(int value);
int ReadDataUnitBlock(const QByteArray& bytes);

} // namespace viewers::rawfile
