/*
 * Passes chunks from a pusher to a taker under one mutex, with `m_nBytes` counting the bytes still
 * waiting. Reading pauses at the limit and reports resume only below half of it, so it does not
 * toggle on every chunk.
 */
#include "serials/core/ChunkQueue.h"

#include <algorithm>

namespace serials {

bool CChunkQueue::PauseIfFull()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A push is never refused at the limit. Only the pause flag is set, and the caller stops
    // reading.
    if (m_nBytes < m_nLimit)
        return false;
    m_bPaused = true;
    return true;
}

void CChunkQueue::Push(QByteArray chunk)
{
    // Empty chunks are dropped, so a successful Take never yields an empty chunk.
    if (chunk.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_nBytes += chunk.size();
        m_chunks.push_back(std::move(chunk));
    }
    // Notified after the lock is released, so the woken taker need not block on the mutex.
    m_event.notify_one();
}

bool CChunkQueue::Resume()
{
    std::lock_guard<std::mutex> lock(m_lock);
    const bool was = m_bPaused;
    m_bPaused = false;
    return was;
}

void CChunkQueue::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bRun = false;
    }
    m_event.notify_all();
}

bool CChunkQueue::TakeLocked(QByteArray& chunk, bool& resume)
{
    resume = false;
    if (m_chunks.empty())
        return false;
    chunk = std::move(m_chunks.front());
    m_chunks.pop_front();
    m_nBytes = std::max<qint64>(0, m_nBytes - chunk.size());
    // With limit 1000, a queue paused at 1000 bytes reports resume only once a take leaves fewer
    // than 500 bytes. It then reports resume on every take until Resume clears the flag.
    resume = m_bPaused && m_nBytes < m_nLimit / 2;
    return true;
}

bool CChunkQueue::Take(QByteArray& chunk, bool& resume)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // After Stop the remaining chunks are still returned one by one. False comes only when the
    // queue is empty.
    m_event.wait(lock, [this] { return !m_chunks.empty() || !m_bRun; });
    return TakeLocked(chunk, resume);
}

bool CChunkQueue::TryTake(QByteArray& chunk, bool& resume)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return TakeLocked(chunk, resume);
}

qint64 CChunkQueue::Bytes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nBytes;
}

bool CChunkQueue::Paused() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bPaused;
}

} // namespace serials
