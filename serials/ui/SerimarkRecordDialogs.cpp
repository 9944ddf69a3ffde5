/*
 * Shows single records of an SNI file in small dialogs. CWndImage draws a QImage into a rectangle
 * chosen by its blit mode, fills the rest with the button colour, and takes the place of a
 * placeholder control. CDlgSearch walks the RecordList's search hits. For each hit it emits
 * HitShown, then shows the record number, serial text and image, reading the record from the file
 * on demand. CEditDlg shows one record's serial and image and emits SaveRequested with the edited
 * text. Each dialog's constructor makes a placeholder label, and OnInitDialog replaces it with a
 * CWndImage; ShowHit, SetRecord and SetBitRecord use that image widget, so OnInitDialog must have
 * run first.
 */
#include "serials/ui/SerimarkRecordDialogs.h"

#include "serials/core/RecordList.h"
#include "serials/core/SerimarkTexts.h"
#include "serials/core/SniEdit.h"
#include "serials/core/SniFormat.h"

#include "platform/ShowMessage.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include <climits>
namespace serials {

namespace {

// The largest side drawn (libjpeg's and the image widget's practical limit).
constexpr int kMaxImageSide = 65500;

// The drawn image of a record of the file's version: versions 1 to 7 by their image rules,
// version 250 as its bit image; empty when nothing can be drawn.
QImage RecordImage(int version, const QByteArray& record)
{
    // Version 250 goes straight to the bit image, without the size check below.
    if (version == 250)
        return RenderBitImage(record);
    const QSize size = RecordImageSize(version, record);
    // A width over kMaxImageSide gives an empty image rather than a render (for example 70000
    // wide). Height is not capped here: INT_MAX is passed as its limit.
    if (size.width() <= 0 || size.height() <= 0 || size.width() > kMaxImageSide)
        return QImage();
    return RenderRecordImage(version, record, kMaxImageSide, INT_MAX);
}

} // namespace

// ---- CWndImage --------------------------------------------------------------------------

CWndImage::CWndImage(QWidget* parent) : QWidget(parent) {}

// Mode 3 stretches the image to the client area, mode 6 fits it with its aspect kept, and any
// other mode uses its own size at the top left. Example for mode 6: client 380x26 and source
// 760x26 give scale min(0.5, 1) = 0.5, so the result is 380x13.
QRect CWndImage::Layout(QSize client, QSize source, int mode)
{
    // An empty result makes paintEvent fill the whole widget with the face colour.
    if (client.isEmpty() || source.isEmpty())
        return QRect();
    switch (mode) {
    case 3:
        return QRect(QPoint(0, 0), client);
    case 6: {
        const double scale =
            std::min(double(client.width()) / source.width(), double(client.height()) / source.height());
        return QRect(0, 0, int(source.width() * scale), int(source.height() * scale));
    }
    default:
        return QRect(QPoint(0, 0), source);
    }
}

// Takes over the control's parent, geometry and object name. A label's pixmap is carried over and
// shown fitted (mode 6). Returns false, changing nothing, when the control is null or has no
// parent.
bool CWndImage::AttachToControl(QWidget* control)
{
    if (!control || !control->parentWidget())
        return false;
    setParent(control->parentWidget());
    setGeometry(control->geometry());
    setObjectName(control->objectName());
    QImage held;
    if (auto* label = qobject_cast<QLabel*>(control)) {
        const QPixmap p = label->pixmap();
        if (!p.isNull())
            held = p.toImage();
    }
    control->hide();
    // The control is deleted only once control returns to the event loop, so the caller's pointer
    // is still valid during this call.
    control->deleteLater();
    show();
    if (!held.isNull()) {
        SetBitmap(held);
        SetBlitMode(6);
    }
    return true;
}

void CWndImage::SetBitmap(const QImage& image)
{
    m_bitmap = image;
    m_rcDest = Layout(size(), m_bitmap.size(), m_nBlitMode);
    update();
}

void CWndImage::SetBlitMode(int mode)
{
    // Modes outside 1 to 8 become 2, which Layout treats as the image's own size.
    if (mode < 1 || mode > 8)
        mode = 2;
    // Returning early skips the re-layout; SetBitmap recomputes it itself, so a new bitmap is
    // never left with a stale rectangle.
    if (mode == m_nBlitMode)
        return;
    m_nBlitMode = mode;
    m_rcDest = Layout(size(), m_bitmap.size(), m_nBlitMode);
    update();
}

void CWndImage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps the destination rectangle in step with the new size before the repaint that follows
    // the resize.
    m_rcDest = Layout(size(), m_bitmap.size(), m_nBlitMode);
}

void CWndImage::paintEvent(QPaintEvent*)
{
    if (!isVisible())
        return;
    QPainter p(this);
    const QColor face = palette().color(QPalette::Button);
    // With nothing to draw, the whole widget gets the button colour.
    if (m_rcDest.isEmpty()) {
        p.fillRect(rect(), face);
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(m_rcDest, m_bitmap);
    const QRect c = rect();
    // Fills the four bands around the image. QRect::right() is left + width - 1, hence the +1
    // terms. Example: client width 380 and destination 0..379 give a right band of width 380 - 379
    // - 1 = 0.
    p.fillRect(QRect(0, 0, m_rcDest.left(), c.height()), face);
    p.fillRect(QRect(m_rcDest.left(), 0, m_rcDest.width(), m_rcDest.top()), face);
    p.fillRect(QRect(m_rcDest.right() + 1, 0, c.width() - m_rcDest.right() - 1, c.height()), face);
    p.fillRect(
        QRect(m_rcDest.left(), m_rcDest.bottom() + 1, m_rcDest.width(), c.height() - m_rcDest.bottom() - 1),
        face);
}

// ---- CDlgSearch -------------------------------------------------------------------------

CDlgSearch::CDlgSearch(const RecordList& records, QWidget* parent) : QDialog(parent), m_records(records)
{
    setObjectName(QStringLiteral("CDlgSearch"));
    setModal(false);
    resize(420, 170);
    m_lblIndex = new QLabel(this);
    m_lblSerial = new QLabel(this);
    m_lblImage = new QLabel(this);
    m_stIndex = new QLabel(this);
    m_stIndex->setObjectName(QString::number(IDC_INDEX));
    m_stSerial = new QLabel(this);
    m_stSerial->setObjectName(QString::number(IDC_SERIAL));
    m_btnPrev = new QPushButton(QStringLiteral("<"), this);
    m_btnPrev->setObjectName(QString::number(IDC_PREV));
    m_btnNext = new QPushButton(QStringLiteral(">"), this);
    m_btnNext->setObjectName(QString::number(IDC_NEXT));
    for (QPushButton* b : {m_btnPrev, m_btnNext})
        b->setAutoDefault(false);
    m_lblIndex->setGeometry(10, 10, 150, 20);
    m_stIndex->setGeometry(170, 10, 200, 20);
    m_lblSerial->setGeometry(10, 35, 150, 20);
    m_stSerial->setGeometry(170, 35, 240, 20);
    m_lblImage->setGeometry(10, 60, 150, 20);
    auto* placeholder = new QLabel(this);
    placeholder->setObjectName(QString::number(IDC_IMAGE));
    placeholder->setGeometry(10, 85, 100, 20);
    m_btnPrev->setGeometry(10, 130, 60, 26);
    m_btnNext->setGeometry(80, 130, 60, 26);
    connect(m_btnPrev, &QPushButton::clicked, this, &CDlgSearch::OnBnClickedPrev);
    connect(m_btnNext, &QPushButton::clicked, this, &CDlgSearch::OnBnClickedNext);
    OnInitDialog();
}

void CDlgSearch::OnInitDialog()
{
    // The placeholder is resized before the attach so the image widget takes 380x26. The
    // m_wndImage check stops a second call from attaching twice.
    auto* placeholder = findChild<QLabel*>(QString::number(IDC_IMAGE));
    if (placeholder && !m_wndImage) {
        placeholder->resize(380, 26);
        m_wndImage = new CWndImage(this);
        m_wndImage->AttachToControl(placeholder);
    }
    m_lblIndex->setText(LangText(41) + QStringLiteral(" : "));
    m_lblSerial->setText(LangText(24) + QStringLiteral(" : "));
    m_lblImage->setText(LangText(23) + QStringLiteral(" : "));
}

void CDlgSearch::ShowFirstHit()
{
    m_nIndex = 0;
    ShowHit();
}

void CDlgSearch::ShowHit()
{
    // Hits are record numbers counted from 1, so n - 1 is passed to the file read. An index
    // outside the hits leaves the dialog unchanged.
    const std::vector<int>& hits = m_records.SearchHits();
    if (m_nIndex < 0 || std::size_t(m_nIndex) >= hits.size())
        return;
    const int n = hits[std::size_t(m_nIndex)];
    // Emitted before the read, so the list moves to the hit even when the record cannot be read.
    emit HitShown(n);
    QByteArray record;
    const int version = m_records.Version();
    // On a failed read the record is emptied, and the image is cleared below.
    if (!m_records.ReadRecordOnDemand(n - 1, record))
        record.clear();
    m_stIndex->setText(QString::asprintf("%d", n));
    // Version 250 records, and versions without a layout, show no serial.
    if (const SniLayout* l = SniLayoutFor(version); l && version != 250)
        m_stSerial->setText(SniText(record, l->serialOffset, l->serialSize));
    else
        m_stSerial->clear();
    m_wndImage->SetBitmap(record.isEmpty() ? QImage() : RecordImage(version, record));
    // Mode 3 stretches the record image over the whole 380x26 area.
    m_wndImage->SetBlitMode(3);
}

void CDlgSearch::OnBnClickedPrev()
{
    const std::vector<int>& hits = m_records.SearchHits();
    // An index outside the hits does nothing. At the first hit, text 41 is not shown; text 36 is,
    // and the index stays.
    if (hits.empty() || std::size_t(m_nIndex) >= hits.size())
        return;
    if (m_nIndex > 0) {
        --m_nIndex;
        ShowHit();
    } else {
        platform::ShowMessage(LangText(36));
    }
}

void CDlgSearch::OnBnClickedNext()
{
    const std::vector<int>& hits = m_records.SearchHits();
    if (hits.empty() || std::size_t(m_nIndex) >= hits.size())
        return;
    // At the last hit, text 37 is shown and the index stays.
    if (std::size_t(m_nIndex) + 1 < hits.size()) {
        ++m_nIndex;
        ShowHit();
    } else {
        platform::ShowMessage(LangText(37));
    }
}

// ---- CEditDlg ---------------------------------------------------------------------------

CEditDlg::CEditDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CEditDlg"));
    setWindowTitle(QStringLiteral("EDIT"));
    setModal(false);
    resize(500, 140);
    m_edSerial = new QLineEdit(this);
    m_edSerial->setObjectName(QString::number(IDC_SERIAL_EDIT));
    m_edSerial->setGeometry(10, 10, 300, 24);
    m_btnInit = new QPushButton(this);
    m_btnInit->setObjectName(QString::number(IDC_INIT));
    m_btnSave = new QPushButton(this);
    m_btnSave->setObjectName(QString::number(IDC_SAVE));
    m_btnExit = new QPushButton(this);
    m_btnExit->setObjectName(QString::number(IDC_EXIT));
    int x = 320;
    for (QPushButton* b : {m_btnInit, m_btnSave, m_btnExit}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setGeometry(x, 10, 55, 24);
        x += 58;
    }
    auto* placeholder = new QLabel(this);
    // The name under which OnInitDialog finds this placeholder and swaps in the image widget.
    placeholder->setObjectName(QStringLiteral("1013"));
    placeholder->setGeometry(10, 50, 100, 20);
    connect(m_btnInit, &QPushButton::clicked, this, &CEditDlg::OnBnClickedInit);
    connect(m_btnSave, &QPushButton::clicked, this, &CEditDlg::OnBnClickedSave);
    connect(m_btnExit, &QPushButton::clicked, this, &CEditDlg::OnBnClickedExit);
    OnInitDialog();
}

void CEditDlg::OnInitDialog()
{
    auto* placeholder = findChild<QLabel*>(QStringLiteral("1013"));
    if (placeholder && !m_wndImage) {
        placeholder->resize(480, 45);
        m_wndImage = new CWndImage(this);
        m_wndImage->AttachToControl(placeholder);
    }
    m_btnInit->setText(LangText(11));
    m_btnSave->setText(LangText(6));
    m_btnExit->setText(LangText(12));
    // The serial text typed is limited to 19 characters.
    m_edSerial->setMaxLength(19);
}

void CEditDlg::SetRecord(int version, const QByteArray& record)
{
    const SniLayout* l = SniLayoutFor(version);
    // A version without a layout gives an empty serial, and so an empty field.
    m_strSerial = l ? SniText(record, l->serialOffset, l->serialSize) : QString();
    m_edSerial->setText(m_strSerial);
    // Drawn from the record without changing it (version 1's 0 -> 160 is a drawing rule).
    m_wndImage->SetBitmap(RecordImage(version, record));
    m_wndImage->SetBlitMode(3);
}

void CEditDlg::SetBitRecord(const QByteArray& record)
{
    // Bit records have no serial field, so Init restores an empty text.
    m_strSerial.clear();
    m_edSerial->clear();
    m_wndImage->SetBitmap(RenderBitImage(record));
    m_wndImage->SetBlitMode(3);
}

void CEditDlg::ShowForEdit()
{
    show();
    raise();
    m_edSerial->setFocus();
}

void CEditDlg::OnBnClickedInit()
{
    // Restores the serial the record was loaded with, undoing any typing.
    m_edSerial->setText(m_strSerial);
}

void CEditDlg::OnBnClickedSave()
{
    const QString text = m_edSerial->text();
    // Empty text is refused with text 54, and the dialog stays open.
    if (text.isEmpty()) {
        platform::ShowMessage(LangText(54));
        return;
    }
    // The request is emitted before hiding, so the receiver still sees the dialog as open while it
    // handles it.
    emit SaveRequested(text);
    hide();
}

void CEditDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    // Enter saves directly; no button is default, so this is the only path from the key to a save.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        OnBnClickedSave();
        return;
    case Qt::Key_Escape:
        // Accepting Escape keeps QDialog from rejecting and closing the dialog.
        event->accept(); // the dialog stays
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

} // namespace serials
