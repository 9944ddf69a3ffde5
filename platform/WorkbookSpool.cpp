#include "platform/WorkbookSpool.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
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
    out->resize(deflateBound(&z, uLong(in.size())) + 64);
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

bool Output::write(const char* p, std::size_t n)
{
    m_size += n;
    if (m_buffer.size() + n > kOutputBuffer && !flush())
        return false;
    if (n >= kOutputBuffer)
        return writeAll(p, n);
    m_buffer.append(p, n);
    return true;
}

bool Output::flush()
{
    const bool ok = writeAll(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
    return ok;
}

void Output::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool Output::writeAll(const char* p, std::size_t n)
{
    if (m_errno != 0)
        return false;
    while (n > 0) {
        const ssize_t done = ::write(m_fd, p, n);
        if (done < 0) {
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

struct DeflateSpool::Chunk
{
    std::string in;
    std::string out;
    quint32 crc = 0;
    bool done = false; // guarded by the spool's mutex once queued
    bool ok = true;

    void compress(z_stream* z)
    {
        ok = z && CompressChunk(*z, in, &out);
        crc = quint32(crc32_z(0, reinterpret_cast<const Bytef*>(in.data()), in.size()));
    }
};

DeflateSpool::DeflateSpool() = default;

DeflateSpool::~DeflateSpool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

bool DeflateSpool::add(std::string& pending, bool force)
{
    if (!force && pending.size() < kChunk)
        return true;
    submit(pending);
    return writeFinished(false);
}

bool DeflateSpool::takePiece(std::string& pending, SpooledPiece* piece)
{
    submit(pending);
    if (!writeFinished(true) || !m_out.flush())
        return false;
    *piece = {m_out.fd(), m_pieceFrom, m_out.size() - m_pieceFrom, m_crc, m_size};
    m_pieceFrom = m_out.size();
    m_crc = 0;
    m_size = 0;
    return true;
}

void DeflateSpool::submit(std::string& text)
{
    if (text.empty())
        return;
    auto chunk = std::make_unique<Chunk>();
    chunk->in.swap(text);
    if (!m_spare.empty()) {
        text.swap(m_spare.back());
        m_spare.pop_back();
    }
    // A part of one chunk is compressed here; from the second chunk on, threads take them.
    if (++m_submitted > 1 && m_threads.empty()) {
        const int count = std::clamp(int(std::thread::hardware_concurrency()) - 1, 1, 4);
        try {
            for (int i = 0; i < count; ++i)
                m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // No thread to be had: the chunks are compressed here.
        }
    }
    if (m_threads.empty()) {
        Deflater deflater;
        chunk->compress(deflater.ok ? &deflater.z : nullptr);
        chunk->done = true;
        std::lock_guard lock(m_mutex);
        m_chunks.push_back(std::move(chunk));
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_chunks.push_back(std::move(chunk));
        ++m_unstarted;
    }
    m_changed.notify_all();
}

bool DeflateSpool::writeFinished(bool all)
{
    // Chunks waiting or being compressed, at most two for each thread.
    const std::size_t limit = 2 * std::max<std::size_t>(m_threads.size(), 1);
    for (;;) {
        std::unique_ptr<Chunk> chunk;
        {
            std::unique_lock lock(m_mutex);
            if (m_chunks.empty())
                return !m_failed;
            if (!m_chunks.front()->done && !all && m_chunks.size() < limit)
                return !m_failed;
            m_changed.wait(lock, [&] { return m_chunks.front()->done; });
            chunk = std::move(m_chunks.front());
            m_chunks.pop_front();
        }
        if (!chunk->ok || !m_out.write(chunk->out))
            m_failed = true;
        m_crc = quint32(crc32_combine(m_crc, chunk->crc, z_off_t(chunk->in.size())));
        m_size += chunk->in.size();
        chunk->in.clear();
        if (m_spare.size() < limit)
            m_spare.push_back(std::move(chunk->in));
    }
}

void DeflateSpool::work()
{
    Deflater deflater;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || m_unstarted > 0; });
        if (m_stop)
            return;
        Chunk* chunk = m_chunks[m_chunks.size() - m_unstarted].get();
        --m_unstarted;
        lock.unlock();
        chunk->compress(deflater.ok ? &deflater.z : nullptr);
        lock.lock();
        chunk->done = true;
        m_changed.notify_all();
    }
}

} // namespace platform::workbook_detail
