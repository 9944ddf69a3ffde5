#pragma once
// The "Part 3 Graph" window: draws a GraphDocument's sensor samples as line graphs.
//
// Single graph (PART3, graph mode off): the newest row of the document's 30 row slots.
// Channel graphs (PART4, graph mode on): the document's channels stacked vertically, from its
// 10 frame slots. The newest curve is drawn in the chosen colour over the earlier ones in
// black; a cursor shows the document's readout; every channel shows its base line pair and
// over-count. SAVE and LOAD ask the user for a file and the document writes or reads it; a
// frame is saved automatically when the document says one is due.
//
// The owner hands frames to Document() and calls RefreshData and AutoSaveGraph. On close the
// window releases the document's buffers, writes its close code into the owner's target and
// calls the owner's closed handler; the owner hides it and deletes it later.
#include "viewers/core/GraphDocument.h"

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

// Marks the one-pixel polyline through `count` points in an 8-bit coverage layer (255 on the
// line; points outside the layer are clipped).
void PlotPolyline(QImage& layer, const QPoint* points, int count);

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

    // ---- what the owner calls
    // What the window shows; the owner hands frames to it, then calls RefreshData.
    GraphDocument& Document() { return m_doc; }
    const GraphDocument& Document() const { return m_doc; }
    // The dialog initialisation, run after the owner set the document's sizes: the document
    // reset, the curve colour of its type, the first channel's base lines in the edits.
    void Create();
    // New data to show: repaints now, or once later while frames arrive faster than the
    // window paints.
    void RefreshData();
    // The automatic save of the current frame, when the document says one is due.
    void AutoSaveGraph();
    // Where the automatic saves and LOAD start: model 700 -> PART3 folder, 800 -> PART4.
    void SetImageFolders(std::function<QString(int model)> folders) { m_imageFolders = std::move(folders); }
    // The group whose paints together space this window's data repaints.
    void SetRepaintBudget(std::shared_ptr<RepaintBudget> budget);
    // The dialog SAVE and LOAD ask for a file (empty: the file dialogs).
    void SetFileChooser(GraphFileChooser chooser) { m_chooser = std::move(chooser); }
    // The integer the window writes its close code into when it closes.
    void SetCloseCodeTarget(int* closeCode) { m_pCloseCode = closeCode; }
    // Called synchronously once the window closed (buffers released, code written).
    void SetClosedHandler(std::function<void(CDrawGraphPart3*)> closed) { m_onClosed = std::move(closed); }
    // The Part4 magnification chosen on the main window.
    void SetMagnification(int magnification) { m_nMagnification = magnification; }
    int Magnification() const { return m_nMagnification; }

    // ---- the drawing, as the last paint (or click) laid it out
    // Pixel geometry of the graphs.
    void ComputeLayout();
    const GraphArea& SingleArea() const { return m_Area; }
    const GraphArea& ChannelArea(int c) const { return m_pChannelAreas[std::size_t(c)]; }
    // The sample under the single graph's cursor (-1: none), and under channel c's.
    int CursorSample() const { return m_nCursorSample; }
    int ChannelCursorSample(int c) const { return m_pChannelCursors[std::size_t(c)].nSample; }
    // The grid labels of the last layout, channel by channel: each lies inside its channel's
    // band and clear of every other label. A label that does not fit is left out.
    const std::vector<GraphLabel>& GridLabels() const { return m_gridLabels; }
    // The part of the window the labels of channel c (the single graph: 0) may use: from
    // below the controls or the axis of the channel above down to the top of the next
    // channel's plot or the window's bottom.
    QRect LabelBand(int c) const;
    // The document's readouts at the cursors.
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
    void CloseGraph();
    void PlaceCursor(const QPoint& pt, bool showExpansion);
    void MoveCursor(int direction);
    void ShowBaseLines(int c);
    // The per-channel areas and cursors follow the document's frame and history.
    void SyncChannels();
    void DrawGrid(QPainter& p, GraphArea& a);
    void DrawText(QPainter& p, int x, int y, const QString& text);
    // Draws the text when its rectangle fits the band of channel c; false when left out.
    bool DrawTextInBand(QPainter& p, int c, int x, int y, const QString& text);
    int TextWidth(const QString& text);
    void LayoutGridLabels();
    void DrawSingle(QPainter& p);
    void DrawRows(QPainter& p);
    void DrawChannelCursor(QPainter& p, int c);
    void PlotChannelHistory(QImage& layer, int c);
    void DrawChannel(QPainter& p, int c);
    // The layers of the graph mode (paintEvent), bottom to top.
    bool IsPlotted(int c) const;
    void DrawChannelAxes(QPainter& p, int channels);
    void DrawHistoryLayer(QPainter& p, int drawn);
    void DrawNewestFrame(QPainter& p, int drawn);
    void DrawBaseLineMarks(QPainter& p, int channels);
    // The next free numbered file "<stem>-<n>.raw" of a folder; tells when the numbers run out.
    QString NumberedGraphPath(const QString& folder, const QString& stem, bool posted);
    QString ChooseGraphFile(bool save, const QString& path);
    // Writes the document to the file (`newFile`: the program named it itself, so it is
    // created new and never replaces one); tells why not, else names the file in the title.
    bool WriteGraphFile(const QString& path, bool posted, bool newFile = false);
    void SetTitleFromPath(const QString& path);
    void Tell(const QString& text, bool posted);
    QString ImageFolder(int model) const;

    GraphDocument m_doc;
    int m_nMagnification = 0;
    int* m_pCloseCode = nullptr;
    // What the window draws the document with: each channel's plot and cursor (the areas
    // follow the frame's channels, the cursors the history's), the single graph's plot and
    // cursor, the curve's colour, and the Append Graph and Base Line boxes as last painted.
    std::vector<ChannelCursor> m_pChannelCursors;
    std::uint64_t m_nCursorEpoch = 0;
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

    CDrawGraphExpansion* m_pExpansion = nullptr;
    RepaintThrottle* m_pRepaint = nullptr;
    // Labels laid out for the font they were drawn in, with their widths.
    QFont m_textFont;
    QImage m_historyLayer; // the earlier frames' curves, as coverage
    std::unordered_map<QString, std::pair<QStaticText, int>> m_texts;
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
