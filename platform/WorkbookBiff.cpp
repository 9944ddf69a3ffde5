// Legacy BIFF .xls workbooks (Excel 97 and earlier) through FreeXL: the first sheet's cell
// values. A file protected by a password (obfuscated) is unreadable.
//
// FreeXL reads out of bounds on some damaged files, so it runs in a child process of its
// own: the child opens the file, sends the cells through a pipe and ends. A child that
// crashes, takes too long or sends anything malformed makes the file unreadable, and the
// program goes on. In the fuzz build a child that did not end normally ends the fuzzer's
// own process too, so that the run records the input as a crash (the child's own report,
// a sanitizer's among them, is on stderr just before).
#include "platform/Files.h"
#include "platform/WorkbookDetail.h"

#include <QFile>

#include <freexl.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#if defined(SUITE_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#endif

namespace platform::workbook_detail {

namespace {

// What the child sends: 'S' and the sheet name, then per cell 'C', row (4 bytes), column
// (2 bytes), the FreeXL type (1 byte) and its value (INT 4 bytes, DOUBLE 8 bytes, texts a
// 4-byte length and UTF-8), then 'Z'. Or 'E' and a reason. Integers are little-endian.
constexpr int kChildSeconds = 60;
constexpr qint64 kMaxMessage = 512ll * 1024 * 1024;

class Sender
{
public:
    explicit Sender(int fd) : m_fd(fd) {}

    void Byte(std::uint8_t v) { m_buffer.push_back(char(v)); }
    void U16(std::uint16_t v)
    {
        for (int i = 0; i < 2; ++i)
            Byte(std::uint8_t(v >> (8 * i)));
    }
    void U32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            Byte(std::uint8_t(v >> (8 * i)));
    }
    void F64(double v)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 8; ++i)
            Byte(std::uint8_t(bits >> (8 * i)));
    }
    void Text(const char* s)
    {
        const std::size_t n = s ? std::strlen(s) : 0;
        U32(std::uint32_t(n));
        m_buffer.append(s ? s : "", n);
    }
    bool Flush(bool all)
    {
        if (!all && m_buffer.size() < 65536)
            return true;
        const bool ok = WriteAll(m_fd, m_buffer.data(), qsizetype(m_buffer.size()));
        m_buffer.clear();
        return ok;
    }

private:
    int m_fd;
    std::string m_buffer;
};

class Handle
{
public:
    ~Handle()
    {
        if (m_handle)
            freexl_close(m_handle); // FreeXL wants a close even after a failed open
    }
    const void** out() { return &m_handle; }
    const void* get() const { return m_handle; }

private:
    const void* m_handle = nullptr;
};

// Opens the file and selects its first sheet; the reason for a refusal, or null.
const char* OpenFirstSheet(const char* path, Handle* handle, unsigned int* rows, unsigned short* columns)
{
    if (freexl_open(path, handle->out()) != FREEXL_OK)
        return "FreeXL cannot open it";
    unsigned int password = 0;
    if (freexl_get_info(handle->get(), FREEXL_BIFF_PASSWORD, &password) != FREEXL_OK ||
        password == FREEXL_BIFF_OBFUSCATED)
        return "protected by a password";
    if (freexl_select_active_worksheet(handle->get(), 0) != FREEXL_OK)
        return "no worksheet";
    if (freexl_worksheet_dimensions(handle->get(), rows, columns) != FREEXL_OK)
        return "no sheet dimensions";
    if (*rows > unsigned(WorkbookLimits::MaxRows) || *columns > WorkbookLimits::MaxColumns)
        return "sheet dimensions out of range";
    return nullptr;
}

void SendCell(Sender& out, unsigned int row, unsigned short column, const FreeXL_CellValue& value)
{
    out.Byte('C');
    out.U32(row);
    out.U16(column);
    out.Byte(value.type);
    switch (value.type) {
    case FREEXL_CELL_INT:
        out.U32(std::uint32_t(value.value.int_value));
        break;
    case FREEXL_CELL_DOUBLE:
        out.F64(value.value.double_value);
        break;
    default:
        out.Text(value.value.text_value);
        break;
    }
}

// The child's work: read the file and send what it holds. Returns the exit status.
int SendSheet(const char* path, int fd)
{
    Sender out(fd);
    auto refuse = [&out](const char* why) {
        out.Byte('E');
        out.Text(why);
        return out.Flush(true) ? 0 : 1;
    };
    Handle handle;
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (const char* why = OpenFirstSheet(path, &handle, &rows, &columns))
        return refuse(why);
    const char* name = nullptr;
    if (freexl_get_worksheet_name(handle.get(), 0, &name) != FREEXL_OK)
        name = nullptr;

    out.Byte('S');
    out.Text(name);
    qint64 count = 0;
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue value{};
            if (freexl_get_cell_value(handle.get(), r, c, &value) != FREEXL_OK)
                return refuse("a cell cannot be read");
            if (value.type == FREEXL_CELL_NULL)
                continue;
            if (++count > WorkbookLimits::MaxCells)
                return refuse("too many cells");
            SendCell(out, r, c, value);
            if (!out.Flush(false))
                return 1;
        }
    }
    out.Byte('Z');
    return out.Flush(true) ? 0 : 1;
}

// Reads what the child sent, checking every length against what arrived.
class Receiver
{
public:
    explicit Receiver(const QByteArray& data) : m_data(data) {}

    bool AtEnd() const { return m_at >= m_data.size(); }
    bool Byte(std::uint8_t* v)
    {
        if (m_data.size() - m_at < 1)
            return false;
        *v = std::uint8_t(m_data[m_at++]);
        return true;
    }
    bool U32(std::uint32_t* v)
    {
        *v = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b = 0;
            if (!Byte(&b))
                return false;
            *v |= std::uint32_t(b) << (8 * i);
        }
        return true;
    }
    bool U16(std::uint16_t* v)
    {
        std::uint8_t lo = 0, hi = 0;
        if (!Byte(&lo) || !Byte(&hi))
            return false;
        *v = std::uint16_t(lo | (hi << 8));
        return true;
    }
    bool F64(double* v)
    {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            std::uint8_t b = 0;
            if (!Byte(&b))
                return false;
            bits |= std::uint64_t(b) << (8 * i);
        }
        std::memcpy(v, &bits, sizeof bits);
        return true;
    }
    bool Text(QString* v)
    {
        std::uint32_t n = 0;
        if (!U32(&n) || n > std::uint64_t(m_data.size() - m_at))
            return false;
        *v = QString::fromUtf8(m_data.constData() + m_at, qsizetype(n));
        m_at += qsizetype(n);
        return true;
    }

private:
    const QByteArray& m_data;
    qsizetype m_at = 0;
};

// The value of one cell of the given FreeXL type; false when it is malformed or of a type
// the child never sends.
bool DecodeValue(Receiver& in, std::uint8_t type, WorkbookCell* cell)
{
    switch (type) {
    case FREEXL_CELL_INT: {
        std::uint32_t v = 0;
        if (!in.U32(&v))
            return false;
        cell->kind = WorkbookCell::Kind::Number;
        cell->number = double(std::int32_t(v));
        return true;
    }
    case FREEXL_CELL_DOUBLE:
        cell->kind = WorkbookCell::Kind::Number;
        return in.F64(&cell->number) && std::isfinite(cell->number);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
        return in.Text(&cell->text);
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
        // FreeXL gives dates as texts; they become day numbers again, with a format that
        // shows them the same way.
        if (!in.Text(&cell->text))
            return false;
        cell->kind = WorkbookCell::Kind::Date;
        cell->number = DayNumber(cell->text).value_or(0);
        cell->numberFormat = type == FREEXL_CELL_DATE       ? QStringLiteral("yyyy-mm-dd")
                             : type == FREEXL_CELL_DATETIME ? QStringLiteral("yyyy-mm-dd hh:mm:ss")
                                                            : QStringLiteral("hh:mm:ss");
        return true;
    default:
        return false;
    }
}

// The cells after 'S' and the sheet name, up to and with 'Z'; false at anything malformed.
bool DecodeCells(Receiver& in, WorkbookSheet* sheet)
{
    for (;;) {
        std::uint8_t tag = 0;
        if (!in.Byte(&tag))
            return false;
        if (tag == 'Z')
            return true;
        std::uint32_t row = 0;
        std::uint16_t column = 0;
        std::uint8_t type = 0;
        if (tag != 'C' || !in.U32(&row) || !in.U16(&column) || !in.Byte(&type) ||
            row >= unsigned(WorkbookLimits::MaxRows) || column >= WorkbookLimits::MaxColumns)
            return false;
        WorkbookCell cell;
        if (!DecodeValue(in, type, &cell) || qint64(sheet->cells.size()) >= WorkbookLimits::MaxCells)
            return false;
        sheet->cells.insert_or_assign(std::pair{int(row + 1), int(column + 1)}, std::move(cell));
    }
}

std::optional<ReadResult> Decode(const QByteArray& data, QString* why)
{
    Receiver in(data);
    std::uint8_t tag = 0;
    QString text;
    if (!in.Byte(&tag))
        return std::nullopt;
    if (tag == 'E') {
        if (in.Text(&text))
            *why = QStringLiteral("legacy workbook: %1").arg(text);
        return std::nullopt;
    }
    WorkbookSheet sheet;
    if (tag != 'S' || !in.Text(&sheet.name) || !DecodeCells(in, &sheet) || !in.AtEnd())
        return std::nullopt;
    ReadResult result;
    result.sheets.push_back(std::move(sheet));
    return result;
}

#if defined(SUITE_FUZZ_BUILD)
// A sanitizer report in the child ends only the child (with the sanitizer's exit code), and
// the program side would refuse the file and read on; a fuzz run must fail instead.
[[noreturn]] void AbortOnChildFailure(pid_t child, int status)
{
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "legacy workbook reader %d was killed by signal %d\n", int(child), WTERMSIG(status));
    else
        std::fprintf(stderr, "legacy workbook reader %d ended with exit status %d\n", int(child),
                     WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::abort();
}
#endif

} // namespace

namespace {

QString SystemError()
{
    return QStringLiteral("legacy workbook: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
}

// Starts the child that reads `path` and sends its cells into the write end of a pipe; the
// read end is returned in `*readFd`. False (with `*why`) when no child could be started.
bool StartReader(const QByteArray& path, pid_t* child, int* readFd, QString* why)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *why = SystemError();
        return false;
    }
    *child = ::fork();
    if (*child < 0) {
        *why = SystemError();
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    if (*child == 0) {
        ::close(pipeFds[0]);
#if defined(SUITE_SANITIZED)
        // A sanitizer report in the child ends only the child; the parent's own handling
        // (a fuzzer's crash record) must not run here.
        __sanitizer_set_death_callback(nullptr);
#endif
        std::signal(SIGALRM, SIG_DFL);
        std::signal(SIGPIPE, SIG_DFL);
        ::alarm(kChildSeconds);
        ::_exit(SendSheet(path.constData(), pipeFds[1]));
    }
    ::close(pipeFds[1]);
    *readFd = pipeFds[0];
    return true;
}

// Everything the child sends, up to kMaxMessage bytes: a child that sends more is killed and
// false returned. Closes `fd`.
bool ReadMessage(int fd, pid_t child, QByteArray* data)
{
    const bool tooLong = ReadAll(fd, kMaxMessage, data) == ReadAllResult::TooLarge;
    if (tooLong)
        ::kill(child, SIGKILL);
    ::close(fd);
    return !tooLong;
}

} // namespace

std::optional<ReadResult> ReadBiff(const QString& path, QString* error)
{
    QString why = QStringLiteral("legacy workbook: the reader failed");
    auto fail = [&]() -> std::optional<ReadResult> {
        if (error)
            *error = why;
        return std::nullopt;
    };

    pid_t child = -1;
    int readFd = -1;
    if (!StartReader(QFile::encodeName(path), &child, &readFd, &why))
        return fail();
    QByteArray data;
    const bool whole = ReadMessage(readFd, child, &data);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!whole) // killed here for an oversized message, a refusal of our own
        return fail();
    // A crash, a signal, the alarm or a sanitizer's exit code: nothing the child sent is used.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
#if defined(SUITE_FUZZ_BUILD)
        AbortOnChildFailure(child, status);
#endif
        return fail();
    }
    std::optional<ReadResult> result = Decode(data, &why);
    return result ? result : fail();
}

} // namespace platform::workbook_detail
