/*
 * Fakes the D2xx bridge interface for tests, one open device at a time. Every D2xx call first goes
 * through Begin, which records a log entry such as "Purge(3)" and decides whether a scripted
 * failure applies; only then does the call check the handle and act on the device. The device's
 * state is the handle in m_open and a receive queue in m_rx, both guarded by the mutex the call
 * log shares. Test-side methods such as Arrive, SetPhantomBytes and the Fail calls change that
 * state from another thread. Read and Arrive do any waiting on the queue outside the lock.
 */
#include "FakeD2xx.h"

#include <algorithm>
#include <cstdio>

using platform::D2xxHandle;
using platform::D2xxReceiveQueue;
using platform::D2xxStatus;
using platform::kNoD2xxHandle;
using platform::SetD2xxLastError;
namespace d2xx = platform::d2xx;

namespace testsupport {
namespace {

// Leaves lastError for the calling thread and returns status in one step; the status defaults to
// kIoError.
D2xxStatus Failed(std::uint32_t lastError, D2xxStatus status = d2xx::kIoError)
{
    SetD2xxLastError(lastError);
    return status;
}

// Formats arguments for a log entry: {3000, 3000} gives "(3000,3000)" and an empty list gives
// "()".
std::string Args(std::initializer_list<std::uint32_t> values)
{
    std::string text = "(";
    bool first = true;
    for (const std::uint32_t value : values) {
        if (!first)
            text += ',';
        text += std::to_string(value);
        first = false;
    }
    return text + ')';
}

} // namespace

// The polling calls are left out of ControlCalls.
FakeD2xx::FakeD2xx() : FakeCallLog({"GetStatus", "GetQueueStatus", "Read"}) {}

// Shuts the open device's queue the way Close does, so that nothing is left waiting on it once the
// fake is gone.
FakeD2xx::~FakeD2xx()
{
    std::lock_guard lock(m_mutex);
    if (m_rx)
        m_rx->Shut(D2xxReceiveQueue::Shutdown::Closed);
}

void FakeD2xx::SetDeviceCount(std::uint32_t count)
{
    std::lock_guard lock(m_mutex);
    m_deviceCount = count;
}

// The queue pointer is copied under the lock and appended to outside it. WaitForSpace can block
// until a Read frees room, and that Read must first get through Begin, which takes the same mutex.
// A device marked gone takes no bytes.
bool FakeD2xx::Arrive(const QByteArray& chunk)
{
    std::shared_ptr<D2xxReceiveQueue> rx;
    {
        std::lock_guard lock(m_mutex);
        if (m_gone)
            return false;
        rx = m_rx;
    }
    if (!rx)
        return false;
    const auto* data = reinterpret_cast<const std::uint8_t*>(chunk.constData());
    std::size_t done = 0;
    while (done < std::size_t(chunk.size())) {
        // Append returns how many bytes it took, possibly none. With none taken, the loop waits
        // for room and retries from the first byte not yet taken.
        const std::size_t taken = rx->Append(data + done, std::size_t(chunk.size()) - done);
        if (taken == 0 && rx->WaitForSpace() == 0)
            return false; // the device closed meanwhile
        done += taken;
    }
    return true;
}

void FakeD2xx::SetPhantomBytes(std::uint32_t count)
{
    std::lock_guard lock(m_mutex);
    m_phantom = count;
}

void FakeD2xx::FailCall(const std::string& name, int occurrence, std::uint32_t lastError)
{
    ScriptFailure(name, occurrence, lastError);
}

void FakeD2xx::FailStep(int step, std::uint32_t lastError)
{
    std::lock_guard lock(m_mutex);
    // Keyed by step, so a second FailStep for the same step replaces its last error.
    m_stepFailures[step] = lastError;
}

void FakeD2xx::FailNextReadDeviceGone()
{
    std::lock_guard lock(m_mutex);
    // Only arms a flag. The next Read turns it into the vanished state, so calls made before that
    // Read still succeed.
    m_readGone = true;
}

void FakeD2xx::FailNextRead(std::uint32_t lastError)
{
    std::lock_guard lock(m_mutex);
    m_readFailure = lastError;
}

// Drops every kind of scripted failure, but a device already marked gone stays gone until Close or
// the next Open resets m_gone.
void FakeD2xx::ClearFailures()
{
    ClearScriptedFailures();
    std::lock_guard lock(m_mutex);
    m_stepFailures.clear();
    m_readGone = false;
    m_readFailure = 0;
}

// Uses the queue's own count without the phantom bytes, so only bytes really delivered and unread
// show; 0 when no device is open.
std::uint32_t FakeD2xx::Pending() const
{
    std::shared_ptr<D2xxReceiveQueue> rx;
    {
        std::lock_guard lock(m_mutex);
        rx = m_rx;
    }
    std::uint32_t count = 0;
    if (rx)
        rx->QueueStatus(&count);
    return count;
}

QByteArray FakeD2xx::Written() const
{
    std::lock_guard lock(m_mutex);
    return m_written;
}

bool FakeD2xx::IsOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_open != kNoD2xxHandle;
}

void FakeD2xx::ClearLog()
{
    std::lock_guard lock(m_mutex);
    ClearLocked();
}

// Enter logs the call and reports its step number and any failure scripted by name. A step failure
// is taken first and a name failure overrides it: step 3 scripted with 5 plus a name failure with
// 7 on the same call leaves 7. The last error is set after the lock is released, on the calling
// thread.
FakeD2xx::Failure FakeD2xx::Begin(const std::string& name, const std::string& entry)
{
    Failure failure;
    {
        std::unique_lock lock(m_mutex);
        const auto entered = Enter(lock, name, entry);
        if (const auto it = m_stepFailures.find(entered.step); it != m_stepFailures.end())
            failure = {true, it->second};
        if (entered.failure)
            failure = {true, *entered.failure};
    }
    if (failure.fail)
        SetD2xxLastError(failure.lastError);
    return failure;
}

// Callers hold the mutex. The first test keeps kNoD2xxHandle from matching while no device is open
// and m_open holds that same value.
std::shared_ptr<D2xxReceiveQueue> FakeD2xx::Device(D2xxHandle handle)
{
    if (handle == kNoD2xxHandle || handle != m_open) {
        SetD2xxLastError(d2xx::kErrorInvalidHandle);
        return nullptr;
    }
    return m_rx;
}

// Callers hold the mutex; a gone device also leaves kErrorDeviceNotFunctioning as the last error.
bool FakeD2xx::GoneLocked() const
{
    if (!m_gone)
        return false;
    SetD2xxLastError(d2xx::kErrorDeviceNotFunctioning);
    return true;
}

// The handle is checked before the gone state, so a wrong handle reports kInvalidHandle even on a
// vanished device. rx is filled only on kOk.
D2xxStatus FakeD2xx::UsableLocked(D2xxHandle handle, std::shared_ptr<D2xxReceiveQueue>* rx)
{
    std::shared_ptr<D2xxReceiveQueue> device = Device(handle);
    if (!device)
        return d2xx::kInvalidHandle;
    if (GoneLocked())
        return d2xx::kIoError;
    if (rx)
        *rx = std::move(device);
    return d2xx::kOk;
}

// *count is zeroed before Begin, so a scripted failure leaves 0. Flags log as eight hex digits: 2
// gives "ListDevices(0x00000002)".
D2xxStatus FakeD2xx::ListDevices(std::uint32_t* count, std::uint32_t flags)
{
    char entry[48];
    std::snprintf(entry, sizeof entry, "ListDevices(0x%08X)", unsigned(flags));
    *count = 0;
    if (Begin("ListDevices", entry).fail)
        return d2xx::kIoError;
    std::lock_guard lock(m_mutex);
    *count = m_deviceCount;
    return d2xx::kOk;
}

D2xxStatus FakeD2xx::Open(int index, D2xxHandle* handle)
{
    *handle = kNoD2xxHandle;
    // The index is logged as unsigned, so -1 appears as "Open(4294967295)".
    if (Begin("Open", "Open" + Args({std::uint32_t(index)})).fail)
        return d2xx::kIoError;
    std::lock_guard lock(m_mutex);
    // One bridge, and a bridge that is open already cannot be opened again.
    if (index < 0 || std::uint32_t(index) >= m_deviceCount || m_open != kNoD2xxHandle)
        return Failed(d2xx::kErrorDeviceNotFunctioning, d2xx::kDeviceNotFound);
    // Handles count up from m_lastHandle and are not reused, so a handle kept from before a Close
    // stays invalid after the next Open.
    m_open = ++m_lastHandle;
    // A fresh queue, with the gone mark and phantom bytes reset, so each open starts from an empty
    // device.
    m_rx = std::make_shared<D2xxReceiveQueue>();
    m_gone = false;
    m_phantom = 0;
    *handle = m_open;
    return d2xx::kOk;
}

D2xxStatus FakeD2xx::Close(D2xxHandle handle)
{
    if (Begin("Close", "Close").fail)
        return d2xx::kIoError;
    std::lock_guard lock(m_mutex);
    // Uses Device rather than UsableLocked, so Close succeeds on a vanished device and releases
    // it.
    const std::shared_ptr<D2xxReceiveQueue> rx = Device(handle);
    if (!rx)
        return d2xx::kInvalidHandle;
    // The queue is shut before the fake drops its pointer. A Read waiting on its own copy of the
    // pointer is reached through that shutdown.
    rx->Shut(D2xxReceiveQueue::Shutdown::Closed);
    m_rx.reset();
    m_open = kNoD2xxHandle;
    m_gone = false;
    return d2xx::kOk;
}

D2xxStatus FakeD2xx::Read(D2xxHandle handle, std::uint8_t* buffer, std::uint32_t wanted, std::uint32_t* got)
{
    *got = 0;
    if (Begin("Read", "Read" + Args({wanted})).fail)
        return d2xx::kIoError;
    std::shared_ptr<D2xxReceiveQueue> rx;
    {
        std::lock_guard lock(m_mutex);
        rx = Device(handle);
        if (!rx)
            return d2xx::kInvalidHandle;
        // Queued bytes are dropped and the queue is shut as DeviceGone. GoneLocked below then
        // fails this read and every later call that checks it.
        if (m_readGone) {
            m_readGone = false;
            m_gone = true;
            m_rx->Clear();
            m_rx->Shut(D2xxReceiveQueue::Shutdown::DeviceGone);
        }
        if (GoneLocked())
            return d2xx::kIoError;
        // One-shot: the failure is cleared as it is used, and the device stays usable.
        if (m_readFailure != 0) {
            const std::uint32_t error = m_readFailure;
            m_readFailure = 0;
            return Failed(error);
        }
    }
    // rx is a shared copy, so a Close that resets m_rx during the wait does not free the queue
    // under this call.
    return rx->Read(buffer, wanted, got); // may wait: outside the lock
}

D2xxStatus FakeD2xx::Write(D2xxHandle handle, const std::uint8_t* buffer, std::uint32_t count,
                           std::uint32_t* written)
{
    *written = 0;
    if (Begin("Write", "Write" + Args({count})).fail)
        return d2xx::kIoError;
    std::lock_guard lock(m_mutex);
    if (const D2xxStatus status = UsableLocked(handle); status != d2xx::kOk)
        return status;
    // Bytes only collect in m_written for Written(); nothing reaches the receive queue.
    m_written.append(reinterpret_cast<const char*>(buffer), qsizetype(count));
    *written = count;
    return d2xx::kOk;
}

D2xxStatus FakeD2xx::Purge(D2xxHandle handle, std::uint32_t mask)
{
    if (Begin("Purge", "Purge" + Args({mask})).fail)
        return d2xx::kIoError;
    std::lock_guard lock(m_mutex);
    std::shared_ptr<D2xxReceiveQueue> rx;
    if (const D2xxStatus status = UsableLocked(handle, &rx); status != d2xx::kOk)
        return status;
    // Only the receive bit empties the queue; a transmit purge is only logged.
    if (mask & d2xx::kPurgeRx)
        rx->Clear();
    return d2xx::kOk;
}

D2xxStatus FakeD2xx::SetTimeouts(D2xxHandle handle, std::uint32_t readMs, std::uint32_t writeMs)
{
    if (Begin("SetTimeouts", "SetTimeouts" + Args({readMs, writeMs})).fail)
        return d2xx::kIoError;
    std::lock_guard lock(m_mutex);
    std::shared_ptr<D2xxReceiveQueue> rx;
    if (const D2xxStatus status = UsableLocked(handle, &rx); status != d2xx::kOk)
        return status;
    // Only the read time-out reaches the queue; the write time-out is only logged.
    rx->SetReadTimeout(readMs);
    return d2xx::kOk;
}

D2xxStatus FakeD2xx::GetQueueStatus(D2xxHandle handle, std::uint32_t* rxBytes)
{
    *rxBytes = 0;
    if (Begin("GetQueueStatus", "GetQueueStatus").fail)
        return d2xx::kIoError;
    std::lock_guard lock(m_mutex);
    const std::shared_ptr<D2xxReceiveQueue> rx = Device(handle);
    // No gone check here: on a vanished device the result is whatever the shut queue reports.
    if (!rx)
        return d2xx::kInvalidHandle;
    const D2xxStatus status = rx->QueueStatus(rxBytes);
    // Phantom bytes are added only on success: 2 queued and 5 phantom report 7.
    if (status == d2xx::kOk)
        *rxBytes += m_phantom;
    return status;
}

D2xxStatus FakeD2xx::SetEventNotification(D2xxHandle handle, std::uint32_t mask,
                                          std::shared_ptr<platform::D2xxEvent> event)
{
    if (Begin("SetEventNotification", "SetEventNotification" + Args({mask})).fail)
        return d2xx::kIoError;
    std::lock_guard lock(m_mutex);
    const std::shared_ptr<D2xxReceiveQueue> rx = Device(handle);
    if (!rx)
        return d2xx::kInvalidHandle;
    // The event and mask are handed to the queue, which answers for the status.
    return rx->SetNotification(mask, std::move(event));
}

D2xxStatus FakeD2xx::GetStatus(D2xxHandle handle, std::uint32_t* rxBytes, std::uint32_t* txBytes,
                               std::uint32_t* events)
{
    *rxBytes = 0;
    *txBytes = 0;
    *events = 0;
    if (Begin("GetStatus", "GetStatus").fail)
        return d2xx::kIoError;
    std::lock_guard lock(m_mutex);
    const std::shared_ptr<D2xxReceiveQueue> rx = Device(handle);
    if (!rx)
        return d2xx::kInvalidHandle;
    // txBytes stays 0; only the queue fills rxBytes and events, and phantom bytes are added to
    // rxBytes on success.
    const D2xxStatus status = rx->Status(rxBytes, events);
    if (status == d2xx::kOk)
        *rxBytes += m_phantom;
    return status;
}

D2xxStatus FakeD2xx::SetLatencyTimer(D2xxHandle handle, std::uint8_t milliseconds)
{
    if (Begin("SetLatencyTimer", "SetLatencyTimer" + Args({milliseconds})).fail)
        return d2xx::kIoError;
    std::lock_guard lock(m_mutex);
    // Only logged and checked for a usable handle; the value has no effect.
    return UsableLocked(handle);
}

D2xxStatus FakeD2xx::SetUSBParameters(D2xxHandle handle, std::uint32_t inSize, std::uint32_t outSize)
{
    if (Begin("SetUSBParameters", "SetUSBParameters" + Args({inSize, outSize})).fail)
        return d2xx::kIoError;
    std::lock_guard lock(m_mutex);
    // Like SetLatencyTimer, the sizes are only logged.
    return UsableLocked(handle);
}

} // namespace testsupport
