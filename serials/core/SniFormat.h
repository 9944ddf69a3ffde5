#pragma once
// SNI files: a header, then fixed-size records, one per note. Seven layout versions.
// Every number is little-endian unless stated; texts are UTF-16LE ending at a zero unit or
// at the end of their field. Fields are read byte by byte, never through a struct image.
#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>

class QFile;
class QIODevice;

namespace serials {

struct SniLayout
{
    int version;
    int headerSize;
    int countOffset;
    int recordSize;
    // Header fields (offset, size; offset -1 when the version has none).
    int hdrSerialOffset, hdrSerialSize;
    int hdrDateOffset, hdrDateSize;
    int hdrTimeOffset, hdrTimeSize;
    int hdrLocalOffset, hdrLocalSize;
    // Record fields of versions 1 to 7 (offset -1 when the version has none).
    int modeOffset;
    int cellsOffset;
    int cellWidthOffset;
    int cellWidthSize; // 1: a byte; 2: 16-bit big-endian
    int heightOffset;
    int pocketOffset;
    int denomOffset; // 21 bytes
    int stateOffset;
    int noteVersionOffset;
    int dateOffset, timeOffset; // packed file-system date and time words (version 7)
    int localOffset, localSize;
    int serialOffset, serialSize;
    int imageOffset, imageSize;
};

// The layout of `version`, or null for a version that does not exist.
const SniLayout* SniLayoutFor(int version);

constexpr int kV250RecordSize = 1396;
constexpr int kV250BitsOffset = 49;
constexpr int kV250BitsSize = 1344;
constexpr int kV250Width = 336;
constexpr int kV250Height = 32;
constexpr int kListImageWidth = 400;
constexpr int kListImageHeight = 32;

// The largest SNI file read whole into memory: the record edit rewrites the file from a copy
// in memory (RewriteRecordSerial) and refuses a larger one. 1 GiB holds over 240,000 records
// of the largest layout, many days of counting. The list, the searches and the exports read a
// record at a time through CSniReader and take a file of any size.
constexpr qint64 kMaxSniFileInMemory = qint64(1) << 30;

// Little-endian numbers of a byte buffer; 0 outside it.
int ReadInt32(const QByteArray& bytes, int offset);
int ReadUInt16(const QByteArray& bytes, int offset);
void WriteInt32(QByteArray& bytes, int offset, int value);

// The UTF-16LE text of a field: up to its first zero unit or the end of the field (or of the
// buffer), whichever comes first.
QString SniText(const QByteArray& bytes, int offset, int size);

// The record count rule: the header count when it is above 0, else the whole file size
// divided by the record size; never more than the whole records present after the header.
qint64 SniRecordCount(const SniLayout& layout, int headerCount, qint64 fileSize);

// Coded words of a record (language texts).
QString PocketWord(int value);
QString StateWord(int value);
QString NoteVersionWord(int value);

// Packed file-system date "yyyy/mm/dd" and time "hh:mm:ss".
QString FatDateText(int word);
QString FatTimeText(int word);

// What the record list and the searches show of one record.
struct SniRecordFields
{
    QString date, time, local; // from the header, or from the record (versions 7, 250)
    QString serial;            // recognition text; version 250: the value
    QString denomination;
    QString pocket, state, noteVersion;
    int value = 0; // version 250
};
SniRecordFields ReadRecordFields(int version, const QByteArray& header, const QByteArray& record);

// The drawn size of a record of versions 1 to 7 before any cut (the mode and list rules).
// `listRule`: records of versions 5 to 7 with more than 32 cells are drawn 400 x 32.
QSize RecordImageSize(int version, const QByteArray& record, bool listRule = true);

// Renders the image of a record of versions 1 to 7 into a Grayscale8 image of at most
// maxWidth x maxHeight pixels (the visible part of the drawn size). Pixels whose bytes lie
// outside the record's image area are 0. The record itself is never changed (the version-1
// rule that draws 0 as 160 applies to the pixels only). A zero width or height gives a null
// image.
QImage RenderRecordImage(int version, const QByteArray& record, int maxWidth = kListImageWidth,
                         int maxHeight = kListImageHeight, bool listRule = true);
// The character cells of a record of versions 1 to 7 as stored (no mode or list rule):
// cell count, cell width and height; zeros for another version.
struct SniCells
{
    int cells = 0;
    int cellWidth = 0;
    int height = 0;
};
SniCells RecordCells(int version, const QByteArray& record);
// Byte `at` of a record's image area; 0 outside the area or the record.
int RecordImageByte(const SniLayout& layout, const QByteArray& record, qint64 at);

// The 336 x 32 bit image of a version-250 record: a set bit is black (0), a clear one white.
QImage RenderBitImage(const QByteArray& record);

// A reader over one SNI file. Each reader owns its handle, so workers and on-demand reads
// never share one with the file being written.
class CSniReader
{
public:
    CSniReader();
    ~CSniReader();
    // Opens the file and reads its version and header; false when it cannot be opened, its
    // version is unknown or its header is incomplete.
    bool Open(const QString& path);
    // The same for a file's bytes held in memory.
    bool OpenBytes(const QByteArray& bytes);
    void Close();
    bool IsOpen() const;

    int Version() const { return m_nVersion; }
    const SniLayout* Layout() const { return m_layout; }
    const QByteArray& Header() const { return m_header; }
    qint64 FileSize() const { return m_nFileSize; }
    qint64 RecordCount() const { return m_nRecordCount; }
    // Reads record `index` (0-based); false at a short read or outside the records.
    bool ReadRecord(qint64 index, QByteArray& record);

private:
    bool OpenDevice(std::unique_ptr<QIODevice> file);

    std::unique_ptr<QIODevice> m_file;
    const SniLayout* m_layout = nullptr;
    int m_nVersion = 0;
    qint64 m_nFileSize = 0;
    qint64 m_nRecordCount = 0;
    QByteArray m_header;
};

} // namespace serials
