#pragma once
// The calculations and files behind the sensor graph windows, with no windows involved:
//
// - the channel-graph file ("P4=<channels>=<x>=<y>=" and the sample bytes) and the plain-row
//   file (rows of bytes, no header), their names, numbering and folders;
// - the graph geometry (pixels per sample, grid step), the over-count of a channel row and
//   the close codes of the windows;
// - the PART4 window table (type letter -> slot, title, close code) and the reading of the
//   LOAD edits;
// - the value lists of the scrolling 500-point chart.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QIODevice;

namespace viewers {

// Largest number of samples per channel a graph window takes, and the values one slot of the
// single graph (a PART3 row) holds.
inline constexpr int kMaxGraphSamples = 500;
// Files are numbered from 1 to this.
inline constexpr int kMaxGraphFileNumber = 20000;

inline constexpr const char* kGraphBadFile = "bad file";
inline constexpr const char* kGraphTooManyFiles = "Number of Files is too much (20,000), please delete some.";

// How a graph's samples come: one byte each (raw) or as two hexadecimal characters (hex).
// The value is the bytes one sample takes in a row.
enum class GraphDataMode
{
    Raw = 1,
    Hex = 2
};
// The data mode of a receive engine's number: 1 is raw, any other hex.
constexpr GraphDataMode GraphDataModeOf(int mode)
{
    return mode == 1 ? GraphDataMode::Raw : GraphDataMode::Hex;
}
constexpr int BytesPerSample(GraphDataMode mode)
{
    return int(mode);
}

// ---------------------------------------------------------------- files

// The WIN.INI section where SAVE keeps the folder each graph window saved into last (key
// "Recent_<window name>").
inline constexpr const char* kGraphSaveSection = "CDrawGraphPart3";

// The header of a channel-graph file, e.g. "P4=4=100=1=".
QByteArray MakeGraphRawHeader(int channels, int x, int y);

// The whole channel-graph file: the header, then channels x x x y sample bytes in raw data
// mode (hex writes the header only). Of the samples, the first `held` come from
// `samples`; a window that holds fewer writes the rest as zeros.
QByteArray BuildGraphRawFile(int channels, int x, int y, const std::uint8_t* samples, qint64 held,
                             GraphDataMode dataMode);

// The plain-row file: sizeY rows of sizeX bytes taken from `rows` (one row every `stride`
// bytes). In raw data mode each byte is the row byte; in hex each byte is built from two
// upper-case hexadecimal characters of the row.
QByteArray BuildRowFile(const std::uint8_t* rows, int stride, int sizeX, int sizeY, GraphDataMode dataMode);

// One sample from two hexadecimal characters: a character at or above 'A' counts as its
// distance from 'A' plus 10, any other as its distance from '0'.
std::uint8_t HexPairValue(std::uint8_t high, std::uint8_t low);

// The numbers of a channel-graph header, read from `bytes` after its first three bytes
// ("P4="). Each number is at most 4 decimal digits; anything else (another character, a
// longer number, or the end of the file before the third "=") gives nothing. `end` receives
// the offset of the first sample byte.
struct GraphRawHeader
{
    int channels = 0;
    int x = 0;
    int y = 0;
};
std::optional<GraphRawHeader> ParseGraphRawHeader(const QByteArray& bytes, qsizetype* end = nullptr);

// LOAD's reading of a channel-graph file: the header at the start of `file` (nothing when
// it does not begin "P4=" or the header is broken), then at most `capacity` sample bytes
// into `samples` from `start` (a shorter file leaves the rest as it was); returns the count.
std::optional<GraphRawHeader> ReadGraphRawHeader(QIODevice& file, qsizetype* end);
qint64 ReadGraphSamples(QIODevice& file, qsizetype start, std::uint8_t* samples, qint64 capacity);

// What LOAD finds at the start of a file: a file that begins "P4=" is a channel-graph file,
// good only when its header is whole and names the window's channels and sizes (and not all
// of them are zero or less); any other file is plain rows.
enum class GraphFileKind
{
    ChannelGraph,
    Rows,
    Bad
};
struct GraphFileHead
{
    GraphFileKind kind = GraphFileKind::Rows;
    GraphRawHeader header;
    qsizetype dataStart = 0; // the first sample byte of a channel-graph file
};
GraphFileHead ReadGraphFileHead(QIODevice& file, const GraphRawHeader& window);

// Plain rows back into a window's rows, the reverse of BuildRowFile: byte i of `bytes` goes to
// row i / sizeX, as it is in raw data mode and as two upper-case hexadecimal characters in
// hex. `row(r)` gives row r's buffer; a null row stops.
void UnpackRowFile(const QByteArray& bytes, int sizeX, GraphDataMode dataMode,
                   const std::function<std::uint8_t*(int)>& row);

// Writes a graph file. A new file (an automatic save) never replaces one: when the name is
// taken the first free numbered name is used. A chosen file is replaced atomically, keeping
// its mode. `written` receives the path really written; false with `error` set on failure
// (nothing is left behind).
bool WriteGraphFileData(const QString& path, const QByteArray& data, bool newFile, QString* written,
                        QString* error);

// The unused unit block: "<DATA UNIT:", the first character of the unit number, ">\n".
QByteArray MakeUnitBlock(int unit);
// Reads a unit block at the device's position: the unit's digit value, or -1 (the device is
// then put back to `resetPos`) when the block is not there.
int ReadUnitBlock(QIODevice& device, qint64 resetPos);

// The window name for SAVE: the title's text between the first "(" and the next ")",
// without blanks ("PART4 MULTI GRAPH MODE(Type 3)" gives "Type3"); empty without "(".
QString GraphWindowName(const QString& title);
// The window number for automatic saves: the text after the first "(" with "Type" made a
// blank, then without blanks and ")" ("3"); a title without "(" gives its whole text without
// blanks.
QString GraphWindowNumber(const QString& title);
// The PART4 automatic-save subfolder of a type letter ("type_1".."type_6"), or empty.
QString Part4TypeSubfolder(int type);
// The title after a save or load: the title cut before its first '-' (and the blanks before
// it), then " - " and the file name of `path`.
QString GraphTitleFromPath(const QString& title, const QString& path);
// Joins folder parts with single '/' separators.
QString JoinGraphPath(const QString& folder, const QString& name);

// The first number n in 1..20,000 for which `exists(n)` is false, or 0 when all are taken.
int FirstFreeGraphNumber(const std::function<bool(int)>& exists);
// The numbered file "<stem>-<n>.raw" in `folder` with the first free n, or empty when all
// 20,000 numbers are taken. `tooMany` tells whether the numbers ran out or the last one is
// the one given (the user is asked to delete some files).
QString FreeNumberedGraphPath(const QString& folder, const QString& stem, bool* tooMany);
// SAVE's file for a chosen path: the path itself when it contains the window name, else
// "<window name>-<chosen file name>" in the chosen folder.
QString GraphSavePath(const QString& chosen, const QString& windowName);

// ---------------------------------------------------------------- geometry and drawing

// One graph's geometry (pixels in the window's client area).
struct GraphArea
{
    int originX = 0, originY = 0; // where the axes meet
    int endXx = 0, endXy = 0;     // end of the x axis
    int endYx = 0, endYy = 0;     // top end of the y axis
    int nRangeX = 0;              // samples along the x axis
    int nRangeY = 256;
    int nHeight = 256;
    int nWidth = 0;
    float fScaleX = 0; // pixels per sample
    float fScaleY = 0; // pixels per value unit
    int nStepX = 0;    // samples between x grid lines
    int xLast = 0;

    int X(int sample) const { return originX + int(float(sample) * fScaleX); }
    int Y(int value) const { return originY - int(float(value) * fScaleY); }
    // The sample under pixel x; nothing while the scale is 0.
    std::optional<int> SampleAt(int x) const;
};

// Sets the scales of an area from its width, height and range, then cuts the width down to a
// whole multiple of the range with an integer scale and sets the grid step, as the grid does
// before its first line. A range of 0 leaves both scales 0.
void ScaleGraphArea(GraphArea& area);

// The number of crossings of the band between `low` and `high` (either order) in a channel
// row: counting is off when the lower line is 0 or the upper 256; from sample 1 on, a jump
// from below to above (or above to below) counts once, and entering the band from outside
// counts once; past 95 % of the row a sample of 0 stops the count.
// `onCount` (when given) is called with the sample index at every increase.
int CountOverCrossings(const std::uint8_t* samples, int count, int low, int high,
                       const std::function<void(int p, int count)>& onCount = {});

// The curve colour names and their pens.
struct GraphRgb
{
    int r = 0, g = 0, b = 0;
    bool operator==(const GraphRgb&) const = default;
};
GraphRgb GraphColour(const QString& name);
// The curve colour a type letter starts with.
QString GraphColourForType(int type);

// The close code a graph window writes: model 700 gives 107; model 800 by type; 0 for none.
int GraphCloseCode(int model, int type);

inline constexpr int kGraphModelPart3 = 700;
inline constexpr int kGraphModelPart4 = 800;

// The expansion window's pixels per sample: ((plotRight - 28) / 10) / (x / 10, integer);
// 0 when x is below 10.
double ExpansionPixelsPerSample(int x, int plotRight);

// ---------------------------------------------------------------- PART4 windows

inline constexpr int kPart4TypeSlots = 6;
inline constexpr int kPart4LoadSlots = 6;
inline constexpr const char* kPart4LoadTitle = "PART4 MULTI GRAPH MODE - LOAD Only";
inline constexpr const char* kPart4LoadEmpty = "Please write number value on channel, x size and y size.";
inline constexpr const char* kPart4LoadFull = "Number of dialog is full!";

struct Part4Type
{
    int slot = 0;     // 0..5 of the type windows
    int letter = 'S'; // the letter the window is kept for
    QString title;
    int closeCode = 0;
};
// The window of a PART4 type letter; any other byte is the window of "S".
Part4Type Part4TypeFor(int letter);
// The close code of LOAD window 1..6.
int Part4LoadCloseCode(int number);

// The leading decimal number of a text as atoi reads it: leading blanks, an optional sign and
// the digits; 0 when there are none (saturating at the limits of int).
int LeadingDecimal(const QString& text);

// LOAD's reading of the Part4 bar's edits: the message to show, or the sizes (y is always 1).
struct Part4LoadRequest
{
    int channels = 0;
    int x = 0;
    int y = 1;
};
std::optional<Part4LoadRequest> ParsePart4Load(const QString& xText, const QString& yText,
                                               const QString& channelText, QString* message);

// ---------------------------------------------------------------- scrolling chart

// The values of the 500-point chart, oldest first, and the list before the last change.
class ChartValues
{
public:
    static constexpr int kPoints = 500;
    void AddValue(int v);
    void Restart();
    const std::vector<int>& Values() const { return m_values; }
    const std::vector<int>& PrevValues() const { return m_prev; }
    // Dot position of value k of a list of n values: x = 2 i + 1 with i = 500 - n + k, and
    // y = 511 - 2 v.
    static int DotX(int n, int k) { return 2 * (kPoints - n + k) + 1; }
    static int DotY(int v) { return 511 - 2 * v; }

private:
    std::vector<int> m_values;
    std::vector<int> m_prev;
};

} // namespace viewers
