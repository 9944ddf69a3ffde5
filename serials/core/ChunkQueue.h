#pragma once
// The parts of a TCP connection that hold no socket, so they can be driven on their own:
//  - CChunkQueue: the bytes a connection received, in order, from the GUI thread (which reads
//    the socket) to the connection's parse thread, with the pause that stops reading while
//    too many bytes wait;
//  - CSlotTable: the numbered slots of the held connections, the lowest free one first.
#include <QByteArray>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace serials {

class CChunkQueue
{
public:
    explicit CChunkQueue(qint64 limit) : m_nLimit(limit) {}

    // GUI thread, before reading the socket: true when `limit` bytes wait; reading then
    // pauses until the parse thread has taken the queue below half the limit.
    bool PauseIfFull();
    void Push(QByteArray chunk);
    // GUI thread, when the parse thread asked for it: true when reading was paused (and now
    // is not), so the socket is read again.
    bool Resume();
    // Ends the parse thread's waits once the queue is empty.
    void Stop();

    // Parse thread: waits for the next chunk; false once stopped with nothing left.
    // `resume` is set when reading is paused and the queue has drained below half the limit.
    bool Take(QByteArray& chunk, bool& resume);
    // The same without waiting: false when nothing is queued.
    bool TryTake(QByteArray& chunk, bool& resume);

    qint64 Bytes() const;
    bool Paused() const;

private:
    bool TakeLocked(QByteArray& chunk, bool& resume);

    const qint64 m_nLimit;
    mutable std::mutex m_lock;
    std::condition_variable m_event;
    std::deque<QByteArray> m_chunks;
    qint64 m_nBytes = 0;
    bool m_bPaused = false;
    bool m_bRun = true;
};

template <typename T, int N> class CSlotTable
{
public:
    // The lowest free slot, or -1 when all N are held.
    int FreeSlot() const
    {
        for (int i = 0; i < N; ++i)
            if (!m_slots[std::size_t(i)])
                return i;
        return -1;
    }
    void Hold(int slot, T* item) { m_slots[std::size_t(slot)] = item; }
    // Frees `slot` if `item` holds it; false otherwise (already freed or taken by another).
    bool Release(int slot, const T* item)
    {
        if (slot < 0 || slot >= N || !item || m_slots[std::size_t(slot)] != item)
            return false;
        m_slots[std::size_t(slot)] = nullptr;
        return true;
    }
    T* At(int slot) const { return slot >= 0 && slot < N ? m_slots[std::size_t(slot)] : nullptr; }
    int Count() const
    {
        int n = 0;
        for (T* s : m_slots)
            n += s != nullptr;
        return n;
    }
    const std::array<T*, N>& All() const { return m_slots; }

private:
    std::array<T*, N> m_slots{};
};

} // namespace serials
