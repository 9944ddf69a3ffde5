#pragma once
// The "Part 3 Graph" window: the machine's sensor samples as line graphs.
//
// Single graph (PART3, m_bGraphMode 0): one row of up to 500 samples, kept in a ring of 30
// row slots. Channel graphs (PART4, m_bGraphMode 1): m_nChannels graphs stacked vertically,
// kept in a ring of 10 frame slots. The newest curve is drawn in the chosen colour over the
// earlier ones in black; a cursor shows a readout; every channel has a base line pair and an
// over-count. SAVE and LOAD keep graph files; a frame is saved automatically when the owner
// asks for it when handing the frame over.
//
// The owner writes the input members, calls SetDataSize, copies the samples into
// m_pSamples (or the rows into GraphRow) and calls SaveFrameToHistory / SaveRowsToHistory,
// then AutoSaveGraph when m_bAutoSave is set. On close the window releases its buffers,
// writes its close code through m_pCloseCode and calls the owner's closed handler; the owner
// hides it and deletes it later.
#include "viewers/core/GraphFiles.h"
#include "viewers/core/PageRows.h"

#include <QDialog>
#include <QFont>
#include <QImage>
#include <QPen>
#include <QStaticText>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPainter;
class QPushButton;

namespace viewers {

class CDrawGraphExpansion;
class RepaintBudget;
class RepaintThrottle;

// The open and save dialogs of the graph windows: (parent, save?, proposed path, filter)
// -> chosen path, or empty for Cancel. A window uses the file dialogs unless its owner gives
// it another chooser (tests script it).
using GraphFileChooser = std::function<QString(QWidget*, bool, const QString&, const QString&)>;
// The file dialogs.
QString ChooseGraphFileByDialog(QWidget* parent, bool save, const QString& path, const QString& filter);

// Draws a curve through `count` points as separate segments: a wide pen strokes a polyline
// with joins, which costs far more on a jagged sensor curve and looks the same.
void DrawCurve(QPainter& p, const QPoint* points, int count);

// Marks the one-pixel polyline through `count` points in an 8-bit coverage layer (255 on the
// line; points outside the layer are clipped).
void PlotPolyline(QImage& layer, const QPoint* points, int count);

struct FreeDeleter
{
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using ByteBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// A text on the graph: its rectangle (the background it is drawn on) and the text.
struct GraphLabel
{
    QRect rect;
    QString text;
    int channel = 0;
};

struct ChannelCursor
{
    int nSample = 0;
    int x = 0;
    bool bShown = false;
};

class CDrawGraphPart3 : public QDialog
{
    Q_OBJECT
public:
    explicit CDrawGraphPart3(QWidget* parent = nullptr);
    ~CDrawGraphPart3() override;

    static constexpr int kFrameSlots = 10;
    static constexpr int kRowSlots = 30;
    static constexpr int kGraphRows = 2000;
    static constexpr int kGraphRowBytes = 4100;

    // ---- what the owner calls
    // The dialog initialisation, run after the owner wrote the input members: empty history,
    // the curve colour of m_cType, base lines for m_nChannels + 1 channels, data mode 1.
    void Create();
    // FALSE, with nothing changed, when nX > 500 or the buffers cannot be had; else a fresh
    // zeroed m_pSamples of nChannels x nY x nX + 1 bytes. The history grows (and is cleared)
    // when a larger frame or more channels arrive.
    bool SetDataSize(int nChannels, int nY, int nX);
    int SaveFrameToHistory(int nChannels, int nX, int nY);
    void SaveRowsToHistory(int nX, int unused = 0);
    int NextHistoryIndex();
    // Row r (0..1999) of the row buffer the owner fills for the single graph; allocated on
    // first use.
    std::uint8_t* GraphRow(int r);
    // Rows 0..rows-1 (rowBytes each) of a page into the row buffer: of the rows the window's
    // last copy of that page holds, only those changed since (and, when the rows are now
    // wider, the bytes the copy lacks); rows past them are zero.
    void CopyPageRows(const PageRows& page, int rows, int rowBytes);
    // New data to show: repaints now, or once later while frames arrive faster than the
    // window paints.
    void RefreshData();
    // The automatic save of the current frame (once per request: clears m_bAutoSave).
    void AutoSaveGraph();
    // Where the automatic saves and LOAD start: model 700 -> PART3 folder, 800 -> PART4.
    void SetImageFolders(std::function<QString(int model)> folders) { m_imageFolders = std::move(folders); }
    // The group whose paints together space this window's data repaints.
    void SetRepaintBudget(std::shared_ptr<RepaintBudget> budget);
    // The dialog SAVE and LOAD ask for a file (empty: the file dialogs).
    void SetFileChooser(GraphFileChooser chooser) { m_chooser = std::move(chooser); }
    // Called synchronously once the window closed (buffers released, code written).
    void SetClosedHandler(std::function<void(CDrawGraphPart3*)> closed) { m_onClosed = std::move(closed); }
    qint64 SampleBytes() const { return m_nSampleBytes; }

    // ---- input members written by the owner
    int m_nSizeY = 0;
    int m_nSizeX = 0;
    int m_bData = 0;
    std::uint8_t m_bNewData = 0;
    int* m_pCloseCode = nullptr;
    int m_nModel = 0;
    int m_bAutoSave = 0;
    int m_nReserved = 0;
    int m_nMagnification = 0;
    int m_nDataMode = 1;
    std::uint8_t m_bGraphMode = 0;
    ByteBuffer m_pSamples;
    // How many bytes from the start of m_pSamples the owner wrote (the rest is zero, as
    // SetDataSize left it); -1, as SetDataSize sets it: any of them.
    qint64 m_nSamplesWritten = -1;

    int m_cType = 0;
    int m_nX = 0;
    int m_nY = 0;
    int m_nChannels = 0;

    // ---- state (read by the expansion window and tests)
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
    std::array<FrameSlot, kFrameSlots> m_FrameHistory;
    std::array<RowSlot, kRowSlots> m_RowHistory;
    qint64 m_nFrameBytes = 0; // size of each frame history buffer
    int m_nHistoryIndex = -1;
    std::array<double, kFrameSlots> m_adAverage{};
    int m_nSelChannel = -1;
    std::vector<int> m_pnBaseLow, m_pnBaseHigh, m_pnOverCount;
    std::vector<ChannelCursor> m_pChannelCursors;
    std::vector<GraphArea> m_pChannelAreas;
    GraphArea m_Area;
    int m_nCursorSample = -1;
    int m_nCursorX = 0;
    QPoint m_ptClick;
    int m_bClicked = 0;
    QString m_szColour;
    QPen m_penCurve;
    int m_bAppendGraph = 1;
    int m_bBaseLine = 0;
    int m_nBaseLowEdit = 0;
    int m_nBaseHighEdit = 256;

    // The channel under the cursor starts here in a frame (the curve's offset).
    qint64 ChannelOffset(int c) const { return qint64(c) * m_nX * m_nY; }
    // Pixel geometry as the last paint (or click) computed it.
    void ComputeLayout();
    // The grid labels of the last layout, channel by channel: each lies inside its channel's
    // band and clear of every other label. A label that does not fit is left out.
    const std::vector<GraphLabel>& GridLabels() const { return m_gridLabels; }
    // The part of the window the labels of channel c (the single graph: 0) may use: from
    // below the controls or the axis of the channel above down to the top of the next
    // channel's plot or the window's bottom.
    QRect LabelBand(int c) const;
    QString PointReadout() const;
    QString ChannelReadout(int c);

    QCheckBox* AppendBox() const { return m_pAppend; }
    QCheckBox* BaseLineBox() const { return m_pBaseLine; }
    QLineEdit* LowEdit() const { return m_pLow; }
    QLineEdit* HighEdit() const { return m_pHigh; }
    QPushButton* ColourButton(const QString& name) const;
    QPushButton* SaveButton() const { return m_pSave; }
    QPushButton* LoadButton() const { return m_pLoad; }
    QPushButton* ApplyButton() const { return m_pApply; }
    CDrawGraphExpansion* Expansion() const { return m_pExpansion; }

public slots:
    void OnSave();
    void OnLoad();
    void OnAppendGraph();
    void OnBaseLine();
    void OnApply();
    void OnColour(const QString& name);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void reject() override;

private:
    // Row r of the row buffer for reading (allocated on first use, not marked as written).
    std::uint8_t* RowBuffer(int r);
    // Bytes from..to-1 of the page's row r into the row buffer; false when it has no memory.
    bool CopyPageRow(const PageRows& page, int r, int from, int to);
    void ReleaseGraphResources();
    void CloseGraph();
    void PlaceCursor(const QPoint& pt, bool showExpansion);
    void MoveCursor(int direction);
    void ShowBaseLines(int c);
    void EnsureBaseLines(int count);
    void DrawGrid(QPainter& p, GraphArea& a);
    void DrawText(QPainter& p, int x, int y, const QString& text);
    // Draws the text when its rectangle fits the band of channel c; false when left out.
    bool DrawTextInBand(QPainter& p, int c, int x, int y, const QString& text);
    int TextWidth(const QString& text);
    void LayoutGridLabels();
    void DrawSingle(QPainter& p);
    void DrawChannelCursor(QPainter& p, int c);
    void PlotChannelHistory(QImage& layer, int c);
    void DrawChannel(QPainter& p, int c);
    // The layers of the graph mode (paintEvent), bottom to top.
    bool IsPlotted(int c) const;
    void DrawChannelAxes(QPainter& p, int channels);
    void DrawHistoryLayer(QPainter& p, int drawn);
    void DrawNewestFrame(QPainter& p, int drawn);
    void DrawBaseLineMarks(QPainter& p, int channels);
    // `newFile`: the program named the file itself (auto-save), so it is created new and
    // never replaces one; otherwise the user's chosen file is replaced as one step.
    bool WriteGraphRawFile(const QString& path, bool flag, bool posted, bool newFile = false);
    bool WriteRowFile(const QString& path, bool posted, bool newFile = false);
    bool WriteGraphFile(const QString& path, bool posted, bool newFile = false);
    bool CommitGraphFile(const QString& path, const QByteArray& data, bool posted, bool newFile);
    // The next free numbered file "<stem>-<n>.raw" of a folder; tells when the numbers run out.
    QString NumberedGraphPath(const QString& folder, const QString& stem, bool posted);
    QString ChooseGraphFile(bool save, const QString& path);
    // LOAD's two kinds of file.
    void LoadChannelGraph(QIODevice& file, const GraphFileHead& head);
    void LoadRows(QIODevice& file);
    void SetTitleFromPath(const QString& path);
    void Tell(const QString& text, bool posted);
    QString ImageFolder(int model) const;

    CDrawGraphExpansion* m_pExpansion = nullptr;
    ByteBuffer m_GraphRows;
    int m_nGraphRowsUsed = 0; // rows at and past this one are zero
    int m_nGraphRowBytesUsed = 0; // and bytes at and past this one of every row
    PageCopy m_pageCopy;          // the page the row buffer holds a copy of, if it does
    RepaintThrottle* m_pRepaint = nullptr;
    // Labels laid out for the font they were drawn in, with their widths.
    QFont m_textFont;
    QImage m_historyLayer; // the earlier frames' curves, as coverage
    std::unordered_map<QString, std::pair<QStaticText, int>> m_texts;
    qint64 m_nSampleBytes = 0;
    int m_nWheelRest = 0;
    bool m_bClosed = false;
    std::function<QString(int)> m_imageFolders;
    GraphFileChooser m_chooser;
    std::function<void(CDrawGraphPart3*)> m_onClosed;

    QPushButton* m_pSave = nullptr;
    QPushButton* m_pLoad = nullptr;
    QCheckBox* m_pAppend = nullptr;
    QCheckBox* m_pBaseLine = nullptr;
    QLineEdit* m_pLow = nullptr;
    QLineEdit* m_pHigh = nullptr;
    QPushButton* m_pApply = nullptr;
    std::vector<std::pair<QString, QPushButton*>> m_colourButtons;
    std::vector<QWidget*> m_controlRow; // the controls above the plots, left to right
    int m_nControlsBottom = 38;
    std::vector<GraphLabel> m_gridLabels;
    QFont m_widthFont;
    std::unordered_map<QString, int> m_textWidths;
    void PlaceControls();
    void CreateControlRow();
    QPushButton* RowButton(const QString& text, const QRect& r);
};

} // namespace viewers
