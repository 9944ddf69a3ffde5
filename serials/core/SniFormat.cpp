/*
 * Decodes SNI files: a table gives each supported version its header size, record size and the
 * offset and size of every field, and free functions use it to read little-endian numbers,
 * UTF-16LE texts, record fields and note images from raw bytes. Each byte read goes through a
 * bounds check that yields 0 outside the data, so short or damaged records decode to zeros and
 * empty texts instead of failing. CSniReader opens a file or an in-memory copy, takes the version
 * from the first two bytes, picks that version's layout, keeps the header and a record count
 * capped to the whole records present, and then reads records by index. A successful Open or
 * OpenBytes must come before ReadRecord; each open first closes whatever was open.
 */
#include "serials/core/SniFormat.h"

#include "serials/core/SerimarkTexts.h"

#include "platform/Files.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <array>

namespace serials {

namespace {

// version, header, count at, record | hdr serial, date, time, local |
// mode, cells, cell width (offset, size), height, pocket, denom, state, note version,
// date, time, local, serial, image
const std::array<SniLayout, 7> kLayouts = {{
    {1, 80, 76, 4404, -1, 0,  22, 24, 46, 20, 66, 10, -1, 8,   9,
     1, 10, 11, 12,   33, 36, -1, -1, -1, 0,  38, 46, 84, 4320},
    {2, 84, 80, 4432, 2,  24, 26, 24, 50, 20, 70, 10, 4,   12,  13,
     2, 15, 16, 18,   39, 42, -1, -1, -1, 0,  44, 68, 112, 4320},
    {3, 168, 80, 4432, 2,  24, 26, 24, 50, 20, 70, 10, 4,   12,  13,
     2, 15,  16, 18,   39, 42, -1, -1, -1, 0,  44, 68, 112, 4320},
    {5, 360, 164, 4108, 86, 24, 110, 24, 134, 20, 154, 10, 1,   8,   9,
     2, 11,  12,  14,   35, 38, -1,  -1, -1,  0,  40,  66, 106, 4002},
    {6, 360, 164, 5388, 86, 24, 110, 24, 134, 20, 154, 10, 1,   8,   9,
     2, 11,  12,  14,   35, 38, -1,  -1, -1,  0,  40,  66, 106, 5282},
    {7, 136, 132, 5400, 106, 24, -1, 0,  -1, 0, -1, 0,  1,   8,   9,
     2, 11,  12,  14,   35,  38, 40, 42, 44, 8, 52, 66, 118, 5282},
    {250,
     8,
     4,
     kV250RecordSize,
     -1,
     0,
     -1,
     0,
     -1,
     0,
     -1,
     0,
     -1,
     -1,
     -1,
     0,
     -1,
     -1,
     -1,
     -1,
     48,
     -1,
     -1,
     -1,
     0,
     -1,
     0,
     kV250BitsOffset,
     kV250BitsSize},
}};

// An offset outside `bytes` reads as 0; every reader below relies on this to stay inside short
// records.
int Byte(const QByteArray& bytes, int offset)
{
    if (offset < 0 || offset >= bytes.size())
        return 0;
    return std::uint8_t(bytes[offset]);
}

// `value` indexes `keys`; a negative or too large value gives the text of `key` instead, e.g.
// PocketWord(2) gives LangText(30) and PocketWord(6) gives LangText(28).
QString Word(int key, int value, std::initializer_list<int> keys)
{
    if (value >= 0 && value < int(keys.size()))
        return LangText(*(keys.begin() + value));
    return LangText(key);
}

} // namespace

// A linear search of the table; an unknown version gives null, which the callers below treat as
// "nothing to decode".
const SniLayout* SniLayoutFor(int version)
{
    for (const SniLayout& layout : kLayouts) {
        if (layout.version == version)
            return &layout;
    }
    return nullptr;
}

// Little-endian, low byte first: bytes 01 02 00 00 give 513. Bytes past the end count as 0.
int ReadInt32(const QByteArray& bytes, int offset)
{
    const std::uint32_t v = std::uint32_t(Byte(bytes, offset)) | std::uint32_t(Byte(bytes, offset + 1)) << 8 |
                            std::uint32_t(Byte(bytes, offset + 2)) << 16 |
                            std::uint32_t(Byte(bytes, offset + 3)) << 24;
    return int(v);
}

int ReadUInt16(const QByteArray& bytes, int offset)
{
    return Byte(bytes, offset) | Byte(bytes, offset + 1) << 8;
}

// Does nothing when the four bytes do not fit inside `bytes`.
void WriteInt32(QByteArray& bytes, int offset, int value)
{
    if (offset < 0 || offset + 4 > bytes.size())
        return;
    const auto v = std::uint32_t(value);
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char(std::uint8_t(v >> (8 * i)));
}

// A negative offset is how a layout marks a field it lacks, so it gives an empty text.
QString SniText(const QByteArray& bytes, int offset, int size)
{
    QString text;
    if (offset < 0)
        return text;
    // The field is clipped to the bytes present; `at + 1 < end` drops an odd last byte, so a size
    // of 22 gives at most 11 units, and the first zero unit ends the text early.
    const int end = std::min<qint64>(qint64(offset) + size, bytes.size());
    for (int at = offset; at + 1 < end; at += 2) {
        const char16_t unit = char16_t(Byte(bytes, at) | Byte(bytes, at + 1) << 8);
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

// The header's count is used only when positive, else the file size divided by the record size.
// Either way it is capped to the whole records after the header: a header of 80, records of 4404
// and a file of 8988 bytes give at most 2, and a file shorter than its header gives 0.
qint64 SniRecordCount(const SniLayout& layout, int headerCount, qint64 fileSize)
{
    qint64 count = headerCount > 0 ? qint64(headerCount) : fileSize / layout.recordSize;
    const qint64 present = std::max<qint64>(0, (fileSize - layout.headerSize) / layout.recordSize);
    return std::clamp<qint64>(count, 0, present);
}

QString PocketWord(int value)
{
    return Word(28, value, {28, 29, 30, 31, 42, 45});
}

QString StateWord(int value)
{
    return Word(28, value, {32, 33, 34, 35, 42, 45});
}

QString NoteVersionWord(int value)
{
    return Word(28, value, {25, 26, 27});
}

// The FAT date word: bits 9-15 are years since 1980, bits 5-8 the month and bits 0-4 the day.
QString FatDateText(int word)
{
    return QString::asprintf("%04d/%02d/%02d", 1980 + ((word >> 9) & 0x7F), (word >> 5) & 0x0F, word & 0x1F);
}

// The FAT time word keeps seconds halved, hence the doubling of bits 0-4; bits 11-15 are hours and
// bits 5-10 minutes.
QString FatTimeText(int word)
{
    return QString::asprintf("%02d:%02d:%02d", (word >> 11) & 0x1F, (word >> 5) & 0x3F, 2 * (word & 0x1F));
}

SniRecordFields ReadRecordFields(int version, const QByteArray& header, const QByteArray& record)
{
    SniRecordFields f;
    const SniLayout* l = SniLayoutFor(version);
    if (!l)
        return f;
    // Version 250 records use fixed offsets; their serial is the 32-bit value at offset 44 in
    // decimal.
    if (version == 250) {
        f.date = SniText(record, 0, 22);
        f.time = SniText(record, 22, 18);
        f.value = ReadInt32(record, 44);
        f.serial = QString::number(f.value);
        f.noteVersion = NoteVersionWord(Byte(record, l->noteVersionOffset));
        return f;
    }
    // Only version 7 dates each record; the other versions take date, time and place from the file
    // header.
    if (version == 7) {
        f.date = FatDateText(ReadUInt16(record, l->dateOffset));
        f.time = FatTimeText(ReadUInt16(record, l->timeOffset));
        f.local = SniText(record, l->localOffset, l->localSize);
    } else {
        f.date = SniText(header, l->hdrDateOffset, l->hdrDateSize);
        f.time = SniText(header, l->hdrTimeOffset, l->hdrTimeSize);
        f.local = SniText(header, l->hdrLocalOffset, l->hdrLocalSize);
    }
    f.serial = SniText(record, l->serialOffset, l->serialSize);
    // A version-5 serial starting with '@' is cleared.
    if (version == 5 && f.serial.startsWith(QChar(0x40)))
        f.serial.clear();
    // 21 bytes, so a denomination has at most 10 units.
    f.denomination = SniText(record, l->denomOffset, 21);
    f.pocket = PocketWord(Byte(record, l->pocketOffset));
    f.state = StateWord(Byte(record, l->stateOffset));
    f.noteVersion = NoteVersionWord(Byte(record, l->noteVersionOffset));
    return f;
}

namespace {

struct Geometry
{
    int width = 0;
    int height = 0;
    int mode = 1;
};

Geometry RecordGeometry(const SniLayout& l, const QByteArray& record, bool listRule)
{
    Geometry g;
    const int cells = Byte(record, l.cellsOffset);
    // A two-byte cell width is read high byte first, unlike the little-endian readers above.
    const int cellWidth = l.cellWidthSize == 1
                              ? Byte(record, l.cellWidthOffset)
                              : Byte(record, l.cellWidthOffset) << 8 | Byte(record, l.cellWidthOffset + 1);
    const int height = Byte(record, l.heightOffset);
    g.mode = l.modeOffset < 0 ? 1 : Byte(record, l.modeOffset);
    g.width = cells * cellWidth;
    g.height = height;
    // Any mode but 1 halves the width and adds 18 rows: 10 cells of 12 at height 30 in mode 2 give
    // 60 x 48.
    if (g.mode != 1) {
        g.width /= 2;
        g.height = height + 18;
    }
    // With `listRule`, a record of version 5 or later with more than 32 cells gets the fixed list
    // size whatever its own sizes.
    if (listRule && l.version >= 5 && cells > 32) {
        g.width = kListImageWidth;
        g.height = kListImageHeight;
    }
    return g;
}

} // namespace

QSize RecordImageSize(int version, const QByteArray& record, bool listRule)
{
    const SniLayout* l = SniLayoutFor(version);
    if (!l || version == 250)
        return QSize();
    const Geometry g = RecordGeometry(*l, record, listRule);
    return QSize(g.width, g.height);
}

QImage RenderRecordImage(int version, const QByteArray& record, int maxWidth, int maxHeight, bool listRule)
{
    const SniLayout* l = SniLayoutFor(version);
    if (!l || version == 250)
        return QImage();
    const Geometry g = RecordGeometry(*l, record, listRule);
    const int w = std::min(g.width, maxWidth);
    const int h = std::min(g.height, maxHeight);
    if (w <= 0 || h <= 0)
        return QImage();
    QImage image(w, h, QImage::Format_Grayscale8);
    image.fill(0);
    // A mode other than 1 or 2 gives a black image of the computed size.
    if (g.mode != 1 && g.mode != 2)
        return image;
    // Only bytes inside both the record and its image area are read.
    const qint64 area = std::clamp<qint64>(qint64(record.size()) - l->imageOffset, 0, l->imageSize);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.constData()) + l->imageOffset;
    for (int r = 0; r < h; ++r) {
        std::uint8_t* line = image.scanLine(r);
        for (int c = 0; c < w; ++c) {
            // In mode 1 a pixel's byte is found by the full geometry width, so clipping to
            // `maxWidth` drops columns instead of rewrapping rows.
            const qint64 at = g.mode == 1 ? qint64(r) * g.width + c : 2 * qint64(c);
            std::uint8_t v = at < area ? bytes[at] : 0;
            // Version 1 shows a zero byte as grey 160.
            if (version == 1 && v == 0)
                v = 160;
            line[c] = v;
        }
    }
    return image;
}

// The same raw values RecordGeometry starts from, with no mode or list adjustment; all zero for an
// unknown version or 250.
SniCells RecordCells(int version, const QByteArray& record)
{
    const SniLayout* l = SniLayoutFor(version);
    if (!l || version == 250)
        return {};
    SniCells c;
    c.cells = Byte(record, l->cellsOffset);
    c.cellWidth = l->cellWidthSize == 1
                      ? Byte(record, l->cellWidthOffset)
                      : Byte(record, l->cellWidthOffset) << 8 | Byte(record, l->cellWidthOffset + 1);
    c.height = Byte(record, l->heightOffset);
    return c;
}

// `at` counts from the start of the image area; anything outside that area or past the record
// reads as 0.
int RecordImageByte(const SniLayout& layout, const QByteArray& record, qint64 at)
{
    if (at < 0 || at >= layout.imageSize)
        return 0;
    const qint64 pos = layout.imageOffset + at;
    return pos < record.size() ? std::uint8_t(record[qsizetype(pos)]) : 0;
}

QImage RenderBitImage(const QByteArray& record)
{
    QImage image(kV250Width, kV250Height, QImage::Format_Grayscale8);
    for (int r = 0; r < kV250Height; ++r) {
        std::uint8_t* line = image.scanLine(r);
        for (int c = 0; c < kV250Width; ++c) {
            // One bit per pixel, most significant first, each row 42 bytes after the last; a set
            // bit is black, and a bit past the record reads as clear and so white.
            const int byte = Byte(record, kV250BitsOffset + r * 42 + c / 8);
            line[c] = (byte >> (7 - c % 8)) & 1 ? 0 : 255;
        }
    }
    return image;
}

CSniReader::CSniReader() = default;
CSniReader::~CSniReader() = default;

bool CSniReader::Open(const QString& path)
{
    // Closing first means a failed open leaves the reader closed even if another file was open.
    Close();
    auto file = std::make_unique<QFile>(path);
    if (!platform::OpenRegularFile(*file))
        return false;
    return OpenDevice(std::move(file));
}

bool CSniReader::OpenBytes(const QByteArray& bytes)
{
    Close();
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    if (!buffer->open(QIODevice::ReadOnly))
        return false;
    return OpenDevice(std::move(buffer));
}

bool CSniReader::OpenDevice(std::unique_ptr<QIODevice> file)
{
    const QByteArray version = file->read(2);
    if (version.size() != 2)
        return false;
    // The version word picks the layout; the device is then read again from 0, since the header
    // includes those two bytes.
    const SniLayout* layout = SniLayoutFor(ReadUInt16(version, 0));
    if (!layout)
        return false;
    m_nFileSize = file->size();
    if (!file->seek(0))
        return false;
    m_header = file->read(layout->headerSize);
    if (m_header.size() != layout->headerSize) {
        m_header.clear();
        return false;
    }
    // The members are set only after every check has passed; on failure the device is destroyed
    // here and the reader stays closed.
    m_layout = layout;
    m_nVersion = layout->version;
    m_nRecordCount = SniRecordCount(*layout, ReadInt32(m_header, layout->countOffset), m_nFileSize);
    m_file = std::move(file);
    return true;
}

void CSniReader::Close()
{
    m_file.reset();
    m_layout = nullptr;
    m_nVersion = 0;
    m_nFileSize = 0;
    m_nRecordCount = 0;
    m_header.clear();
}

bool CSniReader::IsOpen() const
{
    return m_file != nullptr;
}

bool CSniReader::ReadRecord(qint64 index, QByteArray& record)
{
    // The index is bounded by the capped count, so a seek never goes past the last whole record; a
    // short read still leaves the bytes read in `record` and returns false.
    if (!m_file || index < 0 || index >= m_nRecordCount)
        return false;
    if (!m_file->seek(m_layout->headerSize + index * m_layout->recordSize))
        return false;
    record = m_file->read(m_layout->recordSize);
    return record.size() == m_layout->recordSize;
}

} // namespace serials
