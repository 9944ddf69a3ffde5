#pragma once
// File helpers that every program uses for names, reads and writes it does not fully control.
#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <algorithm>
#include <concepts>

class QFile;

namespace platform {

// Reduces a name that came from outside (a machine, a peer, a file's contents, a teller
// name) to one safe file name: only the part after the last '/' or '\', without control
// characters, leading dots or surrounding blanks. Returns an empty string when nothing
// usable is left; callers refuse such a name.
QString SafeFileName(const QString& name);

// Writes all `size` bytes to `fd`, going on after interruptions and partial writes; on a
// non-blocking descriptor it waits until the descriptor takes more. False on the first
// failing write (errno tells why; a write of 0 bytes sets ENOSPC, a descriptor that hangs up
// while waited for EIO).
bool WriteAll(int fd, const char* data, qsizetype size);
inline bool WriteAll(int fd, const QByteArray& data)
{
    return WriteAll(fd, data.constData(), data.size());
}

// Reads from `fd` until `size` bytes are in or the file ends, going on after interruptions
// and partial reads. The bytes read (fewer than `size` only at the end), or -1 when a read
// failed (errno tells why).
qsizetype ReadFull(int fd, char* data, qsizetype size);
// The same from `offset` of the file on, leaving its position alone.
qsizetype ReadFullAt(int fd, char* data, qsizetype size, qint64 offset);

enum class ReadAllResult
{
    Whole,
    TooLarge, // more than the limit: read no further than one byte past it
    Failed
};

// Reads what `read` gives until its end into `out`, straight into one buffer: `read(data,
// size)` returns the bytes it put at `data` (at most `size`), 0 at the end, < 0 on failure.
// At most `limit` bytes are taken. `sizeHint`, the size the source says it has (-1 when it
// says none), only sizes the buffer: one byte beyond it, so that the end shows without
// growing it. On failure `out` holds what was read.
template <typename Read>
    requires std::invocable<Read, char*, qint64>
ReadAllResult ReadAll(Read&& read, qsizetype limit, QByteArray* out, qsizetype sizeHint = -1)
{
    constexpr qsizetype kStep = 65536;
    // Allocated at its size: resize() would leave room to grow.
    *out = QByteArray(sizeHint >= 0 ? std::min(sizeHint, limit) + 1 : std::min(kStep, limit + 1), Qt::Uninitialized);
    qsizetype got = 0;
    ReadAllResult result = ReadAllResult::Whole;
    for (;;) {
        if (got == out->size())
            out->resize(std::min(std::max(2 * got, kStep), limit + 1));
        const qint64 n = read(out->data() + got, qint64(out->size() - got));
        if (n < 0)
            result = ReadAllResult::Failed;
        if (n <= 0)
            break;
        got += qsizetype(n);
        if (got > limit) {
            result = ReadAllResult::TooLarge;
            break;
        }
    }
    out->truncate(got);
    return result;
}
// Everything from `fd` to its end, going on after interruptions.
ReadAllResult ReadAll(int fd, qsizetype limit, QByteArray* out, qsizetype sizeHint = -1);
// Everything from an open device to its end.
ReadAllResult ReadAll(QIODevice& device, qsizetype limit, QByteArray* out, qsizetype sizeHint = -1);

// Why a file was or was not opened for reading.
enum class OpenResult
{
    Opened,
    Missing,    // no entry of that name
    NotRegular, // a FIFO, a device, a socket, a folder or a link that leads nowhere
    Failed      // the open failed otherwise (a mode that forbids reading); errno tells why
};

// Opens the file at `path` for reading when it is a regular file (or a link to one). Neither
// the open nor a read ever waits on the file: a FIFO or a device under the name is refused
// (it is judged before it is opened and again once open, so one put there meanwhile is
// refused too) and never opened without O_NONBLOCK. Returns the descriptor (close-on-exec)
// or -1, with `result` (when given) saying why.
int OpenRegularFile(const QString& path, OpenResult* result = nullptr);
// The same for `file`, opened read-only (with `flags` added, such as Unbuffered) on its own
// file name; false when it is not opened.
bool OpenRegularFile(QFile& file, QIODevice::OpenMode flags = {}, OpenResult* result = nullptr);

// How reading a file whole ended: ReadAll's result, or why the file was not opened.
struct FileRead
{
    OpenResult open = OpenResult::Failed;
    ReadAllResult read = ReadAllResult::Failed;

    bool Whole() const { return open == OpenResult::Opened && read == ReadAllResult::Whole; }
    bool Missing() const { return open == OpenResult::Missing; }
};

// Reads the regular file at `path` whole into `out`, opened as OpenRegularFile does: at most
// `limit` bytes, into a buffer sized by what the file holds (a file over the limit is read no
// further than one byte past it).
FileRead ReadRegularFile(const QString& path, qsizetype limit, QByteArray* out);
// The same for a file whose only limit is what it holds: it is read up to the size it has
// when opened (one that grew meanwhile reads as TooLarge).
FileRead ReadRegularFile(const QString& path, QByteArray* out);

// Makes a write past the file-size limit (RLIMIT_FSIZE, `ulimit -f`) fail with EFBIG, as a
// write to a full disk fails with ENOSPC, instead of ending the process with SIGXFSZ: every
// writer then reports it as the failure it is. The shared start-up of the programs calls it.
void IgnoreFileSizeSignal();

// The mode a file created by open(..., 0666) gets under the process's umask.
unsigned NormalCreateMode();

// Creates a file the program names itself (from a time, a counter or a machine's text)
// without ever truncating an existing one: `path` is created exclusively, and when it
// exists the first free "<base>_<n><ext>" beside it is taken (n = 1, 2, ...). `nextHint`,
// when given, is the last n found taken for this name and is updated, so that a name
// created many times does not probe every earlier file again. Returns the open descriptor
// (write-only, close-on-exec) and sets `createdPath`; on failure returns -1 with `error`
// set to the errno of the last attempt. For a file that grows as it arrives (a transfer
// being received); a file written whole is written under a temporary name and published
// (platform/TempFiles.h), so that its name never stands for a part of it.
int CreateNewFile(const QString& path, QString* createdPath, int* error = nullptr, int* nextHint = nullptr);

// The name CreateNewFile tries as its n-th alternative: "<base>_<n><ext>", the extension
// being the part from the last '.' of the file name (none when the name starts with it).
QString NumberedFileName(const QString& path, int n);

} // namespace platform
