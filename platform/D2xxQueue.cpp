/*
 * Implements the bounded byte ring that one filler fills and the program drains. One mutex guards
 * the ring, the state, the event bits and the notification. m_dataCv wakes Read when bytes arrive,
 * a purge clears the ring, the time-out changes or the queue is shut. m_spaceCv wakes the filler
 * when Read frees space, Clear empties the ring or Shut ends the queue. The pump calls
 * WaitForSpace and then Appends no more than the count it returned.
 */
#include "platform/D2xxQueue.h"

#include <algorithm>
#include <chrono>

namespace platform {

// A capacity of 0 becomes 1, so the ring always has a slot and the modulo by its size never
// divides by zero.
D2xxReceiveQueue::D2xxReceiveQueue(std::size_t capacity) : m_buffer(std::max<std::size_t>(capacity, 1)) {}

std::size_t D2xxReceiveQueue::Append(const std::uint8_t* data, std::size_t count)
{
    std::shared_ptr<D2xxEvent> event;
    std::size_t taken = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Open)
            return 0;
        const std::size_t size = m_buffer.size();
        // Takes only the free space: with size 8, m_count 6 and count 5, taken is 2, and the
        // caller keeps the other 3.
        taken = std::min(count, size - m_count);
        // The first free slot wraps around the end: head 6, count 3, size 8 gives tail 1.
        std::size_t tail = (m_head + m_count) % size;
        for (std::size_t i = 0; i < taken; ++i) {
            m_buffer[tail] = data[i];
            tail = tail + 1 == size ? 0 : tail + 1;
        }
        m_count += taken;
        if (taken == 0)
            return 0;
        m_events |= d2xx::kEventRxChar;
        if (m_notifyMask & d2xx::kEventRxChar)
            event = m_notifyEvent;
    }
    // Wakes readers and sets the event after the lock is released, so woken threads do not block
    // at once on m_mutex.
    m_dataCv.notify_all();
    if (event)
        event->Set();
    return taken;
}

std::size_t D2xxReceiveQueue::WaitForSpace()
{
    std::unique_lock lock(m_mutex);
    m_spaceCv.wait(lock, [this] { return m_state != State::Open || m_count < m_buffer.size(); });
    // Yields 0 only when the queue is shut, because otherwise the wait ends with free space; the
    // pump stops on 0.
    return m_state == State::Open ? m_buffer.size() - m_count : 0;
}

void D2xxReceiveQueue::Shut(Shutdown why)
{
    std::shared_ptr<D2xxEvent> event;
    {
        std::lock_guard lock(m_mutex);
        // Closed drops the buffered bytes. DeviceGone keeps them for Read, and it never replaces
        // an earlier Closed.
        if (why == Shutdown::Closed) {
            m_state = State::Closed;
            m_count = 0;
        } else if (m_state == State::Open) {
            m_state = State::DeviceGone;
        }
        // Sets the event whatever the mask, so a thread waiting on it learns of the shutdown.
        event = m_notifyEvent;
    }
    m_dataCv.notify_all();
    m_spaceCv.notify_all();
    if (event)
        event->Set();
}

D2xxStatus D2xxReceiveQueue::FailLocked() const
{
    if (m_state == State::Closed) {
        SetD2xxLastError(d2xx::kErrorInvalidHandle);
        return d2xx::kInvalidHandle;
    }
    SetD2xxLastError(d2xx::kErrorDeviceNotFunctioning);
    return d2xx::kIoError;
}

D2xxStatus D2xxReceiveQueue::Read(std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t* got)
{
    using Clock = std::chrono::steady_clock;
    *got = 0;
    const Clock::time_point start = Clock::now();
    // A request larger than the ring is served with what the ring can hold.
    const std::size_t need = std::min<std::size_t>(wanted, m_buffer.size());
    std::unique_lock lock(m_mutex);
    // Snapshot of the purge counter; a Clear during the wait changes it and ends the wait.
    const std::uint64_t clears = m_clears;
    for (;;) {
        if (m_state == State::Closed)
            return FailLocked();
        if (m_count >= need || m_clears != clears)
            break; // enough bytes, or a purge took the bytes this read was waiting for
        if (m_state == State::DeviceGone) {
            if (m_count == 0)
                return FailLocked();
            break; // hand over what arrived before the device went away
        }
        if (m_readTimeoutMs == 0) {
            m_dataCv.wait(lock);
        } else {
            // The deadline counts from the start of the call, so a wakeup or a new time-out does
            // not restart the wait. On expiry, Read returns what is there, possibly nothing, still
            // with kOk.
            const Clock::time_point deadline = start + std::chrono::milliseconds(m_readTimeoutMs);
            if (Clock::now() >= deadline)
                break;
            m_dataCv.wait_until(lock, deadline);
        }
    }
    const std::size_t size = m_buffer.size();
    // Copies up to wanted, not need, so bytes beyond the ring's size are still handed over once
    // they are there.
    const std::size_t n = std::min<std::size_t>(m_count, wanted);
    for (std::size_t i = 0; i < n; ++i) {
        buffer[i] = m_buffer[m_head];
        m_head = m_head + 1 == size ? 0 : m_head + 1;
    }
    m_count -= n;
    *got = std::uint32_t(n);
    lock.unlock();
    if (n > 0)
        m_spaceCv.notify_all();
    return d2xx::kOk;
}

D2xxStatus D2xxReceiveQueue::QueueStatus(std::uint32_t* rxBytes)
{
    std::lock_guard lock(m_mutex);
    *rxBytes = 0;
    // A vanished device with bytes left still reports them; it fails only once the ring is empty.
    if (m_state == State::Closed || (m_state == State::DeviceGone && m_count == 0))
        return FailLocked();
    *rxBytes = std::uint32_t(m_count);
    return d2xx::kOk;
}

D2xxStatus D2xxReceiveQueue::Status(std::uint32_t* rxBytes, std::uint32_t* events)
{
    std::lock_guard lock(m_mutex);
    *rxBytes = 0;
    *events = 0;
    if (m_state == State::Closed || (m_state == State::DeviceGone && m_count == 0))
        return FailLocked();
    *rxBytes = std::uint32_t(m_count);
    *events = m_events;
    // Reading the event bits clears them, so each arrival is reported by one Status call.
    m_events = 0;
    return d2xx::kOk;
}

D2xxStatus D2xxReceiveQueue::SetNotification(std::uint32_t mask, std::shared_ptr<D2xxEvent> event)
{
    std::lock_guard lock(m_mutex);
    if (m_state != State::Open)
        return FailLocked();
    // With no event the mask is zeroed, so a stale mask cannot select a null event in Append.
    m_notifyMask = event ? mask : 0;
    m_notifyEvent = std::move(event);
    return d2xx::kOk;
}

void D2xxReceiveQueue::SetReadTimeout(std::uint32_t milliseconds)
{
    {
        std::lock_guard lock(m_mutex);
        m_readTimeoutMs = milliseconds;
    }
    m_dataCv.notify_all();
}

void D2xxReceiveQueue::Clear()
{
    {
        std::lock_guard lock(m_mutex);
        m_count = 0;
        m_head = 0;
        ++m_clears;
    }
    m_dataCv.notify_all();
    m_spaceCv.notify_all();
}

} // namespace platform
