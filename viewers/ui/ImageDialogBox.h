#pragma once
// Lumicap's image viewer: a top-level window owned by the terminal view that shows one image
// as grey levels at a per-mode magnification, zooms with the wheel, pans by dragging (with
// automatic scrolling at the edges), shows the position and grey value under the pointer,
// shows the text lines that came with the image in the two File Save modes, saves the image
// on request or automatically, and loads raw image files.
//
// The image and its text are a CImageModel (viewers/core) the viewer draws: the view hands a
// received image to the model and calls Refresh(). A user close is told to the view by
// ViewerClosed(this); the view deletes the viewer later. Enter and Esc do nothing.
#include "viewers/core/ImageModel.h"
#include "viewers/core/ImageViewerLayout.h"
#include "viewers/core/PageRows.h"
#include "viewers/core/RawImageFile.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <array>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPainter;
class QRegion;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTimer;

namespace viewers {

class RepaintBudget;
class RepaintThrottle;

class CImageDialogBox : public QWidget
{
    Q_OBJECT
public:
    // The open and save dialogs. `save` tells which one; `start` is the folder or name
    // offered first. An empty result is a cancel.
    using FileChooser = std::function<QString(QWidget* parent, bool save, const QString& start)>;
    // The folders of the image bars (Free, Full, Part1, Part2) and the default magnification
    // that the main frame keeps for the Part1 and Part2 bars.
    struct Folders
    {
        std::function<QString(int mode)> imageFolder;
        std::function<int(int mode)> defaultMagnification;
        // SAVE's, LOAD's and REPORT LOAD's file dialog (empty: the file dialogs).
        FileChooser chooseFile;
        // The paint budget the viewer shares with its owner's other windows (null: its own).
        std::shared_ptr<viewers::RepaintBudget> repaintBudget;
    };

    explicit CImageDialogBox(QWidget* view, Folders folders = {});
    ~CImageDialogBox() override;

    // The image shown: the view hands received images to it, LOAD and REPORT LOAD files.
    CImageModel& Model() { return m_model; }
    const CImageModel& Model() const { return m_model; }
    // Where a user close writes the viewer's close code (null: nowhere).
    void SetCloseCodeTarget(int* target) { m_pCloseCode = target; }
    int Magnification() const { return m_nMagnification; }
    // The view's magnification box changed (mode 400 also clears the image area: ClearImageArea).
    void SetMagnification(int magnification) { m_nMagnification = magnification; }

    // After the model changed: lay out if needed (Anew: a page's image, laid out for its size
    // and mode), rebuild if new, auto-save, repaint.
    enum class RefreshLayout
    {
        Keep,
        Anew
    };
    void Refresh(RefreshLayout layout = RefreshLayout::Keep);
    // The view is about to hand over a new image: a save still due for the current one runs
    // now, so no image that was to be saved is lost when two arrive within one event-loop turn.
    void FlushPendingAutoSave();
    // The view's magnification box changed (mode 400: the image area is cleared first).
    void ClearImageArea();

    // State for the view and the tests.
    int Zoom() const { return m_nZoom; }
    QPoint Pan() const { return m_ptPan; }
    const imageviewer::Layout& CurrentLayout() const { return m_layout; }
    // The image as drawn, converted from the rows when they changed.
    const QImage& Bitmap()
    {
        Prepare();
        return m_bmpImage;
    }
    QString ValueText() const { return m_strValue; }
    QString XText() const { return m_strX; }
    QString YText() const { return m_strY; }
    QString ZoomText() const { return m_strZoom; }
    int TextFirst() const { return m_nTextFirst; }
    QScrollBar* TextBar() const { return m_sbText; }
    int AutoSaveCount() const { return m_nAutoSaves; }
    QString LastSavedPath() const { return m_strLastSaved; }
    QPushButton* SaveButton() const { return m_pSave; }
    QPushButton* LoadButton() const { return m_pLoad; }
    QPushButton* ReportLoadButton() const { return m_pReportLoad; }

    // The steps, under their own names.
    void LayoutViewer();
    void BuildImageBitmap();
    void ShowPointerValue(const QPoint& point);
    void AutoSaveImage();
    bool WriteRawFile(const QString& path, bool numbered, QString* written = nullptr);
    void SetTitleFromPath(const QString& path);
    void OnTextScroll(int action, int track = 0);

public slots:
    void OnSave();
    void OnLoad();
    void OnReportLoad();

signals:
    // The user closed the viewer (connected directly; the view empties the slot and deletes
    // the viewer later).
    void ViewerClosed(CImageDialogBox* viewer);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Prepare();
    void PrepareAndSave();
    bool AutoSaveDue() const;
    // Lays the window out; the text bar follows now, or with the next throttled repaint when
    // the layout follows new data (its place moves with every image size).
    enum class TextBarUpdate
    {
        Now,
        WithRepaint
    };
    void Relayout(TextBarUpdate textBar = TextBarUpdate::Now);
    void PanStep(const QPoint& point, bool alongX, bool alongY);
    void OnEdgeTimer(int index);
    void StopEdgeTimers();
    void UpdateTextBar();
    void CreateButtons();
    void CreateReadouts();
    void TextPageUp();
    void TextPageDown();
    void MoveTextTo(int track);
    // A bitmap of w x h pixels; true when its size changed (every row must be converted).
    bool SizeBitmap(int w, int h);
    void ConvertRows(bool all);
    void ConvertRow(const QByteArray& row, std::uint8_t* out) const;
    QRect ImageCover();
    void PaintTextWindow(QPainter& p, const QRegion& region);
    QString LoadFolder() const;
    QString ImageFolder(int mode) const;
    int DrawnWidth() const { return std::min(m_model.Width(), imageviewer::kMaxDrawnWidth); }
    int DrawnHeight() const { return std::min(m_model.Height(), imageviewer::kMaxDrawnHeight); }

    Folders m_folders;
    CImageModel m_model;
    bool m_bSized = false; // laid out for the model's size and mode
    int* m_pCloseCode = nullptr;
    int m_nMagnification = 1;
    std::unique_ptr<std::uint8_t[]> m_bitmapMemory; // the pixels of m_bmpImage
    std::size_t m_nBitmapMemory = 0;
    QImage m_bmpImage;
    int m_nBitmapDataMode = 0; // the data mode the bitmap was built from
    int m_nZoom = 1;
    QFont m_lfText;
    QScrollBar* m_sbText = nullptr;
    bool m_bTextBarReady = false;
    bool m_bTextBarDue = false; // the text bar waits for the next repaint
    int m_nTextBarPos = 0;
    int m_nTextFirst = 0;
    int m_nTextLast = imageviewer::kTextPage;
    int m_nTextSeen = 0;
    int m_nMarginX = 20;
    bool m_bResized = false;
    imageviewer::Layout m_layout;
    bool m_bDragging = false;
    bool m_bAutoScroll = false;
    QPoint m_ptAnchor;
    QPoint m_ptAutoOffset;
    QPoint m_ptPan;
    QPoint m_ptLastPan;
    QString m_strValue, m_strX, m_strY, m_strZoom = QStringLiteral("x1");
    std::array<QTimer*, 4> m_edgeTimers{}; // 106..109
    bool m_bPreparePending = false;
    // The LOAD and REPORT LOAD chooser: resets zoom and pan, asks for a raw file and gives
    // its name with the load suffix; false on a cancel or when the viewer went away meanwhile.
    bool ChooseFileToLoad(QString* chosen);
    // New images repaint at most every 40 ms, and at most every ten times the last paints of
    // all the windows that new data repaints.
    viewers::RepaintThrottle* m_pRepaint = nullptr;
    int m_nAutoSaves = 0;
    QString m_strLastSaved;

    QPushButton* m_pSave = nullptr;
    QPushButton* m_pReportLoad = nullptr;
    QPushButton* m_pLoad = nullptr;
    QLineEdit* m_pX = nullptr;
    QLineEdit* m_pY = nullptr;
    QLineEdit* m_pValue = nullptr;
    QLabel* m_pZoom = nullptr;
};

} // namespace viewers
