#include "link/ByteQueue.h"

#include <cstring>

namespace machinelink {

CByteQueue::CByteQueue(int slots) : m_nSlots(slots < 2 ? 2 : slots), m_abSlots(new std::uint8_t[size_t(m_nSlots)])
{
    Clear();
}

CByteQueue::~CByteQueue() = default;

void CByteQueue::Clear()
{
    std::memset(m_abSlots.get(), 0, size_t(m_nSlots));
    // Released, so a thread that sees the empty indexes also sees the cleared slots.
    m_nGet.store(0, std::memory_order_release);
    m_nPut.store(0, std::memory_order_release);
}

int CByteQueue::GetSize() const
{
    const int put = m_nPut.load(std::memory_order_acquire);
    const int get = m_nGet.load(std::memory_order_acquire);
    return (put - get + m_nSlots) % m_nSlots;
}

bool CByteQueue::PutByte(std::uint8_t byte)
{
    const int put = m_nPut.load(std::memory_order_relaxed); // only the producer writes it
    const int next = put + 1 == m_nSlots ? 0 : put + 1;
    if (next == m_nGet.load(std::memory_order_acquire))
        return false; // full: N-1 bytes held
    m_abSlots[size_t(put)] = byte;
    m_nPut.store(next, std::memory_order_release);
    return true;
}

bool CByteQueue::GetByte(std::uint8_t* byte)
{
    const int get = m_nGet.load(std::memory_order_relaxed); // only the consumer writes it
    if (get == m_nPut.load(std::memory_order_acquire))
        return false;
    *byte = m_abSlots[size_t(get)];
    m_nGet.store(get + 1 == m_nSlots ? 0 : get + 1, std::memory_order_release);
    return true;
}

} // namespace machinelink
