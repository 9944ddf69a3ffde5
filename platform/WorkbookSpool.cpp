#include "platform/WorkbookSpool.h"

#include "platform/TempFiles.h"

#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>

#include <unistd.h>

namespace platform::workbook_detail {

namespace {

constexpr std::size_t kOutputBuffer = 1 << 18;
constexpr std::size_t kChunk = 1 << 18;

// Compresses `in` on its own into `out` (level 1, raw deflate), ended with a full flush.
bool CompressChunk(z_stream& z, const std::string& in, std::string* out)
{
    if (deflateReset(&z) != Z_OK)
        return false;
    // Sheet XML shrinks to well under a quarter; the buffer grows when a chunk does not.
    out->resize(in.size() / 4 + 4096);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    std::size_t made = 0;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(out->data() + made);
        z.avail_out = uInt(out->size() - made);
        if (deflate(&z, Z_FULL_FLUSH) == Z_STREAM_ERROR)
            return false;
        made = out->size() - z.avail_out;
        if (z.avail_out != 0)
            break;
        out->resize(out->size() * 2);
    }
    out->resize(made);
    return true;
}

// A raw deflate stream state of the level the workbooks are written with.
struct Deflater
{
    Deflater() { ok = deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Deflater()
    {
        if (ok)
            deflateEnd(&z);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    z_stream z{};
    bool ok = false;
};

} // namespace

int OpenUnnamedFile(const QString& folder, int* error)
{
    const QByteArray name = QFile::encodeName(folder);
    int fd = ::open(name.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // A file system without unnamed files: a named one, removed at once.
    TemporaryFile named;
    fd = named.Open(folder, 0600) ? ::fcntl(named.Fd(), F_DUPFD_CLOEXEC, 0) : -1;
    *error = fd >= 0 ? 0 : (errno ? errno : EIO);
    return fd;
}

bool Output::Write(const char* p, std::size_t n)
{
    m_size += n;
    if (m_buffer.size() + n > kOutputBuffer && !Flush())
        return false;
    if (n >= kOutputBuffer)
        return WriteThrough(p, n);
    m_buffer.append(p, n);
    return true;
}

bool Output::Flush()
{
    const bool ok = WriteThrough(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
    return ok;
}

void Output::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool Output::WriteThrough(const char* p, std::size_t n)
{
    if (m_errno != 0)
        return false;
    if (!WriteAll(m_fd, p, qsizetype(n))) {
        m_errno = errno;
        return false;
    }
    return true;
}

// The threads a pool starts: the machine's cores but one, at most four.
std::size_t PoolThreads()
{
    return std::size_t(std::clamp(int(std::thread::hardware_concurrency()) - 1, 1, 4));
}

struct DeflateChunk
{
    std::string in;
    std::string out;
    quint32 crc = 0;
    bool done = false; // guarded by the pool's mutex once queued
    bool ok = true;

    void Compress(z_stream* z)
    {
        ok = z && CompressChunk(*z, in, &out);
        crc = quint32(crc32_z(0, reinterpret_cast<const Bytef*>(in.data()), in.size()));
    }
};

DeflatePool::~DeflatePool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

bool DeflatePool::Queue(DeflateChunk* chunk)
{
    {
        // Spools filled on different threads may share the pool: the first chunk any of them
        // hands over starts the threads, and every caller sees them, under the lock. A thread
        // started here waits for the lock before it looks at the queue.
        std::lock_guard lock(m_mutex);
        if (!m_started) {
            m_started = true;
            try {
                for (std::size_t i = 0; i < PoolThreads(); ++i)
                    m_threads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                // No more threads to be had: the ones started do the work, or the caller.
            }
        }
        if (m_threads.empty())
            return false;
        m_queue.push_back(chunk);
    }
    m_changed.notify_all();
    return true;
}

bool DeflatePool::Await(DeflateChunk* chunk, bool wait)
{
    std::unique_lock lock(m_mutex);
    if (wait)
        m_changed.wait(lock, [&] { return chunk->done; });
    return chunk->done;
}

void DeflatePool::Forget(DeflateChunk* chunk)
{
    std::unique_lock lock(m_mutex);
    const auto queued = std::find(m_queue.begin(), m_queue.end(), chunk);
    if (queued != m_queue.end())
        m_queue.erase(queued);
    else
        m_changed.wait(lock, [&] { return chunk->done; });
}

void DeflatePool::Work()
{
    Deflater deflater;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            return;
        DeflateChunk* chunk = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        chunk->Compress(deflater.ok ? &deflater.z : nullptr);
        lock.lock();
        chunk->done = true;
        m_changed.notify_all();
    }
}

DeflateSpool::DeflateSpool() = default;

DeflateSpool::~DeflateSpool()
{
    // Chunks still with the pool (a workbook given up) are taken back or waited for.
    for (const std::unique_ptr<DeflateChunk>& chunk : m_chunks) {
        if (m_pool)
            m_pool->Forget(chunk.get());
    }
}

bool DeflateSpool::Open(const QString& folder, std::shared_ptr<DeflatePool> pool, int* error)
{
    const int fd = OpenUnnamedFile(folder, error);
    if (fd < 0)
        return false;
    m_out.Adopt(fd);
    m_pool = std::move(pool);
    return true;
}

bool DeflateSpool::Add(std::string& pending, bool force)
{
    if (!force && pending.size() < kChunk)
        return true;
    Submit(pending);
    return WriteFinished(false);
}

bool DeflateSpool::TakePiece(std::string& pending, SpooledPiece* piece)
{
    Submit(pending);
    if (!WriteFinished(true) || !m_out.Flush())
        return false;
    *piece = {m_out.Fd(), m_pieceFrom, m_out.Size() - m_pieceFrom, m_crc, m_size};
    m_pieceFrom = m_out.Size();
    m_crc = 0;
    m_size = 0;
    return true;
}

void DeflateSpool::Submit(std::string& text)
{
    if (text.empty())
        return;
    auto chunk = std::make_unique<DeflateChunk>();
    chunk->in.swap(text);
    if (!m_spare.empty()) {
        text.swap(m_spare.back());
        m_spare.pop_back();
    } else {
        // Room for a chunk and the text that takes it past the mark, so it does not double.
        text.reserve(kChunk + kChunk / 4);
    }
    // The first chunk of a spool is compressed here: a part of one chunk needs no thread.
    if (++m_submitted == 1 || !m_pool || !m_pool->Queue(chunk.get())) {
        Deflater deflater;
        chunk->Compress(deflater.ok ? &deflater.z : nullptr);
        chunk->done = true;
    }
    m_chunks.push_back(std::move(chunk));
}

bool DeflateSpool::WriteFinished(bool all)
{
    // Chunks waiting or being compressed: enough to keep the threads busy.
    const std::size_t limit = PoolThreads() + 2;
    while (!m_chunks.empty()) {
        DeflateChunk* front = m_chunks.front().get();
        if (m_pool && !m_pool->Await(front, all || m_chunks.size() >= limit))
            break;
        if (!front->ok || !m_out.Write(front->out))
            m_failed = true;
        m_crc = quint32(crc32_combine(m_crc, front->crc, z_off_t(front->in.size())));
        m_size += front->in.size();
        front->in.clear();
        if (m_spare.size() < 2)
            m_spare.push_back(std::move(front->in));
        m_chunks.pop_front();
    }
    return !m_failed;
}

} // namespace platform::workbook_detail
