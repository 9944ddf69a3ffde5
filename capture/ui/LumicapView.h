#pragma once
// Lumicap's terminal view: it draws the screen rows of its receive engine, scrolls them,
// saves them as text, sends typed keys to the machine one byte each, and drives the
// connection (CLumicapConnection) from the connect bar. Received blocks go through the
// engine on the GUI thread; the view repaints once per block.
//
// The view owns the viewer windows: the image viewers in a table keyed by close code and the
// graph windows (PART3, PART4 types and LOAD) in a viewers::CGraphWindows. The engine reports
// images as viewers::ImageEvents; the view hands each to the model of the window that shows
// it (the viewer's CImageModel, a graph window) and keeps a bounded record of these requests
// (ViewerRequests).
#include "capture/core/ImageModes.h"
#include "capture/core/LumicapConnection.h"
#include "capture/core/ReceiveEngine.h"
#include "capture/ui/LumicapBars.h"
#include "viewers/ui/GraphWindows.h"
#include "viewers/ui/RepaintThrottle.h"

#include <QElapsedTimer>
#include <QFont>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>

namespace machinelink {
class CComm_Port;
} // namespace machinelink
namespace viewers {
class CImageDialogBox;
}
class QLineEdit;
class QPushButton;
class QScrollBar;
class QProgressBar;
class QTimer;

namespace lumicap {

// Asks the user for a folder with `title`, opening at `start` (empty: no preselection); an
// empty result is a cancel. The program uses the system's folder dialog; tests replace it.
using FolderBrowser = std::function<QString(QWidget* parent, const QString& title, const QString& start)>;

class CLumicapView : public QWidget, public ReceiveHost, public viewers::ImageEvents
{
    Q_OBJECT
public:
    // Link kinds.
    enum : std::uint8_t
    {
        LinkNone = CLumicapConnection::LinkNone,
        LinkSerial = CLumicapConnection::LinkSerial,
        LinkUsbXpress = CLumicapConnection::LinkUsbXpress,
        LinkFtdi = CLumicapConnection::LinkFtdi
    };
    // Viewer close codes used here.
    enum : int
    {
        kFreeViewer = 101,
        kFullViewer = 102,
        kPart1Viewer = 103,
        kPart2Viewer = 104,
        kFileSaveViewer = 105,
        kReadOnlyViewer = 106,
        kPart3Viewer = 107
    };

    // A view in `frame` that reads and drives `bars`.
    CLumicapView(QWidget* frame, CLumicapBars& bars);
    ~CLumicapView() override;

    CReceiveEngine& Engine() { return *m_engine; }
    ScreenBuffer& Screen() { return m_engine->Screen(); }
    CLumicapConnection& Link() { return *m_link; }
    machinelink::CComm_Port& Port() { return m_link->Port(); }
    // The graph windows: which PART3, PART4 and LOAD window is open.
    viewers::CGraphWindows& Graphs() { return m_graphs; }

    // The file chooser of the text save (empty: the file dialog); tests script it.
    using SaveChooser = std::function<QString(QWidget* parent)>;
    void SetSaveChooser(SaveChooser chooser) { m_saveChooser = std::move(chooser); }
    // The folder dialog of the image bars' browse buttons (empty: the system's dialog).
    void SetFolderBrowser(FolderBrowser browser) { m_folderBrowser = std::move(browser); }
    // The SAVE, LOAD and REPORT LOAD chooser of the image viewers opened from now on (empty:
    // the file dialogs); `save` tells which dialog, `start` is the name offered first.
    using ViewerFileChooser = std::function<QString(QWidget* parent, bool save, const QString& start)>;
    void SetViewerFileChooser(ViewerFileChooser chooser) { m_viewerChooser = std::move(chooser); }

    // The latest viewer requests (at most kKeptViewerRequests) and how many there were.
    static constexpr int kKeptViewerRequests = 1000;
    QStringList ViewerRequests() const;
    qint64 ViewerRequestCount() const { return m_nViewerRequests; }
    bool IsViewerOpen(int code) const;
    // The image viewer of close code 101..106, or null.
    viewers::CImageDialogBox* ImageViewer(int code) const;
    // The main frame's default magnification of a page ("Full", "Free", "Part1" .. "Part5",
    // case ignored); 1 for any other name.
    int GetDefaultMagnification(const QString& page) const;
    // Largest time the event loop was kept busy by one received block or one paint.
    // Bytes handed to the engine since the view was made.
    qint64 ReceivedBytes() const { return m_nReceivedBytes; }
    qint64 LongestBlockMs() const { return m_nLongestBlockMs; }
    qint64 LongestPaintMs() const { return m_nLongestPaintMs; }
    // The watchdog and service timer `id` (100..120) once it was first started, else null.
    QTimer* Timer(int id) const;

    // The port and line settings the connect bar chose.
    QString PortName() const { return m_strPort; }
    int Baud() const { return m_nBaud; }
    int DataBits() const { return m_nDataBits; }
    int StopBits() const { return m_nStopBits; }
    int Parity() const { return m_nParity; }
    bool FreeImageMode() const { return m_bFreeImageMode; }
    // The close code of the window the user closed last (reduced by 100 once acted on).
    int CloseCode() const { return m_nCloseCode; }
    viewers::RepaintThrottle* Repaint() const { return m_pRepaint; }

public slots:
    void OnConnect();
    void OnReset();
    void OnFileSave();
    void OnLineNumber();
    void OnFreeImageMode();
    void OnFileSaveReadOnlyMode();
    void OnPortData(const QByteArray& block);
    void OnPortLost();
    void OnViewerClosed(viewers::CImageDialogBox* viewer);
    // The Part4 bar's "Create" (1125): a LOAD window of the bar's x, y and channel edits.
    void OnCreatePart4Graph();
    void CloseChildByCode();
    void CloseLinkAndWindows();
    // A Browse button of an image-folder bar: asks for the page's folder, opening at the
    // one chosen last time, stores the choice in WIN.INI and puts it into `folderEdit`
    // (the edit of the same bar). A cancel changes nothing.
    void OnBrowseImageFolder(int browseButton, QLineEdit* folderEdit);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

    // ReceiveHost
    void StartTimer(int id, int ms) override;
    void StopTimer(int id) override;
    void Write(const QByteArray& bytes) override;
    bool IsImageViewerOpen(viewers::ImagePage page) override;
    void ResetProgressBars(const QString& page) override;
    void ScreenReset() override;
    void MachineReset() override;
    void ShowSerialNumberPicture(const std::uint8_t* grid, int xL, int yL) override;

    // viewers::ImageEvents
    void ImagePageBegun(viewers::ImagePage page, std::uint8_t type) override;
    void ImageSizeReceived(viewers::ImagePage page, viewers::ImageAxis axis, int value) override;
    void ImageTextReceived(int lines, int columns) override;
    void ImageInfoReceived(const QByteArray& tag, const QByteArray& text) override;
    void ImageEnded(const viewers::ImageEnd& end) override;

private:
    // What the image events do, per window.
    void SetSizeEdit(int id, const QByteArray& text);
    void ResetImageSizeEdits();
    void FillFreeViewer(int width, int height, int dataMode);
    void FillFileSaveText(int lines, int columns);
    void SetFileSaveInfo(const QByteArray& tag, const QByteArray& text);
    void OpenFileSaveImageMode(int mode);
    void OpenFullImageMode(int mode);
    void OpenPart1ImageMode(int mode);
    void OpenPart2ImageMode(int mode);
    void OpenPart3GraphMode(int model);
    void SelectPart4Window(std::uint8_t type);
    void OpenPart4MultiGraphMode(int model);
    void DestroyAllChildren();

    QString BrowseForFolder(const QString& title, const QString& start);
    // The sizes received in the last block, shown once it is handled.
    void FlushSizeEdits();
    void FlushSizeEditsSoon();
    void ConnectBarControls();
    void OnPortSelected(int index);
    void OnBaudSelected(int index);
    void OnDataBitsSelected(int index);
    void OnStopBitsSelected(int index);
    void OnParitySelected(int index);
    void OnFreeSizeChange(bool width);
    void SetLinkState(bool connected);
    void UpdateGeometry(bool decideScrolling);
    void UpdateScrollBar();
    void UpdateProgress();
    void UpdateStatusLine();
    void OnScrollAction(int action);
    void OnTimerExpired(int id);
    double UnitPx() const;

    QString m_strPort = QStringLiteral("COM1");
    viewers::RepaintThrottle* m_pRepaint = nullptr; // repaints for received data
    // The paint cost of the view, its image viewers and its graph windows together.
    std::shared_ptr<viewers::RepaintBudget> m_repaintBudget = std::make_shared<viewers::RepaintBudget>();
    bool m_bInBlock = false;                        // a received block is being handled
    std::map<int, QByteArray> m_pendingSizeEdits;   // sizes to show at the block's end
    int m_nBaud = 115200;
    int m_nDataBits = 8;
    int m_nStopBits = 1;
    int m_nParity = 0;
    bool m_bFreeImageMode = false;
    int m_nCloseCode = 0;

    CLumicapBars& m_bars;
    std::unique_ptr<CReceiveEngine> m_engine;
    SaveChooser m_saveChooser;
    FolderBrowser m_folderBrowser;
    ViewerFileChooser m_viewerChooser;
    std::unique_ptr<CLumicapConnection> m_link;
    QScrollBar* m_wndVScroll = nullptr;
    QFont m_lfTerminal;
    bool m_bFirstPaint = true;
    QSize m_lastClientSize;
    int m_nWheelAccum = 0;
    qint64 m_nLongestBlockMs = 0;
    qint64 m_nReceivedBytes = 0;
    qint64 m_nLongestPaintMs = 0;
    // One precise single-shot timer per id; the engine restarts a watchdog at most once per
    // received block.
    std::map<int, QTimer*> m_timers;

    viewers::CImageDialogBox* CreateImageViewer(int code, int mode, const QString& title, const QRect& geometry);
    // Opens (or refills) the viewer of a page with the page's image, as the engine asks.
    void OpenImageMode(imagemodes::Page which, int mode);
    void DestroyChild(int code);
    void BringToFront(QWidget* window);
    // Progress bars: the latest range (-1: keep) and value, shown at most every kBarMs.
    void SetBar(QProgressBar* bar, int maximum, int value);
    void FlushBars();
    static constexpr int kBarMs = 40;
    QTimer* m_sizeFlush = nullptr; // spaces the size edits' updates like the bars'
    struct PendingBar
    {
        QPointer<QProgressBar> bar;
        int maximum = -1;
        int value = 0;
    };
    std::map<QProgressBar*, PendingBar> m_barsPending;
    QTimer* m_barFlush = nullptr;
    // A receive page's image into an image viewer's model: the page's first rows (at most
    // its 2000) of width x data mode bytes (at most its 4100).
    void TakePageImage(viewers::CImageDialogBox* viewer, CReceiveEngine::Page page, int width, int height,
                       int dataMode, bool autoSave);
    QPointer<QWidget> m_frontPending;
    // The window of the latest page is brought to the front at most once per interval.
    static constexpr qint64 kFrontIntervalMs = 250;
    QTimer* m_pFrontTimer = nullptr;
    QElapsedTimer m_lastFront;
    void OnMagnificationChange(int index);
    // The default magnification at `index` of the bars' list (below 0: 1).
    int DefaultMagnificationAt(int index) const;
    std::map<int, viewers::CImageDialogBox*> m_imageViewers; // by close code
    viewers::CGraphWindows m_graphs;
    void OnGraphClosed(int code);
    viewers::CDrawGraphPart3* GraphViewer(int code) const;
    bool m_bClosedLink = false;
    // A viewer request as recorded: its text is the pattern with %1.. replaced by the numbers
    // (or, for a Letter, by the characters they code).
    struct ViewerRequest
    {
        enum Kind
        {
            Numbers,
            Letter
        };
        const char* pattern = "";
        std::array<qint64, 3> args{};
        int argc = 0;
        Kind kind = Numbers;
        QString Text() const;
    };
    void RecordViewerRequest(const char* pattern, std::initializer_list<qint64> args = {},
                             ViewerRequest::Kind kind = ViewerRequest::Numbers);
    std::vector<ViewerRequest> m_viewerRequests; // a ring of the latest kKeptViewerRequests
    qint64 m_nViewerRequests = 0;
};

} // namespace lumicap
