/*
 * A segmented progress bar and the frameless tool dialog that holds it. The bar keeps a position,
 * m_nPos, that SetPos or the timer's Advance changes. paintEvent turns that position into lit
 * blocks by the fill mode: Smooth spreads blocks times granularity steps over the blocks, and
 * OneBlock lights the single block at the position. CDlgProgress sets up the bar in OnInitDialog
 * and switches its look with SetProgressMode. In the Serimark variant it hides itself when the
 * busy state or the progress ends.
 */
#include "widgets/DlgProgress.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

namespace widgets {

namespace {
const QColor kBase(160, 190, 220);
const QColor kBlue(0, 128, 255);
const QColor kDark(50, 90, 135);
const QColor kPink(240, 190, 255);
} // namespace

// ---- CSegmentedBar ----------------------------------------------------------------------

CSegmentedBar::CSegmentedBar(int blocks, int position, QWidget* parent)
    : QWidget(parent), m_nBlocks(std::max(1, blocks)), m_nPos(position)
{
    // While started, the timer calls Advance every 120 ms.
    m_timer.setInterval(120);
    connect(&m_timer, &QTimer::timeout, this, &CSegmentedBar::Advance);
    SetColors(kBase, kBase, kBase, kBlue, kBase);
}

void CSegmentedBar::SetNumBlocks(int blocks)
{
    // At least 1 block, so paintEvent's width per block and LitIndex's range never divide by zero
    // or become empty.
    m_nBlocks = std::max(1, blocks);
    update();
}

void CSegmentedBar::SetColors(QColor background, QColor face, QColor edge, QColor litFace, QColor litEdge)
{
    m_background = background;
    m_face = face;
    m_edge = edge;
    m_litFace = litFace;
    m_litEdge = litEdge;
    update();
}

void CSegmentedBar::SetPos(int pos)
{
    // A negative position becomes 0; there is no upper limit here, since paintEvent and LitBlocks
    // clamp it.
    m_nPos = std::max(0, pos);
    update();
}

void CSegmentedBar::Start()
{
    m_timer.start();
}

void CSegmentedBar::End()
{
    m_timer.stop();
}

int CSegmentedBar::FullScale() const
{
    // Smooth: the full scale is blocks times granularity; the other fills take one step per block.
    return m_nFill == Smooth ? m_nBlocks * m_nGranularity : m_nBlocks;
}

int CSegmentedBar::LitBlocks() const
{
    if (m_nFill == OneBlock)
        return 1;
    // Example: 10 blocks, granularity 3, position 15 give 10 * 15 / 30 = 5. The qint64 product
    // cannot overflow, and min caps positions past the full scale.
    return std::min(m_nBlocks, int(qint64(m_nBlocks) * m_nPos / FullScale()));
}

int CSegmentedBar::LitIndex() const
{
    // Held to a valid block index for OneBlock.
    return std::clamp(m_nPos, 0, m_nBlocks - 1);
}

void CSegmentedBar::Advance()
{
    // OneBlock moves over block indices 0 to blocks - 1; the other fills move over 0 to the full
    // scale.
    const int last = m_nFill == OneBlock ? m_nBlocks - 1 : FullScale();
    if (m_nMotion == BackAndForth) {
        // Reverses before stepping past either end. Example: OneBlock with 10 blocks, position 9
        // and direction +1 turns to -1 and moves to 8.
        if (m_nPos + m_nDirection > last || m_nPos + m_nDirection < 0)
            m_nDirection = -m_nDirection;
        m_nPos = std::clamp(m_nPos + m_nDirection, 0, last);
    } else {
        // LeftToRight wraps to 0 after the last step.
        m_nPos = m_nPos + 1 > last ? 0 : m_nPos + 1;
    }
    update();
}

void CSegmentedBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_background);
    // A fractional width, so the blocks fill the whole width.
    const double w = double(width()) / m_nBlocks;
    const double F = FullScale();
    for (int i = 0; i < m_nBlocks; ++i) {
        // The 1-pixel inset on each side leaves a gap between neighbouring blocks.
        const QRectF block(i * w + 1, 1, w - 2, height() - 2);
        double lit = 0; // 0 to 1: how much of this block is lit
        // Example: position 16 of 30 with 10 blocks gives 5.33 - i, so blocks 0 to 4 are fully lit
        // and block 5 a third lit.
        if (m_nFill == OneBlock)
            lit = i == LitIndex() ? 1 : 0;
        else
            lit = std::clamp(m_nBlocks * m_nPos / F - i, 0.0, 1.0);
        // Only a fully lit block gets the lit edge colour.
        p.setPen(lit >= 1 ? m_litEdge : m_edge);
        p.setBrush(m_face);
        p.drawRect(block);
        // A partly lit block is filled from its left side.
        if (lit > 0)
            p.fillRect(QRectF(block.x(), block.y(), block.width() * lit, block.height()), m_litFace);
    }
}

// ---- CDlgProgress -----------------------------------------------------------------------

CDlgProgress::CDlgProgress(QWidget* parent, Variant variant)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint), m_variant(variant)
{
    setObjectName(QStringLiteral("CDlgProgress"));
    // The variant picks the numeric object names of the three controls.
    const bool serimark = variant == Variant::Serimark;
    m_stTitle = new QLabel(QStringLiteral("Title"), this);
    m_stTitle->setObjectName(QString::number(serimark ? 1014 : 1120));
    m_stTitle->setGeometry(15, 14, 320, 16);
    m_stContent = new QLabel(QStringLiteral("Content"), this);
    m_stContent->setObjectName(QString::number(serimark ? 1015 : 1122));
    m_stContent->setGeometry(15, 30, 320, 16);
    m_ctrlProgress = new CSegmentedBar(10, 0, this);
    m_ctrlProgress->setObjectName(QString::number(serimark ? 1016 : 1121));
    resize(347, 100);
    // Starts hidden; it shows only when a caller shows it.
    hide();
    OnInitDialog();
}

bool CDlgProgress::OnInitDialog()
{
    m_ctrlProgress->setGeometry(10, 50, 320, 30);
    // Starts with the same look that SetProgressMode gives for look 2.
    m_ctrlProgress->SetInterval(120);
    m_ctrlProgress->SetNumBlocks(10);
    m_ctrlProgress->SetMotion(CSegmentedBar::LeftToRight);
    m_ctrlProgress->SetFill(CSegmentedBar::Smooth);
    m_ctrlProgress->SetColors(kBase, kBase, kBase, kBlue, kBase);
    m_ctrlProgress->SetRange(0, 100);
    m_ctrlProgress->show();
    return true;
}

void CDlgProgress::SetProgressMode(int look)
{
    // Serimark turns every look other than 1 into 2; in the other variant, a look other than 1 or
    // 2 leaves the bar as it is.
    if (m_variant == Variant::Serimark && look != 1)
        look = 2;
    CSegmentedBar* bar = m_ctrlProgress;
    // The bar's current background is kept in both looks.
    const QColor background = bar->Background();
    if (look == 1) {
        bar->SetColors(background, kBase, kDark, kPink, kDark);
        bar->SetMotion(CSegmentedBar::BackAndForth);
        bar->SetFill(CSegmentedBar::OneBlock);
    } else if (look == 2) {
        bar->SetColors(background, kBase, kBase, kBlue, kBase);
        bar->SetMotion(CSegmentedBar::LeftToRight);
        bar->SetFill(CSegmentedBar::Smooth);
    }
}

void CDlgProgress::SetProgressTitle(const QString& text)
{
    m_stTitle->setText(text);
}

void CDlgProgress::SetProgressContent(const QString& text)
{
    m_stContent->setText(text);
}

void CDlgProgress::SetProgressText(const QString& title, const QString& content)
{
    SetProgressTitle(title);
    SetProgressContent(content);
}

QString CDlgProgress::Title() const
{
    return m_stTitle->text();
}

QString CDlgProgress::Content() const
{
    return m_stContent->text();
}

void CDlgProgress::BusyStart()
{
    m_ctrlProgress->Start();
}

void CDlgProgress::BusyEnd()
{
    m_ctrlProgress->End();
    // Only Serimark hides at the end of the busy state; the other variant stays shown.
    if (m_variant == Variant::Serimark)
        CloseProgress();
}

void CDlgProgress::SetProgressTotal(int total)
{
    // n / 10 + 1, never below 1 (a negative total would make the fill divide by zero).
    m_ctrlProgress->SetGranularity(std::max(1, total / 10 + 1));
    // Example: a total of 25 gives granularity 3, a full scale of 30 over the ten blocks.
    m_ctrlProgress->SetPos(0);
}

void CDlgProgress::StepProgress()
{
    m_ctrlProgress->StepIt();
}

void CDlgProgress::FinishProgress()
{
    // Granularity times 10 is the full scale of the ten-block Smooth bar, so every block fills.
    m_ctrlProgress->SetPos(m_ctrlProgress->Granularity() * 10);
    if (m_variant == Variant::Serimark)
        CloseProgress();
}

void CDlgProgress::CloseProgress()
{
    hide();
}

void CDlgProgress::keyPressEvent(QKeyEvent* event)
{
    // Esc hides the dialog (it is kept for the next job); Enter does nothing.
    if (event->key() == Qt::Key_Escape) {
        CloseProgress();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

void CDlgProgress::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    QPainter p(this);
    p.setPen(QColor(120, 120, 120));
    // A one-pixel grey border for the frameless window; the -1 keeps its right and bottom edges
    // inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace widgets
