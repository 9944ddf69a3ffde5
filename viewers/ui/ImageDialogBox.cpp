/*
 * An image viewer window that converts the rows stored in its model into an 8-bit grayscale bitmap
 * and paints it into a computed layout, with zoom, magnification and pan, plus a scrolling text
 * window in some modes. Refresh asks a throttle for a repaint and queues a single PrepareAndSave,
 * so layout and auto-save run from the event loop, while the bitmap is built only through Prepare
 * when a paint or a pointer readout needs it. Hovering shows pixel readouts, a left drag pans,
 * edge timers keep panning while the pointer stays near the image border, and the wheel zooms or
 * pages the text. SAVE, LOAD and REPORT LOAD go through a file chooser and the rawfile helpers.
 * Closing writes a close code and emits ViewerClosed.
 */
#include "viewers/ui/ImageDialogBox.h"

#include "platform/Files.h"
#include "platform/Profile.h"
#include "platform/ShowMessage.h"
#include "viewers/ui/RepaintThrottle.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>
#include <QWheelEvent>

#include <cstring>

namespace viewers {

using namespace imageviewer;

namespace {

// "raw 이미지(*.raw)", matching any letter case of the extension.
const char kRawFilter[] = "raw \xec\x9d\xb4\xeb\xaf\xb8\xec\xa7\x80(*.raw *.RAW *.Raw)";

// Used when Folders supplies no chooseFile. Both dialogs open at start with the raw filter, and an
// empty result means the user cancelled.
QString DefaultChooser(QWidget* parent, bool save, const QString& start)
{
    const QString filter = QString::fromUtf8(kRawFilter);
    // SAVE accepts new names (so "Save File Name" can be numbered) and keeps the overwrite
    // question for an existing name.
    return save ? QFileDialog::getSaveFileName(parent, QString(), start, filter)
                : QFileDialog::getOpenFileName(parent, QString(), start, filter);
}

// A slash is added only when missing: "a/b" becomes "a/b/", and "a/b/" stays as it is. Callers
// then append file names.
QString WithSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// The extent comes from LayoutArea's Width() and Height(), not from its right and bottom values.
QRect ToRect(const LayoutArea& a)
{
    return QRect(a.left, a.top, a.Width(), a.Height());
}

} // namespace

CImageDialogBox::CImageDialogBox(QWidget* view, Folders folders)
    : QWidget(view, Qt::Window), m_folders(std::move(folders))
{
    setWindowTitle(QStringLiteral("Image Viewer"));
    // paintEvent covers every pixel itself, so Qt does not fill the window first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    CreateButtons();
    CreateReadouts();
    // However small the image (a viewer's size follows it), the window keeps its buttons and
    // readouts whole, so every one of them can be reached.
    setMinimumSize(childrenRect().right() + 11, childrenRect().bottom() + 11);

    // When this face is not installed, the system fixed-width font is used instead.
    const QString face = QString::fromUtf8("\xea\xb5\xb4\xeb\xa6\xbc\xec\xb2\xb4");
    m_lfText = QFontDatabase::families().contains(face) ? QFont(face)
                                                        : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_lfText.setPixelSize(11);

    // Timers 0 to 3 pan toward the left, right, top and bottom edges. While one runs, it calls
    // OnEdgeTimer every 50 ms.
    for (int i = 0; i < 4; ++i) {
        auto* t = new QTimer(this);
        t->setObjectName(QString::number(106 + i));
        t->setInterval(50);
        connect(t, &QTimer::timeout, this, [this, i] { OnEdgeTimer(i); });
        m_edgeTimers[std::size_t(i)] = t;
    }
    m_pRepaint = new viewers::RepaintThrottle(this, 40, 10, m_folders.repaintBudget);
    // A text bar that is still due is placed before each throttled repaint, so the scroll bar is
    // already in position when the window paints.
    m_pRepaint->SetBeforeRepaint([this] {
        if (m_bTextBarDue)
            UpdateTextBar();
    });
}

void CImageDialogBox::CreateButtons()
{
    m_pSave = new QPushButton(QStringLiteral("SAVE"), this);
    m_pReportLoad = new QPushButton(QStringLiteral("REPORT LOAD"), this);
    m_pLoad = new QPushButton(QStringLiteral("LOAD"), this);
    m_pSave->setObjectName(QStringLiteral("1015"));
    m_pReportLoad->setObjectName(QStringLiteral("1017"));
    m_pLoad->setObjectName(QStringLiteral("1020"));
    m_pSave->setGeometry(10, 5, 80, 26);
    m_pReportLoad->setGeometry(95, 5, 100, 26);
    m_pLoad->setGeometry(200, 5, 80, 26);
    for (QPushButton* b : {m_pSave, m_pReportLoad, m_pLoad}) {
        // With autoDefault off and no focus, Enter never clicks a button, and keyPressEvent
        // receives the keys.
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
    }
    connect(m_pSave, &QPushButton::clicked, this, &CImageDialogBox::OnSave);
    connect(m_pReportLoad, &QPushButton::clicked, this, &CImageDialogBox::OnReportLoad);
    connect(m_pLoad, &QPushButton::clicked, this, &CImageDialogBox::OnLoad);
}

void CImageDialogBox::CreateReadouts()
{
    // Each readout is a label at x, followed 2 pixels past the label's hint width by a read-only
    // edit without focus. maxLength caps the number of characters it shows.
    auto readout = [this](const QString& label, int id, int x, int width, int length) {
        auto* l = new QLabel(label, this);
        l->move(x, 58);
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::number(id));
        e->setReadOnly(true);
        e->setMaxLength(length);
        e->setFocusPolicy(Qt::NoFocus);
        e->setGeometry(x + l->sizeHint().width() + 2, 55, width, 22);
        return e;
    };
    m_pX = readout(QStringLiteral("X"), 1056, 10, 44, 4);
    m_pY = readout(QStringLiteral("Y"), 1057, 80, 44, 4);
    m_pValue = readout(QStringLiteral("RGB : "), 1058, 150, 36, 3);
    auto* magn = new QLabel(QStringLiteral("Magn : "), this);
    magn->move(240, 58);
    // The text starts as m_strZoom, and each paint rewrites it.
    m_pZoom = new QLabel(m_strZoom, this);
    m_pZoom->setObjectName(QStringLiteral("1072"));
    m_pZoom->setGeometry(240 + magn->sizeHint().width(), 58, 40, 18);
}

CImageDialogBox::~CImageDialogBox() = default;

// ---------------------------------------------------------------- refresh and layout

void CImageDialogBox::Refresh(RefreshLayout layout)
{
    // Anew makes the next Prepare or paint run LayoutViewer. Any other layout value keeps the
    // current layout.
    if (layout == RefreshLayout::Anew)
        m_bSized = false;
    m_pRepaint->Request();
    // Any number of Refresh calls made before the event loop runs queue only one PrepareAndSave.
    if (!m_bPreparePending) {
        m_bPreparePending = true;
        QMetaObject::invokeMethod(this, &CImageDialogBox::PrepareAndSave, Qt::QueuedConnection);
    }
}

void CImageDialogBox::Prepare()
{
    if (!m_bSized)
        LayoutViewer();
    // The bitmap is rebuilt only when the model reports a new image.
    if (m_model.TakeNewImage())
        BuildImageBitmap();
}

bool CImageDialogBox::AutoSaveDue() const
{
    return m_model.AutoSaveDue();
}

void CImageDialogBox::FlushPendingAutoSave()
{
    if (m_model.TakeAutoSave())
        AutoSaveImage();
}

void CImageDialogBox::PrepareAndSave()
{
    // The flag is cleared first, so a Refresh made during this call queues another run.
    m_bPreparePending = false;
    // The bitmap is built when the viewer paints (or a readout needs it): images that
    // arrive faster than the viewer repaints are never converted.
    if (!m_bSized)
        LayoutViewer();
    // The auto-save runs here, from the event loop, never inside paintEvent.
    FlushPendingAutoSave();
    m_pRepaint->Request();
}

void CImageDialogBox::LayoutViewer()
{
    m_nTextFirst = 0;
    m_nTextLast = kTextPage;
    m_nTextBarPos = 0;
    // REPORT LOAD works only in file-save and read-only modes and is hidden in kModePart2. LOAD is
    // disabled exactly where REPORT LOAD is enabled. SAVE is disabled only in read-only mode.
    m_pReportLoad->setEnabled(m_model.Mode() == kModeFileSave || m_model.Mode() == kModeReadOnly);
    m_pReportLoad->setVisible(m_model.Mode() != kModePart2);
    m_pLoad->setEnabled(m_model.Mode() != kModeFileSave && m_model.Mode() != kModeReadOnly);
    m_pSave->setEnabled(m_model.Mode() != kModeReadOnly);
    // The readouts stay empty until the pointer moves over the image.
    m_strX.clear();
    m_strY.clear();
    m_bSized = true;
    m_nMarginX = 20;
    // In magnified modes with a callback, its value is clamped to 1..10, so 15 becomes 10. Every
    // other case uses 1.
    m_nMagnification = MagnifiedMode(m_model.Mode()) && m_folders.defaultMagnification
                           ? std::clamp(m_folders.defaultMagnification(m_model.Mode()), 1, 10)
                           : 1;
    // The next layout is not treated as a resize by the user.
    m_bResized = false;
    Relayout(TextBarUpdate::WithRepaint);
    m_model.ResetSaveTag();
}

void CImageDialogBox::Relayout(TextBarUpdate textBar)
{
    // Client size, the right edge of the value readout (the minimum right), image size,
    // magnification and margin go into ComputeLayout. m_layout then serves painting and the
    // pointer code.
    LayoutInput in;
    in.clientWidth = width();
    in.clientHeight = height();
    in.minClientRight = m_pValue->geometry().right() + 1;
    in.mode = m_model.Mode();
    in.width = DrawnWidth();
    in.height = DrawnHeight();
    in.magnification = m_nMagnification;
    in.marginX = m_nMarginX;
    in.resized = m_bResized;
    m_layout = ComputeLayout(in);
    // In modes without a text window the bar is hidden. Now places it at once; otherwise it is
    // marked due and placed before the next repaint or in a whole paint.
    if (!HasTextWindow(m_model.Mode())) {
        m_bTextBarDue = false;
        if (m_sbText)
            m_sbText->hide();
    } else if (textBar == TextBarUpdate::Now) {
        UpdateTextBar();
    } else {
        m_bTextBarDue = true;
    }
}

void CImageDialogBox::ClearImageArea()
{
    Relayout();
    update();
}

void CImageDialogBox::BuildImageBitmap()
{
    const int w = DrawnWidth();
    const int h = DrawnHeight();
    const int dataMode = m_model.DataMode();
    // An empty bitmap with no row marks makes the next build size a new bitmap, which converts
    // every row.
    if (w <= 0 || h <= 0 || (dataMode != 1 && dataMode != 2)) {
        m_bmpImage = QImage();
        m_model.DropRowMarks();
        return;
    }
    // A machine sends image after image of one size: the bitmap is kept and overwritten
    // while the size stays, and only a new size allocates a new one. Of a kept bitmap only
    // the rows written since it was built are converted again.
    const bool resized = SizeBitmap(w, h);
    // Every row is converted after a new size, when the model has no row marks, or when the data
    // mode changed since the last conversion. Otherwise only the marked rows are converted.
    ConvertRows(resized || !m_model.RowsMarked() || m_nBitmapDataMode != dataMode);
    m_nBitmapDataMode = dataMode;
    // Once cleared, the marks collect only the rows written after this build.
    m_model.ClearRowMarks();
}

bool CImageDialogBox::SizeBitmap(int w, int h)
{
    // false means the bitmap was kept, so only the changed rows need converting.
    if (m_bmpImage.size() == QSize(w, h) && m_bmpImage.format() == QImage::Format_Grayscale8)
        return false;
    // A new size reuses the memory of the largest bitmap so far: a stream of images of
    // changing sizes would otherwise map and fault in fresh pages for every one. Every row
    // is converted after a new size, so the memory needs no clearing.
    const qsizetype bytesPerLine = (qsizetype(w) + 3) & ~qsizetype(3);
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(h);
    if (m_nBitmapMemory < bytes) {
        // The QImage refers to the old buffer without owning it, so it is released before that
        // buffer is replaced.
        m_bmpImage = QImage();
        // The buffer grows to at least 1.5 times its previous size. With 1000 bytes, a need of
        // 1200 allocates 1500, and a need of 2000 allocates 2000.
        m_nBitmapMemory = std::max(bytes, m_nBitmapMemory + m_nBitmapMemory / 2);
        m_bitmapMemory.reset(new std::uint8_t[m_nBitmapMemory]);
    }
    // The QImage wraps m_bitmapMemory without copying it, so the buffer has to stay alive while
    // m_bmpImage uses it.
    m_bmpImage = QImage(m_bitmapMemory.get(), w, h, bytesPerLine, QImage::Format_Grayscale8);
    return true;
}

void CImageDialogBox::ConvertRow(const QByteArray& row, std::uint8_t* out) const
{
    // The bytes past a short row are zero bytes, as the saved file has them.
    rawfile::RowPixels(row, m_model.DataMode(), m_bmpImage.width(), out);
}

void CImageDialogBox::ConvertRows(bool all)
{
    const int w = m_bmpImage.width();
    const int h = m_bmpImage.height();
    auto changed = [&](int r) { return all || m_model.RowChanged(r); };
    const std::vector<QByteArray>& rows = m_model.StoredRows();
    // Rows are converted from the data only as far as the model has stored them. For a height of
    // 480 with 300 stored rows, rows 300 to 479 are filled as zero rows below.
    const int stored = std::min<int>(h, int(rows.size()));
    // Rows that share their bytes with the row converted before them (rows of one zero row
    // a file or a copy left behind) take that row's pixels.
    const QByteArray* last = nullptr;
    const std::uint8_t* lastOut = nullptr;
    for (int r = 0; r < stored; ++r) {
        if (!changed(r))
            continue;
        const QByteArray& row = rows[std::size_t(r)];
        std::uint8_t* out = m_bmpImage.scanLine(r);
        // The same data pointer and size mean the rows share one buffer. last moves only when a
        // row is really converted, so a run of shared rows all copy the first row's pixels.
        if (last && row.constData() == last->constData() && row.size() == last->size()) {
            std::memcpy(out, lastOut, std::size_t(w));
            continue;
        }
        last = &row;
        lastOut = out;
        ConvertRow(row, out);
    }
    // The rows that are not stored are zero bytes: one is converted, the others copy its
    // pixels.
    const std::uint8_t* zeroOut = nullptr;
    for (int r = stored; r < h; ++r) {
        if (!changed(r))
            continue;
        std::uint8_t* out = m_bmpImage.scanLine(r);
        if (zeroOut) {
            std::memcpy(out, zeroOut, std::size_t(w));
            continue;
        }
        ConvertRow(QByteArray(), out);
        zeroOut = out;
    }
}

// ---------------------------------------------------------------- painting

void CImageDialogBox::paintEvent(QPaintEvent* event)
{
    // The scope reports this paint's duration to the throttle.
    const viewers::RepaintThrottle::PaintScope measured(m_pRepaint, event);
    if (!m_bSized)
        LayoutViewer();
    // A whole paint shows the text bar where the text window now is; a part repainted
    // behind a control leaves it, or moving it would repaint that part again.
    if (m_bTextBarDue && event->rect().contains(rect()))
        UpdateTextBar();
    // A paint that does not reach the image (behind a control that repaints, such as the
    // text bar) neither builds the bitmap nor moves the pan.
    const LayoutArea& a = m_layout.image;
    // The rectangle is widened by one pixel on the top and left so that the frame drawn around the
    // image counts as well.
    const bool imagePainted = event->region().intersects(ToRect(a).adjusted(-1, -1, 0, 0));
    if (imagePainted)
        Prepare();
    if (AutoSaveDue())
        Refresh(); // the save runs from the event loop, never inside a paint
    // When the paint misses the image, covered is empty. Filling the whole body white is then
    // harmless, because Qt clips the painter to the event's region.
    const QRect covered = imagePainted ? ImageCover() : QRect(); // where the image is drawn

    QPainter p(this);
    // Above the body the window's own colour, as its background.
    for (const QRect& r : QRegion(rect()).subtracted(ToRect(m_layout.body)))
        p.fillRect(r, palette().window());
    // The body is white where the image does not cover it.
    for (const QRect& r : QRegion(ToRect(m_layout.body)).subtracted(covered))
        p.fillRect(r, Qt::white);
    p.setPen(Qt::black);
    p.drawRect(ToRect(m_layout.body).adjusted(0, 0, -1, -1));
    p.drawText(2, 35 + fontMetrics().ascent(), QString::fromLatin1(SizeText(DrawnWidth(), DrawnHeight())));
    // The label reads "x2" at zoom 2.
    m_strZoom = QStringLiteral("x%1").arg(m_nZoom);
    m_pZoom->setText(m_strZoom);

    p.drawRect(ToRect(a).adjusted(-1, -1, 0, 0));
    if (!covered.isEmpty()) {
        // S is the number of screen pixels per bitmap pixel: zoom 2 with magnification 3 gives 6.
        // A magnification below 1 counts as 1.
        const int S = m_nZoom * std::max(1, m_nMagnification);
        // The source starts at the pan offset and is covered/S in size, so a 600 x 300 cover at S
        // 6 draws 100 x 50 bitmap pixels.
        p.drawImage(covered, m_bmpImage, QRect(m_ptPan, covered.size() / S));
    }
    if (HasTextWindow(m_model.Mode()))
        PaintTextWindow(p, event->region());
}

QRect CImageDialogBox::ImageCover()
{
    // The pan stays inside the bitmap; only what the bitmap holds is drawn, a whole number of
    // screen pixels per pixel.
    const LayoutArea& a = m_layout.image;
    const int S = m_nZoom * std::max(1, m_nMagnification);
    const int W = m_bmpImage.width();
    const int H = m_bmpImage.height();
    // va and vb are the whole bitmap pixels that fit in the area. With W 640, an area 500 wide and
    // S 1, va is 500 and the pan's x is limited to 140. With W 300, the pan's x becomes 0 and cw
    // is 300.
    const int va = a.Width() / S;
    const int vb = a.Height() / S;
    if (W - va >= 0)
        m_ptPan.setX(std::min(m_ptPan.x(), W - va));
    if (H - vb >= 0)
        m_ptPan.setY(std::min(m_ptPan.y(), H - vb));
    m_ptPan.setX(std::max(0, m_ptPan.x()));
    m_ptPan.setY(std::max(0, m_ptPan.y()));
    const int cw = std::min(va, W - m_ptPan.x());
    const int ch = std::min(vb, H - m_ptPan.y());
    // The result is empty when the image is invalid, the bitmap is missing or no pixel is visible.
    if (!m_model.ImageValid() || m_bmpImage.isNull() || cw <= 0 || ch <= 0)
        return {};
    // The width is cw*S, so a strip narrower than S at the right or bottom stays white.
    return QRect(a.left, a.top, cw * S, ch * S);
}

void CImageDialogBox::PaintTextWindow(QPainter& p, const QRegion& region)
{
    const LayoutArea& t = m_layout.text;
    p.fillRect(ToRect(t), Qt::white);
    p.drawRect(ToRect(t).adjusted(0, 0, -1, -1));
    p.drawText(m_layout.labelX, m_layout.labelY + fontMetrics().ascent(), QStringLiteral("TEXT Window"));
    // The lines are laid out only when a paint reaches them (not behind the text bar alone).
    if (!m_model.ImageValid() || !m_model.TextShown() || !region.intersects(ToRect(m_layout.textInner)))
        return;
    p.setFont(m_lfText);
    const QFontMetrics fm(m_lfText);
    // A page holds t.Height()/11 lines, 11 pixels each, and m_nTextLast also bounds it. With
    // height 220 and first 5, last is at most 24, and the loop stops before it.
    const int last = std::min(m_nTextLast, m_nTextFirst + t.Height() / 11 - 1);
    // A line shows at most 46 characters, or fewer at 7 pixels per character: an inner width of
    // 210 allows 31.
    const int maxChars = std::min(46, m_layout.textInner.Width() / 7 + 1);
    p.setClipRect(ToRect(m_layout.textInner));
    const std::vector<QByteArray>& lines = m_model.TextLines();
    for (int i = m_nTextFirst; i < last && i < int(lines.size()); ++i) {
        QByteArray line = lines[std::size_t(i)];
        // Text after a NUL is dropped, and newlines become spaces, so each stored line draws on a
        // single row.
        if (const qsizetype nul = line.indexOf('\0'); nul >= 0)
            line.truncate(nul);
        line.replace('\n', ' ');
        // The +11 and -11 cancel, so line k sits 11*k pixels below t.top + 2 + ascent.
        p.drawText(t.left + 11, t.top + 11 + 11 * (i - m_nTextFirst) + fm.ascent() - 11 + 2,
                   QString::fromLatin1(line.left(maxChars)));
    }
}

void CImageDialogBox::UpdateTextBar()
{
    m_bTextBarDue = false;
    // A new line count that passes m_nTextLast jumps the window to the last page and puts the bar
    // at the count.
    if (m_model.TextLineCount() != m_nTextSeen) {
        m_nTextSeen = m_model.TextLineCount();
        if (m_model.TextLineCount() > m_nTextLast) {
            m_nTextLast = m_model.TextLineCount();
            m_nTextFirst = m_model.TextLineCount() - kTextPage;
            m_nTextBarPos = m_model.TextLineCount();
        }
    }
    // The scroll bar is created on the first update and reused afterwards.
    if (!m_sbText) {
        m_sbText = new QScrollBar(Qt::Vertical, this);
        m_sbText->setObjectName(QStringLiteral("300"));
        connect(m_sbText, &QScrollBar::actionTriggered, this,
                [this](int action) { OnTextScroll(action, m_sbText->sliderPosition()); });
    }
    m_sbText->setGeometry(ToRect(m_layout.textBar));
    // The range runs from 0 to the line count, with kTextPage as the page step.
    m_sbText->setRange(0, m_model.TextLineCount());
    m_sbText->setPageStep(kTextPage);
    m_sbText->setValue(m_nTextBarPos);
    m_sbText->show();
    // From now on, a wheel turn with the left button held can page the text.
    m_bTextBarReady = true;
}

void CImageDialogBox::OnTextScroll(int action, int track)
{
    const int count = m_model.TextLineCount();
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        if (m_nTextFirst > 0) {
            --m_nTextFirst;
            --m_nTextLast;
        }
        m_nTextBarPos = m_nTextFirst;
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        // One line down moves only while lines remain below. The bar is then placed at first + 1.
        if (count > kTextPage && m_nTextLast < count) {
            ++m_nTextLast;
            m_nTextFirst = m_nTextLast - kTextPage;
        }
        m_nTextBarPos = m_nTextFirst + 1;
        break;
    case QAbstractSlider::SliderPageStepSub:
        TextPageUp();
        break;
    case QAbstractSlider::SliderPageStepAdd:
        TextPageDown();
        break;
    case QAbstractSlider::SliderMove:
        MoveTextTo(track);
        break;
    // Other actions, such as a jump to the minimum or maximum, change nothing and skip the
    // repaint.
    default:
        return;
    }
    // Both the value and the slider position are set, so the bar follows the text window rather
    // than staying where it was dragged.
    if (m_sbText) {
        m_sbText->setValue(m_nTextBarPos);
        m_sbText->setSliderPosition(m_nTextBarPos);
    }
    update();
}

void CImageDialogBox::TextPageUp()
{
    // A page up is five lines, stopping at the top. From first 3 the window goes to 0 ..
    // kTextPage, and from first 12 it goes to 7.
    if (m_nTextFirst < 5) {
        m_nTextFirst = 0;
        m_nTextLast = kTextPage;
        m_nTextBarPos = 0;
    } else {
        m_nTextFirst -= 5;
        m_nTextLast = m_nTextFirst + kTextPage;
        m_nTextBarPos = m_nTextFirst;
    }
}

void CImageDialogBox::TextPageDown()
{
    const int count = m_model.TextLineCount();
    if (count > kTextPage) {
        // A page down is five lines while they fit; otherwise the window is pinned to the last
        // page. For count 50 and last 48, last becomes 50 and first becomes 50 - kTextPage.
        if (m_nTextLast + 5 < count) {
            m_nTextFirst += 5;
            m_nTextLast += 5;
        } else {
            m_nTextLast = count;
            m_nTextFirst = count - kTextPage;
        }
    }
    m_nTextBarPos = m_nTextFirst + 1;
}

void CImageDialogBox::MoveTextTo(int track)
{
    const int count = m_model.TextLineCount();
    m_nTextFirst = track;
    m_nTextLast = track + kTextPage;
    // When the dragged window would pass the end, it is pinned to the last page and the bar is
    // placed at count - 14.
    if (count < track + kTextPage) {
        m_nTextLast = count;
        m_nTextFirst = count - kTextPage;
        m_nTextBarPos = count - 14;
    } else {
        m_nTextBarPos = track;
    }
}

void CImageDialogBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A resize before the first layout only repaints. Later resizes mark m_bResized so that
    // ComputeLayout treats them as resizes by the user.
    if (m_bSized) {
        m_bResized = true;
        Relayout();
    }
    update();
}

// ---------------------------------------------------------------- pointer

void CImageDialogBox::ShowPointerValue(const QPoint& point)
{
    // Prepare runs first, so the readout reads the latest image.
    Prepare();
    int px = 0;
    int py = 0;
    // PixelAt maps the window point through the layout, magnification, zoom and pan to a bitmap
    // pixel. A false result clears the readouts.
    if (PixelAt(m_layout, m_model.Mode(), m_nMagnification, m_nZoom, m_ptPan.x(), m_ptPan.y(), m_bmpImage.width(),
                m_bmpImage.height(), point.x(), point.y(), &px, &py)) {
        m_strValue = QString::number(m_bmpImage.constScanLine(py)[px]);
        // "%3d" pads to three places, so 7 shows as "  7".
        m_strX = QString::asprintf("%3d", px);
        m_strY = QString::asprintf("%3d", py);
    } else {
        m_strValue.clear();
        m_strX.clear();
        m_strY.clear();
    }
    m_pValue->setText(m_strValue);
    m_pX->setText(m_strX);
    m_pY->setText(m_strY);
}

void CImageDialogBox::wheelEvent(QWheelEvent* event)
{
    event->accept();
    const int delta = event->angleDelta().y();
    // Only whole notches of ±120 act. Any other delta is accepted and ignored.
    if (delta != 120 && delta != -120)
        return;
    // Turning the wheel forward with only the left button held pages the text up, and turning it
    // back pages it down.
    if (event->buttons() == Qt::LeftButton && event->modifiers() == Qt::NoModifier) {
        if (m_bTextBarReady)
            OnTextScroll(delta > 0 ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderPageStepAdd);
        return;
    }
    if (!m_model.ImageValid())
        return;
    // Turning forward zooms out down to 1, and turning back zooms in up to kMaxZoom.
    m_nZoom = delta > 0 ? std::max(1, m_nZoom - 1) : std::min(kMaxZoom, m_nZoom + 1);
    ShowPointerValue(mapFromGlobal(QCursor::pos()));
    update();
}

void CImageDialogBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_ptAnchor = event->position().toPoint();
    // The layout is refreshed before the test, and a drag starts only strictly inside the image
    // area.
    Relayout();
    if (m_layout.image.StrictlyContains(m_ptAnchor.x(), m_ptAnchor.y())) {
        m_bDragging = true;
        setCursor(Qt::BusyCursor);
    }
}

void CImageDialogBox::PanStep(const QPoint& point, bool alongX, bool alongY)
{
    Prepare();
    const int S = m_nZoom * std::max(1, m_nMagnification);
    const LayoutArea& a = m_layout.image;
    const int W = m_bmpImage.width();
    const int H = m_bmpImage.height();
    // The pan moves by the distance from the press point in units of 9*S pixels, from m_ptLastPan.
    // At S 2, 40 pixels to the right moves it 2 pixels. It moves only along an axis where the
    // scaled image at least fills the area, and stays within 0..W minus the visible width.
    if (alongX && W * S >= a.Width()) {
        const int step = std::abs(point.x() - m_ptAnchor.x()) / (9 * S);
        const int x = point.x() > m_ptAnchor.x() ? m_ptLastPan.x() + step : m_ptLastPan.x() - step;
        m_ptPan.setX(std::clamp(x, 0, std::max(0, W - a.Width() / S)));
    }
    if (alongY && H * S >= a.Height()) {
        const int step = std::abs(point.y() - m_ptAnchor.y()) / (9 * S);
        const int y = point.y() > m_ptAnchor.y() ? m_ptLastPan.y() + step : m_ptLastPan.y() - step;
        m_ptPan.setY(std::clamp(y, 0, std::max(0, H - a.Height() / S)));
    }
    update();
    // Each step becomes the base of the next while the anchor stays at the press point.
    m_ptLastPan = m_ptPan;
}

void CImageDialogBox::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pt = event->position().toPoint();
    if (!m_bDragging) {
        StopEdgeTimers();
        ShowPointerValue(pt);
        return;
    }
    const LayoutArea& a = m_layout.image;
    const int Z = m_nZoom;
    // The two timers of the other axis stop. The chosen timer starts only when it is idle, so
    // repeated moves do not restart it.
    auto start = [this](int index, int a1, int a2) {
        m_edgeTimers[std::size_t(a1)]->stop();
        m_edgeTimers[std::size_t(a2)]->stop();
        if (!m_edgeTimers[std::size_t(index)]->isActive())
            m_edgeTimers[std::size_t(index)]->start();
        m_bAutoScroll = true;
    };
    // The edge bands depend on zoom: at Z 2 the left band is 15 pixels and the right band 13.
    if (pt.x() < a.left + 5 * Z + 5)
        start(0, 2, 3);
    else if (pt.x() > a.right - 5 - 4 * Z)
        start(1, 2, 3);
    else if (pt.y() < a.top + 5 * Z + 5)
        start(2, 0, 1);
    else if (pt.y() > a.bottom - 5 - 5 * Z)
        start(3, 0, 1);
    else {
        // Inside the bands, the pointer pans directly, with no timer and no offset.
        StopEdgeTimers();
        m_ptAutoOffset = QPoint();
        m_bAutoScroll = false;
        PanStep(pt, true, true);
    }
    ShowPointerValue(pt);
}

void CImageDialogBox::StopEdgeTimers()
{
    for (QTimer* t : m_edgeTimers)
        t->stop();
}

void CImageDialogBox::OnEdgeTimer(int index)
{
    QTimer* self = m_edgeTimers[std::size_t(index)];
    // A timer stops itself once neither a drag nor an automatic scroll is active.
    if (!m_bDragging && !m_bAutoScroll) {
        self->stop();
        return;
    }
    for (QTimer* t : m_edgeTimers)
        if (t != self)
            t->stop();
    static const QPoint kSteps[] = {{-8, 0}, {8, 0}, {0, -8}, {0, 8}};
    // Each tick adds 8 pixels toward the timer's edge to an offset applied to the cursor, so
    // panning continues while the pointer stays still. After 5 ticks on the left, the offset is
    // -40.
    m_ptAutoOffset += kSteps[index];
    const QPoint pt = mapFromGlobal(QCursor::pos()) + m_ptAutoOffset;
    // The left and right timers pan only along x, and the top and bottom timers only along y.
    PanStep(pt, index < 2, index >= 2);
}

void CImageDialogBox::mouseReleaseEvent(QMouseEvent*)
{
    // Every release ends a drag: the pointer is never confined, so it may end anywhere.
    m_bDragging = false;
    m_bAutoScroll = false;
    StopEdgeTimers();
    // The pan where the drag ended becomes the base of the next drag.
    m_ptLastPan = m_ptPan;
    m_ptAutoOffset = QPoint();
    unsetCursor();
    Relayout();
}

void CImageDialogBox::keyPressEvent(QKeyEvent* event)
{
    event->accept(); // Enter and Esc do nothing
}

void CImageDialogBox::closeEvent(QCloseEvent* event)
{
    // The viewer hides and tells the view who closed; the view deletes it. The close is
    // accepted: a refused close would also refuse the program's end when the main window
    // closes.
    event->accept();
    StopEdgeTimers();
    // A mode whose close code is 0 leaves the view's integer unchanged.
    if (m_pCloseCode) {
        const int code = CloseCodeOfMode(m_model.Mode());
        if (code)
            *m_pCloseCode = code;
    }
    emit ViewerClosed(this);
}

// ---------------------------------------------------------------- files

QString CImageDialogBox::ImageFolder(int mode) const
{
    // Without a callback, the current directory is used.
    return m_folders.imageFolder ? m_folders.imageFolder(mode) : QDir::currentPath();
}

QString CImageDialogBox::LoadFolder() const
{
    // Modes with a text window load from the file-save folder under the full-mode image folder.
    if (HasTextWindow(m_model.Mode()))
        return WithSlash(ImageFolder(kModeFull)) + QLatin1String(rawfile::kFileSaveFolder);
    return ImageFolder(m_model.Mode());
}

bool CImageDialogBox::WriteRawFile(const QString& path, bool numbered, QString* written)
{
    const rawfile::RawImage image = m_model.CurrentImage();
    // Images without a size, or with a data mode other than 1 or 2, are refused. A numbered save
    // treats path as a prefix numbered from 1. Otherwise the save suffix is applied and the file
    // is replaced.
    bool ok = image.width > 0 && image.height > 0 && (image.dataMode == 1 || image.dataMode == 2);
    QString target;
    if (ok) {
        const QByteArray data = rawfile::EncodeRawFile(image, HasTextWindow(m_model.Mode()));
        if (numbered) {
            target = rawfile::WriteFileNumbered(path, 1, data);
            ok = !target.isEmpty();
        } else {
            target = rawfile::WithSaveSuffix(path);
            ok = rawfile::WriteFileReplacing(target, data);
        }
    }
    if (!ok) {
        platform::ShowMessage(QString::fromLatin1(rawfile::kSaveErrorMessage), QString(),
                              platform::MessageButtons::Ok, platform::MessageIcon::None, this);
        return false;
    }
    if (written)
        *written = target;
    m_strLastSaved = target;
    SetTitleFromPath(target);
    return true;
}

void CImageDialogBox::AutoSaveImage()
{
    // The counter grows even when the save below fails.
    ++m_nAutoSaves;
    QString prefix;
    if (HasTextWindow(m_model.Mode())) {
        // Machine tags never reach a path unchecked; the folder is created when missing.
        const QString folder = WithSlash(ImageFolder(kModeFull)) + QLatin1String(rawfile::kFileSaveFolder);
        QDir().mkpath(folder);
        // The machine tag is cut to 9 characters and passed through SafeSaveTag, and the number
        // and ".raw" are appended to this prefix.
        prefix = folder + QStringLiteral("/FileSave_") +
                 QString::fromLatin1(rawfile::SafeSaveTag(m_model.SaveTag().left(9))) + QStringLiteral("_");
    } else {
        prefix = WithSlash(ImageFolder(m_model.Mode()));
    }
    const int n = rawfile::FirstFreeNumber(
        [&](int k) { return QFileInfo::exists(prefix + QString::number(k) + QStringLiteral(".raw")); });
    // Both having no free number and reaching the last number show the limit message, but only the
    // first stops the save.
    if (n == 0 || n == rawfile::kMaxFileNumber)
        platform::PostMessageBox(QString::fromLatin1(rawfile::kAutoSaveLimitMessage), QString(),
                                 platform::MessageIcon::None);
    if (n == 0)
        return; // nothing is overwritten
    const rawfile::RawImage image = m_model.CurrentImage();
    if (image.width <= 0 || image.height <= 0 || (image.dataMode != 1 && image.dataMode != 2)) {
        platform::PostMessageBox(QString::fromLatin1(rawfile::kSaveErrorMessage), QString(),
                                 platform::MessageIcon::None);
        return;
    }
    const QString target =
        rawfile::WriteFileNumbered(prefix, n, rawfile::EncodeRawFile(image, HasTextWindow(m_model.Mode())));
    if (target.isEmpty()) {
        platform::PostMessageBox(QString::fromLatin1(rawfile::kSaveErrorMessage), QString(),
                                 platform::MessageIcon::None);
        return;
    }
    m_strLastSaved = target;
    SetTitleFromPath(target);
}

void CImageDialogBox::SetTitleFromPath(const QString& path)
{
    // The title keeps the text before its first '-', with trailing spaces trimmed, then adds " - "
    // and the file name. "Image Viewer - 3.raw" becomes "Image Viewer - 4.raw".
    const QString name = QFileInfo(path).fileName();
    QString base = windowTitle();
    const qsizetype dash = base.indexOf(QLatin1Char('-'));
    if (dash >= 0) {
        base.truncate(dash);
        while (base.endsWith(QLatin1Char(' ')))
            base.chop(1);
    }
    setWindowTitle(QStringLiteral("%1 - %2").arg(base, name));
}

void CImageDialogBox::OnSave()
{
    // The folder is remembered under the current window title, which the last saved file name is
    // part of.
    const QString key = windowTitle();
    Profile ini(Profile::WinIniPath());
    QString folder = ini.GetProfileString(QString::fromLatin1(rawfile::kImageSaveSection), key, QString());
    if (folder.isEmpty()) {
        // The fallback is the desktop, or the home folder when there is no desktop folder.
        folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = QDir::homePath();
    }
    const QPointer<CImageDialogBox> self(this);
    const QString chosen =
        m_folders.chooseFile
            ? m_folders.chooseFile(this, true, WithSlash(folder) + QStringLiteral("Save File Name"))
            : DefaultChooser(this, true, WithSlash(folder) + QStringLiteral("Save File Name"));
    if (!self || chosen.isEmpty())
        return; // received bytes may have destroyed the viewer while the dialog was open
    const QFileInfo info(chosen);
    const QString chosenFolder = WithSlash(info.absolutePath());
    // The chosen folder is stored before writing, even if the write then fails.
    Profile(Profile::WinIniPath())
        .WriteProfileString(QString::fromLatin1(rawfile::kImageSaveSection), key, chosenFolder);
    // Any other name is saved as given, with the save suffix. The unchanged name asks for a
    // numbered file in that folder.
    if (info.fileName() != QLatin1String("Save File Name")) {
        WriteRawFile(chosen, false);
        return;
    }
    const int n = rawfile::FirstFreeNumber(
        [&](int k) { return QFileInfo::exists(chosenFolder + QString::number(k) + QStringLiteral(".raw")); });
    // n is only checked here. WriteRawFile does its own numbering from 1.
    if (n == 0 || n == rawfile::kMaxFileNumber)
        platform::ShowMessage(QString::fromLatin1(rawfile::kSaveLimitMessage), QString(),
                              platform::MessageButtons::Ok, platform::MessageIcon::None, this);
    // self is checked again because the message box is modal.
    if (!self || n == 0)
        return;
    const rawfile::RawImage image = m_model.CurrentImage();
    if (image.width <= 0 || image.height <= 0) {
        WriteRawFile(chosen, false); // reports the error, writes nothing
        return;
    }
    WriteRawFile(chosenFolder, true);
}

bool CImageDialogBox::ChooseFileToLoad(QString* chosen)
{
    // Zoom, pan and the model's data mode are reset before the chooser opens, even if the user
    // then cancels.
    m_nZoom = 1;
    m_ptPan = m_ptLastPan = QPoint();
    m_model.ResetDataMode();
    const QPointer<CImageDialogBox> self(this);
    const QString start = WithSlash(LoadFolder()) + QStringLiteral("*.RAW");
    *chosen =
        m_folders.chooseFile ? m_folders.chooseFile(this, false, start) : DefaultChooser(this, false, start);
    if (!self)
        return false; // the viewer was closed while the chooser was open
    if (chosen->isEmpty()) {
        // After a cancel, the window repaints to show the reset zoom and pan.
        update();
        return false;
    }
    *chosen = rawfile::WithLoadSuffix(*chosen);
    return true;
}

void CImageDialogBox::OnLoad()
{
    QString chosen;
    if (!ChooseFileToLoad(&chosen))
        return;
    QFile file(chosen);
    if (platform::OpenRegularFile(file)) {
        // The image is invalid while loading, so paints and readouts show no image until it is
        // taken.
        m_model.SetImageValid(false);
        rawfile::RawImage image = m_model.CurrentImage();
        // The current image keeps its size. At most width*height bytes are read, so 640 x 480
        // reads 307200, and a shorter file gives what it holds.
        image.rows.resize(std::size_t(std::max(0, image.height)));
        // The image's bytes, as far as the file holds them.
        const qint64 wanted = qint64(std::max(0, image.width)) * std::max(0, image.height);
        rawfile::LoadPlain(file.read(std::min(wanted, file.size())), image);
        m_model.TakeImage(image);
        m_model.SetImageValid(true);
        // The new-image mark makes the next Prepare rebuild the bitmap.
        m_model.MarkNewImage();
    }
    // The title and repaint happen even when the file could not be opened.
    SetTitleFromPath(chosen);
    Refresh();
}

void CImageDialogBox::OnReportLoad()
{
    if (!HasTextWindow(m_model.Mode()))
        return;
    QString chosen;
    if (!ChooseFileToLoad(&chosen))
        return;
    const QPointer<CImageDialogBox> self(this);
    QFile file(chosen);
    if (platform::OpenRegularFile(file)) {
        m_model.SetImageValid(false);
        // A report is at most 4000 rows of 2050 pixels and its text block.
        const qint64 limit = qint64(rawfile::kMaxLoadRows) * rawfile::kMaxLoadWidth + 1024 * 1024;
        // A larger file is only searched for the markers: without them it is no report at all.
        const bool oversized = file.size() > limit;
        rawfile::RawImage image = m_model.CurrentImage();
        const rawfile::ReportResult result =
            oversized ? rawfile::JudgeOversizedReport(file) : rawfile::LoadReport(file.readAll(), image);
        // On any result other than Loaded, the model keeps its previous image, which is marked
        // valid again below.
        if (result == rawfile::ReportResult::Loaded) {
            m_model.TakeImage(image);
            m_nTextFirst = 0;
            m_nTextLast = kTextPage;
            m_nTextBarPos = 0;
        }
        m_model.SetImageValid(true);
        m_model.MarkNewImage();
        if (result != rawfile::ReportResult::Loaded) {
            platform::ShowMessage(QString::fromLatin1(result == rawfile::ReportResult::DifferentType
                                                          ? rawfile::kDifferentTypeMessage
                                                          : rawfile::kWrongSizeMessage),
                                  QString(), platform::MessageButtons::YesNo, platform::MessageIcon::Error,
                                  this);
            // The modal message may have let the viewer be destroyed.
            if (!self)
                return;
        }
    }
    SetTitleFromPath(chosen);
    Refresh();
}

} // namespace viewers
