#pragma once
// The receive side of an open bridge as the D2XX-style calls present it: a bounded byte
// ring that the device side fills and Read, GetQueueStatus and GetStatus drain and inspect,
// with the "bytes arrived" event bit and the registered notification event.
//
// The libftdi backend fills it from its pump thread; the test fake fills it from the test.
// Nothing is ever dropped: Append takes only what fits, and the filler waits for space.
#include "platform/D2xx.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class D2xxReceiveQueue
{
public:
    static constexpr std::size_t kDefaultCapacity = 65536;
    explicit D2xxReceiveQueue(std::size_t capacity = kDefaultCapacity);

    enum class Shutdown
    {
        Closed,
        DeviceGone
    };

    // Device side. Appends as much of `data` as fits and returns that count; each append sets
    // event bit 0, wakes a waiting Read and sets the registered event.
    std::size_t Append(const std::uint8_t* data, std::size_t count);
    // Waits until there is free space or the queue is shut; returns the free space (0 when shut).
    std::size_t WaitForSpace();
    // Ends the queue: a closed device fails every later call with the invalid-handle error, a
    // vanished one with the device error once its bytes are taken. Wakes every waiter and sets
    // the registered event.
    void Shut(Shutdown why);

    // Program side, with the meanings of the D2xx calls of the same names.
    D2xxStatus Read(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t* got);
    D2xxStatus QueueStatus(std::uint32_t* rxBytes);
    D2xxStatus Status(std::uint32_t* rxBytes, std::uint32_t* events);
    D2xxStatus SetNotification(std::uint32_t mask, std::shared_ptr<D2xxEvent> event);
    // 0 means no limit. A Read already waiting measures its wait against the new value.
    void SetReadTimeout(std::uint32_t milliseconds);
    // Purge of the receive side. A Read waiting for bytes returns with what is there (none),
    // so a reader that asked for the count a status call reported cannot hang on a purge.
    void Clear();

    std::size_t Capacity() const { return m_buffer.size(); }

private:
    enum class State
    {
        Open,
        Closed,
        DeviceGone
    };
    D2xxStatus FailLocked() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_dataCv;
    std::condition_variable m_spaceCv;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_head = 0; // oldest byte
    std::size_t m_count = 0;
    std::uint32_t m_events = 0;
    std::uint64_t m_clears = 0;
    std::uint32_t m_readTimeoutMs = 0;
    std::uint32_t m_notifyMask = 0;
    std::shared_ptr<D2xxEvent> m_notifyEvent;
    State m_state = State::Open;
};

} // namespace platform
