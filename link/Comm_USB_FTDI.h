#pragma once
// The link to a machine behind an FTDI USB-to-serial bridge: count the bridges, open the
// first one and set it up, start the program's reader thread, write, purge, close and
// reopen.
//
// Each program supplies its set-up (FtdiSetup) and its reader procedure; the procedure runs
// on the link's reader thread and decides what happens to what it reads.
// Blocks and event codes reach the GUI thread through the HandOver given at construction,
// in a new generation per open, so nothing of an earlier opening arrives after a close.
//
// Threads: the owner (the GUI thread) opens, writes, purges and closes. A reader may itself
// close the device after a device error and reopen it while it keeps running.
// The handle is guarded by the link's mutex; the mutex is never held while the reader is
// joined, and CloseUsb never joins the thread it runs on. Readers never wait for the GUI.
#include "platform/D2xx.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace machinelink {

class HandOver;

// How a program sets up the bridge when it opens it.
struct FtdiSetup
{
    // Tuned: USB transfer sizes, a purge, read and write time-outs and the latency timer, in
    // that order, on open; CloseUsb first shortens the time-outs so that a pending read
    // returns. Not tuned: `purges` purges of both directions and nothing else.
    bool tuned = false;
    std::uint32_t inTransferSize = 0;
    std::uint32_t outTransferSize = 0;
    std::uint32_t timeoutMs = 0;
    std::uint8_t latencyMs = 0;
    int purges = 1;
};

class CComm_USB_FTDI
{
public:
    // A reader procedure. It reports the end of its set-up with ReaderStarted() (a procedure
    // that returns without reporting counts as failed), then loops while m_bReadThreadRun is set.
    using ReaderProc = std::function<void(CComm_USB_FTDI& link)>;

    // The short read and write time-outs CloseUsb sets on a tuned bridge so that a pending
    // read returns.
    static constexpr std::uint32_t kCloseTimeoutMs = 100;

    // `backend` and `receiver` (which lives on the owner's thread) must outlive the link.
    CComm_USB_FTDI(const FtdiSetup& setup, platform::D2xx& backend, ReaderProc reader, HandOver* receiver = nullptr);
    ~CComm_USB_FTDI();
    CComm_USB_FTDI(const CComm_USB_FTDI&) = delete;
    CComm_USB_FTDI& operator=(const CComm_USB_FTDI&) = delete;

    // Opens device 0 with the program's set-up and, when asked, starts the reader. TRUE when a device is open and a reader exists. A device that
    // is open already is left as it is. A failure closes what this call opened.
    bool OpenUsb(bool bStartReader = true);
    // Stops and joins the reader when asked (a tuned bridge first gets short time-outs), then
    // purges and closes the device. Always TRUE.
    bool CloseUsb(bool bStopReader = true);
    // Purges both directions; FALSE when closed or when the bridge refuses.
    bool PurgeUsb();
    // Opens the device again without starting a second reader (a reader's recovery).
    bool ReopenUsb();
    // Writes the block; the count the bridge reports written (0 when closed).
    std::uint32_t WriteUsb(std::uint32_t dwCount, const std::uint8_t* pBuffer);

    // For reader procedures and owners.
    const FtdiSetup& Setup() const { return m_setup; }
    platform::D2xx& Backend() const { return m_backend; }
    platform::D2xxHandle Handle() const;
    bool IsOpen() const { return Handle() != platform::kNoD2xxHandle; }
    bool HasReader() const;
    bool ReaderShouldRun() const { return m_bReadThreadRun.load(std::memory_order_acquire); }
    // The reader's auto-reset event: readers register it for event notification and wait on
    // it (or sleep on it); CloseUsb sets it to wake them.
    const std::shared_ptr<platform::D2xxEvent>& ReaderEvent() const { return m_readerEvent; }
    // Reader: set-up done (or failed, after which the reader returns).
    void ReaderStarted(bool ok);
    // Reader: hands a copy of a block, or an event code, to the GUI thread.
    void PostBlock(QByteArray block) const;
    void PostEvent(int code) const;

private:
    enum class Start
    {
        None,
        Pending,
        Ok,
        Failed
    };

    bool OpenDeviceLocked();
    void CloseDeviceLocked();
    bool StartReader();
    bool JoinReader(); // true when it joined a reader
    void ReaderMain();

    const FtdiSetup m_setup;
    platform::D2xx& m_backend;
    const ReaderProc m_reader;
    HandOver* const m_receiver;

    mutable std::mutex m_mutex; // guards m_ftHandle, m_dwNumDevs, the reader slot and m_start
    std::condition_variable m_startCv;
    Start m_start = Start::None;
    std::atomic<bool> m_readerAlive{false};
    std::shared_ptr<platform::D2xxEvent> m_readerEvent;
    std::uint64_t m_generation = 0;

    platform::D2xxHandle m_ftHandle = platform::kNoD2xxHandle;
    std::uint32_t m_dwNumDevs = 0;
    // The reader thread of whichever program uses the link: one slot serves Flashmond's
    // m_pReadThread and Lumicap's and Sensipad's m_hReadThread alike.
    std::unique_ptr<std::thread> m_pReadThread;
    std::atomic<bool> m_bReadThreadRun{false};
};

} // namespace machinelink
