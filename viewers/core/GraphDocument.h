#pragma once
// What a sensor graph window shows, with no window involved: the frame the owner hands over,
// the history of earlier frames or rows, the base lines and over-counts of every channel, the
// averages and readouts under a cursor, and the graph files LOAD reads and SAVE writes.
//
// Single graph (PART3, graph mode off): one row of up to 500 values a frame, kept in a ring of
// 30 row slots; the rows come from a receive page into a row buffer of 2000 x 4100 bytes.
// Channel graphs (PART4, graph mode on): `Channels()` channels of x x y samples a frame, kept
// in a ring of 10 frame slots. The window lays the graph out in pixels and draws what this
// holds; cursors are pixels of the window and stay there, given here as a sample number.
#include "viewers/core/GraphFiles.h"
#include "viewers/core/PageRows.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;

namespace viewers {

struct FreeDeleter
{
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using ByteBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// How the mouse wheel moves the selected channel's base lines: both towards each other, or
// one of them alone.
enum class BaseLineWheel
{
    Both,
    HighOnly,
    LowOnly
};

// What LOAD found in a file.
enum class GraphLoadResult
{
    NotOpened,    // missing or unreadable: nothing changed
    Bad,          // a broken header, another geometry, or a frame the window cannot hold
    ChannelGraph, // a channel-graph frame, now the newest history slot
    Rows          // plain rows, now the newest row slot
};

class GraphDocument
{
public:
    static constexpr int kFrameSlots = 10;
    static constexpr int kRowSlots = 30;
    static constexpr int kGraphRows = 2000;
    static constexpr int kGraphRowBytes = 4100;

    GraphDocument();
    ~GraphDocument();
    GraphDocument(const GraphDocument&) = delete;
    GraphDocument& operator=(const GraphDocument&) = delete;

    // ---- the frame the owner hands over
    // A fresh window's state: empty row history, no newest slot, no channel selected, data
    // mode 1, base lines for Channels() + 1 channels.
    void Reset();
    // The frame's samples a row (x) and rows (y) as the files and the single graph take them.
    void SetSizes(int sizeX, int sizeY);
    // A channel-graph window of a type letter (or LOAD number): graph mode, `channels`
    // channels of x x y samples, model 800.
    void SetChannelGeometry(int type, int channels, int x, int y);
    // False, with nothing changed, when nX > 500 or the buffers cannot be had; else a fresh
    // zeroed frame of nChannels x nY x nX + 1 bytes. The history grows (and is cleared) when a
    // larger frame or more channels arrive.
    bool SetDataSize(int nChannels, int nY, int nX);
    // The frame's samples: the first `count` bytes of `samples` that the frame holds (none
    // for null); the rest stays zero.
    void TakeSamples(const std::uint8_t* samples, qint64 count);
    // The frame handed over is new data of `model`, in `dataMode`, to be saved when asked.
    void MarkNewData(int model, GraphDataMode dataMode, bool autoSave);
    // The frame into the next frame slot; returns the slot.
    int SaveFrameToHistory(int nChannels, int nX, int nY);
    // The last row of the row buffer (as values of its data mode) into the next row slot.
    void SaveRowsToHistory(int nX);
    int NextHistoryIndex();
    // Row r (0..1999) of the row buffer, to be written by hand; allocated on first use.
    std::uint8_t* GraphRow(int r);
    // Rows 0..rows-1 (rowBytes each) of a page into the row buffer: of the rows the last copy
    // of that page holds, only those changed since (and, when the rows are now wider, the
    // bytes the copy lacks); rows past them are zero.
    void CopyPageRows(const PageRows& page, int rows, int rowBytes);
    // Frees every buffer (the window closed).
    void Release();

    // ---- what it holds
    bool GraphMode() const { return m_bGraphMode != 0; }
    int Channels() const { return m_nChannels; }
    int X() const { return m_nX; }
    int Y() const { return m_nY; }
    int SizeX() const { return m_nSizeX; }
    int SizeY() const { return m_nSizeY; }
    int Type() const { return m_cType; }
    int Model() const { return m_nModel; }
    GraphDataMode DataMode() const { return m_nDataMode; }
    bool HasData() const { return m_bData != 0; }
    bool AutoSaveAsked() const { return m_bAutoSave != 0; }
    qint64 SampleBytes() const { return m_nSampleBytes; }
    qint64 FrameBytes() const { return m_nFrameBytes; }
    // The newest history slot, -1 before the first.
    int HistoryIndex() const { return m_nHistoryIndex; }
    // Channels of the last frame size set (-1: none), channels the history was sized for, and
    // a number that changes whenever the history is cleared (cursors placed on it are gone).
    int FrameChannels() const { return m_nFrameChannels; }
    int HistoryChannels() const { return m_nHistoryChannels; }
    std::uint64_t HistoryEpoch() const { return m_nHistoryEpoch; }
    // Channel c starts here in a frame.
    qint64 ChannelOffset(int c) const { return qint64(c) * m_nX * m_nY; }
    // The whole frame of a slot (FrameBytes() bytes), or null when the slot is empty.
    const std::uint8_t* Frame(int slot) const;
    // `n` samples of channel c in a frame slot, or null when the slot is empty or does not
    // hold them.
    const std::uint8_t* ChannelSamples(int slot, int c, int n) const;
    // The values of a row slot (500 of them), or null when the slot is empty.
    const std::uint8_t* RowValues(int slot) const;
    // The average the last channel readout of a slot computed.
    double Average(int slot) const { return m_adAverage[std::size_t(slot)]; }

    // ---- base lines and over-counts
    int SelectedChannel() const { return m_nSelChannel; }
    void SelectChannel(int c) { m_nSelChannel = c; }
    int BaseLineCount() const { return int(m_pnBaseLow.size()); }
    int BaseLow(int c) const { return m_pnBaseLow[std::size_t(c)]; }
    int BaseHigh(int c) const { return m_pnBaseHigh[std::size_t(c)]; }
    // Channel c's base lines set to low and high; false for a channel without base lines.
    bool SetBaseLines(int c, int low, int high);
    // The selected channel's base lines set to low and high; false without a selection.
    bool ApplyBaseLines(int low, int high) { return SetBaseLines(m_nSelChannel, low, high); }
    // The selected channel's base lines moved by `steps` wheel steps (positive: up), each kept
    // within 0..256; false without a selection.
    bool WheelBaseLines(int steps, BaseLineWheel which);
    // Channel c's over-count of the newest frame's first n samples against its base lines
    // (0 when the frame does not hold them); `onCount` is told every new highest count.
    int CountOver(int c, int n, const std::function<void(int sample, int count)>& onCount = {});
    void ClearOverCount(int c) { m_pnOverCount[std::size_t(c)] = 0; }
    int OverCount(int c) const { return m_pnOverCount[std::size_t(c)]; }

    // ---- readouts
    // The newest row's value at `sample` ("Point Value : ..."); empty when there is no row,
    // the sample lies outside 0..rangeX-1, or the cursor is off the plot.
    QString PointReadout(int sample, int rangeX, bool onPlot) const;
    // Channel c of the newest frame at 1-based `sample` with the average of its first samples
    // (kept as that slot's average); empty when there is no frame, the sample lies outside
    // 1..rangeX, or the cursor is not shown on the plot.
    QString ChannelReadout(int c, int sample, int rangeX, bool shown);

    // ---- files
    // LOAD of the file at `path`. A channel-graph file must name the window's channels and
    // sizes; only what the frame holds is read and a short file leaves zeros.
    GraphLoadResult Load(const QString& path);
    // The bytes SAVE writes: the channel-graph file in graph mode, else the plain rows.
    QByteArray FileData();
    // Writes FileData() to rawfile::WithSaveSuffix(chosen): a new file never replaces one (an automatic
    // save), a chosen one is replaced as one step. `written` receives the path written.
    bool Save(const QString& chosen, bool newFile, QString* written, QString* error);
    // An automatic save is due (data and a request): true once per request.
    bool TakeAutoSave();
    // The folder an automatic save goes to, from the image folder of a model (700: PART3,
    // 800: PART4, PART4 graphs in their type's subfolder); nothing for any other model.
    std::optional<QString> AutoSaveFolder(const std::function<QString(int model)>& imageFolder) const;

private:
    struct FrameSlot
    {
        int bFilled = 0;
        ByteBuffer pData;
        qint64 nWritten = 0; // bytes from the start that may be other than zero
    };
    struct RowSlot
    {
        int bFilled = 0;
        std::array<std::uint8_t, kMaxGraphSamples> abValues{};
    };

    void EnsureBaseLines(int count);
    bool GrowHistory(int nChannels, qint64 bytes);
    // Row r of the row buffer for reading (allocated on first use, not marked as written).
    std::uint8_t* RowBuffer(int r);
    // Bytes from..to-1 of the page's row r into the row buffer; false when it has no memory.
    bool CopyPageRow(const PageRows& page, int r, int from, int to);
    void ClearRowsFrom(int written);
    // The row buffer's sizes: bytes or hexadecimal pairs a row, and rows.
    int RowSamples() const;
    int RowCount() const;
    void LoadChannelGraph(QIODevice& file, const GraphFileHead& head);
    void LoadRows(QIODevice& file);

    int m_nSizeY = 0;
    int m_nSizeX = 0;
    int m_bData = 0;
    std::uint8_t m_bNewData = 0;
    int m_nModel = 0;
    int m_bAutoSave = 0;
    int m_nReserved = 0;
    GraphDataMode m_nDataMode = GraphDataMode::Raw;
    std::uint8_t m_bGraphMode = 0;
    int m_cType = 0;
    int m_nX = 0;
    int m_nY = 0;
    int m_nChannels = 0;

    ByteBuffer m_pSamples;
    qint64 m_nSampleBytes = 0;
    // How many bytes from the start of m_pSamples were written (the rest is zero, as
    // SetDataSize left it); -1, as SetDataSize sets it: any of them.
    qint64 m_nSamplesWritten = -1;

    std::array<FrameSlot, kFrameSlots> m_FrameHistory;
    std::array<RowSlot, kRowSlots> m_RowHistory;
    qint64 m_nFrameBytes = 0; // size of each frame history buffer
    int m_nHistoryIndex = -1;
    int m_nFrameChannels = -1;
    int m_nHistoryChannels = -1;
    std::uint64_t m_nHistoryEpoch = 0;
    std::array<double, kFrameSlots> m_adAverage{};

    int m_nSelChannel = -1;
    std::vector<int> m_pnBaseLow, m_pnBaseHigh, m_pnOverCount;

    ByteBuffer m_GraphRows;
    int m_nGraphRowsUsed = 0;     // rows at and past this one are zero
    int m_nGraphRowBytesUsed = 0; // and bytes at and past this one of every row
    PageCopy m_pageCopy;          // the page the row buffer holds a copy of, if it does
};

} // namespace viewers
