/*
 * Three kinds of thread share one USBXpress device: the owner's calls, a watch thread that on each
 * interval reopens a missing device and then runs the presence scan, and a reader that polls the
 * receive queue and posts each block to the relay. Each public call takes m_mutex and delegates to
 * a Locked twin, so the watch thread can run the same steps while it already holds the lock.
 * Threads stop when their atomic flag is cleared, a condition variable on m_wakeMutex is notified,
 * and the thread is joined. m_bDestroying, set by the destructor under m_mutex, keeps any later
 * search from starting a new watch thread.
 */
#include "link/Comm_USB_Main.h"

#include "link/HandOver.h"
#include "platform/Logging.h"

#include <QByteArray>

#include <algorithm>
#include <system_error>
#include <vector>

namespace machinelink {

CComm_USB_Main::CComm_USB_Main(platform::SiUsb& backend, std::chrono::milliseconds interval)
    : m_backend(backend), m_interval(interval), m_pRelay(std::make_unique<HandOver>())
{
    // The generation is taken once for the link's life, not per open; read_thread posts every
    // block under this one value.
    m_generation = m_pRelay->NewGeneration();
}

CComm_USB_Main::~CComm_USB_Main()
{
    std::thread watch;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Clearing the flag under m_mutex means a watch pass that is waiting for the lock sees it
        // at its re-check and leaves without searching.
        m_connect_thread_flag.store(false, std::memory_order_release);
        m_bDestroying = true;
        // The thread object is moved out so it can be joined after the lock is released, because
        // the watch thread needs m_mutex to finish its current pass.
        watch = std::move(m_hConnectThread);
    }
    qCDebug(platform::Log()) << "CComm_USB_Main ";
    {
        // Notifying under m_wakeMutex keeps the watch thread from missing the wake-up between
        // testing its predicate and blocking.
        std::lock_guard<std::mutex> wake(m_wakeMutex);
        m_connectWake.notify_all();
    }
    if (watch.joinable())
        watch.join();
    // The watch thread is already joined at this point, so nothing can reopen the device after
    // this close.
    Close_USB();
}

bool CComm_USB_Main::ReaderRunning() const
{
    return m_readerAlive.load(std::memory_order_acquire);
}

bool CComm_USB_Main::WatchRunning() const
{
    return m_watchAlive.load(std::memory_order_acquire);
}

std::string CComm_USB_Main::Identity() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_sReg_USB_Main_Num;
}

int CComm_USB_Main::SearchAndOpen()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return SearchAndOpenLocked();
}

int CComm_USB_Main::SearchAndOpenLocked()
{
    // An open device keeps its reader; the call only makes sure the watch thread runs.
    if (m_hDevice.load(std::memory_order_acquire) != platform::kNoSiUsbHandle) {
        StartConnectThreadLocked();
        return 0;
    }
    std::uint32_t count = 0;
    m_backend.GetNumDevices(&count);
    const platform::SiUsbStatus status = m_backend.GetNumDevices(&count);
    qCDebug(platform::Log(), "Search USBXpress DEV %u, error = %u", count, status);
    // Devices are tried in index order and the first one that opens is kept; a failed Open just
    // moves on to the next index.
    for (std::uint32_t index = 0; index < count; ++index) {
        platform::SiUsbHandle handle = platform::kNoSiUsbHandle;
        if (m_backend.Open(index, &handle) == platform::siusb::kSuccess &&
            handle != platform::kNoSiUsbHandle) {
            m_hDevice.store(handle, std::memory_order_release);
            m_backend.GetNumDevices(&count);
            qCDebug(platform::Log(), "Open USBXpress DEV %u, m_hDevice =%llu", index,
                    static_cast<unsigned long long>(handle));
            break;
        }
    }
    // The watch thread starts even when no device opened, so a failed search is retried every
    // interval.
    StartConnectThreadLocked();
    const platform::SiUsbHandle handle = m_hDevice.load(std::memory_order_acquire);
    if (handle == platform::kNoSiUsbHandle)
        return 255;

    m_backend.SetBaudRate(handle, kLineRate);
    std::uint32_t queued = 0, queueStatus = 0;
    m_backend.CheckRXQueue(handle, &queued, &queueStatus);
    // A device never gets a second reader: one left from before is joined first.
    m_read_thread_flag.store(false, std::memory_order_release);
    if (m_hReadThread.joinable())
        m_hReadThread.join();
    m_read_thread_flag.store(true, std::memory_order_release);
    try {
        // The flag is set before the thread exists, so ReaderRunning is already true when this
        // returns 0; read_thread clears it when it exits.
        m_readerAlive.store(true, std::memory_order_release);
        m_hReadThread = std::thread(&CComm_USB_Main::read_thread, this);
    } catch (const std::system_error& e) {
        m_readerAlive.store(false, std::memory_order_release);
        qCWarning(platform::Log()) << "USBXpress: the reader thread could not start:" << e.what();
        // Without a reader the device is closed again instead of staying open unread.
        CloseLocked();
        return 11;
    }
    qCDebug(platform::Log()) << "create read thread";
    qCDebug(platform::Log(), "ret = %d", 0);
    return 0;
}

void CComm_USB_Main::StartConnectThreadLocked()
{
    // A finished but unjoined thread still counts as joinable, so each link starts at most one
    // watch thread once one start has succeeded.
    if (m_hConnectThread.joinable() || m_bDestroying)
        return; // it runs already (this may be the watch thread itself), or the link is going
    m_connect_thread_flag.store(true, std::memory_order_release);
    try {
        m_watchAlive.store(true, std::memory_order_release);
        m_hConnectThread = std::thread(&CComm_USB_Main::connect_thread, this);
    } catch (const std::system_error& e) {
        m_watchAlive.store(false, std::memory_order_release);
        m_connect_thread_flag.store(false, std::memory_order_release);
        qCWarning(platform::Log()) << "USBXpress: the watch thread could not start:" << e.what();
    }
}

int CComm_USB_Main::Close_USB()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return CloseLocked();
}

int CComm_USB_Main::CloseLocked()
{
    // The reader ends first, so the device is never closed while it reads. Only the reader is
    // joined here: the watch thread calls this too.
    qCDebug(platform::Log()) << "m_read_thread_flag = 0";
    // Joining under m_mutex works because read_thread never locks it; the notify cuts the reader's
    // pause short.
    m_read_thread_flag.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> wake(m_wakeMutex);
        m_readWake.notify_all();
    }
    if (m_hReadThread.joinable())
        m_hReadThread.join();
    const platform::SiUsbHandle handle = m_hDevice.load(std::memory_order_acquire);
    if (handle != platform::kNoSiUsbHandle) {
        const platform::SiUsbStatus status = m_backend.Close(handle);
        qCDebug(platform::Log(), "SI_Close = %u", status);
        // The reader is joined by now, so no read can use the handle after Close.
        m_hDevice.store(platform::kNoSiUsbHandle, std::memory_order_release);
    }
    // With the identity cleared, the next presence scan records whichever bridge is listed first,
    // and that bridge is then accepted.
    m_sReg_USB_Main_Num.clear();
    qCDebug(platform::Log()) << "Main USB Close";
    return 1;
}

bool CComm_USB_Main::Flush_USB()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return FlushLocked();
}

bool CComm_USB_Main::FlushLocked()
{
    const platform::SiUsbHandle handle = m_hDevice.load(std::memory_order_acquire);
    if (handle == platform::kNoSiUsbHandle)
        return false;
    return m_backend.FlushBuffers(handle, 1, 1) == platform::siusb::kSuccess;
}

std::uint32_t CComm_USB_Main::Write_USB(std::uint32_t dwCount, const std::uint8_t* pBuffer)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const platform::SiUsbHandle handle = m_hDevice.load(std::memory_order_acquire);
    // A null buffer is accepted only with a count of 0.
    if (handle == platform::kNoSiUsbHandle || (!pBuffer && dwCount > 0))
        return 0;
    qCDebug(platform::Log()) << "Main Write_USB Start";
    qCDebug(platform::Log())
        << QByteArray(reinterpret_cast<const char*>(pBuffer), qsizetype(dwCount)).toHex(' ');
    std::uint32_t written = 0;
    m_backend.Write(handle, pBuffer, dwCount, &written);
    qCDebug(platform::Log(), "Main Write_USB Done : length (real %u)", written);
    return written;
}

void CComm_USB_Main::ReadRegistry()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    ReadRegistryLocked();
}

void CComm_USB_Main::ReadRegistryLocked()
{
    qCDebug(platform::Log()) << "ReadRegistry start";
    std::uint32_t count = 0;
    m_backend.GetNumDevices(&count);
    qCDebug(platform::Log(), "Search USBXpress DEV Cnt = %u", count);
    const std::vector<std::string> present = m_backend.PresentDevices();
    qCDebug(platform::Log(), "cSubKeys = %zu", present.size());
    if (!present.empty()) {
        const std::string& found = present.front();
        // Example: recorded "" and present ["X"] records "X", and nothing closes; a later
        // ["Y","X"] compares "Y" with "X", closes, and clears the record, so the scan after that
        // records "Y".
        if (m_sReg_USB_Main_Num.empty())
            m_sReg_USB_Main_Num = found;
        qCDebug(platform::Log(), "m_sReg_USB_Main_Num = %s,  subKeyName = %s", m_sReg_USB_Main_Num.c_str(),
                found.c_str());
        if (found == m_sReg_USB_Main_Num) {
            qCDebug(platform::Log()) << "USB Reg Info Not Changed";
        } else {
            qCDebug(platform::Log()) << "USB Reg Info Changed : close!";
            CloseLocked();
        }
    } else {
        qCDebug(platform::Log(), "Main USB Disconnected m_hDevice = %llu",
                static_cast<unsigned long long>(m_hDevice.load(std::memory_order_acquire)));
        // With no bridge listed, the device is closed only when one is open.
        if (m_hDevice.load(std::memory_order_acquire) != platform::kNoSiUsbHandle)
            CloseLocked();
    }
    qCDebug(platform::Log()) << "ReadRegistry stop";
}

void CComm_USB_Main::ReaderPause()
{
    // About a millisecond between polls, cut short by a close.
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    // When the flag is already false, the predicate returns at once and there is no wait.
    m_readWake.wait_for(lock, std::chrono::milliseconds(1),
                        [this] { return !m_read_thread_flag.load(std::memory_order_acquire); });
}

void CComm_USB_Main::read_thread()
{
    qCDebug(platform::Log(), "read_thread Start m_read_thread_flag = %d",
            int(m_read_thread_flag.load(std::memory_order_acquire)));
    std::vector<std::uint8_t> buffer;
    while (m_read_thread_flag.load(std::memory_order_acquire)) {
        const platform::SiUsbHandle handle = m_hDevice.load(std::memory_order_acquire);
        if (handle == platform::kNoSiUsbHandle) {
            ReaderPause();
            continue;
        }
        std::uint32_t queued = 0, queueStatus = 0;
        // A failed check or an empty queue leads to a pause, so an idle reader polls about once
        // per millisecond.
        if (m_backend.CheckRXQueue(handle, &queued, &queueStatus) != platform::siusb::kSuccess ||
            queued == 0) {
            ReaderPause();
            continue;
        }
        // Example: with 100000 bytes queued, 65536 are read now and the other 34464 on the next
        // pass, which comes without a pause.
        const std::uint32_t wanted = std::min(queued, kMaxRead);
        buffer.resize(wanted);
        std::uint32_t got = 0;
        m_backend.Read(handle, buffer.data(), wanted, &got);
        // The clamp keeps a count the backend reports above the request from reaching past the
        // buffer when the block is built.
        got = std::min(got, wanted);
        // A read that returned nothing is retried at once, without a pause.
        if (got == 0)
            continue;
        QByteArray block(reinterpret_cast<const char*>(buffer.data()), qsizetype(got));
        qCDebug(platform::Log()) << "Main Receive" << block.toHex(' ');
        m_pRelay->PostBlock(m_generation, std::move(block));
    }
    qCDebug(platform::Log()) << "read_thread Stop";
    m_readerAlive.store(false, std::memory_order_release);
}

void CComm_USB_Main::connect_thread()
{
    qCDebug(platform::Log()) << "connect thread start";
    while (m_connect_thread_flag.load(std::memory_order_acquire)) {
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            m_connectWake.wait_for(lock, m_interval,
                                   [this] { return !m_connect_thread_flag.load(std::memory_order_acquire); });
        }
        // wait_for also returns when the interval runs out, so the flag is tested again before the
        // lock is taken.
        if (!m_connect_thread_flag.load(std::memory_order_acquire))
            break;
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_connect_thread_flag.load(std::memory_order_acquire))
            break; // the owner began to delete the link while this pass waited for the lock
        if (m_hDevice.load(std::memory_order_acquire) == platform::kNoSiUsbHandle) {
            // The search runs with m_mutex held and finds this thread's own slot joinable, so it
            // starts no second watch thread.
            if (SearchAndOpenLocked() == 0) {
                qCDebug(platform::Log()) << "connect thread : connect";
                // A fresh connection is flushed in both directions before it is used.
                FlushLocked();
            } else {
                qCDebug(platform::Log()) << "connect thread : not connect";
            }
        }
        // The scan also runs right after a reopen, so a newly opened device is at once compared
        // with the recorded identity.
        ReadRegistryLocked();
    }
    qCDebug(platform::Log()) << "connect thread done";
    m_watchAlive.store(false, std::memory_order_release);
}

} // namespace machinelink
