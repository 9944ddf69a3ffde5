// The streaming workbook writer. The zip package is written sequentially into a temporary
// file beside the target: every picture becomes its own stored entry the moment it is
// inserted, while the sheet, its drawing and the drawing's relationships grow as raw deflate
// streams in three unnamed spool files. finish() writes those three parts (a small head and
// tail compressed around each spooled body), the fixed parts and the central directory,
// whose entries for the pictures were spooled as well. Nothing held in memory grows with
// the rows.
//
// Pictures are placed as libxlsxwriter places them (Workbook::saveAs): a two-cell anchor
// that moves with its top-left cell, its far corner found from the column widths and row
// heights in pixels, its offset on the sheet in EMUs.
#include "platform/WorkbookStream.h"

#include "platform/Workbook.h"
#include "platform/WorkbookDetail.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using namespace workbook_detail;

namespace {

// The XML declaration that begins every part built here: the sheet head, the drawing and
// relationship heads, the styles, the content types, the workbook and each relationships part.
const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRelationships[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char kPackageRelationships[] = "http://schemas.openxmlformats.org/package/2006/relationships";

// setCell measures this limit in UTF-8 bytes, not characters. For example, 20000 characters of
// three bytes each make 60000 bytes and are refused.
constexpr qsizetype kMaxTextBytes = 32767;
// Pixels become EMUs at 914400 per inch and 96 pixels per inch. For example, a picture 100 pixels
// wide gets cx="952500".
constexpr int kEmuPerPixel = 9525;
// Points used for any row without a height of its own, and for the vertical offset in writeAnchor.
// RowPixels(15) gives 20 pixels.
constexpr double kDefaultRowHeight = 15;
// The ceiling of a 32-bit zip field. Local headers refuse sizes at or above it. Offsets and
// directory totals at or above it go into zip64 fields instead.
constexpr quint32 kZip32Max = 0xFFFFFFFFu;

// Turns an errno value into message text, decoded from the local 8-bit encoding.
QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void AppendNumber(std::string* out, qint64 n)
{
    *out += std::to_string(n);
}

// %.15g drops trailing zeros, so 15.0 is written as "15" and 8.43 stays "8.43". Only the n
// characters that snprintf reports are appended.
void AppendDouble(std::string* out, double x)
{
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, "%.15g", x);
    out->append(buffer, std::size_t(n));
}

// Column numbers become letters in bijective base 26, where 1 is A, 26 is Z and 27 is AA. For
// example, 28 gives 27 % 26 = 1, so 'B', then column becomes 27 / 26 = 1, which gives 'A'. The
// letters are produced last first and appended in reverse, giving AB.
void AppendReference(std::string* out, int row, int column)
{
    char letters[4];
    int n = 0;
    while (column > 0) {
        letters[n++] = char('A' + (column - 1) % 26);
        column = (column - 1) / 26;
    }
    while (n > 0)
        *out += letters[--n];
    AppendNumber(out, row);
}

// The pixels of a column of `width` characters and of a row of `height` points, as the
// spreadsheet programs (and libxlsxwriter's anchors) count them.
int ColumnPixels(double width)
{
    // A width of zero or less is a hidden column of 0 pixels.
    if (width <= 0)
        return 0;
    // Widths under one character take 12 pixels per character, so 0.5 gives 6.
    if (width < 1)
        return int(width * 12 + 0.5);
    // For example, 8.43 gives int(59.01 + 0.5) + 5 = 64, the same 64 pixels that columnPixels uses
    // for a column without a width.
    return int(width * 7 + 0.5) + 5;
}

int RowPixels(double height)
{
    // Points to pixels at 96/72, truncated: 15 gives 20 and 12.75 gives 17.
    return int(4.0 / 3.0 * height);
}

// Little-endian, low byte first, as zip fields are stored. Put32 and Put64 build on this from
// their low and high halves.
void Put16(std::string* out, quint32 v)
{
    *out += char(v & 0xFF);
    *out += char((v >> 8) & 0xFF);
}

void Put32(std::string* out, quint32 v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void Put64(std::string* out, quint64 v)
{
    Put32(out, quint32(v & 0xFFFFFFFFu));
    Put32(out, quint32(v >> 32));
}

// A file descriptor written from the start through a buffer, counting its bytes.
class Output
{
public:
    // Closes the descriptor when the object dies. close() can run more than once because it resets
    // m_fd to -1.
    ~Output() { close(); }
    void adopt(int fd) { m_fd = fd; }
    int fd() const { return m_fd; }
    quint64 size() const { return m_size; }
    // Bytes are counted when accepted, before they reach the file. size() is therefore the offset
    // of the next byte in the file, which localHeader records as an entry's offset.
    bool write(const char* p, std::size_t n)
    {
        m_size += n;
        // The buffered bytes go out first, so a large piece written directly still lands after
        // them and the file keeps its order.
        if (m_buffer.size() + n > kBuffer && !flush())
            return false;
        if (n >= kBuffer)
            return writeAll(p, n);
        m_buffer.append(p, n);
        return true;
    }
    bool write(std::string_view s) { return write(s.data(), s.size()); }
    bool flush()
    {
        // The buffer is emptied even when the write fails. The error stays in m_errno.
        const bool ok = writeAll(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        return ok;
    }
    int error() const { return m_errno; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    // 256 KiB. A write at least this large skips the buffer altogether.
    static constexpr std::size_t kBuffer = 1 << 18;

    bool writeAll(const char* p, std::size_t n)
    {
        // Once a write has failed, every later write and flush fails too, so a caller may check
        // success only at the end of a chain of writes.
        if (m_errno != 0)
            return false;
        while (n > 0) {
            const ssize_t done = ::write(m_fd, p, n);
            if (done < 0) {
                // An interrupted write is retried. A short write continues from the bytes already
                // done.
                if (errno == EINTR)
                    continue;
                m_errno = errno;
                return false;
            }
            p += done;
            n -= std::size_t(done);
        }
        return true;
    }

    int m_fd = -1;
    quint64 m_size = 0;
    int m_errno = 0;
    std::string m_buffer;
};

// An unnamed file in `folder` (the target's, so it does not fill a memory-backed /tmp).
int OpenSpool(const QString& folder, int* error)
{
    const QByteArray name = QFile::encodeName(folder);
    // O_TMPFILE creates a file in the directory with no name. It disappears when its descriptor is
    // closed, even if the process ends without cleanup.
    int fd = ::open(name.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // A file system without unnamed files: a named one, unlinked at once.
    QString why;
    const QString path = NewTemporaryFile(folder, &why);
    if (path.isEmpty()) {
        *error = errno ? errno : EIO;
        return -1;
    }
    fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    *error = errno;
    ::unlink(QFile::encodeName(path).constData());
    return fd;
}

// A raw deflate stream into a spool file, with the CRC and size of what went in. The body is
// ended with a sync flush, not a final block, so that finish() can put it between a head and
// a tail compressed on their own.
class DeflateSpool
{
public:
    // The output area that deflate fills on each round of run().
    DeflateSpool() { m_buffer.resize(1 << 16); }
    ~DeflateSpool()
    {
        // deflateEnd runs only when deflateInit2 succeeded.
        if (m_started)
            deflateEnd(&m_z);
    }
    bool open(const QString& folder, int* error)
    {
        const int fd = OpenSpool(folder, error);
        if (fd < 0)
            return false;
        m_out.adopt(fd);
        // Level 1 is the fastest. Window bits of -15 give raw deflate with no zlib header or
        // trailer, so the spooled bytes can be copied straight into a zip entry.
        m_started = deflateInit2(&m_z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        if (!m_started)
            *error = ENOMEM;
        return m_started;
    }
    // Input is gathered and compressed in pieces of 64 KiB.
    bool add(std::string& pending, bool force = false)
    {
        // Below 64 KiB, and unless forced, the caller's text is left alone to keep growing. Once
        // compressed, it is cleared, so callers just keep appending to the same string.
        if (!force && pending.size() < (1u << 16))
            return true;
        // The CRC and size cover the uncompressed bytes, as the zip entry needs them.
        m_crc = crc32_z(m_crc, reinterpret_cast<const Bytef*>(pending.data()), pending.size());
        m_size += pending.size();
        const bool ok = run(pending.data(), pending.size(), Z_NO_FLUSH);
        pending.clear();
        return ok;
    }
    bool end(std::string& pending)
    {
        // The sync flush ends the data on a byte boundary without marking a final block, so the
        // tail's final block can follow. The flush of Output makes every compressed byte readable
        // through fd() for copySpool.
        return add(pending, true) && run(nullptr, 0, Z_SYNC_FLUSH) && m_out.flush();
    }
    int fd() const { return m_out.fd(); }
    quint64 compressedSize() const { return m_out.size(); }
    quint32 crc() const { return quint32(m_crc); }
    quint64 size() const { return m_size; }
    int error() const { return m_out.error(); }

private:
    // Deflate is called again while it fills the whole 64 KiB buffer. A buffer left only partly
    // full means all input and pending output for this flush mode have come out.
    bool run(const char* p, std::size_t n, int flush)
    {
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        m_z.avail_in = uInt(n);
        do {
            m_z.next_out = reinterpret_cast<Bytef*>(m_buffer.data());
            m_z.avail_out = uInt(m_buffer.size());
            // Only Z_STREAM_ERROR stops the loop. Z_BUF_ERROR from a round with nothing to do
            // leaves avail_out nonzero, so the loop ends normally.
            if (deflate(&m_z, flush) == Z_STREAM_ERROR)
                return false;
            const std::size_t made = m_buffer.size() - m_z.avail_out;
            if (made > 0 && !m_out.write(m_buffer.data(), made))
                return false;
        } while (m_z.avail_out == 0);
        return true;
    }

    // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
    z_stream m_z{};
    bool m_started = false;
    Output m_out;
    std::string m_buffer;
    // crc32 called with no data returns the starting CRC value.
    uLong m_crc = crc32(0, nullptr, 0);
    quint64 m_size = 0;
};

// `text` as a raw deflate stream: ended with a sync flush (a head) or a final block (a tail).
std::string Deflate(std::string_view text, bool last)
{
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(text.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// A picture whose bytes are already in the zip, with an anchor that waits for the heights of the
// rows it covers.
struct PendingPicture
{
    int row = 0;    // 1-based
    int column = 0; // 1-based
    int width = 0;  // pixels
    int height = 0;
    // Numbers the image entry, its rId in the drawing relationships and its drawing name. The
    // first picture is 1.
    quint64 id = 0;  // 1-based
};

} // namespace

class WorkbookStream::Impl
{
public:
    // The target file.
    QString path;
    // The target's directory, which holds the temporary package and all four spools.
    QString folder;
    // The named temporary file that receives the zip and is renamed onto path by finish(). It is
    // cleared once removed.
    QString temporary;
    // Only the first failure is kept. Empty means no failure.
    QString error;
    bool started = false;
    bool finished = false;

    // The package, written strictly in sequence. Its size() is the offset of the next entry.
    Output zip;
    // Counts every central directory entry made, for the end record and the zip64 decision.
    quint64 entries = 0;
    DeflateSpool sheet, drawing, drawingRels;
    Output central; // the central directory entries of the pictures
    // Uncompressed text gathered for each spool, handed on at 64 KiB. centralText holds central
    // directory entries not yet spooled.
    std::string sheetText, drawingText, relsText, centralText;

    std::map<int, double> columnWidths;
    // An entry stays even when its format is empty, so the column still gets a <col> element.
    std::map<int, QString> columnFormats;
    // cellXfs index 0 is the default xf, so a column's style starts at 1.
    std::map<int, int> columnStyles; // column -> cellXfs index
    // The numFmtId of each style. Style n is at index n - 1, and it is written as the n-th xf
    // after the default one.
    std::vector<int> styleFormatIds;  // by style index - 1
    // Format code to style index, so columns with the same format share one xf.
    std::map<QString, int> styleOf;

    std::map<int, double> rowHeights; // the current row and later ones
    int row = 0;                      // the open row (0: none yet)
    int lastColumn = 0;               // of the open row
    bool rowOpen = false;
    bool rowWritten = false;
    // widestColumn starts at 1, so the dimension reaches at least column A. firstRow stays 0 until
    // some row element is written.
    int firstRow = 0, lastRow = 0, widestColumn = 1;
    // Kept in insertion order. Only the front is tried, so anchors are written in the order the
    // pictures were inserted.
    std::deque<PendingPicture> pending;
    // The count of pictures, which is also the last id given out.
    quint64 pictures = 0;

    void fail(const QString& why)
    {
        // Later failures that follow from the first one do not hide its cause.
        if (error.isEmpty())
            error = why;
    }

    // Runs lazily, on the first cell, picture or finish(). started is set before any step, so
    // after a failure every later call returns false at once. The temporary package is opened
    // first, then the three part spools, then the central directory spool.
    bool start()
    {
        if (started)
            return error.isEmpty();
        started = true;
        folder = QFileInfo(path).absolutePath();
        QString why;
        temporary = NewTemporaryFile(folder, &why);
        if (temporary.isEmpty()) {
            fail(QStringLiteral("%1: %2").arg(folder, why));
            return false;
        }
        // O_TRUNC empties whatever NewTemporaryFile left at that path before the package is
        // written from its start.
        const int fd = ::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            fail(QStringLiteral("%1: %2").arg(temporary, SystemError(errno)));
            return false;
        }
        zip.adopt(fd);
        int e = 0;
        if (!sheet.open(folder, &e) || !drawing.open(folder, &e) || !drawingRels.open(folder, &e)) {
            fail(QStringLiteral("%1: %2").arg(folder, SystemError(e)));
            return false;
        }
        const int cd = OpenSpool(folder, &e);
        if (cd < 0) {
            fail(QStringLiteral("%1: %2").arg(folder, SystemError(e)));
            return false;
        }
        central.adopt(cd);
        return true;
    }

    double columnWidth(int column) const
    {
        const auto it = columnWidths.find(column);
        // 8.43 characters, which ColumnPixels turns into the same 64 pixels that columnPixels
        // returns for a column without a width.
        return it == columnWidths.end() ? 8.43 : it->second;
    }
    int columnPixels(int column) const
    {
        const auto it = columnWidths.find(column);
        return it == columnWidths.end() ? 64 : ColumnPixels(it->second);
    }
    double rowHeight(int r) const
    {
        const auto it = rowHeights.find(r);
        return it == rowHeights.end() ? kDefaultRowHeight : it->second;
    }

    // A zip entry's local header; `method` 0 stored, 8 deflated. Sizes stay below 4 GiB.
    bool localHeader(const std::string& name, int method, quint32 crc, quint64 compressed, quint64 size,
                     quint64* offset)
    {
        // Local headers carry no zip64 extra field, so an entry whose size does not fit 32 bits is
        // refused.
        if (compressed >= kZip32Max || size >= kZip32Max) {
            fail(QStringLiteral("%1: a part of 4 GiB or more").arg(path));
            return false;
        }
        *offset = zip.size();
        std::string h;
        Put32(&h, 0x04034b50);
        // Version 2.0 needed to extract. Bit 11 of the flags marks the names as UTF-8.
        Put16(&h, 20);
        Put16(&h, 0x0800); // names in UTF-8
        Put16(&h, quint32(method));
        Put16(&h, 0); // time 00:00
        Put16(&h, 0x21); // date 1980-01-01
        Put32(&h, crc);
        Put32(&h, quint32(compressed));
        Put32(&h, quint32(size));
        Put16(&h, quint32(name.size()));
        Put16(&h, 0);
        h += name;
        // writeFailed always returns false, so a failed write records the error and still ends the
        // expression false.
        return zip.write(h) || writeFailed();
    }

    void centralEntry(std::string* out, const std::string& name, int method, quint32 crc, quint64 compressed,
                      quint64 size, quint64 offset)
    {
        // An entry placed at or beyond 4 GiB stores 0xFFFFFFFF as its offset and carries the real
        // one in a 12-byte zip64 extra field: id 1, length 8, then the 64-bit offset. Sizes never
        // need that field, because localHeader refuses them.
        const bool far = offset >= kZip32Max;
        Put32(out, 0x02014b50);
        Put16(out, 0x031E); // made by Unix, 3.0
        Put16(out, far ? 45 : 20);
        Put16(out, 0x0800);
        Put16(out, quint32(method));
        Put16(out, 0);
        Put16(out, 0x21);
        Put32(out, crc);
        Put32(out, quint32(compressed));
        Put32(out, quint32(size));
        Put16(out, quint32(name.size()));
        Put16(out, far ? 12 : 0);
        Put16(out, 0); // comment
        Put16(out, 0); // disk
        Put16(out, 0); // internal attributes
        // The external attributes hold the Unix mode of a regular file, 0644, in their high 16
        // bits.
        Put32(out, 0100644u << 16);
        Put32(out, far ? kZip32Max : quint32(offset));
        *out += name;
        if (far) {
            Put16(out, 0x0001);
            Put16(out, 8);
            Put64(out, offset);
        }
        ++entries;
    }

    bool writeFailed()
    {
        // Uses EIO when Output recorded no errno, as after a failed lseek in copySpool.
        fail(QStringLiteral("%1: %2").arg(temporary, SystemError(zip.error() ? zip.error() : EIO)));
        return false;
    }

    bool flushCentral(bool force)
    {
        // The central spool takes text only at 64 KiB, unless forced. A forced call also flushes
        // the spool's buffer, so copySpool can read all of it through the descriptor.
        if (!force && centralText.size() < (1u << 16))
            return true;
        const bool ok = central.write(centralText) && (!force || central.flush());
        centralText.clear();
        if (!ok)
            fail(QStringLiteral("%1: %2").arg(folder, SystemError(central.error())));
        return ok;
    }

    // A whole part held in memory, deflated.
    bool addPart(const std::string& name, std::string_view text)
    {
        // The text is compressed whole, ending in a final block. The CRC and the size are those of
        // the uncompressed text.
        const std::string packed = Deflate(text, true);
        const quint32 crc =
            quint32(crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()), text.size()));
        quint64 offset = 0;
        if (!localHeader(name, 8, crc, packed.size(), text.size(), &offset))
            return false;
        if (!zip.write(packed))
            return writeFailed();
        // Parts' entries stay in centralText, so writePackage can write them after the pictures'
        // spool.
        centralEntry(&centralText, name, 8, crc, packed.size(), text.size(), offset);
        return true;
    }

    // A spooled part between its head and tail.
    bool addSpooled(const std::string& name, const std::string& head, DeflateSpool& body, std::string& rest,
                    const std::string& tail)
    {
        // The part's remaining text goes into its spool before the spool is ended. A spool failure
        // is reported against the folder, not the package.
        if (!body.end(rest)) {
            fail(QStringLiteral("%1: %2").arg(folder, SystemError(body.error() ? body.error() : EIO)));
            return false;
        }
        const std::string h = Deflate(head, false);
        const std::string t = Deflate(tail, true);
        const auto crcOf = [](std::string_view s) {
            return crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(s.data()), s.size());
        };
        // crc32_combine needs the length of the second piece. Joining CRC(head) to the body's CRC
        // over body.size() bytes, then the tail's over tail.size() bytes, gives the CRC of head +
        // body + tail without reading the body again.
        uLong crc = crc32_combine(crcOf(head), body.crc(), z_off_t(body.size()));
        crc = crc32_combine(crc, crcOf(tail), z_off_t(tail.size()));
        const quint64 size = head.size() + body.size() + tail.size();
        const quint64 compressed = h.size() + body.compressedSize() + t.size();
        quint64 offset = 0;
        if (!localHeader(name, 8, quint32(crc), compressed, size, &offset) || !zip.write(h) ||
            !copySpool(body.fd()) || !zip.write(t))
            return error.isEmpty() ? writeFailed() : false;
        centralEntry(&centralText, name, 8, quint32(crc), compressed, size, offset);
        return true;
    }

    bool copySpool(int fd)
    {
        // The spool was written from its start through the same read-write descriptor, so it is
        // rewound before being copied whole into the package.
        if (::lseek(fd, 0, SEEK_SET) != 0)
            return false;
        std::string buffer(1 << 16, '\0');
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                fail(QStringLiteral("%1: %2").arg(folder, SystemError(errno)));
                return false;
            }
            if (n == 0)
                return true;
            if (!zip.write(buffer.data(), std::size_t(n)))
                return false;
        }
    }

    // ---- rows ----

    // Moves to `r`: closes the open row, and the rows passed get their final heights, which
    // places the pictures waiting for them. Rows given a height ahead that get no cells are
    // written empty on the way.
    bool toRow(int r)
    {
        // Rows only move forward. Going back to an earlier row, or to row 0, fails the workbook.
        if (r < row || r < 1 || r > Workbook::MaxRows) {
            fail(QStringLiteral("row %1 is out of order or outside the sheet").arg(r));
            return false;
        }
        // Returning to the current row keeps adding cells to the row already open.
        if (r == row)
            return true;
        closeRow();
        int next = row + 1; // the first row not passed yet
        // Each row after the current one and before r that has a height is written as an empty row
        // element. The search restarts from next each time, because openRow changes row.
        for (auto it = rowHeights.lower_bound(next); it != rowHeights.end() && it->first < r;
             it = rowHeights.lower_bound(next)) {
            row = it->first;
            openRow(true);
            next = row + 1;
        }
        row = r;
        lastColumn = 0;
        rowWritten = false;
        // Every row up to r now has its final height, since setRowHeight refuses the current row
        // and any earlier one. Pictures that end at or above r can therefore be placed.
        placePictures(false);
        // The heights of rows passed stay while a waiting picture may reach over them.
        const int keep = pending.empty() ? row : pending.front().row;
        // For example, if the front picture waits at row 5 while the cursor moves to row 40, the
        // heights of rows 5 to 39 stay and those above row 5 are dropped.
        rowHeights.erase(rowHeights.begin(), rowHeights.lower_bound(keep));
        return true;
    }

    void openRow(bool empty)
    {
        sheetText += "<row r=\"";
        AppendNumber(&sheetText, row);
        sheetText += '"';
        const auto h = rowHeights.find(row);
        if (h != rowHeights.end()) {
            sheetText += " ht=\"";
            AppendDouble(&sheetText, h->second);
            sheetText += "\" customHeight=\"1\"";
        }
        // An empty row is self-closing and leaves rowOpen false, so closeRow adds no </row>.
        sheetText += empty ? "/>" : ">";
        rowWritten = true;
        // Feeds the dimension written in sheetHead.
        if (firstRow == 0)
            firstRow = row;
        lastRow = row;
        rowOpen = !empty;
    }

    void closeRow()
    {
        // A row reached only by a picture, with no cells but with a height, is still written so
        // that its height is kept.
        if (rowOpen)
            sheetText += "</row>";
        else if (row > 0 && !rowWritten && rowHeights.count(row))
            openRow(true); // a height and no cells
        rowOpen = false;
        // Called after each row, but the spool compresses only once 64 KiB have gathered.
        spool(sheet, sheetText);
    }

    // Hands gathered text to its spool; a failed write fails the workbook at once, so the
    // caller stops early (a full disk) instead of at the end.
    void spool(DeflateSpool& to, std::string& text)
    {
        if (!to.add(text))
            fail(QStringLiteral("%1: %2").arg(folder, SystemError(to.error() ? to.error() : EIO)));
    }

    // Writes the anchors of the waiting pictures whose rows all have their final heights
    // (all of them at the end), in the order they were inserted.
    void placePictures(bool all)
    {
        while (!pending.empty()) {
            const PendingPicture& p = pending.front();
            int endRow = p.row;
            int left = p.height;
            bool known = true;
            // The rows are walked from the picture's top row, taking away each row's pixels while
            // the remainder covers the whole row. For example, 50 pixels at row 3 with rows of 20
            // pixels give 30 left at row 4, then 10 at row 5, and 10 < 20 stops the walk. The
            // picture ends in row 5, 10 pixels down.
            while (true) {
                if ((!all && endRow > row) || endRow > Workbook::MaxRows) {
                    known = false;
                    break;
                }
                const int pixels = RowPixels(rowHeight(endRow));
                if (left < pixels)
                    break;
                left -= pixels;
                ++endRow;
            }
            // A picture that reaches past the current row waits, and so does every picture behind
            // it, which keeps the anchors in insertion order. With all set, rows not reached use
            // the default height.
            if (!known && !all)
                return;
            int endColumn = p.column;
            int across = p.width;
            // Columns are walked the same way, but their widths are already fixed, so no wait is
            // needed. For example, 100 pixels from column 2, with columns of 64 pixels, gives 36
            // left at column 3, and 36 < 64 ends the walk there.
            while (across >= columnPixels(endColumn) && endColumn < Workbook::MaxColumns + 1) {
                across -= columnPixels(endColumn);
                ++endColumn;
            }
            quint64 left0 = 0;
            // The picture's absolute x: the pixels of all columns to its left.
            for (int c = 1; c < p.column; ++c)
                left0 += quint64(columnPixels(c));
            writeAnchor(p, endColumn, across, endRow, left, left0);
            pending.pop_front();
        }
    }

    // Writes one anchor into the drawing spool and one image relationship into the drawing's
    // relationships spool. Columns and rows are written 0-based from the 1-based values. The rId
    // and the image name come from p.id, matching the entry name given in insertPicture.
    void writeAnchor(const PendingPicture& p, int endColumn, int xOff, int endRow, int yOff, quint64 x)
    {
        std::string& s = drawingText;
        s += "<xdr:twoCellAnchor editAs=\"oneCell\"><xdr:from><xdr:col>";
        AppendNumber(&s, p.column - 1);
        s += "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>";
        AppendNumber(&s, p.row - 1);
        s += "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>";
        AppendNumber(&s, endColumn - 1);
        s += "</xdr:col><xdr:colOff>";
        AppendNumber(&s, qint64(xOff) * kEmuPerPixel);
        s += "</xdr:colOff><xdr:row>";
        AppendNumber(&s, endRow - 1);
        s += "</xdr:row><xdr:rowOff>";
        AppendNumber(&s, qint64(yOff) * kEmuPerPixel);
        s += "</xdr:rowOff></xdr:to><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"";
        // The drawing object id is one above the picture's id.
        AppendNumber(&s, qint64(p.id) + 1);
        s += "\" name=\"Picture ";
        AppendNumber(&s, qint64(p.id));
        s += "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr>"
             "<xdr:blipFill><a:blip xmlns:r=\"";
        s += kRelationships;
        s += "\" r:embed=\"rId";
        AppendNumber(&s, qint64(p.id));
        s += "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:xfrm><a:off x=\"";
        AppendNumber(&s, qint64(x) * kEmuPerPixel);
        s += "\" y=\"";
        // libxlsxwriter counts the rows above at the default height here (the anchor cells
        // above are what places the picture); the same is written.
        AppendNumber(&s, qint64(p.row - 1) * RowPixels(kDefaultRowHeight) * kEmuPerPixel);
        s += "\"/><a:ext cx=\"";
        AppendNumber(&s, qint64(p.width) * kEmuPerPixel);
        s += "\" cy=\"";
        AppendNumber(&s, qint64(p.height) * kEmuPerPixel);
        s += "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>"
             "<xdr:clientData/></xdr:twoCellAnchor>";
        spool(drawing, drawingText);

        relsText += "<Relationship Id=\"rId";
        AppendNumber(&relsText, qint64(p.id));
        relsText += "\" Type=\"";
        relsText += kRelationships;
        relsText += "/image\" Target=\"../media/image";
        AppendNumber(&relsText, qint64(p.id));
        relsText += ".png\"/>";
        spool(drawingRels, relsText);
    }

    // ---- the fixed parts ----

    std::string sheetHead() const
    {
        std::string x = kXmlDeclaration;
        x += "<worksheet xmlns=\"";
        x += kMain;
        x += "\" xmlns:r=\"";
        x += kRelationships;
        x += "\"><dimension ref=\"";
        if (firstRow > 0) {
            AppendReference(&x, firstRow, 1);
            x += ':';
            AppendReference(&x, lastRow, widestColumn);
        } else {
            x += "A1";
        }
        x += "\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
             "<sheetFormatPr defaultRowHeight=\"15\"/>";
        std::map<int, bool> columns;
        // Columns with a width, a format, or both get one <col> each, in column order. A column
        // with only a format keeps the default width and is not marked customWidth.
        for (const auto& [c, w] : columnWidths)
            columns[c] = true;
        for (const auto& [c, f] : columnFormats)
            columns[c] = true;
        if (!columns.empty()) {
            x += "<cols>";
            for (const auto& [c, unused] : columns) {
                const bool custom = columnWidths.count(c) > 0;
                x += "<col min=\"";
                AppendNumber(&x, c);
                x += "\" max=\"";
                AppendNumber(&x, c);
                x += "\" width=\"";
                AppendDouble(&x, StoredColumnWidth(columnWidth(c)));
                x += '"';
                const auto style = columnStyles.find(c);
                if (style != columnStyles.end()) {
                    x += " style=\"";
                    AppendNumber(&x, style->second);
                    x += '"';
                }
                if (custom)
                    x += " customWidth=\"1\"";
                x += "/>";
            }
            x += "</cols>";
        }
        x += "<sheetData>";
        return x;
    }

    std::string sheetTail() const
    {
        std::string x = "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
                        "header=\"0.3\" footer=\"0.3\"/>";
        // The sheet points to its drawing only when there are pictures. rId1 is the single
        // relationship written for it in writePackage.
        if (pictures > 0)
            x += "<drawing r:id=\"rId1\"/>";
        x += "</worksheet>";
        return x;
    }

    std::string styles() const
    {
        std::string x = kXmlDeclaration;
        x += "<styleSheet xmlns=\"";
        x += kMain;
        x += "\">";
        std::vector<std::pair<int, QString>> custom;
        // Only ids of 164 and above get <numFmt> elements, sorted by id. Lower ids are those that
        // setColumnFormat took from BuiltinFormatId.
        for (const auto& [code, index] : styleOf) {
            const int id = styleFormatIds[std::size_t(index - 1)];
            if (id >= 164)
                custom.emplace_back(id, code);
        }
        if (!custom.empty()) {
            std::sort(custom.begin(), custom.end());
            x += "<numFmts count=\"";
            AppendNumber(&x, qint64(custom.size()));
            x += "\">";
            for (const auto& [id, code] : custom) {
                x += "<numFmt numFmtId=\"";
                AppendNumber(&x, id);
                x += "\" formatCode=\"";
                x += EscapedXml(code.toUtf8(), true);
                x += "\"/>";
            }
            x += "</numFmts>";
        }
        x += "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
             "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
             "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
             "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
             "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
             "</cellStyleXfs><cellXfs count=\"";
        // One xf more than there are styles, for the default xf at index 0.
        AppendNumber(&x, qint64(styleFormatIds.size()) + 1);
        x += "\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
        for (int id : styleFormatIds) {
            x += "<xf numFmtId=\"";
            AppendNumber(&x, id);
            x += "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>";
        }
        x += "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
             "</cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";
        return x;
    }

    std::string contentTypes() const
    {
        std::string x = kXmlDeclaration;
        x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" "
             "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Default Extension=\"png\" ContentType=\"image/png\"/>"
             "<Override PartName=\"/xl/workbook.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
             "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
             "<Override PartName=\"/xl/styles.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
        // The png Default covers every image entry. Only the drawing needs an Override of its own.
        if (pictures > 0)
            x += "<Override PartName=\"/xl/drawings/drawing1.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>";
        x += "</Types>";
        return x;
    }

    static std::string relationships(std::string_view items)
    {
        std::string x = kXmlDeclaration;
        x += "<Relationships xmlns=\"";
        x += kPackageRelationships;
        x += "\">";
        x += items;
        x += "</Relationships>";
        return x;
    }

    // The Type is the relationships namespace followed by '/' and the given type.
    static std::string relationship(int id, std::string_view type, std::string_view target)
    {
        std::string x = "<Relationship Id=\"rId";
        AppendNumber(&x, id);
        x += "\" Type=\"";
        x += kRelationships;
        x += '/';
        x += type;
        x += "\" Target=\"";
        x += target;
        x += "\"/>";
        return x;
    }

    bool writePackage()
    {
        // The last row is closed and spooled. Every picture still waiting is then placed, with the
        // default height for rows never reached.
        closeRow();
        placePictures(true);
        std::string workbook = kXmlDeclaration;
        workbook += "<workbook xmlns=\"";
        workbook += kMain;
        workbook += "\" xmlns:r=\"";
        workbook += kRelationships;
        workbook += "\"><workbookPr/><bookViews><workbookView activeTab=\"0\"/></bookViews><sheets>"
                    "<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
        std::string drawingHead = kXmlDeclaration;
        drawingHead += "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
                       "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">";
        std::string relsHead = kXmlDeclaration;
        relsHead += "<Relationships xmlns=\"";
        relsHead += kPackageRelationships;
        relsHead += "\">";

        // The spooled parts come first, then the parts held in memory. A part and its
        // relationships exist only when there are pictures, matching the content types and sheet
        // tail.
        bool ok = addSpooled("xl/worksheets/sheet1.xml", sheetHead(), sheet, sheetText, sheetTail());
        if (ok && pictures > 0)
            ok = addSpooled("xl/drawings/drawing1.xml", drawingHead, drawing, drawingText, "</xdr:wsDr>") &&
                 addSpooled("xl/drawings/_rels/drawing1.xml.rels", relsHead, drawingRels, relsText,
                            "</Relationships>") &&
                 addPart("xl/worksheets/_rels/sheet1.xml.rels",
                         relationships(relationship(1, "drawing", "../drawings/drawing1.xml")));
        ok = ok && addPart("xl/workbook.xml", workbook) &&
             addPart("xl/_rels/workbook.xml.rels", relationships(relationship(1, "worksheet", "worksheets/sheet1.xml") +
                                                                 relationship(2, "styles", "styles.xml"))) &&
             addPart("xl/styles.xml", styles()) &&
             addPart("_rels/.rels",
                     relationships(relationship(1, "officeDocument", "xl/workbook.xml"))) &&
             addPart("[Content_Types].xml", contentTypes());
        if (!ok)
            return false;

        // The central directory: the pictures' entries from their spool, then the parts'.
        const quint64 directory = zip.size();
        std::string partsDirectory;
        // What remains in centralText is taken aside: any pictures' entries not yet spooled, then
        // the parts'. The forced flush then only flushes the spool's buffer, and the order of
        // entries in a zip directory does not matter.
        partsDirectory.swap(centralText);
        if (!flushCentral(true) || !copySpool(central.fd()) || !zip.write(partsDirectory))
            return error.isEmpty() ? writeFailed() : false;
        const quint64 directorySize = zip.size() - directory;
        std::string end;
        // Zip64 records are needed when the entry count does not fit the 16-bit fields, or when
        // the directory's offset or size does not fit 32 bits.
        const bool zip64 = entries >= 0xFFFF || directory >= kZip32Max || directorySize >= kZip32Max;
        if (zip64) {
            const quint64 record = zip.size();
            Put32(&end, 0x06064b50);
            // The zip64 end record gives its size counting from after this field: 44 bytes. It
            // then carries the made-by and needed versions, disk numbers 0, the entry counts, and
            // the directory's size and offset.
            Put64(&end, 44);
            Put16(&end, 0x031E);
            Put16(&end, 45);
            Put32(&end, 0);
            Put32(&end, 0);
            Put64(&end, entries);
            Put64(&end, entries);
            Put64(&end, directorySize);
            Put64(&end, directory);
            // The zip64 locator: disk 0, the offset of the zip64 record, and a total of one disk.
            Put32(&end, 0x07064b50);
            Put32(&end, 0);
            Put64(&end, record);
            Put32(&end, 1);
        }
        Put32(&end, 0x06054b50);
        Put16(&end, 0);
        Put16(&end, 0);
        // With zip64, the classic fields are filled with all-ones, pointing readers to the zip64
        // record.
        Put16(&end, zip64 ? 0xFFFF : quint32(entries));
        Put16(&end, zip64 ? 0xFFFF : quint32(entries));
        Put32(&end, zip64 ? kZip32Max : quint32(directorySize));
        Put32(&end, zip64 ? kZip32Max : quint32(directory));
        Put16(&end, 0);
        return (zip.write(end) && zip.flush()) || writeFailed();
    }
};

WorkbookStream::WorkbookStream(const QString& path) : d(std::make_unique<Impl>())
{
    // No file is touched here. Files are created by the first cell, picture or finish().
    d->path = path;
}

WorkbookStream::~WorkbookStream()
{
    // An unfinished package is removed. The spools vanish when their descriptors close with Impl.
    if (!d->temporary.isEmpty() && !d->finished)
        ::unlink(QFile::encodeName(d->temporary).constData());
}

void WorkbookStream::setColumnWidth(int column, double width)
{
    // Widths must be set before any row is reached, because placed pictures have already used the
    // column widths.
    if (column < 1 || column > Workbook::MaxColumns || d->row > 0) {
        d->fail(QStringLiteral("column %1: width set out of order or outside the sheet").arg(column));
        return;
    }
    d->columnWidths[column] = width;
}

void WorkbookStream::setColumnFormat(int column, const QString& format)
{
    if (column < 1 || column > Workbook::MaxColumns || d->row > 0) {
        d->fail(QStringLiteral("column %1: format set out of order or outside the sheet").arg(column));
        return;
    }
    // An empty format keeps a <col> entry but removes the column's style.
    d->columnFormats[column] = format;
    if (format.isEmpty()) {
        d->columnStyles.erase(column);
        return;
    }
    auto it = d->styleOf.find(format);
    if (it == d->styleOf.end()) {
        // A format that is not built in gets an id one above the largest used, and never below
        // 164. For example, the first custom format gets 164 and the next 165. Built-in ids, all
        // below 164, never raise the count.
        int id = BuiltinFormatId(format);
        if (id <= 0) {
            int custom = 164;
            for (int used : d->styleFormatIds)
                custom = std::max(custom, used + 1);
            id = custom;
        }
        d->styleFormatIds.push_back(id);
        // The style index is the new 1-based size, matching styleFormatIds' layout. A format seen
        // again reuses its style.
        it = d->styleOf.emplace(format, int(d->styleFormatIds.size())).first;
    }
    d->columnStyles[column] = it->second;
}

void WorkbookStream::setRowHeight(int row, double height)
{
    // Only rows after the current one are accepted, since the current row and earlier ones are
    // already written. Heights must be finite and not negative.
    if (row < 1 || row > Workbook::MaxRows || row <= d->row ||
        !std::isfinite(height) || height < 0) {
        d->fail(QStringLiteral("row %1: height set out of order or outside the sheet").arg(row));
        return;
    }
    d->rowHeights[row] = height;
}

void WorkbookStream::setCell(int row, int column, const QString& text)
{
    if (!d->start())
        return;
    if (column < 1 || column > Workbook::MaxColumns) {
        d->fail(QStringLiteral("row %1, column %2 is outside the sheet").arg(row).arg(column));
        return;
    }
    // toRow also checks the row's range and order, and closes the previous row.
    if (!d->toRow(row))
        return;
    // Cells within a row must come in strictly increasing columns.
    if (column <= d->lastColumn) {
        d->fail(QStringLiteral("row %1, column %2 is out of order").arg(row).arg(column));
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() > kMaxTextBytes) {
        d->fail(QStringLiteral("the text of cell (%1, %2) is longer than %3 bytes").arg(row).arg(column).arg(kMaxTextBytes));
        return;
    }
    // The row element is opened by the first cell, so a row with no cells is never written with a
    // start tag.
    if (!d->rowOpen)
        d->openRow(false);
    d->lastColumn = column;
    d->widestColumn = std::max(d->widestColumn, column);
    std::string& s = d->sheetText;
    s += "<c r=\"";
    AppendReference(&s, row, column);
    s += '"';
    const auto style = d->columnStyles.find(column);
    if (style != d->columnStyles.end()) {
        s += " s=\"";
        AppendNumber(&s, style->second);
        s += '"';
    }
    // Inline strings keep the text in the sheet itself, so no string table grows in memory.
    s += " t=\"inlineStr\"><is><t";
    // Marks text with a leading or trailing space so those spaces are kept when the XML is read.
    if (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()))
        s += " xml:space=\"preserve\"";
    s += '>';
    s += EscapedXml(utf8, false);
    s += "</t></is></c>";
}

void WorkbookStream::insertPicture(int row, int column, const QByteArray& png)
{
    if (!d->start())
        return;
    if (column < 1 || column > Workbook::MaxColumns) {
        d->fail(QStringLiteral("row %1, column %2 is outside the sheet").arg(row).arg(column));
        return;
    }
    PendingPicture p;
    // A non-PNG fails before toRow, so the row cursor does not move.
    if (!PngDimensions(png, &p.width, &p.height)) {
        d->fail(QStringLiteral("row %1, column %2: the picture is not a PNG").arg(row).arg(column));
        return;
    }
    if (!d->toRow(row))
        return;
    const QByteArray bytes = PngWithoutResolution(png);
    p.row = row;
    p.column = column;
    p.id = ++d->pictures;
    const std::string name = "xl/media/image" + std::to_string(p.id) + ".png";
    const quint32 crc =
        quint32(crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.constData()), std::size_t(bytes.size())));
    quint64 offset = 0;
    // The picture is stored uncompressed (method 0), so its compressed and plain sizes are the
    // same. Its local header and bytes go into the package at once.
    if (!d->localHeader(name, 0, crc, quint64(bytes.size()), quint64(bytes.size()), &offset))
        return;
    if (!d->zip.write(bytes.constData(), std::size_t(bytes.size()))) {
        d->writeFailed();
        return;
    }
    d->centralEntry(&d->centralText, name, 0, crc, quint64(bytes.size()), quint64(bytes.size()), offset);
    // The entry gathers with the others and reaches the central spool at 64 KiB.
    d->flushCentral(false);
    d->pending.push_back(p);
    // The picture may be placed at once, if every row it covers is at or above the current one.
    // Otherwise it waits for later rows.
    d->placePictures(false);
}

bool WorkbookStream::finish()
{
    // A repeated call reports the outcome of the first successful one.
    if (d->finished)
        return d->error.isEmpty();
    // start() runs here too, so a workbook with no cells is still written. On failure the
    // temporary package is removed and forgotten.
    if (!d->start() || !d->error.isEmpty() || !d->writePackage()) {
        if (!d->temporary.isEmpty())
            ::unlink(QFile::encodeName(d->temporary).constData());
        d->temporary.clear();
        return false;
    }
    // The package descriptor is closed before the file is synced and renamed.
    d->zip.close();
    QString why;
    const QByteArray temporary = QFile::encodeName(d->temporary);
    const QString target = QFileInfo(d->path).absoluteFilePath();
    bool ok = SyncPath(d->temporary, &why);
    if (ok) {
        // A replaced file keeps who may read it.
        struct stat old
        {
        };
        // The permission bits of the regular file being replaced are copied onto the new one.
        if (::stat(QFile::encodeName(target).constData(), &old) == 0 && S_ISREG(old.st_mode))
            ::chmod(temporary.constData(), old.st_mode & 07777);
        // The temporary file lies in the target's own directory, so rename replaces the target in
        // one step.
        if (::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0) {
            why = SystemError(errno);
            ok = false;
        }
    }
    if (!ok) {
        ::unlink(temporary.constData());
        d->temporary.clear();
        d->fail(QStringLiteral("%1: %2").arg(d->path, why));
        return false;
    }
    // Set before syncing the directory, whose result is ignored. The destructor then leaves the
    // renamed file alone.
    d->finished = true;
    SyncDirectory(d->folder);
    return true;
}

QString WorkbookStream::errorString() const
{
    // The first failure recorded, or empty.
    return d->error;
}

bool WorkbookStream::failed() const
{
    return !d->error.isEmpty();
}

} // namespace platform
