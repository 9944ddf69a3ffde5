#pragma once
// The zip writer's files: a buffered output that counts its bytes, and the compressed spools
// that the large entries of a package (a workbook sheet's cells, its drawing) grow in before
// the package is put together. Not for use outside ZipWriter and WorkbookWriter.
#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::workbook_detail {

// An unnamed file in `folder`, open for reading and writing (the target's folder, so that
// spools do not fill a memory-backed /tmp); -1 with `*error` set when none can be made.
int OpenUnnamedFile(const QString& folder, int* error);

// A file descriptor written from the start through a buffer, counting its bytes. It owns the
// descriptor.
class Output
{
public:
    Output() = default;
    ~Output() { Close(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void Adopt(int fd) { m_fd = fd; }
    int Fd() const { return m_fd; }
    quint64 Size() const { return m_size; }
    bool Write(const char* p, std::size_t n);
    bool Write(std::string_view s) { return Write(s.data(), s.size()); }
    bool Flush();
    int Error() const { return m_errno; }
    void Close();

private:
    bool WriteThrough(const char* p, std::size_t n);

    int m_fd = -1;
    quint64 m_size = 0;
    int m_errno = 0;
    std::string m_buffer;
};

// A stretch of a zip entry's compressed data that lies in a spool file: bytes [from, from +
// compressed) of `fd`, and the CRC and size of what they unpack to.
struct SpooledPiece
{
    int fd = -1;
    quint64 from = 0;
    quint64 compressed = 0;
    quint32 crc = 0;
    quint64 size = 0;
};

struct DeflateChunk;

// A few threads that compress the chunks of the spools that share them (those of one
// workbook, or spools filled on several threads at once). They start with the first chunk
// handed to them and are stopped and joined with the pool.
class DeflatePool
{
public:
    DeflatePool() = default;
    ~DeflatePool();
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    // Queues the chunk; false when there are no threads to compress it.
    bool Queue(DeflateChunk* chunk);
    // True once the queued chunk is compressed; with `wait`, waits until it is.
    bool Await(DeflateChunk* chunk, bool wait);
    // Takes the chunk out of the queue, or waits until it is compressed.
    void Forget(DeflateChunk* chunk);

private:
    void Work();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Under m_mutex (the destructor, which runs alone, joins the threads without it).
    std::deque<DeflateChunk*> m_queue; // waiting for a thread
    std::vector<std::thread> m_threads;
    bool m_started = false;
    bool m_stop = false;
};

// Raw deflate data in a spool file, taken out in pieces. What goes in is compressed in
// chunks of 256 KiB, each on its own (no chunk refers back into another, and each ends on a
// byte with a full flush), so that chunks are compressed on the pool's threads while the
// caller goes on, and every piece is whole in itself: it can stand between a head and a tail
// compressed on their own, or beside a piece of another spool. The chunks go to the file in
// order; the file holds the same bytes however the threads ran. A spool of one chunk is
// compressed by the caller.
class DeflateSpool
{
public:
    DeflateSpool();
    ~DeflateSpool();
    DeflateSpool(const DeflateSpool&) = delete;
    DeflateSpool& operator=(const DeflateSpool&) = delete;

    // The spool in a new unnamed file of `folder` (the spool owns it), compressed on the
    // threads of `pool`. False, with `*error` set, when the file cannot be made.
    bool Open(const QString& folder, std::shared_ptr<DeflatePool> pool, int* error);
    // Takes `pending` when it has grown to a chunk (all of it when `force`), leaving it empty.
    // False when the file cannot be written.
    bool Add(std::string& pending, bool force = false);
    // Ends the piece since the last one, with `pending`, in `piece`; the spool goes on.
    bool TakePiece(std::string& pending, SpooledPiece* piece);
    int Error() const { return m_out.Error(); }

private:
    void Submit(std::string& text);
    // Writes the finished chunks at the front to the file; with `all`, waits for every one.
    bool WriteFinished(bool all);

    Output m_out;
    std::shared_ptr<DeflatePool> m_pool;
    bool m_failed = false;
    quint64 m_pieceFrom = 0; // where the piece being made starts in the file
    quint32 m_crc = 0;       // of the piece being made
    quint64 m_size = 0;
    std::deque<std::unique_ptr<DeflateChunk>> m_chunks; // in order, done or not
    std::vector<std::string> m_spare; // emptied input buffers, kept for their capacity
    int m_submitted = 0;
};

} // namespace platform::workbook_detail
