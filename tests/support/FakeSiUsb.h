#pragma once
// A scripted USBXpress bridge for the link tests, behind the same SiUsb interface as the
// libusb backend. It keeps a log of every call ("Count", "Open(0)", "SetLineRate(576000)",
// "QueueStatus", "Flush(1,1)", "Presence", "Read", "Write", "Close"), answers with scripted
// devices (each with an identity and a busy mark), a presence list that can differ from the
// devices, lets the test deliver bytes at any time, and fails any call on request.
#include "platform/SiUsb.h"

#include "FakeCallLog.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class FakeSiUsb final : public platform::SiUsb, public FakeCallLog<platform::SiUsbStatus>
{
public:
    FakeSiUsb();
    ~FakeSiUsb() override = default;

    // ---- Script
    // The attached bridges by identity; the presence list follows them unless set apart.
    void SetDevices(std::vector<std::string> identities);
    // A bridge that another program holds: opening it fails.
    void SetBusy(std::uint32_t index, bool busy);
    // A presence list of its own (the bridges stay countable and openable).
    void SetPresence(std::vector<std::string> identities);
    // Bytes from the machine reach the open device. False when none is open.
    bool Arrive(const QByteArray& chunk);
    // The `occurrence`-th call (from 1, since the last ClearLog) named `name` fails with
    // `status`.
    void FailCall(const std::string& name, int occurrence,
                  platform::SiUsbStatus status = platform::siusb::kDeviceIoFailed);

    // ---- Inspection
    bool IsOpen() const;
    // How many opens succeeded since the last ClearLog.
    int OpenCount() const;
    QByteArray Written() const;
    std::uint32_t Pending() const;
    void ClearLog();

    // ---- SiUsb
    platform::SiUsbStatus GetNumDevices(std::uint32_t* count) override;
    platform::SiUsbStatus Open(std::uint32_t index, platform::SiUsbHandle* handle) override;
    platform::SiUsbStatus Close(platform::SiUsbHandle handle) override;
    platform::SiUsbStatus Read(platform::SiUsbHandle handle, std::uint8_t* buffer, std::uint32_t wanted,
                               std::uint32_t* got) override;
    platform::SiUsbStatus Write(platform::SiUsbHandle handle, const std::uint8_t* buffer, std::uint32_t count,
                                std::uint32_t* written) override;
    platform::SiUsbStatus FlushBuffers(platform::SiUsbHandle handle, std::uint8_t transmit,
                                       std::uint8_t receive) override;
    platform::SiUsbStatus CheckRXQueue(platform::SiUsbHandle handle, std::uint32_t* queued,
                                       std::uint32_t* queueStatus) override;
    platform::SiUsbStatus SetBaudRate(platform::SiUsbHandle handle, std::uint32_t baudRate) override;
    std::vector<std::string> PresentDevices() override;

private:
    // Logs the call and runs its hook; returns the scripted failure, if any.
    std::optional<platform::SiUsbStatus> Enter(std::unique_lock<std::mutex>& lock, const std::string& name,
                                               const std::string& entry);
    bool Valid(platform::SiUsbHandle handle) const { return handle != 0 && handle == m_open; }

    std::vector<std::string> m_devices;
    std::vector<bool> m_busy;
    std::optional<std::vector<std::string>> m_presence;
    platform::SiUsbHandle m_open = 0;
    platform::SiUsbHandle m_next = 1;
    int m_opens = 0;
    QByteArray m_pending;
    QByteArray m_written;
};

} // namespace testsupport
