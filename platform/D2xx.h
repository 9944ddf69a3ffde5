#pragma once
// The FTDI bridge as the programs see it: the small set of D2XX-style calls that the USB
// links make (count the devices, open by index, read, write, purge, time-outs, queue and
// status queries, event notification, latency timer and transfer sizes).
//
// Every call returns a status, 0 meaning success. A failing call also leaves an error code
// for the calling thread, read with D2xxLastError(), the way the programs look at the
// system's last error after a failed read: kErrorDeviceNotFunctioning (31) after a USB
// failure (the bridge was unplugged or stopped answering) and kErrorInvalidHandle (6) for a
// call on a handle that is not open.
//
// Two backends implement the interface: the libftdi one (CreateFtdiD2xx) for real bridges
// and a fake in the tests. The owner of a link passes the backend in code.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

// An open device. kNoD2xxHandle stands for "not open"; a backend never reuses a handle value,
// so a call with a handle that was closed meanwhile fails cleanly instead of reaching another
// device.
using D2xxHandle = std::uintptr_t;
constexpr D2xxHandle kNoD2xxHandle = 0;

using D2xxStatus = std::uint32_t;
namespace d2xx {
// Statuses. Callers only tell 0 from the rest; the others say what went wrong in the log.
constexpr D2xxStatus kOk = 0;
constexpr D2xxStatus kInvalidHandle = 1;
constexpr D2xxStatus kDeviceNotFound = 2;
constexpr D2xxStatus kIoError = 3;
constexpr D2xxStatus kInvalidArgument = 4;
constexpr D2xxStatus kFailed = 5;

// ListDevices flag: report the number of devices only.
constexpr std::uint32_t kListNumberOnly = 0x80000000u;
// Purge masks.
constexpr std::uint32_t kPurgeRx = 1;
constexpr std::uint32_t kPurgeTx = 2;
// Event notification mask and GetStatus event bits.
constexpr std::uint32_t kEventRxChar = 1;
constexpr std::uint32_t kEventModemStatus = 2;

// Thread last-error codes the programs act on.
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorDeviceNotFunctioning = 31;
} // namespace d2xx

// The calling thread's last error, as left by the last failing call on this thread.
std::uint32_t D2xxLastError();
void SetD2xxLastError(std::uint32_t error);

// An auto-reset event: Set() from any thread releases one Wait() (or the next one, if
// nobody waits yet), and the event is clear again once a wait returns with it.
class D2xxEvent
{
public:
    void Set();
    // Waits until the event is set or `timeout` passes; true when it was set.
    bool Wait(std::chrono::milliseconds timeout);
    // Waits without a limit.
    void Wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

class D2xx
{
public:
    virtual ~D2xx() = default;

    // Number of attached bridges (flags kListNumberOnly).
    virtual D2xxStatus ListDevices(std::uint32_t* count, std::uint32_t flags) = 0;
    virtual D2xxStatus Open(int index, D2xxHandle* handle) = 0;
    virtual D2xxStatus Close(D2xxHandle handle) = 0;
    // Waits until `wanted` bytes arrived or the read time-out passed, then hands over what
    // is there (status 0 with fewer bytes on a time-out). Without a read time-out it waits
    // without limit. A changed time-out applies to a read that is already waiting.
    virtual D2xxStatus Read(D2xxHandle handle, std::uint8_t* buffer, std::uint32_t wanted,
                            std::uint32_t* got) = 0;
    virtual D2xxStatus Write(D2xxHandle handle, const std::uint8_t* buffer, std::uint32_t count,
                             std::uint32_t* written) = 0;
    virtual D2xxStatus Purge(D2xxHandle handle, std::uint32_t mask) = 0;
    // Read and write time-outs in milliseconds; 0 means no limit.
    virtual D2xxStatus SetTimeouts(D2xxHandle handle, std::uint32_t readMs, std::uint32_t writeMs) = 0;
    // Bytes waiting to be read.
    virtual D2xxStatus GetQueueStatus(D2xxHandle handle, std::uint32_t* rxBytes) = 0;
    // `event` is set whenever one of the events in `mask` happens (and when the device closes).
    virtual D2xxStatus SetEventNotification(D2xxHandle handle, std::uint32_t mask,
                                            std::shared_ptr<D2xxEvent> event) = 0;
    // Bytes waiting, bytes not yet sent and the events seen since the last call (bit 0: bytes
    // arrived); the event bits are cleared by the call.
    virtual D2xxStatus GetStatus(D2xxHandle handle, std::uint32_t* rxBytes, std::uint32_t* txBytes,
                                 std::uint32_t* events) = 0;
    virtual D2xxStatus SetLatencyTimer(D2xxHandle handle, std::uint8_t milliseconds) = 0;
    // USB transfer sizes in bytes; an out size of 0 keeps the current one.
    virtual D2xxStatus SetUSBParameters(D2xxHandle handle, std::uint32_t inSize, std::uint32_t outSize) = 0;
};

// The backend over libftdi1, for real bridges.
std::unique_ptr<D2xx> CreateFtdiD2xx();

} // namespace platform
