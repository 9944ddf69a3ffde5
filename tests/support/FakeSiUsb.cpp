/*
 * Fakes the SiUsb bridge interface for tests without any waiting. Each call locks the mutex, logs
 * itself through Enter, returns a scripted failure status if one is due, and otherwise checks the
 * handle against the single open one. Delivered bytes sit in m_pending until Read takes them or
 * Flush, Close or Open drops them. Written bytes collect in m_written. The device identities, busy
 * marks and optional presence list set by the test feed GetNumDevices, Open and PresentDevices.
 */
#include "FakeSiUsb.h"

#include <algorithm>

namespace testsupport {

using namespace platform;

// The polling calls are left out of ControlCalls.
FakeSiUsb::FakeSiUsb() : FakeCallLog({"QueueStatus", "Read"}) {}

void FakeSiUsb::SetDevices(std::vector<std::string> identities)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_devices = std::move(identities);
    // One busy mark per device, all reset to false. A presence list set earlier is left as it is
    // and still overrides the devices.
    m_busy.assign(m_devices.size(), false);
}

void FakeSiUsb::SetBusy(std::uint32_t index, bool busy)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // An index past the device list is ignored.
    if (index < m_busy.size())
        m_busy[index] = busy;
}

void FakeSiUsb::SetPresence(std::vector<std::string> identities)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_presence = std::move(identities);
}

bool FakeSiUsb::Arrive(const QByteArray& chunk)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_open)
        return false;
    // The bytes are copied, never shared with the caller's array: the reader would otherwise
    // drop its share inside Qt's library, where the thread checker does not see it, and the
    // caller's later free would look like a race with the reader.
    m_pending.append(chunk.constData(), chunk.size());
    // No limit and no waiting: the bytes stay queued until a Read, Flush, Close or Open.
    return true;
}

void FakeSiUsb::FailCall(const std::string& name, int occurrence, SiUsbStatus status)
{
    ScriptFailure(name, occurrence, status);
}

bool FakeSiUsb::IsOpen() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_open != 0;
}

int FakeSiUsb::OpenCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_opens;
}

QByteArray FakeSiUsb::Written() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_written;
}

std::uint32_t FakeSiUsb::Pending() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return std::uint32_t(m_pending.size());
}

void FakeSiUsb::ClearLog()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Also resets the count of successful opens.
    ClearLocked();
    m_opens = 0;
}

std::optional<SiUsbStatus> FakeSiUsb::Enter(std::unique_lock<std::mutex>& lock, const std::string& name,
                                            const std::string& entry)
{
    // Keeps only the scripted failure; the step number FakeCallLog reports is not used here.
    return FakeCallLog::Enter(lock, name, entry).failure;
}

SiUsbStatus FakeSiUsb::GetNumDevices(std::uint32_t* count)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    *count = 0;
    // Logged as "Count"; *count is zeroed first so a failure leaves 0.
    if (auto failed = Enter(lock, "Count", "Count"))
        return *failed;
    *count = std::uint32_t(m_devices.size());
    return siusb::kSuccess;
}

SiUsbStatus FakeSiUsb::Open(std::uint32_t index, SiUsbHandle* handle)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    *handle = kNoSiUsbHandle;
    if (auto failed = Enter(lock, "Open", "Open(" + std::to_string(index) + ")"))
        return *failed;
    // An index past the list, a busy bridge or an already open device all give kDeviceNotFound.
    if (index >= m_devices.size() || m_busy[index] || m_open)
        return siusb::kDeviceNotFound;
    // Handles start at 1 and are not reused, and Valid rejects 0, so a stale handle fails after a
    // reopen.
    m_open = m_next++;
    m_pending.clear();
    ++m_opens;
    *handle = m_open;
    return siusb::kSuccess;
}

SiUsbStatus FakeSiUsb::Close(SiUsbHandle handle)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (auto failed = Enter(lock, "Close", "Close"))
        return *failed;
    if (!Valid(handle))
        return siusb::kInvalidHandle;
    m_open = 0;
    m_pending.clear();
    return siusb::kSuccess;
}

SiUsbStatus FakeSiUsb::Read(SiUsbHandle handle, std::uint8_t* buffer, std::uint32_t wanted,
                            std::uint32_t* got)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    *got = 0;
    if (auto failed = Enter(lock, "Read", "Read"))
        return *failed;
    if (!Valid(handle))
        return siusb::kInvalidHandle;
    // Never waits: wanted 64 with 10 pending gives 10 and empties the queue, while nothing pending
    // gives success with *got 0.
    const std::uint32_t n = std::min<std::uint32_t>(wanted, std::uint32_t(m_pending.size()));
    std::copy_n(m_pending.constData(), n, buffer);
    m_pending.remove(0, n);
    *got = n;
    return siusb::kSuccess;
}

SiUsbStatus FakeSiUsb::Write(SiUsbHandle handle, const std::uint8_t* buffer, std::uint32_t count,
                             std::uint32_t* written)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    *written = 0;
    if (auto failed = Enter(lock, "Write", "Write"))
        return *failed;
    if (!Valid(handle))
        return siusb::kInvalidHandle;
    m_written.append(reinterpret_cast<const char*>(buffer), qsizetype(count));
    *written = count;
    return siusb::kSuccess;
}

SiUsbStatus FakeSiUsb::FlushBuffers(SiUsbHandle handle, std::uint8_t transmit, std::uint8_t receive)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (auto failed =
            Enter(lock, "Flush", "Flush(" + std::to_string(transmit) + "," + std::to_string(receive) + ")"))
        return *failed;
    if (!Valid(handle))
        return siusb::kInvalidHandle;
    // Only the receive flag matters; transmit is only logged.
    if (receive)
        m_pending.clear();
    return siusb::kSuccess;
}

SiUsbStatus FakeSiUsb::CheckRXQueue(SiUsbHandle handle, std::uint32_t* queued, std::uint32_t* queueStatus)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    *queued = 0;
    *queueStatus = siusb::kRxEmpty;
    // Logged as "QueueStatus"; the outputs read empty when a failure is scripted.
    if (auto failed = Enter(lock, "QueueStatus", "QueueStatus"))
        return *failed;
    if (!Valid(handle))
        return siusb::kInvalidHandle;
    *queued = std::uint32_t(m_pending.size());
    *queueStatus = m_pending.isEmpty() ? siusb::kRxEmpty : siusb::kRxReady;
    return siusb::kSuccess;
}

SiUsbStatus FakeSiUsb::SetBaudRate(SiUsbHandle handle, std::uint32_t baudRate)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (auto failed = Enter(lock, "SetLineRate", "SetLineRate(" + std::to_string(baudRate) + ")"))
        return *failed;
    // The rate is only logged.
    return Valid(handle) ? siusb::kSuccess : siusb::kInvalidHandle;
}

std::vector<std::string> FakeSiUsb::PresentDevices()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A scripted failure is still counted but cannot be returned. The result is the presence list
    // when one is set, else the device identities.
    Enter(lock, "Presence", "Presence");
    return m_presence ? *m_presence : m_devices;
}

} // namespace testsupport
