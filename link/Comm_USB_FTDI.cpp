#include "link/Comm_USB_FTDI.h"

#include "link/HandOver.h"
#include "platform/Logging.h"

#include <system_error>

namespace machinelink {

using platform::D2xxHandle;
using platform::kNoD2xxHandle;
namespace d2xx = platform::d2xx;

namespace {
constexpr std::uint32_t kPurgeBoth = d2xx::kPurgeRx | d2xx::kPurgeTx;
} // namespace

CComm_USB_FTDI::CComm_USB_FTDI(const FtdiSetup& setup, platform::D2xx& backend, ReaderProc reader,
                               HandOver* receiver)
    : m_setup(setup), m_backend(backend), m_reader(std::move(reader)), m_receiver(receiver)
{
}

CComm_USB_FTDI::~CComm_USB_FTDI()
{
    CloseUsb(true);
}

platform::D2xxHandle CComm_USB_FTDI::Handle() const
{
    std::lock_guard lock(m_mutex);
    return m_ftHandle;
}

bool CComm_USB_FTDI::HasReader() const
{
    std::lock_guard lock(m_mutex);
    return m_pReadThread != nullptr && m_readerAlive.load();
}

bool CComm_USB_FTDI::OpenUsb(bool bStartReader)
{
    {
        std::lock_guard lock(m_mutex);
        // A device that is open already is kept: the handle is never overwritten.
        if (m_ftHandle == kNoD2xxHandle && !OpenDeviceLocked())
            return false;
    }
    if (bStartReader && !HasReader()) {
        if (StartReader())
            return true;
        CloseUsb(true);
        return false;
    }
    if (HasReader())
        return true;
    // Opened without a reader (ReopenUsb on a link whose reader is gone).
    CloseUsb(true);
    return false;
}

bool CComm_USB_FTDI::OpenDeviceLocked()
{
    m_dwNumDevs = 0;
    if (m_backend.ListDevices(&m_dwNumDevs, d2xx::kListNumberOnly) != d2xx::kOk || m_dwNumDevs == 0) {
        m_dwNumDevs = 0;
        return false;
    }
    D2xxHandle handle = kNoD2xxHandle;
    if (m_backend.Open(0, &handle) != d2xx::kOk || handle == kNoD2xxHandle) {
        qCDebug(platform::Log) << "FTDI: open of device 0 failed";
        return false;
    }
    bool ok = true;
    if (m_setup.tuned) {
        ok = m_backend.SetUSBParameters(handle, m_setup.inTransferSize, m_setup.outTransferSize) == d2xx::kOk &&
             m_backend.Purge(handle, kPurgeBoth) == d2xx::kOk &&
             m_backend.SetTimeouts(handle, m_setup.timeoutMs, m_setup.timeoutMs) == d2xx::kOk &&
             m_backend.SetLatencyTimer(handle, m_setup.latencyMs) == d2xx::kOk;
    } else {
        for (int i = 0; ok && i < m_setup.purges; ++i)
            ok = m_backend.Purge(handle, kPurgeBoth) == d2xx::kOk;
    }
    if (!ok) {
        // Whatever failed, the device does not stay open (and locked) behind a FALSE.
        qCDebug(platform::Log) << "FTDI: set-up of device 0 failed";
        m_backend.Close(handle);
        return false;
    }
    m_ftHandle = handle;
    return true;
}

bool CComm_USB_FTDI::StartReader()
{
    JoinReader(); // a reader that ended on its own leaves a thread to collect
    m_readerEvent = std::make_shared<platform::D2xxEvent>();
    if (m_receiver != nullptr)
        m_generation = m_receiver->NewGeneration();
    m_bReadThreadRun.store(true, std::memory_order_release);

    std::unique_lock lock(m_mutex);
    m_start = Start::Pending;
    m_readerAlive.store(true);
    try {
        m_pReadThread = std::make_unique<std::thread>(&CComm_USB_FTDI::ReaderMain, this);
    } catch (const std::system_error& error) {
        qCWarning(platform::Log) << "FTDI: cannot start the reader thread:" << error.what();
        m_readerAlive.store(false);
        m_start = Start::None;
        m_bReadThreadRun.store(false, std::memory_order_release);
        return false;
    }
    // The reader sets itself up (event notification and the like) before the open reports.
    m_startCv.wait(lock, [this] { return m_start != Start::Pending; });
    const bool ok = m_start == Start::Ok;
    lock.unlock();
    if (!ok)
        JoinReader();
    return ok;
}

void CComm_USB_FTDI::ReaderMain()
{
    if (m_reader)
        m_reader(*this);
    ReaderStarted(false); // no effect when the reader reported its start
    m_readerAlive.store(false);
}

void CComm_USB_FTDI::ReaderStarted(bool ok)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_start != Start::Pending)
            return;
        m_start = ok ? Start::Ok : Start::Failed;
    }
    m_startCv.notify_all();
}

bool CComm_USB_FTDI::JoinReader()
{
    std::thread* reader = nullptr;
    {
        std::lock_guard lock(m_mutex);
        reader = m_pReadThread.get();
    }
    // Only the owner's thread joins, without the mutex (the reader takes it), and never
    // the reader itself.
    if (reader == nullptr || reader->get_id() == std::this_thread::get_id())
        return false;
    if (reader->joinable())
        reader->join();
    std::lock_guard lock(m_mutex);
    m_pReadThread.reset();
    return true;
}

bool CComm_USB_FTDI::CloseUsb(bool bStopReader)
{
    if (bStopReader) {
        m_bReadThreadRun.store(false, std::memory_order_release);
        if (m_setup.tuned) {
            // A read waiting with the long time-out returns within the new one.
            std::lock_guard lock(m_mutex);
            if (m_ftHandle != kNoD2xxHandle)
                m_backend.SetTimeouts(m_ftHandle, kCloseTimeoutMs, kCloseTimeoutMs);
        }
        if (m_readerEvent)
            m_readerEvent->Set();
        // Blocks of this opening still queued for the GUI thread are dropped.
        if (JoinReader() && m_receiver != nullptr)
            m_receiver->Invalidate();
    }
    std::lock_guard lock(m_mutex);
    CloseDeviceLocked();
    return true;
}

void CComm_USB_FTDI::CloseDeviceLocked()
{
    if (m_ftHandle == kNoD2xxHandle)
        return;
    m_backend.Purge(m_ftHandle, kPurgeBoth);
    m_backend.Close(m_ftHandle);
    m_ftHandle = kNoD2xxHandle;
}

bool CComm_USB_FTDI::PurgeUsb()
{
    std::lock_guard lock(m_mutex);
    return m_ftHandle != kNoD2xxHandle && m_backend.Purge(m_ftHandle, kPurgeBoth) == d2xx::kOk;
}

bool CComm_USB_FTDI::ReopenUsb()
{
    return OpenUsb(false);
}

std::uint32_t CComm_USB_FTDI::WriteUsb(std::uint32_t dwCount, const std::uint8_t* pBuffer)
{
    std::lock_guard lock(m_mutex);
    if (m_ftHandle == kNoD2xxHandle)
        return 0;
    std::uint32_t written = 0;
    // The status is not looked at: callers take a count of 0 as failure.
    m_backend.Write(m_ftHandle, pBuffer, dwCount, &written);
    return written;
}

void CComm_USB_FTDI::PostBlock(QByteArray block) const
{
    if (m_receiver != nullptr)
        m_receiver->PostBlock(m_generation, std::move(block));
}

void CComm_USB_FTDI::PostEvent(int code) const
{
    if (m_receiver != nullptr)
        m_receiver->PostEvent(m_generation, code);
}

} // namespace machinelink
