/*
 * Turns the machine's byte stream into screen text, notices, watchdog timers and images for the
 * viewers. OnReceiveData walks each block: stretches that no recogniser needs go to TakeRun in one
 * piece, the rest byte by byte to ReceiveByte, which feeds the RESET-frame and info-reply
 * recognisers before DispatchByte routes on m_nRecvState. While idle, single command bytes are
 * looked up in a table; size states collect two-byte big-endian values; data states fill per-page
 * row buffers whose epoch stamps let viewers take only changed rows through TakePageRows. A second
 * protocol, opened by a lead-in pair, chains sizes straight into data and ends on two end marks.
 * Timer changes made inside a block are batched and reach the host once, at the block's end.
 */
#include "capture/core/ReceiveEngine.h"

#include "platform/Logging.h"

#include <cstring>
#include <new>

namespace lumicap {

// MatchResetFrame must see these bytes one after another; any byte that differs sends the match
// back to its start.
const std::array<std::uint8_t, 14> CReceiveEngine::kResetFrame = {0x87, 0x8A, 0x2F, 0x27, 0x0F, 0x27, 0x0F,
                                                                  0x72, 0x65, 0x73, 0x65, 0x74, 0x8D, 0x90};

namespace {

using S = CReceiveEngine::RecvState;

using enum CReceiveEngine::Timer;
// A page's watchdog fires when this long passes without another byte of its image.
constexpr int kWatchdogMs = 1000;

// What differs between the four image pages.
struct PageInfo
{
    // PageSize finds the page by comparing the size state against xState and yState; dataState is
    // entered when the data starts.
    S xState, yState, dataState;
    // Stored in m_nModeNumber while the page receives and compared with the progress mode in
    // TakeProgress.
    int modeNumber;
    // The byte that ends this page's data; it also stops runs, so ClassifyDataByte always judges
    // it.
    std::uint8_t endByte;
    int timer;
    viewers::ImagePage image;
    const char* xNotice;
    const char* xNoticeFS;
    const char* yNotice;
    const char* yNoticeFS;
    // The FS variants are used with FILE SAVE mode on; where a caller checks for null, a null
    // variant falls back to the plain text.
    const char* startAccept;
    const char* startAcceptFS;
    const char* startRefuse;
    const char* startRefuseFS;
    const char* endNotice; // end inside the data state
    const char* endNoticeFS;
};

// Indexed by the Page values Full to Part3; the Free page has its own code paths and no entry
// here.
const PageInfo kPages[4] = {
    {S::FullX, S::FullY, S::FullData, 200, 0x12, kTimerFull, viewers::ImagePage::Full,
     "\n<Command Message> FULL IMAGE X SIZE RECEIVING MODE START",
     "\n<Command Message> FULL IMAGE X SIZE RECEIVING MODE START IN FILE SAVE MODE",
     "\n<Command Message> FULL IMAGE Y SIZE RECEIVING MODE START",
     "\n<Command Message> FULL IMAGE Y SIZE RECEIVING MODE START IN FILE SAVE MODE",
     "\n<Command Message> FULL IMAGE DATA RECEIVING MODE START\n",
     "\n<Command Message> FULL IMAGE DATA RECEIVING MODE START IN FILE SAVE MODE\n",
     "\n<Command Message-Ignored> FULL IMAGE DATA RECEIVING MODE START\n",
     "\n<Command Message-Ignored> FULL IMAGE DATA RECEIVING MODE START IN FILE SAVE MODE\n",
     "\n<Command Message> FULL IMAGE RECEIVING MODE END",
     "\n<Command Message> FULL IMAGE RECEIVING MODE END IN FILE SAVE MODE"},
    {S::Part1X, S::Part1Y, S::Part1Data, 300, 0x13, kTimerPart1, viewers::ImagePage::Part1,
     "\n<Command Message> PART1 IMAGE X SIZE RECEIVING MODE START", nullptr,
     "\n<Command Message> PART1 IMAGE Y SIZE RECEIVING MODE START", nullptr,
     "\n<Command Message> PART1 IMAGE DATA RECEIVING MODE START\n", nullptr,
     "\n<Command Message-Ignored> PART1 IMAGE DATA RECEIVING MODE START\n",
     "\n<Command Message-Ignored> PART1 IMAGE DATA RECEIVING MODE START IN FILE SAVE MODE\n",
     "\n<Command Message> PART1 IMAGE DATA RECEIVING MODE END", nullptr},
    {S::Part2X, S::Part2Y, S::Part2Data, 400, 0x14, kTimerPart2, viewers::ImagePage::Part2,
     "\n<Command Message> PART2 IMAGE X SIZE RECEIVING MODE START", nullptr,
     "\n<Command Message> PART2 IMAGE Y SIZE RECEIVING MODE START", nullptr,
     "\n<Command Message> PART2 IMAGE DATA RECEIVING MODE START\n", nullptr,
     "\n<Command Message-Ignored> PART2 IMAGE DATA RECEIVING MODE START\n",
     "\n<Command Message-Ignored> PART2 IMAGE DATA RECEIVING MODE START IN FILE SAVE MODE\n",
     "\n<Command Message> PART2 IMAGE DATA RECEIVING MODE END", nullptr},
    {S::Part3X, S::Part3Y, S::Part3Data, 500, 0x0E, kTimerPart3, viewers::ImagePage::Part3,
     "\n<Command Message> PART3 IMAGE X SIZE RECEIVING MODE START", nullptr,
     "\n<Command Message> PART3 IMAGE Y SIZE RECEIVING MODE START", nullptr,
     "\n<Command Message> PART3 IMAGE DATA RECEIVING MODE START\n", nullptr,
     "\n<Command Message-Ignored> PART3 IMAGE DATA RECEIVING MODE START\n",
     "\n<Command Message-Ignored> PART3 IMAGE DATA RECEIVING MODE START IN FILE SAVE MODE\n",
     "\n<Command Message> PART3 IMAGE DATA RECEIVING MODE END", nullptr},
};

// The name of a page's progress bar (in the order of CReceiveEngine::Page), made once: noise
// ends images by the ten thousand, and each end resets its page's bar.
const QString& ProgressName(CReceiveEngine::Page page)
{
    static const QString kNames[] = {QStringLiteral("Full"), QStringLiteral("Part1"), QStringLiteral("Part2"),
                                     QStringLiteral("Part3"), QStringLiteral("Free")};
    // page runs over Full, Part1, Part2, Part3 and Free, indexes 0 to 4.
    return kNames[page];
}

// The command table of the idle state.
enum class Action
{
    DataStart,
    DataEnd,
    SizeState,
    FileSaveStart,
    FileSaveEnd,
    FreeStart,
    FreeEnd,
    LeadIn
};
struct Command
{
    std::uint8_t code;
    Action action;
    int page;             // data start and end: the page
    S state;              // size commands: the size state
    const char* notice;   // end commands: the notice
    const char* noticeFS; // with FILE SAVE mode on (null: the same)
};

// Every code here is below 0x20 or one of 0x21, 0x26 and 0x87, the bytes IdleByte hands to
// DispatchCommand; a control byte without an entry becomes a line end there.
const Command kCommands[] = {
    {0x0C, Action::DataStart, CReceiveEngine::Part3, S::Idle, nullptr, nullptr},
    {0x0E, Action::DataEnd, CReceiveEngine::Part3, S::Idle,
     "\n<Command Message> PART3 IMAGE DATA RECEIVING MODE END\n", nullptr},
    {0x0F, Action::DataStart, CReceiveEngine::Full, S::Idle, nullptr, nullptr},
    {0x10, Action::DataStart, CReceiveEngine::Part1, S::Idle, nullptr, nullptr},
    {0x11, Action::DataStart, CReceiveEngine::Part2, S::Idle, nullptr, nullptr},
    {0x12, Action::DataEnd, CReceiveEngine::Full, S::Idle,
     "\n<Command Message> FULL IMAGE DATA RECEIVING MODE END\n",
     "\n<Command Message> FULL IMAGE DATA RECEIVING MODE END IN FILE SAVE MODE\n"},
    {0x13, Action::DataEnd, CReceiveEngine::Part1, S::Idle,
     "\n<Command Message> PART1 IMAGE DATA RECEIVING MODE END\n", nullptr},
    {0x14, Action::DataEnd, CReceiveEngine::Part2, S::Idle,
     "\n<Command Message> PART2 IMAGE DATA RECEIVING MODE END\n", nullptr},
    {0x15, Action::SizeState, 0, S::FullX, nullptr, nullptr},
    {0x16, Action::SizeState, 0, S::Part1X, nullptr, nullptr},
    {0x17, Action::SizeState, 0, S::Part2X, nullptr, nullptr},
    {0x18, Action::SizeState, 0, S::FullY, nullptr, nullptr},
    {0x19, Action::SizeState, 0, S::Part1Y, nullptr, nullptr},
    {0x1A, Action::SizeState, 0, S::Part2Y, nullptr, nullptr},
    {0x1B, Action::FileSaveStart, 0, S::Idle, "\n<Command Message> FILE SAVE MODE START\n", nullptr},
    {0x1C, Action::FileSaveEnd, 0, S::Idle, "\n<Command Message> FILE SAVE MODE END\n", nullptr},
    {0x1D, Action::SizeState, 0, S::Part3X, nullptr, nullptr},
    {0x1E, Action::SizeState, 0, S::Part3Y, nullptr, nullptr},
    {0x21, Action::FreeStart, 0, S::Idle, "\n<Command Message> FREE IMAGE DATA RECEIVING MODE START\n",
     "\n<Command Message-Ignored> FREE IMAGE DATA RECEIVING MODE START\n"},
    {0x26, Action::FreeEnd, 0, S::Idle, "\n<Command Message> FREE IMAGE DATA RECEIVING MODE END\n", nullptr},
    {0x87, Action::LeadIn, 0, S::Idle, nullptr, nullptr},
};

// The command of every byte value, looked up directly: control bytes are frequent in noise.
const std::array<const Command*, 256> kCommandOf = [] {
    // Value-initialised to null, so a byte without a command gives null from FindCommand.
    std::array<const Command*, 256> table{};
    for (const Command& c : kCommands)
        table[c.code] = &c;
    return table;
}();

const Command* FindCommand(std::uint8_t code)
{
    return kCommandOf[code];
}

// The second protocol's command letters and the size state each begins with; any other
// byte leaves the protocol waiting for its letter. "S".."N" are the six PART4 types.
struct SecondCommand
{
    char letter;
    S state;
};
// 'Z' and 'M' both begin a FULL image; SecondProtocolCommand also starts FILE SAVE mode on 'M'.
constexpr SecondCommand kSecondCommands[] = {
    {'Z', S::FullX},       {'M', S::FullX},       {'Y', S::Part1X},      {'X', S::Part2X},
    {'T', S::Part3X},      {'S', S::Part4Amount}, {'R', S::Part4Amount}, {'Q', S::Part4Amount},
    {'P', S::Part4Amount}, {'O', S::Part4Amount}, {'N', S::Part4Amount}, {'L', S::Part5Amount},
    {'/', S::ResetSize},
};

S SecondCommandState(std::uint8_t letter)
{
    for (const SecondCommand& c : kSecondCommands)
        if (std::uint8_t(c.letter) == letter)
            return c.state;
    // SecondCommand as the result means no letter matched, and the state stays as it is.
    return S::SecondCommand;
}

const char* const kFreeEndInData = "\n<Command Message> FREE IMAGE RECEIVING MODE END";
const char* const kSecondStart = "\n<Command Message> CIS 2nd PROTOCOL START\n";
const char* const kSecondEnd = "\n<Command Message> CIS 2nd PROTOCOL END\n";
const char* const kFileSaveStart = "\n<Command Message> FILE SAVE MODE START\n";

} // namespace

// The raster and handshake callbacks read m_host only when called; a null host or image sink is
// replaced by the engine's own null objects, so neither pointer is ever null.
CReceiveEngine::CReceiveEngine(ReceiveHost* host, viewers::ImageEvents* images)
    : m_raster([this](const std::uint8_t* grid, int xL, int yL) {
          m_host->ShowSerialNumberPicture(grid, xL, yL);
      }),
      m_handshake([this](const QByteArray& bytes) { m_host->Write(bytes); }),
      m_host(host ? host : &m_nullHost), m_images(images ? images : &m_nullImages)
{
    for (ImagePage& page : m_pages) {
        // Zeroed pages straight from the allocator: nothing is touched until a row is written.
        page.abBuffer.reset(static_cast<std::uint8_t*>(std::calloc(std::size_t(kPageRows) * kRowStride, 1)));
        if (!page.abBuffer)
            throw std::bad_alloc();
        // Every row starts with stamp 0.
        page.rowStamps.assign(std::size_t(kPageRows), 0);
    }
    // The screen calls OnReset when it reaches its row limit, which can reset the whole engine in
    // the middle of a block.
    m_screen.SetRowLimitHandler([this] { OnReset(); });
}

CReceiveEngine::~CReceiveEngine() = default;

void CReceiveEngine::SetFreeSize(int width, int height)
{
    // Width is capped at kMaxSize and height at 1000; a negative value becomes 0, for which
    // ProgressPerMille reports 0.
    m_nFreeWidth = std::clamp(width, 0, kMaxSize);
    m_nFreeHeight = std::clamp(height, 0, 1000);
}

int CReceiveEngine::ProgressPerMille(std::int64_t rows, std::int64_t cols, std::int64_t width,
                                     std::int64_t dataMode, std::int64_t height)
{
    // Width 100, data mode 2 and height 50 give 10,000 bytes; 20 rows and 40 columns done give
    // 4,040, i.e. 404 per mille.
    const std::int64_t total = width * dataMode * height;
    if (total <= 0)
        return 0;
    // cols already counts bytes within the current row, so it is added without scaling.
    const std::int64_t done = rows * width * dataMode + cols;
    return int(std::clamp<std::int64_t>(done * 1000 / total, 0, 1000));
}

bool CReceiveEngine::IsCollecting() const
{
    switch (m_nRecvState) {
    case S::FullData:
    case S::Part1Data:
    case S::Part2Data:
    case S::Part3Data:
    case S::Part4Data:
    case S::FreeData:
        return true;
    default:
        return false;
    }
}

CReceiveEngine::Progress CReceiveEngine::TakeProgress()
{
    Progress progress;
    // Nothing is reported outside a data state, or before any start or end has marked a restart.
    if (!IsCollecting() || m_bRestartProgress == ProgressRestart::None)
        return progress;
    auto perMille = [this](const ImagePage& p) {
        return ProgressPerMille(p.nRow, p.nCol, p.nSizeX, m_nDataMode, p.nSizeY);
    };
    switch (m_nRecvState) {
    case S::FreeData: {
        const ImagePage& p = m_pages[Free];
        progress.mode = 100;
        progress.value = ProgressPerMille(p.nRow, p.nCol, m_nFreeWidth, m_nDataMode, m_nFreeHeight);
        break;
    }
    case S::FullData: {
        // The full image's bar counts bytes: its range is W x D x H (at most 8,000,000).
        const ImagePage& p = m_pages[Full];
        progress.mode = 200;
        // The full bar reports raw bytes against W x D x H, at least 1 so the range is never
        // empty; its value counts whole rows only.
        progress.maximum = int(std::max<std::int64_t>(1, std::int64_t(p.nSizeX) * m_nDataMode * p.nSizeY));
        progress.value =
            int(std::min<std::int64_t>(progress.maximum, std::int64_t(p.nRow) * p.nSizeX * m_nDataMode));
        break;
    }
    case S::Part1Data:
        progress.mode = 300, progress.value = perMille(m_pages[Part1]);
        break;
    case S::Part2Data:
        progress.mode = 400, progress.value = perMille(m_pages[Part2]);
        break;
    case S::Part3Data:
        progress.mode = 500, progress.value = perMille(m_pages[Part3]);
        break;
    default: // PART4
        progress.mode = 600;
        progress.value = ProgressPerMille(m_nPart4Row, m_nPart4Col, m_nPart4X, m_nDataMode, m_nPart4Y);
        break;
    }
    // Due turns into Shown here, so restart is true only for the first report after each start or
    // end.
    progress.restart = m_bRestartProgress == ProgressRestart::Due;
    m_bRestartProgress = ProgressRestart::Shown;
    // status tells whether the bytes received last belong to the mode being reported.
    progress.status = m_nModeNumber == progress.mode;
    return progress;
}

void CReceiveEngine::PutNotice(const char* text)
{
    m_screen.PutNotice(text);
}

void CReceiveEngine::OnReceiveData(const QByteArray& block)
{
    OnReceiveData(reinterpret_cast<const std::uint8_t*>(block.constData()), std::size_t(block.size()));
}

void CReceiveEngine::OnReceiveData(const std::uint8_t* bytes, std::size_t count)
{
    // Timers started and stopped by the bytes of one block reach the host once, at its end,
    // in their last state: a watchdog restarted by every byte is restarted once per block,
    // 1000 ms after the block's last byte as before.
    m_bInBlock = true;
    for (std::size_t i = 0; i < count;) {
        // TakeRun returns 0 when the current byte must take the full per-byte path instead.
        const std::size_t taken = TakeRun(bytes + i, count - i);
        if (taken > 0) {
            i += taken;
            continue;
        }
        ReceiveByte(bytes[i]);
        ++i;
    }
    m_bInBlock = false;
    FlushTimers();
}

// Gives each known timer a fixed slot in m_timerOps; an unknown id gets -1 and is never batched.
int CReceiveEngine::TimerSlot(int id)
{
    switch (id) {
    case kTimerInfo:
        return 0;
    case kTimerFileSave:
        return 1;
    case kTimerFree:
        return 2;
    case kTimerFull:
        return 3;
    case kTimerPart1:
        return 4;
    case kTimerPart2:
        return 5;
    case kTimerPart3:
        return 6;
    case kTimerPart4:
        return 7;
    default:
        return -1;
    }
}

void CReceiveEngine::RestartTimer(int id, int ms)
{
    const int slot = TimerSlot(id);
    // Outside a block, or for an unknown id, the host is told at once.
    if (!m_bInBlock || slot < 0) {
        m_host->StopTimer(id);
        m_host->StartTimer(id, ms);
        return;
    }
    // A later call for the same timer overwrites the slot, so only its last start or stop in the
    // block survives.
    m_timerOps[std::size_t(slot)] = {id, ms};
    m_bTimerOpsPending = true;
}

void CReceiveEngine::StopTimer(int id)
{
    const int slot = TimerSlot(id);
    if (!m_bInBlock || slot < 0) {
        m_host->StopTimer(id);
        return;
    }
    m_timerOps[std::size_t(slot)] = {id, 0};
    m_bTimerOpsPending = true;
}

void CReceiveEngine::FlushTimers()
{
    if (!m_bTimerOpsPending)
        return;
    m_bTimerOpsPending = false;
    for (TimerOp& op : m_timerOps) {
        // Id 0 marks an empty slot; a timer with id 0 would never be flushed.
        if (op.id == 0)
            continue;
        m_host->StopTimer(op.id);
        // ms 0 records a stop, so nothing is restarted.
        if (op.ms > 0)
            m_host->StartTimer(op.id, op.ms);
        op = TimerOp{};
    }
}

void CReceiveEngine::StopPageWatchdogs()
{
    // The info timer is not in this list, so a pending info request outlives a reset.
    for (int id :
         {kTimerFileSave, kTimerFree, kTimerFull, kTimerPart1, kTimerPart2, kTimerPart3, kTimerPart4})
        StopTimer(id);
}

void CReceiveEngine::ReceiveByte(std::uint8_t b)
{
    // A recogniser waiting for its first byte is left alone by every other byte.
    if (m_nResetMatchPos != 0 || b == kResetFrame[0])
        MatchResetFrame(b);
    // The DRAW GRAPH feed, the marker skip (set only by the handshake's start marker, which
    // no received byte reaches) and the serial-printer path are never switched on in this
    // program; their flags stay off.
    if (m_bDrawGraphFeed || m_handshake.MarkerSkip() || m_bSerialPrinter)
        return;
    // The info parser sees every byte while a frame is under way, otherwise only the header's
    // first byte.
    if (!m_info.AtRest() || b == std::uint8_t(CInfoFrameParser::kInfoHeader[0]))
        ParseInfoFrame(b);
    // In FILE SAVE mode every byte pushes that watchdog back, whatever state handles it.
    if (m_screen.InFileSave())
        RestartTimer(kTimerFileSave, kWatchdogMs);
    DispatchByte(b);
}

void CReceiveEngine::DispatchByte(std::uint8_t b)
{
    switch (m_nRecvState) {
    case S::Idle:
        return IdleByte(b);
    case S::FullData:
        return PageDataByte(Full, b);
    case S::Part1Data:
        return PageDataByte(Part1, b);
    case S::Part2Data:
        return PageDataByte(Part2, b);
    case S::Part3Data:
        return PageDataByte(Part3, b);
    case S::Part4Data:
        return Part4DataByte(b);
    case S::FreeData:
        return FreeDataByte(b);
    case S::ResetTail:
        return ResetTailByte(b);
    case S::SecondLeadIn:
        return SecondLeadInByte(b);
    case S::SecondCommand:
        return SecondProtocolCommand(b);
    default: // the size states
        return SizeByte(b);
    }
}

namespace {

// Bytes that stop a run: 0x87 may begin the RESET frame, 0x01 the info reply, whatever the
// state. While idle also every command, line end, NUL and control byte (0x1D may begin a
// raster picture); in image data the page's end byte and the second protocol's end marks.
struct RunStops
{
    std::array<bool, 256> idle{};
    std::array<std::array<bool, 256>, 4> page{};
    RunStops()
    {
        for (int b = 0; b < 0x20; ++b)
            idle[std::size_t(b)] = true;
        // The control range already covers 0x01 and 0x0A, 0x0D and NUL; only the commands above it
        // are added.
        idle[0x21] = idle[0x26] = idle[0x87] = true;
        for (int p = 0; p < 4; ++p) {
            auto& stops = page[std::size_t(p)];
            stops[0x87] = stops[0x01] = stops[0x8D] = stops[0x90] = true;
            // Full's 0x12 and Part3's 0x0E end bytes break runs so that ClassifyDataByte can
            // decide on them.
            stops[kPages[p].endByte] = true;
        }
    }
};
// Built during static initialisation from kPages, which is defined earlier in this file and so
// already filled.
const RunStops kRunStops;

std::size_t RunLength(const std::array<bool, 256>& stops, const std::uint8_t* bytes, std::size_t count)
{
    std::size_t n = 0;
    // Stops at the first byte marked in stops; 0 means the very first byte is a stop.
    while (n < count && !stops[bytes[n]])
        ++n;
    return n;
}

} // namespace

std::size_t CReceiveEngine::TakeRun(const std::uint8_t* bytes, std::size_t count)
{
    // A byte in a run changes none of the recognisers only while each waits for its first
    // byte; the feeds that take every byte elsewhere are never on in this program.
    if (m_nResetMatchPos != 0 || !m_info.AtRest() || m_bDrawGraphFeed || m_handshake.MarkerSkip() ||
        m_bSerialPrinter)
        return 0;
    switch (m_nRecvState) {
    case S::Idle:
        return TakeTextRun(bytes, count);
    case S::FullData:
        return TakePageRun(Full, bytes, count);
    case S::Part1Data:
        return TakePageRun(Part1, bytes, count);
    case S::Part2Data:
        return TakePageRun(Part2, bytes, count);
    case S::Part3Data:
        return TakePageRun(Part3, bytes, count);
    default:
        return 0;
    }
}

std::size_t CReceiveEngine::TakeTextRun(const std::uint8_t* bytes, std::size_t count)
{
    // While a raster picture is being recognised, every byte goes through IdleByte.
    if (!m_raster.AtRest())
        return 0;
    const std::size_t n = RunLength(kRunStops.idle, bytes, count);
    if (n == 0)
        return 0;
    // In FILE SAVE mode the bytes also restart its watchdog and reach the text block.
    if (m_screen.InFileSave())
        RestartTimer(kTimerFileSave, kWatchdogMs);
    m_screen.PutPlainRun(bytes, n);
    return n;
}

std::size_t CReceiveEngine::TakePageRun(Page page, const std::uint8_t* bytes, std::size_t count)
{
    const PageInfo& info = kPages[page];
    ImagePage& p = m_pages[page];
    // Only a page with both sizes (0x80 for X, 0x08 for Y) takes runs; otherwise PageDataByte
    // drops the state on the byte.
    if (p.nSizeFlags != 0x88)
        return 0;
    const std::size_t n = RunLength(kRunStops.page[std::size_t(page)], bytes, count);
    if (n == 0)
        return 0;
    m_nModeNumber = info.modeNumber;
    // The second protocol's count grows by the whole run, as it would byte by byte.
    if (m_bSecondProtocol)
        m_nSecondByteCount += std::uint32_t(n);
    if (m_screen.InFileSave())
        RestartTimer(kTimerFileSave, kWatchdogMs);
    RestartTimer(info.timer, kWatchdogMs);
    // Row by row as CollectPageByte stores them; rows beyond the buffer's 2000 are dropped.
    const std::int64_t rowBytes = std::min<std::int64_t>(std::int64_t(p.nSizeX) * m_nDataMode, kRowStride);
    // Bytes past the last buffer row are counted as taken but not stored.
    for (std::size_t done = 0; done < n && p.nRow < kPageRows;) {
        const std::size_t take = std::size_t(
            std::min<std::int64_t>(std::int64_t(n - done), std::max<std::int64_t>(1, rowBytes - p.nCol)));
        std::memcpy(&p.abBuffer[std::size_t(p.nRow) * kRowStride + std::size_t(p.nCol)], bytes + done, take);
        StampRow(p);
        done += take;
        p.nCol += int(take);
        if (p.nCol >= rowBytes) {
            ++p.nRow;
            p.nCol = 0;
        }
    }
    return n;
}

void CReceiveEngine::ParseInfoFrame(std::uint8_t b)
{
    if (m_info.ParseInfoFrame(b) != CInfoFrameParser::Result::Reply || m_nInfoStep != InfoStep::AwaitingReply)
        return; // a reply with no request waiting for it is ignored
    m_images->ImageInfoReceived(m_info.Tag(), m_info.Text());
    m_nInfoStep = InfoStep::Replied;
    StopTimer(kTimerInfo);
    // A reply ends whatever reception was under way, including a second protocol.
    AbandonToIdle();
}

void CReceiveEngine::IdleByte(std::uint8_t b)
{
    if (ReceiveRasterImage(b))
        return;
    // NUL passes to the screen as is; CR and LF each become one line end.
    if (b == 0x00) {
        PutScreenChar(0x00);
    } else if (b == 0x0A || b == 0x0D) {
        PutScreenChar(0x0A);
    } else if (b == 0x21 || b == 0x26 || b == 0x87 || b <= 0x1F) {
        DispatchCommand(b);
    } else if (b >= 0x7F) {
        m_screen.PutHighByte();
    } else {
        PutScreenChar(b);
    }
}

void CReceiveEngine::StartSizeState(RecvState state)
{
    m_nRecvState = state;
    m_nSizeByteCount = 0;
    m_nSizeValue = 0;
}

// Inside the second protocol, leaving means ending it with its end notice; outside it the state
// just becomes idle.
void CReceiveEngine::LeaveToIdle()
{
    if (m_bSecondProtocol)
        EndSecondProtocol(true);
    else
        m_nRecvState = S::Idle;
}

void CReceiveEngine::DispatchCommand(std::uint8_t code)
{
    const Command* c = FindCommand(code);
    if (!c) {
        // A control byte without a command shows as a line end.
        PutScreenChar(0x0A);
        return;
    }
    const bool fileSave = m_screen.InFileSave();
    switch (c->action) {
    case Action::DataStart:
        BeginPageData(Page(c->page));
        break;
    case Action::DataEnd:
        // An end command read while idle only resets the state and the bar; no image is handed
        // over.
        EndCommand(ProgressName(CReceiveEngine::Page(c->page)), fileSave && c->noticeFS ? c->noticeFS : c->notice);
        break;
    case Action::SizeState:
        StartSizeState(c->state);
        break;
    case Action::FileSaveStart:
        FileSaveStart(c->notice);
        break;
    case Action::FileSaveEnd:
        FileSaveEnd(c->notice);
        break;
    case Action::FreeStart:
        FreeStart(c->notice, c->noticeFS);
        break;
    case Action::FreeEnd:
        EndCommand(ProgressName(Free), c->notice);
        break;
    case Action::LeadIn:
        // The lead-in byte only arms the second protocol; SecondLeadInByte checks the byte that
        // follows.
        m_bSecondProtocol = true;
        m_nRecvState = S::SecondLeadIn;
        m_nSizeByteCount = 0;
        m_screen.BeginNotice();
        break;
    }
}

void CReceiveEngine::EndCommand(const QString& progress, const char* notice)
{
    m_nRecvState = S::Idle;
    m_host->ResetProgressBars(progress);
    PutNotice(notice);
}

void CReceiveEngine::FileSaveStart(const char* notice)
{
    m_screen.StartFileSave();
    PutNotice(notice);
}

void CReceiveEngine::FileSaveEnd(const char* notice)
{
    StopTimer(kTimerFileSave);
    // Leaving FILE SAVE restores data mode 2 even when its viewer is closed and nothing else
    // happens.
    m_nDataMode = 2;
    if (!m_host->IsImageViewerOpen(viewers::ImagePage::FileSave))
        return;
    m_screen.EndFileSave();
    // With text received, the viewer gets its line count and column, and InfoTimer sends the info
    // request 2 seconds later.
    if (const int lines = m_screen.TextBlockLineCount(); lines > 0) {
        m_images->ImageTextReceived(lines, m_screen.TextCol());
        m_nInfoStep = InfoStep::RequestDue;
        RestartTimer(kTimerInfo, 2000);
    }
    PutNotice(notice);
    m_host->ResetProgressBars(ProgressName(Full));
}

void CReceiveEngine::FreeStart(const char* notice, const char* refusedNotice)
{
    // Without an open FREE viewer the start is refused and the state stays idle.
    if (!m_host->IsImageViewerOpen(viewers::ImagePage::Free)) {
        PutNotice(refusedNotice);
        return;
    }
    m_nRecvState = S::FreeData;
    m_pages[Free].nRow = 0;
    m_pages[Free].nCol = 0;
    m_bRestartProgress = ProgressRestart::Due;
    m_nModeNumber = 100;
    PutNotice(notice);
}

void CReceiveEngine::SizeByte(std::uint8_t b)
{
    // Sizes are big-endian: bytes 0x01 then 0x2C give 256 + 44 = 300; bytes after the second are
    // ignored.
    ++m_nSizeByteCount;
    if (m_nSizeByteCount == 1) {
        m_nSizeValue = b * 256;
        return;
    }
    if (m_nSizeByteCount != 2)
        return;
    m_nSizeValue += b;
    SizeComplete(m_nRecvState, m_nSizeValue);
}

void CReceiveEngine::SizeComplete(RecvState state, int value)
{
    if (state == S::ResetSize)
        return ResetSize(value);
    // 9999 outside the RESET frame is out of range too; a fifth page has no place to go.
    if (value < 1 || value > kMaxSize || state == S::Part5Amount || state == S::Part5X || state == S::Part5Y)
        return LeaveToIdle();
    switch (state) {
    case S::Part4Amount:
        return Part4Amount(value);
    case S::Part4X:
        return Part4XSize(value);
    case S::Part4Y:
        return Part4YSize(value);
    default:
        return PageSize(state, value);
    }
}

void CReceiveEngine::ResetSize(int value)
{
    // Only the first 9999 is accepted; any other value, or a repeat before the flags are cleared,
    // leaves.
    if (value != 9999 || m_b9999First || m_b9999Second)
        return LeaveToIdle();
    // The rest of the frame is taken by the RESET recogniser.
    m_b9999First = true;
    // Outside the second protocol the state goes back to idle and the recogniser alone finishes
    // the frame.
    m_nRecvState = m_bSecondProtocol ? S::ResetTail : S::Idle;
}

void CReceiveEngine::ResetTailByte(std::uint8_t)
{
    // The RESET frame broke off after "/" 9999: leave the protocol, keep what follows.
    if (m_nResetMatchPos == 0)
        LeaveToIdle();
}

void CReceiveEngine::NextSizeState(RecvState state)
{
    // The notice may have reset the screen (and the engine) at 50,000 rows.
    if (!m_bSecondProtocol)
        m_nRecvState = S::Idle;
    else
        StartSizeState(state);
}

void CReceiveEngine::PageSize(RecvState state, int value)
{
    const bool fileSave = m_screen.InFileSave();
    // Full to Part3 are consecutive Page values, so p walks kPages in order.
    for (int p = Full; p <= Part3; ++p) {
        const PageInfo& info = kPages[p];
        if (state == info.xState) {
            m_pages[p].nSizeX = value;
            m_images->ImageSizeReceived(info.image, viewers::ImageAxis::X, value);
            // 0x80 marks X received and 0x08 Y; 0x88, both, is what BeginPageData requires.
            m_pages[p].nSizeFlags |= 0x80;
            PutNotice(fileSave && info.xNoticeFS ? info.xNoticeFS : info.xNotice);
            return NextSizeState(info.yState);
        }
        if (state == info.yState) {
            m_pages[p].nSizeY = value;
            m_images->ImageSizeReceived(info.image, viewers::ImageAxis::Y, value);
            m_pages[p].nSizeFlags |= 0x08;
            PutNotice(fileSave && info.yNoticeFS ? info.yNoticeFS : info.yNotice);
            // Outside the second protocol the data start is a command byte of its own; inside it
            // the data follows the Y size directly.
            if (!m_bSecondProtocol)
                m_nRecvState = S::Idle;
            else
                BeginPageData(Page(p));
            return;
        }
    }
    // A size state that belongs to none of the four pages just goes back to idle.
    m_nRecvState = S::Idle;
}

void CReceiveEngine::Part4Amount(int value)
{
    m_nPart4Amount = value;
    m_nPart4X = 0;
    m_nPart4Y = 0;
    PutNotice("\n<Command Message> PART4 IMAGE Multi Amount RECEIVING MODE START");
    NextSizeState(S::Part4X);
}

void CReceiveEngine::Part4XSize(int value)
{
    m_nPart4X = value;
    m_images->ImageSizeReceived(viewers::ImagePage::Part4, viewers::ImageAxis::X, value);
    m_nPart4Flags |= 0x80;
    PutNotice("\n<Command Message> PART4 IMAGE x SIZE RECEIVING MODE START ");
    NextSizeState(S::Part4Y);
}

void CReceiveEngine::Part4YSize(int value)
{
    m_nPart4Y = value;
    // The buffer is allocated before the Y size is reported; only invalid sizes return false,
    // which ends the second protocol below.
    const bool allocated = AllocPart4Samples(m_nPart4Amount, m_nPart4Y, m_nPart4X);
    // x 100, y 10 and amount 3 give 3,000; ClassifyDataByte treats the end marks as data until
    // that many bytes have come.
    m_nPart4Total = std::int64_t(m_nPart4X) * m_nPart4Y * m_nPart4Amount;
    m_images->ImageSizeReceived(viewers::ImagePage::Part4, viewers::ImageAxis::Y, value);
    m_nPart4Flags |= 0x08;
    PutNotice("\n<Command Message> PART4 IMAGE Y SIZE RECEIVING MODE START");
    if (!m_bSecondProtocol)
        m_nRecvState = S::Idle;
    else if (!allocated)
        EndSecondProtocol(true);
    else
        BeginPart4Data();
}

void CReceiveEngine::BeginPageData(Page page)
{
    const PageInfo& info = kPages[page];
    const bool fileSave = m_screen.InFileSave();
    // 0x88 means both of this page's sizes arrived since the last reset or watchdog.
    if (m_pages[page].nSizeFlags == 0x88) {
        m_nRecvState = info.dataState;
        m_pages[page].nRow = 0;
        m_pages[page].nCol = 0;
        m_bRestartProgress = ProgressRestart::Due;
        m_nModeNumber = info.modeNumber;
        PutNotice(fileSave && info.startAcceptFS ? info.startAcceptFS : info.startAccept);
    } else {
        // Refused: the protocol waits in this state for its end marks or a RESET.
        PutNotice(fileSave ? info.startRefuseFS : info.startRefuse);
    }
}

void CReceiveEngine::CollectPageByte(Page page, std::uint8_t b)
{
    const PageInfo& info = kPages[page];
    // The watchdog is pushed back even for bytes that are dropped.
    RestartTimer(info.timer, kWatchdogMs);
    ImagePage& p = m_pages[page];
    // Rows beyond the buffer's 2000 are dropped until the image ends.
    if (p.nRow >= kPageRows)
        return;
    p.abBuffer[std::size_t(p.nRow) * kRowStride + std::size_t(p.nCol)] = b;
    StampRow(p);
    ++p.nCol;
    // Rows wrap after size X times data mode bytes, or at kRowStride if that is smaller, as in
    // TakePageRun.
    if (p.nCol >= p.nSizeX * m_nDataMode || p.nCol >= kRowStride) {
        ++p.nRow;
        p.nCol = 0;
    }
}

CReceiveEngine::DataByteRole CReceiveEngine::ClassifyDataByte(std::uint8_t b, std::uint8_t endByte,
                                                              std::int64_t total)
{
    // Inside the second protocol the end marks count only after the announced amount of data;
    // before it they are data like any other byte.
    const bool pastData = m_bSecondProtocol && std::int64_t(m_nSecondByteCount) > total;
    if (b == 0x8D && pastData) {
        m_bFirstEndMark = true;
        // The first mark is taken back out of the count, so the count stays on the bytes before
        // it.
        --m_nSecondByteCount;
        return DataByteRole::FirstEndMark;
    }
    if (b == 0x90 && pastData) {
        if (!m_bFirstEndMark)
            return DataByteRole::LoneSecondMark;
        m_bSecondEndMark = true;
        return DataByteRole::End;
    }
    // Outside the second protocol 0x8D and 0x90 are always data.
    if (b == 0x8D || b == 0x90 || b != endByte)
        return DataByteRole::Data;
    // The page's end byte ends the image, in the second protocol only after both end marks.
    return m_bSecondProtocol && !(m_bFirstEndMark && m_bSecondEndMark) ? DataByteRole::Data
                                                                       : DataByteRole::End;
}

void CReceiveEngine::PageDataByte(Page page, std::uint8_t b)
{
    const PageInfo& info = kPages[page];
    ImagePage& p = m_pages[page];
    m_nModeNumber = info.modeNumber;
    // A page whose sizes were cleared, by a watchdog or a reset, drops back to idle on its next
    // byte, which is discarded.
    if (p.nSizeFlags != 0x88) {
        m_nRecvState = S::Idle;
        p.nSizeFlags = 0;
        return;
    }
    if (m_bSecondProtocol)
        ++m_nSecondByteCount;
    switch (ClassifyDataByte(b, info.endByte, std::int64_t(p.nSizeX) * p.nSizeY)) {
    case DataByteRole::Data:
        return CollectPageByte(page, b);
    case DataByteRole::FirstEndMark:
        // The first mark only stops the watchdog; the image ends on the second.
        return StopTimer(info.timer);
    case DataByteRole::LoneSecondMark:
        StopTimer(info.timer);
        return EndSecondProtocol(true);
    case DataByteRole::End:
        return EndPageImage(page, b);
    }
}

void CReceiveEngine::EndPageImage(Page page, std::uint8_t b)
{
    const PageInfo& info = kPages[page];
    const bool fileSave = m_screen.InFileSave();
    StopTimer(info.timer);
    m_bRestartProgress = ProgressRestart::Due;
    m_nRecvState = S::Idle;
    PutNotice(fileSave && info.endNoticeFS ? info.endNoticeFS : info.endNotice);
    m_host->ResetProgressBars(ProgressName(page));
    // A FULL image in FILE SAVE mode goes to the FILE SAVE viewer (500); PART3 to its graph
    // window (700).
    const ImagePage& p = m_pages[page];
    viewers::ImageEnd end{info.image, 0, p.nSizeX, p.nSizeY, m_nDataMode};
    // end.mode becomes 500 for FULL in FILE SAVE mode, 700 for PART3, and otherwise the page's
    // mode number (200, 300 or 400).
    if (page == Full && fileSave)
        end.page = viewers::ImagePage::FileSave, end.mode = 500;
    else
        end.mode = page == Part3 ? 700 : info.modeNumber;
    m_images->ImageEnded(end);
    // An image ended by the second mark also ends the second protocol.
    if (b == 0x90)
        EndSecondProtocol(true);
}

void CReceiveEngine::FreeDataByte(std::uint8_t b)
{
    m_nModeNumber = 100;
    const bool viewerOpen = m_host->IsImageViewerOpen(viewers::ImagePage::Free);
    if (b == 0x26) {
        // "&" ends the reception even when the viewer was closed meanwhile.
        StopTimer(kTimerFree);
        m_bRestartProgress = ProgressRestart::Due;
        m_nRecvState = S::Idle;
        PutNotice(kFreeEndInData);
        m_host->ResetProgressBars(ProgressName(Free));
        if (viewerOpen)
            m_images->ImageEnded({viewers::ImagePage::Free, 100, m_nFreeWidth, m_nFreeHeight, m_nDataMode});
        return;
    }
    // While the viewer is closed, bytes are dropped and the watchdog is not restarted.
    if (!viewerOpen)
        return;
    RestartTimer(kTimerFree, kWatchdogMs);
    ImagePage& p = m_pages[Free];
    // At the last row or column the buffer starts again from the top, cleared, instead of running
    // past its end.
    if (p.nRow >= kPageRows - 1 || p.nCol >= kRowStride - 1) {
        p.nRow = 0;
        p.nCol = 0;
        ClearPage(Free);
    }
    p.abBuffer[std::size_t(p.nRow) * kRowStride + std::size_t(p.nCol)] = b;
    StampRow(p);
    ++p.nCol;
    // Width 640 with data mode 2 gives rows of 1,280 bytes.
    if (p.nCol >= m_nFreeWidth * m_nDataMode) {
        ++p.nRow;
        p.nCol = 0;
    }
}

void CReceiveEngine::SecondLeadInByte(std::uint8_t b)
{
    m_nSizeByteCount = 0;
    // Any byte but 0x8A after the lead-in ends the attempt with the end notice.
    if (b != 0x8A)
        return EndSecondProtocol(true);
    m_bSecondProtocol = true;
    // The second protocol takes one byte per sample; ClearSecondProtocol sets data mode back to 2.
    m_nDataMode = 1;
    m_nSecondByteCount = 0;
    m_bFirstEndMark = false;
    m_bSecondEndMark = false;
    m_nRecvState = S::SecondCommand;
    PutNotice(kSecondStart);
}

void CReceiveEngine::SecondProtocolCommand(std::uint8_t b)
{
    if (m_nSizeByteCount != 0)
        return;
    const S state = SecondCommandState(b);
    if (state == S::SecondCommand)
        return; // not a command letter: keep waiting
    if (state == S::Part4Amount) {
        // The letter is kept as the PART4 type and passed to the viewer before any size arrives.
        m_cPart4Type = b;
        m_images->ImagePageBegun(viewers::ImagePage::Part4, b);
    }
    StartSizeState(state);
    // "M" is a FULL image in FILE SAVE mode: the mode starts before the image's sizes.
    if (b == 'M')
        FileSaveStart(kFileSaveStart);
}

void CReceiveEngine::EndSecondProtocol(bool notice)
{
    ClearSecondProtocol();
    m_nRecvState = S::Idle;
    // BeginNotice runs even without the end text, as after a RESET frame.
    m_screen.BeginNotice();
    if (notice)
        m_screen.PutScreenText(kSecondEnd);
}

void CReceiveEngine::ClearSecondProtocol()
{
    m_bSecondProtocol = false;
    m_nDataMode = 2;
    m_nSecondByteCount = 0;
    m_bFirstEndMark = false;
    m_bSecondEndMark = false;
    m_b9999First = false;
    m_b9999Second = false;
    m_nResetLetters = 0;
    m_bResetLettersDone = false;
}

void CReceiveEngine::AbandonToIdle()
{
    // Unlike LeaveToIdle, shows no notice.
    m_nRecvState = S::Idle;
    if (m_bSecondProtocol)
        ClearSecondProtocol();
}

void CReceiveEngine::MatchResetFrame(std::uint8_t b)
{
    // A mismatching byte resets the position to 0 and is not checked again as a new first byte.
    if (m_nResetMatchPos > int(kResetFrame.size()))
        m_nResetMatchPos = 0;
    if (b != kResetFrame[std::size_t(m_nResetMatchPos)]) {
        m_nResetMatchPos = 0;
        return;
    }
    if (++m_nResetMatchPos == int(kResetFrame.size())) {
        m_nResetMatchPos = 0;
        ResetEngineOnFrame();
    }
}

void CReceiveEngine::ResetEngineOnFrame()
{
    // OnReset clears the screen and pages; EndSecondProtocol(false) then drops the protocol state
    // without printing its end.
    OnReset();
    m_host->MachineReset();
    EndSecondProtocol(false);
}

void CReceiveEngine::ClearPage(Page p)
{
    ImagePage& page = m_pages[p];
    // Only rows written since the last clear are zeroed; their stamps take the current epoch, so
    // the next TakePageRows reports them changed.
    const int dirty = std::min(page.nDirtyRows, int(kPageRows));
    std::memset(page.abBuffer.get(), 0, std::size_t(dirty) * kRowStride);
    std::fill(page.rowStamps.begin(), page.rowStamps.begin() + dirty, page.nEpoch);
    if (dirty > 0) {
        page.nEpochFirst = 0;
        // The changed range grows to cover the cleared rows, starting at row 0.
        page.nEpochEnd = std::max(page.nEpochEnd, dirty);
    }
    page.nDirtyRows = 0;
    page.nStampedRow = -1;
}

void CReceiveEngine::StampRow(ImagePage& p)
{
    // StampRow runs for every stored byte; each row is stamped once per epoch, so the rest is
    // skipped for the row under way.
    if (p.nRow == p.nStampedRow)
        return;
    p.rowStamps[std::size_t(p.nRow)] = p.nEpoch;
    p.nStampedRow = p.nRow;
    p.nDirtyRows = std::max(p.nDirtyRows, p.nRow + 1);
    p.nEpochFirst = std::min(p.nEpochFirst, p.nRow);
    p.nEpochEnd = std::max(p.nEpochEnd, p.nRow + 1);
}

viewers::PageRows CReceiveEngine::TakePageRows(Page page)
{
    ImagePage& p = m_pages[page];
    viewers::PageRows rows;
    rows.data = p.abBuffer.get();
    rows.stride = kRowStride;
    // written is the count of rows touched since the last clear, never more than the buffer holds.
    rows.written = std::min(p.nDirtyRows, int(kPageRows));
    rows.source = &p;
    rows.stamps = p.rowStamps.data();
    rows.rangeSince = p.nEpoch;
    rows.changedFirst = p.nEpochFirst;
    rows.changedEnd = p.nEpochEnd;
    // Rows written from now on carry the new epoch, also the row under way.
    rows.nextSince = ++p.nEpoch;
    // Forgetting the stamped row makes the next byte of the current row stamp it with the new
    // epoch.
    p.nStampedRow = -1;
    // The changed range starts empty (first kPageRows, end 0) and StampRow widens it.
    p.nEpochFirst = kPageRows;
    p.nEpochEnd = 0;
    return rows;
}

void CReceiveEngine::OnReset()
{
    m_screen.ClearScreen();
    InitDeviceFrames();
    ClearPage(Free);
    ClearPage(Full);
    ClearPage(Part1);
    ClearPage(Part2);
    m_host->ScreenReset();
    m_nSizeByteCount = 0;
    m_nSizeValue = 0;
    for (int p = Full; p <= Part3; ++p) {
        ImagePage& page = m_pages[p];
        // With sizes and flags cleared, a later data start is refused until both sizes arrive
        // again.
        page.nSizeFlags = page.nSizeX = page.nSizeY = page.nRow = page.nCol = 0;
    }
    m_nPart4Amount = 0;
    m_nPart4Frame = 0;
    m_nPart4Index = 0;
    m_screen.ResetReceiveState();
    // AbandonToIdle also clears any second-protocol state.
    AbandonToIdle();
    // Nothing is being received any more: no watchdog may abandon a page later.
    StopPageWatchdogs();
}

void CReceiveEngine::WatchdogBanner(const char* errorLine, bool wide)
{
    PutNotice(wide ? "\n \n========================================"
                   : "\n \n=======================================");
    PutNotice(errorLine);
    PutNotice(wide ? "\n========================================\n \n "
                   : "\n=======================================\n \n ");
}

void CReceiveEngine::OnTimer(int id)
{
    // Every timer fires once: it is stopped before its handler runs, and the handler may start it
    // again.
    StopTimer(id);
    switch (id) {
    case kTimerInfo:
        return InfoTimer();
    case kTimerFileSave:
        return FileSaveTimer();
    case kTimerFree:
        return FreeTimer();
    case kTimerFull:
        return PageTimer(Full);
    case kTimerPart1:
        return PageTimer(Part1);
    case kTimerPart2:
        return PageTimer(Part2);
    case kTimerPart3:
        return PageTimer(Part3);
    default: // PART4 and the rest: nothing beyond the stop
        return;
    }
}

void CReceiveEngine::InfoTimer()
{
    if (m_nInfoStep == InfoStep::RequestDue) {
        // The first firing sends the request and waits 2 more seconds for a reply.
        m_nInfoStep = InfoStep::AwaitingReply;
        m_host->Write(CInfoFrameParser::kInfoRequest);
        RestartTimer(kTimerInfo, 2000);
    } else if (m_nInfoStep == InfoStep::AwaitingReply) {
        // No reply: the viewer gets the default tag and text.
        m_nInfoStep = InfoStep::Idle;
        m_images->ImageInfoReceived(CInfoFrameParser::kDefaultTag, CInfoFrameParser::kDefaultText);
    } else {
        m_nInfoStep = InfoStep::Idle;
    }
}

void CReceiveEngine::FileSaveTimer()
{
    const bool wasOn = m_screen.InFileSave();
    m_screen.AbandonFileSave();
    AbandonToIdle();
    // The banner shows only when the mode was actually on.
    if (wasOn)
        WatchdogBanner("\n<Error Message> FILE SAVE START ERROR", false);
}

void CReceiveEngine::FreeTimer()
{
    m_pages[Free].nRow = 0;
    m_pages[Free].nCol = 0;
    ClearPage(Free);
    WatchdogBanner("\n<Error Message> FREE IMAGE START ERROR", true);
}

void CReceiveEngine::PageTimer(Page page)
{
    // Every page's stall shows the same banner.
    ImagePage& p = m_pages[page];
    p.nRow = p.nCol = 0;
    // Clearing the flags makes the page refuse data until both sizes are sent again.
    p.nSizeFlags = 0;
    AbandonToIdle();
    WatchdogBanner("\n<Error Message> FULL IMAGE START ERROR", false);
}

// ---------------------------------------------------------------- PART4

bool CReceiveEngine::AllocPart4Samples(int amount, int y, int x)
{
    m_pPart4Samples.reset();
    m_nPart4Capacity = 0;
    // One byte more than amount x y x; x 100, y 10 and amount 3 give 3,001, and the limit check
    // uses this size too.
    const std::int64_t size = std::int64_t(amount) * y * x + 1;
    // Invalid sizes leave no buffer and return false, which ends the second protocol in
    // Part4YSize.
    if (amount <= 0 || x <= 0 || y <= 0 || size > kMaxPart4Samples)
        return false;
    // A graph window takes at most 500 samples per channel: a wider image is received with
    // its samples dropped, and its window shows it refused. A failed allocation is the same.
    if (x > kMaxPart4X) {
        qCWarning(platform::Log()) << "PART4 image x" << x << "above" << kMaxPart4X << ": samples dropped";
        // true lets the data run with no buffer; CollectPart4Byte still counts columns, rows and
        // frames.
        return true;
    }
    m_pPart4Samples.reset(static_cast<std::uint8_t*>(std::calloc(std::size_t(size), 1)));
    if (!m_pPart4Samples) {
        qCWarning(platform::Log()) << "PART4 sample buffer of" << size
                                   << "bytes not allocated: samples dropped";
        return true;
    }
    m_nPart4Capacity = size;
    return true;
}

void CReceiveEngine::FreePart4Samples()
{
    m_pPart4Samples.reset();
    m_nPart4Capacity = 0;
    m_nPart4Frame = 0;
    m_nPart4Index = 0;
    m_nPart4Total = 0;
}

void CReceiveEngine::BeginPart4Data()
{
    // 0x88 needs both the X and the Y of PART4.
    if (m_nPart4Flags == 0x88) {
        m_nRecvState = S::Part4Data;
        PutNotice("\n<Command Message> PART4 IMAGE DATA RECEIVING MODE START\n");
        // The frame counter restarts too: an image refused or abandoned before its hand-over
        // would otherwise leave it at the old amount and drop every sample of the next one.
        m_nPart4Col = 0;
        m_nPart4Row = 0;
        m_nPart4Frame = 0;
        m_bRestartProgress = ProgressRestart::Due;
        m_nPart4Index = 0;
        m_nModeNumber = 600;
    } else {
        PutNotice(
            m_screen.InFileSave()
                ? "\n<Command Message-Ignored> PART4 IMAGE DATA RECEIVING MODE START IN FILE SAVE MODE\n"
                : "\n<Command Message-Ignored> PART4 IMAGE DATA RECEIVING MODE START\n");
    }
}

void CReceiveEngine::Part4DataByte(std::uint8_t b)
{
    m_nModeNumber = 600;
    ReceivePart4Byte(b);
}

void CReceiveEngine::ReceivePart4Byte(std::uint8_t b)
{
    if (m_nPart4Flags != 0x88) {
        m_nRecvState = S::Idle;
        m_nPart4Flags = 0;
        return;
    }
    if (m_bSecondProtocol)
        ++m_nSecondByteCount;
    // 0x1F is PART4's end byte.
    switch (ClassifyDataByte(b, 0x1F, m_nPart4Total)) {
    case DataByteRole::Data:
        return CollectPart4Byte(b);
    case DataByteRole::FirstEndMark:
        return StopTimer(kTimerPart4);
    case DataByteRole::LoneSecondMark:
        StopTimer(kTimerPart4);
        return EndSecondProtocol(true);
    case DataByteRole::End:
        return EndPart4Image(b);
    }
}

void CReceiveEngine::EndPart4Image(std::uint8_t b)
{
    StopTimer(kTimerPart4);
    m_bRestartProgress = ProgressRestart::Due;
    m_nRecvState = S::Idle;
    PutNotice("\n<Command Message> PART4 IMAGE DATA RECEIVING MODE END");
    m_host->ResetProgressBars(QStringLiteral("Part4"));
    m_images->ImageEnded({viewers::ImagePage::Part4, 800, m_nPart4X, m_nPart4Y, m_nDataMode});
    if (b == 0x90)
        EndSecondProtocol(true);
}

void CReceiveEngine::CollectPart4Byte(std::uint8_t b)
{
    // Once amount frames are complete, further bytes are ignored and the watchdog stays stopped.
    if (m_nPart4Frame >= m_nPart4Amount) {
        StopTimer(kTimerPart4);
        return;
    }
    RestartTimer(kTimerPart4, kWatchdogMs);
    // The buffer holds amount x y x + 1 bytes; nothing is stored beyond it.
    if (m_pPart4Samples && m_nPart4Index < m_nPart4Capacity) {
        m_pPart4Samples[std::size_t(m_nPart4Index)] = b;
        ++m_nPart4Index;
    }
    ++m_nPart4Col;
    // Columns wrap at x times data mode, rows at y into the next frame: x 100, y 10 and data mode
    // 1 finish a frame every 1,000 bytes.
    if (m_nPart4Col >= m_nPart4X * m_nDataMode) {
        ++m_nPart4Row;
        m_nPart4Col = 0;
        if (m_nPart4Row >= m_nPart4Y) {
            ++m_nPart4Frame;
            m_nPart4Row = 0;
        }
    }
}

} // namespace lumicap
