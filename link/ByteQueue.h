#pragma once
// Fixed-size byte ring between one producer and one consumer.
//
// The ring has N slots and holds at most N-1 bytes: one slot always stays empty, so equal
// indices mean empty. Each program chooses its N (8193, 500000, 8193, 16384, 8192). The
// storage is allocated once, at construction; every operation is constant time.
//
// One thread may put while another gets, without a lock: the producer stores the byte and
// then publishes `m_nPut` with a release store; the consumer loads `m_nPut` with acquire
// before it reads the byte, and publishes `m_nGet` the same way. `Clear` may run only while
// neither side is active.
#include <atomic>
#include <cstdint>
#include <memory>

namespace machinelink {

class CByteQueue
{
public:
    explicit CByteQueue(int slots);
    ~CByteQueue();
    CByteQueue(const CByteQueue&) = delete;
    CByteQueue& operator=(const CByteQueue&) = delete;

    void Clear();
    int GetSize() const;
    bool PutByte(std::uint8_t byte);
    bool GetByte(std::uint8_t* byte);

    int Slots() const { return m_nSlots; }

private:
    const int m_nSlots;
    std::unique_ptr<std::uint8_t[]> m_abSlots;
    // Each index on its own cache line, so the two threads do not slow each other down.
    alignas(64) std::atomic<int> m_nPut{0};
    alignas(64) std::atomic<int> m_nGet{0};
};

} // namespace machinelink
