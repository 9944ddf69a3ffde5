#pragma once
// A scripted FTDI bridge for the link tests, behind the same D2xx interface as the libftdi
// backend. It keeps a log of every call ("ListDevices(0x80000000)", "Open(0)", "Purge(3)",
// "SetTimeouts(3000,3000)", "Close", ...), answers with a scripted device count, lets the
// test deliver bytes at any time (waking a registered event), fails any call on request,
// and can make the bridge vanish during a read (last error 31).
//
// The received bytes go through the same receive queue as in the libftdi backend, so Read
// waits for its bytes up to the read time-out (no time-out: no limit), a shortened time-out
// applies to a waiting read, and a close or purge releases it.
#include "platform/D2xx.h"
#include "platform/D2xxQueue.h"

#include "FakeCallLog.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Failures carry the last error the failing call leaves.
class FakeD2xx : public platform::D2xx, public FakeCallLog<std::uint32_t>
{
public:
    FakeD2xx();
    ~FakeD2xx() override;

    // ---- Script
    void SetDeviceCount(std::uint32_t count);
    // Bytes from the machine reach the open device (waiting for room in its queue).
    // False when no device is open.
    bool Arrive(const QByteArray& chunk);
    // Bytes the status calls report as waiting that never arrive: a Read for them waits for
    // its time-out. Reset by Open.
    void SetPhantomBytes(std::uint32_t count);
    // The `occurrence`-th call (from 1, counted since the last ClearLog) named `name` fails,
    // leaving `lastError` for the calling thread.
    void FailCall(const std::string& name, int occurrence, std::uint32_t lastError = 0);
    // The `step`-th call of any name (from 1, since the last ClearLog) fails.
    void FailStep(int step, std::uint32_t lastError = 0);
    // The next Read on the open device fails as if the bridge had been unplugged: last
    // error 31, and every later call on that handle but Close fails the same way.
    void FailNextReadDeviceGone();
    // The next Read fails with `lastError`; the device stays as it is.
    void FailNextRead(std::uint32_t lastError);
    void ClearFailures();

    // ---- Inspection
    // Bytes the open device holds that nobody read yet.
    std::uint32_t Pending() const;
    QByteArray Written() const;
    bool IsOpen() const;
    // Clears the log and the call counters.
    void ClearLog();

    // ---- D2xx
    platform::D2xxStatus ListDevices(std::uint32_t* count, std::uint32_t flags) override;
    platform::D2xxStatus Open(int index, platform::D2xxHandle* handle) override;
    platform::D2xxStatus Close(platform::D2xxHandle handle) override;
    platform::D2xxStatus Read(platform::D2xxHandle handle, std::uint8_t* buffer, std::uint32_t wanted,
                              std::uint32_t* got) override;
    platform::D2xxStatus Write(platform::D2xxHandle handle, const std::uint8_t* buffer, std::uint32_t count,
                               std::uint32_t* written) override;
    platform::D2xxStatus Purge(platform::D2xxHandle handle, std::uint32_t mask) override;
    platform::D2xxStatus SetTimeouts(platform::D2xxHandle handle, std::uint32_t readMs,
                                     std::uint32_t writeMs) override;
    platform::D2xxStatus GetQueueStatus(platform::D2xxHandle handle, std::uint32_t* rxBytes) override;
    platform::D2xxStatus SetEventNotification(platform::D2xxHandle handle, std::uint32_t mask,
                                              std::shared_ptr<platform::D2xxEvent> event) override;
    platform::D2xxStatus GetStatus(platform::D2xxHandle handle, std::uint32_t* rxBytes,
                                   std::uint32_t* txBytes, std::uint32_t* events) override;
    platform::D2xxStatus SetLatencyTimer(platform::D2xxHandle handle, std::uint8_t milliseconds) override;
    platform::D2xxStatus SetUSBParameters(platform::D2xxHandle handle, std::uint32_t inSize,
                                          std::uint32_t outSize) override;

private:
    struct Failure
    {
        bool fail = false;
        std::uint32_t lastError = 0;
    };
    // Logs the call, runs its hook and tells whether it is to fail.
    Failure Begin(const std::string& name, const std::string& entry);
    // The open device's queue when `handle` is the open one, else null (last error 6).
    std::shared_ptr<platform::D2xxReceiveQueue> Device(platform::D2xxHandle handle);
    // Fails a call on a vanished device.
    bool GoneLocked() const;
    // Whether a call may use `handle`: kInvalidHandle when it is not the open one, kIoError
    // when the device vanished, else kOk with its queue in `rx`.
    platform::D2xxStatus UsableLocked(platform::D2xxHandle handle,
                                      std::shared_ptr<platform::D2xxReceiveQueue>* rx = nullptr);

    std::map<int, std::uint32_t> m_stepFailures;

    std::uint32_t m_deviceCount = 1;
    platform::D2xxHandle m_open = platform::kNoD2xxHandle;
    platform::D2xxHandle m_lastHandle = platform::kNoD2xxHandle;
    std::shared_ptr<platform::D2xxReceiveQueue> m_rx;
    bool m_gone = false;
    bool m_readGone = false;
    std::uint32_t m_readFailure = 0;
    std::uint32_t m_phantom = 0;
    QByteArray m_written;
};

} // namespace testsupport
