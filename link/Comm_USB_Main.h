#pragma once
// The link to a machine behind a Silicon Labs USB bridge with the USBXpress firmware: finds
// and opens the first free bridge, sets its line rate, reads on its own thread and hands
// each block to the GUI thread, and keeps a watch thread that reopens the bridge when it
// comes back and closes it when it is gone or another one took its place.
//
// Threads: the owner (the GUI thread) creates the link, opens it with SearchAndOpen and
// deletes it; the watch thread (connect_thread) retries every interval; the reader
// (read_thread) polls the receive queue. One mutex serialises opening, closing, flushing,
// writing and the presence scan, on whichever thread they run. The reader never takes it: it
// is joined before the device it reads is closed, and the device is never closed under it.
// Every thread stops by its flag and a wake-up and is joined; none is ever killed.
//
// Blocks reach the owner through Relay(), a HandOver that lives on the owner's thread and is
// deleted with the link, so nothing reaches a receiver once the link is gone.
#include "platform/SiUsb.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace machinelink {

class HandOver;

class CComm_USB_Main
{
public:
    static constexpr std::uint32_t kLineRate = 576000;
    // At most this many bytes are read per pass; the rest comes on the next one.
    static constexpr std::uint32_t kMaxRead = 64 * 1024;

    // `backend` must outlive the link. `interval` is the watch thread's pause between passes.
    explicit CComm_USB_Main(platform::SiUsb& backend,
                            std::chrono::milliseconds interval = std::chrono::milliseconds(1500));
    // Stops and joins the watch thread, then closes the device (joining the reader).
    ~CComm_USB_Main();
    CComm_USB_Main(const CComm_USB_Main&) = delete;
    CComm_USB_Main& operator=(const CComm_USB_Main&) = delete;

    // Opens the first free bridge and starts its reader, and starts the watch thread if it
    // does not run yet. 0: open and reading; 255: no bridge could be opened; 11: the reader
    // could not be started (the device is closed again). A bridge that is open already is
    // kept as it is (0).
    int SearchAndOpen();
    // Stops and joins the reader, then closes the device. Returns 1.
    int Close_USB();
    // Flushes both directions; false when closed or when the bridge refuses.
    bool Flush_USB();
    // Writes the block; the count the bridge reports written (0 when closed).
    std::uint32_t Write_USB(std::uint32_t dwCount, const std::uint8_t* pBuffer);
    // The presence scan: closes the device when no bridge is attached or when the first
    // attached bridge is not the recorded one.
    void ReadRegistry();

    // Emits Block(QByteArray) on the owner's thread for every block the reader read.
    HandOver* Relay() const { return m_pRelay.get(); }

    bool IsOpen() const { return m_hDevice.load(std::memory_order_acquire) != platform::kNoSiUsbHandle; }
    bool ReaderRunning() const;
    bool WatchRunning() const;
    // The identity of the bridge in use, as the presence scan recorded it ("" while none).
    std::string Identity() const;

private:
    int SearchAndOpenLocked();
    int CloseLocked();
    bool FlushLocked();
    void ReadRegistryLocked();
    void StartConnectThreadLocked();
    void read_thread();
    void connect_thread();
    void ReaderPause();

    platform::SiUsb& m_backend;
    const std::chrono::milliseconds m_interval;
    std::unique_ptr<HandOver> m_pRelay;
    std::uint64_t m_generation = 0;

    mutable std::mutex m_mutex; // open, close, flush, write, the presence scan, the thread slots
    std::atomic<platform::SiUsbHandle> m_hDevice{platform::kNoSiUsbHandle};
    std::thread m_hReadThread;
    std::thread m_hConnectThread;
    std::atomic<bool> m_read_thread_flag{false};
    std::atomic<bool> m_connect_thread_flag{false};
    std::atomic<bool> m_readerAlive{false};
    std::atomic<bool> m_watchAlive{false};
    std::string m_sReg_USB_Main_Num;
    bool m_bDestroying = false; // set by the destructor: no watch thread starts any more

    std::mutex m_wakeMutex;
    std::condition_variable m_readWake;
    std::condition_variable m_connectWake;
};

} // namespace machinelink
