/*
 * Renders a one-bit raster grid into an image and shows it in a non-modal dialog. FillGrid copies
 * raster bytes into the dialog's fixed grid and repaints the dot frame. The frame's paintEvent
 * asks the dialog for DotImage, which SerialGridToImage builds from the grid and the dot, row and
 * gap counts. OnInitDialog builds the controls once and resets those counts. The next showEvent
 * then sizes the frame and the dialog from the counts as they are at that showing.
 */
#include "viewers/ui/SerialNumberPrinting.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <cstring>

namespace viewers {

namespace {

const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kGrey = qRgb(200, 200, 200);

// Control 1063: a sunken black frame with the dot field drawn 5 pixels in from its corner.
class DotFrame : public QFrame
{
public:
    // The dialog is both the owner and the parent of the frame, so it outlives the frame.
    DotFrame(const CSerialNumberPrinting* owner, QWidget* parent) : QFrame(parent), m_owner(owner)
    {
        setFrameStyle(QFrame::Box | QFrame::Sunken);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QFrame::paintEvent(event);
        QPainter painter(this);
        // The 5-pixel offset leaves a margin around the field; showEvent adds 10 to each size for
        // it.
        painter.drawImage(QPoint(5, 5), m_owner->DotImage());
    }

private:
    const CSerialNumberPrinting* m_owner;
};

} // namespace

QImage SerialGridToImage(const SerialGrid& grid, int dots, int rows, int gap)
{
    // The counts are held to the grid (800 dots, 100 rows) and the gap to zero or more, so the
    // grid indexing below stays in range.
    dots = std::clamp(dots, 0, kGridBytes * 8);
    rows = std::clamp(rows, 0, kGridRows);
    gap = std::max(gap, 0);
    // Example: 3 dots with gap 1 give 3 + 1 * 2 = 5 pixels, with the dots at x 0, 2 and 4.
    const int width = dots > 0 ? dots + gap * (dots - 1) : 0;
    const int height = rows > 0 ? rows + gap * (rows - 1) : 0;
    // The image is never smaller than 1 x 1, so zero dots or rows still give a valid, all-white
    // image.
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    image.fill(kWhite);
    for (int r = 0; r < rows; ++r) {
        for (int d = 0; d < dots; ++d) {
            // Example: for d = 9 this reads byte 1 with mask 0x80 >> 1 = 0x40.
            const bool set = grid[r][d / 8] & (0x80 >> (d % 8));
            // Clear dots of odd-numbered bytes are grey, so dots 8 to 15 form the first grey
            // stripe.
            const QRgb colour = set ? kBlack : ((d / 8) % 2 == 0 ? kWhite : kGrey);
            // The gap pixels between dots keep the white of the fill.
            image.setPixel(d * (gap + 1), r * (gap + 1), colour);
        }
    }
    return image;
}

CSerialNumberPrinting::CSerialNumberPrinting(QWidget* parent) : QDialog(parent)
{
    std::memset(m_abGrid, 0, sizeof m_abGrid);
    setWindowTitle(QStringLiteral("Serial Number Printing"));
}

CSerialNumberPrinting::~CSerialNumberPrinting() = default;

bool CSerialNumberPrinting::Create(QWidget* parent)
{
    // Reparents only when the parent differs, and keeps Qt::Dialog so the dialog stays a window of
    // its own.
    if (parent != parentWidget())
        setParent(parent, windowFlags() | Qt::Dialog);
    setModal(false);
    return OnInitDialog();
}

bool CSerialNumberPrinting::OnInitDialog()
{
    // The controls are built on the first call only; later calls only reset the layout state
    // below.
    if (!m_bCreated) {
        m_bCreated = true;
        m_btnSave = new QPushButton(QStringLiteral("SAVE"), this);
        m_btnLoad = new QPushButton(QStringLiteral("LOAD"), this);
        auto* total = new QLabel(QStringLiteral("Total :"), this);
        m_edtTotal = new QLineEdit(this);
        m_edtTotal->setReadOnly(true);
        auto* current = new QLabel(QStringLiteral("Current :"), this);
        m_edtCurrent = new QLineEdit(this);
        m_edtCurrent->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
        m_pDots = new DotFrame(this, this);
        m_pDots->setObjectName(QStringLiteral("1063"));

        // The buttons and edits in one row along the top; the SAVE height is the top margin.
        const int h = m_btnSave->sizeHint().height();
        int x = 5;
        for (QWidget* w : {static_cast<QWidget*>(m_btnSave), static_cast<QWidget*>(m_btnLoad),
                           static_cast<QWidget*>(total), static_cast<QWidget*>(m_edtTotal),
                           static_cast<QWidget*>(current), static_cast<QWidget*>(m_edtCurrent)}) {
            // Line edits get a fixed 70 pixels and the others their hinted width, with 4 pixels
            // between them.
            const int width = qobject_cast<QLineEdit*>(w) ? 70 : w->sizeHint().width();
            w->setGeometry(x, 0, width, h);
            x += width + 4;
        }
    }
    // Clearing this makes the next show size and place the window again.
    m_bPrepared = 0;
    m_nDots = 472;
    m_nRows = 32;
    m_nGap = 0;
    return true;
}

void CSerialNumberPrinting::FillGrid(const QByteArray& raster, int bytesPerRow, int rows)
{
    // The grid holds 100 rows of 100 bytes; a larger raster is cut to that.
    const int stride = std::max(bytesPerRow, 0);
    const int width = std::min(stride, kGridBytes);
    const int height = std::min(std::max(rows, 0), kGridRows);
    for (int r = 0; r < height; ++r) {
        // The offset steps by the full stride while the copy is held to 100 bytes. Example: with
        // 120 bytes per row, row 2 starts at byte 240 and its last 20 bytes are skipped.
        const qsizetype offset = qsizetype(r) * stride;
        // A raster shorter than rows times stride stops the copy; rows and bytes not copied keep
        // their earlier contents.
        if (offset >= raster.size())
            break;
        // The last row may be copied only in part.
        const int n = int(std::min<qsizetype>(width, raster.size() - offset));
        std::memcpy(m_abGrid[r], raster.constData() + offset, std::size_t(n));
    }
    if (m_pDots)
        m_pDots->update();
}

void CSerialNumberPrinting::showEvent(QShowEvent* event)
{
    // A dialog shown without Create builds its controls here.
    if (!m_bCreated)
        OnInitDialog();
    if (!m_bPrepared) {
        // Size and place the window once, at its first showing.
        m_bPrepared = 1;
        const int D = m_nDots, R = m_nRows, G = m_nGap;
        // Example: with the default 472 dots and gap 0, fw = 482; the frame is 488 wide and the
        // dialog 498.
        const int fw = D + G * (D - 1) + 10;
        const int fh = R + G * (R - 1) + 10;
        const int saveHeight = m_btnSave->height();
        // The frame sits just below the button row and is 6 pixels larger than the field plus
        // margin in each size.
        m_pDots->setGeometry(5, saveHeight + 6, fw + 6, fh + 6);
        setFixedSize(fw + 16, saveHeight + 1 + fh + 16);
        // Each such sizing shifts the window by (5, 5) from where it is.
        move(pos() + QPoint(5, 5));
    }
    QDialog::showEvent(event);
}

} // namespace viewers
