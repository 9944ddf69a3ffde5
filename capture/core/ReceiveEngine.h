#pragma once
// Lumicap's receive engine: every byte from the machine passes, in arrival order, through one
// state machine that shows text on the terminal screen, dispatches single-byte commands,
// receives 16-bit image sizes, collects image rows of the FULL, PART1, PART2, PART3 and FREE
// pages and PART4 channel samples, runs the second protocol (lead-in 0x87 0x8A, a command
// letter, sizes, raw data, 0x8D 0x90) and recognises the 14-byte RESET frame.
//
// The engine owns the receive state, the screen and the five page buffers (2000 rows of
// 4100 bytes). What happens to images it reports as viewers::ImageEvents (a page begins, a
// size, the FILE SAVE text and information, an image ends); the window that shows an image
// takes its rows with TakePageRows. Timers, the port, the progress bars and the machine's
// RESET go through ReceiveHost. The terminal view implements both. A timer started through
// the host comes back as OnTimer(id).
#include "capture/core/DeviceFrames.h"
#include "capture/core/ScreenBuffer.h"
#include "viewers/core/ImageEvents.h"
#include "viewers/core/PageRows.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace lumicap {

class ReceiveHost
{
public:
    virtual ~ReceiveHost() = default;

    // One-shot timers; a started timer that runs out comes back as OnTimer(id).
    virtual void StartTimer(int /*id*/, int /*ms*/) {}
    virtual void StopTimer(int /*id*/) {}
    // Bytes to the machine.
    virtual void Write(const QByteArray& /*bytes*/) {}
    // Whether the viewer of FREE or FILE SAVE images is open: FREE data is taken only into an
    // open viewer, and FILE SAVE mode ends only into one.
    virtual bool IsImageViewerOpen(viewers::ImagePage /*page*/) { return false; }
    // "Free", "Full", "Part1", "Part2", "Part3", "Part4" or another name (status bar only):
    // the page's progress starts again at 0.
    virtual void ResetProgressBars(const QString& /*page*/) {}
    // The screen was cleared (RESET): drop the scroll bar and repaint.
    virtual void ScreenReset() {}
    // The machine's RESET frame: every viewer and graph window closes, every progress bar
    // starts again, the size edits show their defaults.
    virtual void MachineReset() {}
    // A raster picture of a printed serial number (yL rows of xL bytes, row stride 100).
    virtual void ShowSerialNumberPicture(const std::uint8_t* /*grid*/, int /*xL*/, int /*yL*/) {}
};

class CReceiveEngine
{
public:
    static constexpr int kPageRows = 2000;
    static constexpr int kRowStride = 4100;
    static constexpr int kMaxSize = 2000;
    // Largest PART4 sample buffer the engine allocates; a bigger announced amount x y ends
    // the reception as a failed allocation.
    static constexpr std::int64_t kMaxPart4Samples = 256ll * 1024 * 1024;
    // Widest PART4 image a graph window takes; a wider one is received without a buffer.
    static constexpr int kMaxPart4X = 500;
    static const std::array<std::uint8_t, 14> kResetFrame;
    // Timer ids started through the host: the info exchange's step timer and the
    // watchdogs that abandon a stalled reception.
    enum Timer : int
    {
        kTimerInfo = 100,
        kTimerFileSave = 101,
        kTimerFree = 102,
        kTimerFull = 103,
        kTimerPart1 = 104,
        kTimerPart2 = 105,
        kTimerPart3 = 110,
        kTimerPart4 = 111,
    };

    // Receive states (m_nRecvState): the size states take two bytes of a 16-bit size, the
    // data states collect a page's rows, the second protocol waits for the second byte of
    // its lead-in and then for its command letter. ResetSize takes the 9999 after "/", and
    // ResetTail waits while the RESET recogniser matches the rest of its frame.
    enum class RecvState
    {
        Idle,
        FullX,
        FullY,
        FullData,
        Part1X,
        Part1Y,
        Part1Data,
        Part2X,
        Part2Y,
        Part2Data,
        Part3X,
        Part3Y,
        Part3Data,
        Part4Amount,
        Part4X,
        Part4Y,
        Part4Data,
        Part5Amount, // "L": a fifth page's sizes end the protocol
        Part5X,
        Part5Y,
        FreeData,
        ResetSize,
        ResetTail,
        SecondLeadIn,
        SecondCommand,
    };

    enum Page
    {
        Full = 0,
        Part1,
        Part2,
        Part3,
        Free,
        PageCount
    };

    struct ImagePage
    {
        int nSizeX = 0;
        int nSizeY = 0;
        int nSizeFlags = 0;
        int nCol = 0;
        int nRow = 0;
        int nDirtyRows = 0; // rows 0..nDirtyRows-1 may hold bytes; the rest are zero
        std::unique_ptr<std::uint8_t[], void (*)(void*)> abBuffer{nullptr, std::free};
        // Per row the epoch of its last write or clear; the epoch advances at every take.
        std::vector<std::uint64_t> rowStamps;
        std::uint64_t nEpoch = 1;
        int nStampedRow = -1; // the row already stamped in this epoch
        // Rows stamped in this epoch lie in nEpochFirst..nEpochEnd-1.
        int nEpochFirst = kPageRows;
        int nEpochEnd = 0;
    };

    // Steps of the information exchange that follows a FILE SAVE mode's text: the request is
    // due when its timer runs out, then the reply is awaited until the next one; a reply
    // taken ends it.
    enum class InfoStep
    {
        Idle,
        RequestDue,
        AwaitingReply,
        Replied
    };

    // Where the progress bars of the running collection stand: a collection that starts
    // restarts the status bar once (Due), then only moves it (Shown).
    enum class ProgressRestart : std::uint8_t
    {
        None,
        Due,
        Shown
    };
    // The progress of the running collection for the bars.
    struct Progress
    {
        int mode = 0; // 100 FREE, 200 FULL, 300 PART1, 400 PART2, 500 PART3, 600 PART4; 0: none
        int value = 0;
        int maximum = 1000;
        bool restart = false; // the status bar starts again at 0 first
        bool status = false;  // the status bar shows this collection
    };

    // The PART4 frame under way: its type letter, amount (channels) and sizes.
    struct Part4Frame
    {
        std::uint8_t type = 0;
        int amount = 0;
        int x = 0;
        int y = 0;
    };

    explicit CReceiveEngine(ReceiveHost* host = nullptr, viewers::ImageEvents* images = nullptr);
    ~CReceiveEngine();
    CReceiveEngine(const CReceiveEngine&) = delete;
    CReceiveEngine& operator=(const CReceiveEngine&) = delete;

    void SetHost(ReceiveHost* host) { m_host = host ? host : &m_nullHost; }
    void SetImageEvents(viewers::ImageEvents* images) { m_images = images ? images : &m_nullImages; }

    // A received block's work: every byte of the block in order.
    void OnReceiveData(const QByteArray& block);
    void OnReceiveData(const std::uint8_t* bytes, std::size_t count);
    void ReceiveByte(std::uint8_t b);

    // A timer started through the host ran out.
    void OnTimer(int id);
    // The view's RESET (button, 50,000 rows): screen and receive state.
    void OnReset();

    // The steps of the pipeline, under their own names.
    void DispatchCommand(std::uint8_t code);
    void MatchResetFrame(std::uint8_t b);
    void ParseInfoFrame(std::uint8_t b);
    bool ReceiveRasterImage(std::uint8_t b) { return m_raster.ReceiveRasterImage(b); }
    void InitDeviceFrames() { m_handshake.InitDeviceFrames(); }
    CDeviceHandshake& Handshake() { return m_handshake; }
    const CInfoFrameParser& InfoParser() const { return m_info; }
    void EndSecondProtocol(bool notice);
    // Every field of the second protocol back to its state outside it.
    void ClearSecondProtocol();
    void BeginFullData() { BeginPageData(Full); }
    void BeginPart1Data() { BeginPageData(Part1); }
    void BeginPart2Data() { BeginPageData(Part2); }
    void BeginPart3Data() { BeginPageData(Part3); }
    void BeginPart4Data();
    void CollectFullByte(std::uint8_t b) { CollectPageByte(Full, b); }
    void CollectPart1Byte(std::uint8_t b) { CollectPageByte(Part1, b); }
    void CollectPart2Byte(std::uint8_t b) { CollectPageByte(Part2, b); }
    void CollectPart3Byte(std::uint8_t b) { CollectPageByte(Part3, b); }
    // A zero-filled buffer of amount x y x + 1 bytes. FALSE (the reception ends) only above
    // kMaxPart4Samples; above kMaxPart4X or when memory is short there is no buffer and the
    // samples are dropped.
    bool AllocPart4Samples(int amount, int y, int x);
    void FreePart4Samples();
    void ReceivePart4Byte(std::uint8_t b);
    void CollectPart4Byte(std::uint8_t b);

    // Screen and pages, for the view and the viewers.
    ScreenBuffer& Screen() { return m_screen; }
    const ScreenBuffer& Screen() const { return m_screen; }
    const ImagePage& PageAt(Page p) const { return m_pages[p]; }
    // The page's rows for a window's copy, with the rows changed since that window's last
    // take; starts a new epoch.
    viewers::PageRows TakePageRows(Page p);
    const std::uint8_t* PageRow(Page p, int row) const
    {
        return &m_pages[p].abBuffer[std::size_t(row) * kRowStride];
    }
    // PART4 samples collected so far (the host copies them when it opens the window).
    const std::uint8_t* Part4Samples() const { return m_pPart4Samples.get(); }
    std::int64_t Part4SampleCount() const { return m_nPart4Index; }
    // Samples the PART4 frame under way announced (amount x y x).
    std::int64_t Part4Total() const { return m_nPart4Total; }
    Part4Frame CurrentPart4Frame() const { return {m_cPart4Type, m_nPart4Amount, m_nPart4X, m_nPart4Y}; }

    // Free image size from the connect bar (already clamped to 2000 x 1000).
    void SetFreeSize(int width, int height);
    int FreeWidth() const { return m_nFreeWidth; }
    int FreeHeight() const { return m_nFreeHeight; }
    // Progress of the running collection, per mille (0 when a size is 0), 64-bit arithmetic.
    static int ProgressPerMille(std::int64_t rows, std::int64_t cols, std::int64_t width,
                                std::int64_t dataMode, std::int64_t height);
    bool IsCollecting() const;
    // The progress of a collection that restarted since it was last shown (mode 0: nothing
    // to show); a restart is reported once.
    Progress TakeProgress();

    // Receive state, as the view and the tests see it.
    RecvState State() const { return m_nRecvState; }
    int DataMode() const { return m_nDataMode; }
    int ModeNumber() const { return m_nModeNumber; }
    bool InSecondProtocol() const { return m_bSecondProtocol; }
    InfoStep CurrentInfoStep() const { return m_nInfoStep; }

private:
    RecvState m_nRecvState = RecvState::Idle;
    int m_nSizeByteCount = 0;
    int m_nSizeValue = 0;
    int m_nFreeWidth = 400;
    int m_nFreeHeight = 140;
    int m_nDataMode = 2;
    int m_nModeNumber = 0;
    ProgressRestart m_bRestartProgress = ProgressRestart::None;
    bool m_bSecondProtocol = false;
    std::uint32_t m_nSecondByteCount = 0;
    bool m_bFirstEndMark = false;
    bool m_bSecondEndMark = false;
    bool m_b9999First = false;
    bool m_b9999Second = false;
    int m_nResetLetters = 0;
    bool m_bResetLettersDone = false;
    int m_nResetMatchPos = 0;
    bool m_bDrawGraphFeed = false;
    bool m_bSerialPrinter = false;
    InfoStep m_nInfoStep = InfoStep::Idle;
    // PART4
    int m_nPart4Amount = 0;
    int m_nPart4X = 0;
    int m_nPart4Y = 0;
    int m_nPart4Flags = 0;
    int m_nPart4Col = 0;
    int m_nPart4Row = 0;
    int m_nPart4Frame = 0;
    std::int64_t m_nPart4Index = 0;
    std::int64_t m_nPart4Total = 0;
    std::uint8_t m_cPart4Type = 0;

    // Marks the row being written as changed in the current epoch.
    static void StampRow(ImagePage& p);
    void PutScreenChar(std::uint8_t c) { m_screen.PutScreenChar(c); }
    void PutNotice(const char* text);
    // The bytes from `bytes` on that need no decision of their own, taken at once: plain
    // text while idle, image data between the bytes that end or interrupt it. Returns how
    // many it took (0: the first byte goes through ReceiveByte).
    std::size_t TakeRun(const std::uint8_t* bytes, std::size_t count);
    std::size_t TakeTextRun(const std::uint8_t* bytes, std::size_t count);
    std::size_t TakePageRun(Page page, const std::uint8_t* bytes, std::size_t count);
    // One handler per receive state; ReceiveByte picks the state's handler.
    void DispatchByte(std::uint8_t b);
    void IdleByte(std::uint8_t b);
    void SizeByte(std::uint8_t b);
    void ResetTailByte(std::uint8_t b);
    void PageDataByte(Page page, std::uint8_t b);
    void FreeDataByte(std::uint8_t b);
    void Part4DataByte(std::uint8_t b);
    void SecondLeadInByte(std::uint8_t b);
    void SecondProtocolCommand(std::uint8_t b);
    // A size's second byte completed it: the state's own step.
    void SizeComplete(RecvState state, int value);
    void PageSize(RecvState state, int value);
    void ResetSize(int value);
    void Part4Amount(int value);
    void Part4XSize(int value);
    void Part4YSize(int value);
    // The next size of a second-protocol sequence; outside the protocol a size stands alone.
    void NextSizeState(RecvState state);
    // A dead end: the second protocol ends with its notice, otherwise the engine goes idle.
    void LeaveToIdle();
    // What a byte of image data is in the second protocol's tail (the end marks 8D 90 after
    // the announced amount, and the page's end byte after both marks).
    enum class DataByteRole
    {
        Data,
        FirstEndMark,
        LoneSecondMark,
        End
    };
    DataByteRole ClassifyDataByte(std::uint8_t b, std::uint8_t endByte, std::int64_t total);
    void EndPageImage(Page page, std::uint8_t b);
    void EndPart4Image(std::uint8_t b);
    // The idle state's commands.
    void FileSaveStart(const char* notice);
    void FileSaveEnd(const char* notice);
    void FreeStart(const char* notice, const char* refusedNotice);
    void EndCommand(const QString& progress, const char* notice);
    void BeginPageData(Page page);
    void CollectPageByte(Page page, std::uint8_t b);
    void AbandonToIdle();
    void ResetEngineOnFrame();
    void WatchdogBanner(const char* errorLine, bool wide);
    void InfoTimer();
    void FileSaveTimer();
    void FreeTimer();
    void PageTimer(Page page);
    void ClearPage(Page p);
    void StartSizeState(RecvState state);
    // Timers: inside a block only their last state is kept and handed on at its end.
    static int TimerSlot(int id);
    void RestartTimer(int id, int ms);
    void StopTimer(int id);
    void FlushTimers();
    void StopPageWatchdogs();

    CInfoFrameParser m_info;
    CRasterRecogniser m_raster;
    CDeviceHandshake m_handshake;
    ReceiveHost m_nullHost;
    ReceiveHost* m_host;
    viewers::ImageEvents m_nullImages;
    viewers::ImageEvents* m_images;
    ScreenBuffer m_screen;
    std::array<ImagePage, PageCount> m_pages;
    // Zeroed straight from the allocator (calloc): a frame announced large and ended early
    // touches only the pages its samples reached.
    std::unique_ptr<std::uint8_t[], void (*)(void*)> m_pPart4Samples{nullptr, std::free};
    std::int64_t m_nPart4Capacity = 0;
    struct TimerOp
    {
        int id = 0; // 0: nothing to do
        int ms = 0; // 0: stop, else restart with ms
    };
    std::array<TimerOp, 8> m_timerOps{};
    bool m_bTimerOpsPending = false;
    bool m_bInBlock = false;
};

} // namespace lumicap
