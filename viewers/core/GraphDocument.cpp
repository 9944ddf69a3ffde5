/*
 * Holds the data behind a graph window: a sample buffer for one channel frame, a ring of frame
 * history slots, a ring of row history slots and a row block allocated on first use. SetDataSize
 * sizes the sample buffer and grows the frame slots when needed, TakeSamples fills it, and
 * SaveFrameToHistory copies it into the next slot, which Frame, ChannelSamples, CountOver and
 * ChannelReadout read through m_nHistoryIndex. Row data arrives through GraphRow or CopyPageRows,
 * and SaveRowsToHistory reduces the last row to byte values for PointReadout. Load, FileData and
 * Save move both kinds between the window and files, and Release drops the sample, frame and row
 * buffers.
 */
#include "viewers/core/GraphDocument.h"

#include "viewers/core/RawImageFile.h"

#include "platform/Files.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>

namespace viewers {

namespace {

// A zero-filled buffer of `bytes` bytes; a size of 0 or less, or a failed allocation, gives an
// empty buffer, which callers test as false.
ByteBuffer Calloc(qint64 bytes)
{
    if (bytes <= 0)
        return ByteBuffer();
    return ByteBuffer(static_cast<std::uint8_t*>(std::calloc(std::size_t(bytes), 1)));
}

} // namespace

GraphDocument::GraphDocument() = default;
GraphDocument::~GraphDocument() = default;

// Clears the row history, the slot index and the channel selection but keeps every buffer; the
// base lines keep their values and only grow to one entry per channel plus one.
void GraphDocument::Reset()
{
    for (auto& r : m_RowHistory)
        r = RowSlot{};
    m_nHistoryIndex = -1;
    m_nSelChannel = -1;
    m_nReserved = 0;
    m_nDataMode = GraphDataMode::Raw;
    EnsureBaseLines(m_nChannels + 1);
}

void GraphDocument::SetSizes(int sizeX, int sizeY)
{
    m_nSizeX = sizeX;
    m_nSizeY = sizeY;
}

void GraphDocument::SetChannelGeometry(int type, int channels, int x, int y)
{
    SetSizes(x, y);
    m_bGraphMode = 1;
    m_nChannels = channels;
    m_nX = x;
    m_nY = y;
    m_cType = type;
    // The model is known from the start, so the window writes its close code however it closes.
    m_nModel = kGraphModelPart4;
}

// Only grows, and to at least one entry: existing lines are kept and new ones start at low 0, high
// 256 and over-count 0.
void GraphDocument::EnsureBaseLines(int count)
{
    count = std::max(count, 1);
    if (int(m_pnBaseLow.size()) >= count)
        return;
    m_pnBaseLow.resize(std::size_t(count), 0);
    m_pnBaseHigh.resize(std::size_t(count), 256);
    m_pnOverCount.resize(std::size_t(count), 0);
}

// All new slots are allocated before any old one is replaced, so a failure returns false with the
// previous history intact. The slot size never shrinks, since it is the larger of `bytes` and the
// current size.
bool GraphDocument::GrowHistory(int nChannels, qint64 bytes)
{
    const qint64 frameBytes = std::max(bytes, m_nFrameBytes);
    std::array<ByteBuffer, kFrameSlots> history;
    for (auto& h : history)
        if (!(h = Calloc(frameBytes)))
            return false;
    try {
        EnsureBaseLines(nChannels + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int i = 0; i < kFrameSlots; ++i) {
        FrameSlot& f = m_FrameHistory[std::size_t(i)];
        f.pData = std::move(history[std::size_t(i)]);
        f.bFilled = 0;
        f.nWritten = 0;
    }
    m_nFrameBytes = frameBytes;
    m_nHistoryIndex = -1;
    m_nHistoryChannels = nChannels;
    // Counts each reallocation of the slots.
    ++m_nHistoryEpoch;
    // A selected channel the new history no longer has is deselected.
    if (m_nSelChannel >= nChannels)
        m_nSelChannel = -1;
    return true;
}

bool GraphDocument::SetDataSize(int nChannels, int nY, int nX)
{
    if (nX > kMaxGraphSamples || nX < 0 || nY < 0 || nChannels < 0)
        return false;
    // One byte more than the samples: 2 channels x 3 rows x 100 columns gives 601 bytes.
    const qint64 bytes = qint64(nChannels) * nY * nX + 1;
    ByteBuffer samples = Calloc(bytes);
    if (!samples)
        return false;
    // The slots are regrown only when none exist yet, when the frame is larger than a slot, or
    // when it has more channels than the history was built for; on any failure the old sample
    // buffer stays.
    const bool grow = !m_FrameHistory[0].pData || bytes > m_nFrameBytes || nChannels > m_nHistoryChannels;
    if (grow && !GrowHistory(nChannels, bytes))
        return false;
    m_pSamples = std::move(samples);
    m_nSampleBytes = bytes;
    // -1 means no count was given, so SaveFrameToHistory copies the full frame size.
    m_nSamplesWritten = -1;
    m_nFrameChannels = nChannels;
    return true;
}

void GraphDocument::TakeSamples(const std::uint8_t* samples, qint64 count)
{
    // At most the buffer size is copied; a null source records 0 bytes written.
    const qint64 copy = std::min(count, m_nSampleBytes);
    if (samples && copy > 0)
        std::memcpy(m_pSamples.get(), samples, std::size_t(copy));
    m_nSamplesWritten = samples ? std::max<qint64>(0, copy) : 0;
}

void GraphDocument::MarkNewData(int model, GraphDataMode dataMode, bool autoSave)
{
    m_bData = 1;
    m_bNewData = 1;
    m_nModel = model;
    m_bAutoSave = autoSave ? 1 : 0;
    m_nReserved = 0;
    m_nDataMode = dataMode;
}

int GraphDocument::NextHistoryIndex()
{
    m_nHistoryIndex = (m_nHistoryIndex + 1) % (m_bGraphMode ? kFrameSlots : kRowSlots);
    return m_nHistoryIndex;
}

int GraphDocument::SaveFrameToHistory(int nChannels, int nX, int nY)
{
    const int slot = NextHistoryIndex();
    FrameSlot& f = m_FrameHistory[std::size_t(slot)];
    if (f.pData && m_pSamples) {
        // The smallest of the frame size, the sample buffer and the slot, so neither buffer is
        // overrun.
        const qint64 bytes = std::min({qint64(nChannels) * nX * nY + 1, m_nSampleBytes, m_nFrameBytes});
        // A frame announced large and ended early holds few samples: only those are copied,
        // and only what the slot held before past them is cleared, so the untouched rest of
        // both buffers is never read or written.
        const qint64 written =
            m_nSamplesWritten < 0 ? bytes : std::clamp<qint64>(m_nSamplesWritten, 0, bytes);
        if (written > 0)
            std::memcpy(f.pData.get(), m_pSamples.get(), std::size_t(written));
        // Example: the slot held 500 bytes and 120 are written now, so bytes 120 to 499 are zeroed
        // and the slot records 120.
        const qint64 stale = std::min(f.nWritten, m_nFrameBytes);
        if (stale > written)
            std::memset(f.pData.get() + written, 0, std::size_t(stale - written));
        f.nWritten = written;
        f.bFilled = 1;
    }
    return slot;
}

int GraphDocument::RowSamples() const
{
    // Values per row, capped by how many samples of the current data mode fit into kGraphRowBytes.
    return std::clamp(m_nSizeX, 0, kGraphRowBytes / BytesPerSample(m_nDataMode));
}

int GraphDocument::RowCount() const
{
    return std::clamp(m_nSizeY, 0, int(kGraphRows));
}

void GraphDocument::SaveRowsToHistory(int nX)
{
    // The row ring always wraps at kRowSlots, unlike NextHistoryIndex, which wraps at kFrameSlots
    // in graph mode.
    const int slot = m_nHistoryIndex = (m_nHistoryIndex + 1) % kRowSlots;
    RowSlot& s = m_RowHistory[std::size_t(slot)];
    const int rows = std::min(m_nSizeY, int(kGraphRows));
    const int values = std::min({nX, kMaxGraphSamples, kGraphRowBytes / BytesPerSample(m_nDataMode)});
    if (rows > 0 && values > 0) {
        // Every row passes through the slot; it ends holding the last one. A last row past
        // the rows written is a zero row: its values are those of zero bytes, taken without
        // touching the (mostly untouched) row buffer.
        if (!m_GraphRows || rows > m_nGraphRowsUsed) {
            const std::uint8_t zero = m_nDataMode == GraphDataMode::Raw ? 0 : HexPairValue(0, 0);
            std::fill(s.abValues.begin(), s.abValues.begin() + values, zero);
        } else if (const std::uint8_t* row = RowBuffer(rows - 1)) {
            for (int j = 0; j < values; ++j)
                s.abValues[std::size_t(j)] =
                    m_nDataMode == GraphDataMode::Raw ? row[j] : HexPairValue(row[2 * j], row[2 * j + 1]);
        }
    }
    s.bFilled = 1;
}

// The whole row block is allocated at the first request for any row; an index outside
// 0..kGraphRows-1 or a failed allocation gives null.
std::uint8_t* GraphDocument::RowBuffer(int r)
{
    if (r < 0 || r >= kGraphRows)
        return nullptr;
    if (!m_GraphRows)
        m_GraphRows = Calloc(qint64(kGraphRows) * kGraphRowBytes);
    return m_GraphRows ? m_GraphRows.get() + qint64(r) * kGraphRowBytes : nullptr;
}

// Marks the full row width as used, since the caller may write it all, so ClearRowsFrom will clear
// whole rows.
std::uint8_t* GraphDocument::GraphRow(int r)
{
    std::uint8_t* row = RowBuffer(r);
    if (row) {
        m_nGraphRowsUsed = std::max(m_nGraphRowsUsed, r + 1);
        m_nGraphRowBytesUsed = kGraphRowBytes; // the caller may write the whole row
    }
    // Forgetting the page copy makes the next CopyPageRows take every row afresh.
    m_pageCopy = {}; // written by hand: no longer a page's copy
    return row;
}

void GraphDocument::CopyPageRows(const PageRows& page, int rows, int rowBytes)
{
    rows = std::clamp(rows, 0, int(kGraphRows));
    rowBytes = std::clamp(rowBytes, 0, int(kGraphRowBytes));
    // A copy of the same page holds its first `held` rows as they were at its take, each with
    // the page's first `heldBytes` bytes (a frame's rows may be of another width than the last).
    const std::uint64_t since = m_GraphRows && page.source && m_pageCopy.source == page.source ? m_pageCopy.since : 0;
    const int held = since ? m_nGraphRowsUsed : 0;
    const int heldBytes = since ? m_pageCopy.bytes : 0;
    const int written = page.data ? std::min(page.written, rows) : 0;
    // A held row that changed since is copied whole; one that did not only takes the bytes
    // past those it holds when it is now wider. Rows past the held ones are copied whole.
    const bool wider = rowBytes > heldBytes;
    const PageRows::Range changed =
        wider ? PageRows::Range{0, std::min(written, held)} : page.ChangedRange(since, std::min(written, held));
    bool room = true;
    // `room` turns false when the row block cannot be allocated, which stops both loops.
    for (int r = changed.from; room && r < changed.end; ++r) {
        const bool whole = page.ChangedSince(r, since);
        if (whole || wider)
            room = CopyPageRow(page, r, whole ? 0 : heldBytes, rowBytes);
    }
    for (int r = held; room && r < written; ++r)
        room = CopyPageRow(page, r, 0, rowBytes);
    ClearRowsFrom(written);
    m_pageCopy = {page.source, page.nextSince, rowBytes};
}

void GraphDocument::ClearRowsFrom(int written)
{
    // The rest are zero, as they are in the page: only the bytes rows were given are cleared.
    if (m_GraphRows && written < m_nGraphRowsUsed) {
        // When a full-width row was handed out the rows are contiguous to clear, so one memset
        // covers them all.
        if (m_nGraphRowBytesUsed == kGraphRowBytes) {
            std::memset(m_GraphRows.get() + qint64(written) * kGraphRowBytes, 0,
                        std::size_t(m_nGraphRowsUsed - written) * kGraphRowBytes);
        } else {
            for (int r = written; r < m_nGraphRowsUsed; ++r)
                std::memset(m_GraphRows.get() + qint64(r) * kGraphRowBytes, 0, std::size_t(m_nGraphRowBytesUsed));
        }
    }
    m_nGraphRowsUsed = std::min(m_nGraphRowsUsed, written);
    if (m_nGraphRowsUsed == 0)
        m_nGraphRowBytesUsed = 0;
}

// Copies bytes `from` up to `to` of page row `r`; nothing is copied when `to` is not past `from`,
// but the row still counts as used.
bool GraphDocument::CopyPageRow(const PageRows& page, int r, int from, int to)
{
    std::uint8_t* dst = RowBuffer(r);
    if (!dst)
        return false;
    if (to > from)
        std::memcpy(dst + from, page.Row(r) + from, std::size_t(to - from));
    m_nGraphRowsUsed = std::max(m_nGraphRowsUsed, r + 1);
    m_nGraphRowBytesUsed = std::max(m_nGraphRowBytesUsed, to);
    return true;
}

// Besides freeing the buffers, the channel counts go to -1 so the next SetDataSize regrows the
// history.
void GraphDocument::Release()
{
    m_pSamples.reset();
    m_nSampleBytes = 0;
    for (auto& f : m_FrameHistory) {
        f.pData.reset();
        f.bFilled = 0;
    }
    m_nFrameBytes = 0;
    m_GraphRows.reset();
    m_nGraphRowsUsed = 0;
    m_nGraphRowBytesUsed = 0;
    m_pageCopy = {};
    m_nFrameChannels = -1;
    m_nHistoryChannels = -1;
    ++m_nHistoryEpoch;
    m_nHistoryIndex = -1;
    m_nSelChannel = -1;
}

// ---------------------------------------------------------------- what it holds

const std::uint8_t* GraphDocument::Frame(int slot) const
{
    // Null for a slot out of range or one no frame was saved into.
    if (slot < 0 || slot >= kFrameSlots)
        return nullptr;
    const FrameSlot& f = m_FrameHistory[std::size_t(slot)];
    return f.bFilled ? f.pData.get() : nullptr;
}

const std::uint8_t* GraphDocument::ChannelSamples(int slot, int c, int n) const
{
    const std::uint8_t* frame = Frame(slot);
    const qint64 offset = ChannelOffset(c);
    // Null unless `n` samples from the channel's offset lie within a slot.
    if (!frame || c < 0 || n < 0 || offset + n > m_nFrameBytes)
        return nullptr;
    return frame + offset;
}

const std::uint8_t* GraphDocument::RowValues(int slot) const
{
    if (slot < 0 || slot >= kRowSlots)
        return nullptr;
    const RowSlot& s = m_RowHistory[std::size_t(slot)];
    return s.bFilled ? s.abValues.data() : nullptr;
}

// ---------------------------------------------------------------- base lines and over-counts

bool GraphDocument::SetBaseLines(int c, int low, int high)
{
    // Unlike the wheel, these values are stored as given, without clamping.
    if (c < 0 || c >= BaseLineCount())
        return false;
    m_pnBaseLow[std::size_t(c)] = low;
    m_pnBaseHigh[std::size_t(c)] = high;
    return true;
}

// Each step with `steps` above 0 moves the two lines towards each other: two steps from low 0 and
// high 256 give 2 and 254. Both are clamped to 0..256 after every step.
bool GraphDocument::WheelBaseLines(int steps, BaseLineWheel which)
{
    const int c = m_nSelChannel;
    if (steps == 0 || c < 0 || c >= BaseLineCount())
        return false;
    int& low = m_pnBaseLow[std::size_t(c)];
    int& high = m_pnBaseHigh[std::size_t(c)];
    const int up = steps > 0 ? 1 : -1;
    for (int i = 0; i < std::abs(steps); ++i) {
        if (which != BaseLineWheel::LowOnly)
            high -= up;
        if (which != BaseLineWheel::HighOnly)
            low += up;
        low = std::clamp(low, 0, 256);
        high = std::clamp(high, 0, 256);
    }
    return true;
}

int GraphDocument::CountOver(int c, int n, const std::function<void(int, int)>& onCount)
{
    int& count = m_pnOverCount[std::size_t(c)];
    // Reset first, so a missing frame or a count of 0 leaves 0.
    count = 0;
    if (n > 0)
        if (const std::uint8_t* s = ChannelSamples(m_nHistoryIndex, c, n))
            count = CountOverCrossings(s, n, m_pnBaseLow[std::size_t(c)], m_pnBaseHigh[std::size_t(c)], onCount);
    return count;
}

// ---------------------------------------------------------------- readouts

QString GraphDocument::PointReadout(int sample, int rangeX, bool onPlot) const
{
    const std::uint8_t* values = RowValues(m_nHistoryIndex);
    if (!values || !onPlot || sample < 0 || sample >= rangeX)
        return QString();
    return QString::asprintf("Point Value : %4d  ( x = %5d )  ", values[sample], sample);
}

// Averages the channel's first min(sample, rangeX) bytes and stores that average for the current
// slot even when nothing is shown; the value shown is the byte at `sample` - 1, so `sample` counts
// from 1.
QString GraphDocument::ChannelReadout(int c, int sample, int rangeX, bool shown)
{
    const std::uint8_t* frame = Frame(m_nHistoryIndex);
    if (!frame)
        return QString();
    const qint64 offset = ChannelOffset(c);
    const int n = std::min(sample, rangeX);
    double sum = 0;
    for (int i = 0; i < n; ++i)
        if (offset + i < m_nFrameBytes)
            sum += frame[offset + i];
    const double avg = n > 0 ? sum / n : 0.0;
    m_adAverage[std::size_t(m_nHistoryIndex)] = avg;
    if (!shown || sample < 1 || sample > rangeX || offset + sample - 1 >= m_nFrameBytes)
        return QString();
    return QString::asprintf("Ch %d :%5d ( x=%5d, avg=%.3lf)  ", c, frame[offset + sample - 1], sample, avg);
}

// ---------------------------------------------------------------- files

GraphLoadResult GraphDocument::Load(const QString& path)
{
    QFile file(path);
    if (!platform::OpenRegularFile(file))
        return GraphLoadResult::NotOpened;
    // Cleared before the file is read, so a bad file leaves the document without data.
    m_bData = 0;
    const GraphFileHead head = ReadGraphFileHead(file, GraphRawHeader{m_nChannels, m_nX, m_nY});
    switch (head.kind) {
    case GraphFileKind::Bad:
        return GraphLoadResult::Bad;
    case GraphFileKind::ChannelGraph:
        // A frame the window cannot hold is refused like a bad file.
        if (!SetDataSize(head.header.channels, head.header.y, head.header.x))
            return GraphLoadResult::Bad;
        LoadChannelGraph(file, head);
        return GraphLoadResult::ChannelGraph;
    case GraphFileKind::Rows:
        break;
    }
    LoadRows(file);
    return GraphLoadResult::Rows;
}

void GraphDocument::LoadChannelGraph(QIODevice& file, const GraphFileHead& head)
{
    const GraphRawHeader& h = head.header;
    m_nSizeX = h.x;
    m_nSizeY = h.y;
    m_bGraphMode = 1;
    // Only raw mode reads samples here; in other modes the frame saved is the zero-filled buffer
    // SetDataSize made.
    if (m_nDataMode == GraphDataMode::Raw) {
        // Only what the window holds is read; a short file leaves zeros.
        const qint64 want = qint64(h.channels) * h.x * h.y;
        ReadGraphSamples(file, head.dataStart, m_pSamples.get(), std::min(want, m_nSampleBytes));
    }
    SaveFrameToHistory(h.channels, h.x, h.y);
    m_bData = 1;
}

void GraphDocument::LoadRows(QIODevice& file)
{
    // Reads only the bytes the current row count and width need; each row goes through GraphRow.
    const int sizeX = RowSamples();
    UnpackRowFile(file.read(qint64(sizeX) * RowCount()), sizeX, m_nDataMode, [this](int r) { return GraphRow(r); });
    m_bData = 1;
    SaveRowsToHistory(m_nSizeX);
}

QByteArray GraphDocument::FileData()
{
    if (m_bGraphMode)
        return BuildGraphRawFile(m_nChannels, m_nSizeX, m_nSizeY, m_pSamples.get(), m_nSampleBytes, m_nDataMode);
    const int sizeX = RowSamples();
    const int sizeY = RowCount();
    // RowBuffer(0) allocates the row block if none exists yet, so an empty document still yields
    // zero rows.
    if (sizeX > 0 && sizeY > 0 && RowBuffer(0))
        return BuildRowFile(RowBuffer(0), kGraphRowBytes, sizeX, sizeY, m_nDataMode);
    return QByteArray();
}

bool GraphDocument::Save(const QString& chosen, bool newFile, QString* written, QString* error)
{
    return WriteGraphFileData(rawfile::WithSaveSuffix(chosen), FileData(), newFile, written, error);
}

bool GraphDocument::TakeAutoSave()
{
    // A one-shot flag: true once per data that asked for auto-save, then cleared.
    if (!m_bData || !m_bAutoSave)
        return false;
    m_bAutoSave = 0;
    return true;
}

std::optional<QString> GraphDocument::AutoSaveFolder(const std::function<QString(int)>& imageFolder) const
{
    if (m_nModel != kGraphModelPart3 && m_nModel != kGraphModelPart4)
        return std::nullopt;
    const QString folder = imageFolder ? imageFolder(m_nModel) : QString();
    // Part 4 channel graphs go to a subfolder chosen by the channel type; every other model given
    // a folder uses the folder itself.
    if (m_nModel == kGraphModelPart4 && m_bGraphMode)
        return JoinGraphPath(folder, Part4TypeSubfolder(m_cType));
    return folder;
}

} // namespace viewers
