#pragma once
// The progress dialog: a title line, a content line and a bar of ten blocks. In the busy look
// one lit block runs back and forth on its own; in the progress look the lit part grows from
// the left as the owner reports steps. Sumora and Serimark share it; the variant picks each
// program's control ids and small differences.
#include <QColor>
#include <QDialog>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace widgets {

// The segmented bar: blocks, animation, motion, fill, granularity and five colours.
class CSegmentedBar : public QWidget
{
    Q_OBJECT
public:
    enum Motion
    {
        BackAndForth = 1,
        LeftToRight = 2
    };
    enum Fill
    {
        OneBlock = 1,
        Smooth = 2
    };

    explicit CSegmentedBar(int blocks, int position, QWidget* parent = nullptr);

    void SetNumBlocks(int blocks);
    void SetInterval(int ms) { m_timer.setInterval(ms); }
    void SetMotion(int motion) { m_nMotion = motion; }
    void SetFill(int fill) { m_nFill = fill; }
    void SetGranularity(int g) { m_nGranularity = std::max(1, g); }
    int Granularity() const { return m_nGranularity; }
    void SetColors(QColor background, QColor face, QColor edge, QColor litFace, QColor litEdge);
    void SetRange(int low, int high) { m_nLow = low, m_nHigh = high; }
    void SetPos(int pos);
    void StepIt() { SetPos(m_nPos + 1); }
    int Pos() const { return m_nPos; }
    void Start();
    void End();
    bool IsRunning() const { return m_timer.isActive(); }
    // The full scale F: blocks x granularity in smooth fill, blocks in one-block fill.
    int FullScale() const;
    // Blocks fully lit now (smooth: int(blocks x p / F); one block: 1).
    int LitBlocks() const;
    // The index of the lit block in one-block fill (0 to blocks - 1).
    int LitIndex() const;
    // One animation step (the timer's work).
    void Advance();

    QColor Background() const { return m_background; }
    QColor LitFace() const { return m_litFace; }
    QColor Edge() const { return m_edge; }
    int Motion() const { return m_nMotion; }
    int FillMode() const { return m_nFill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_nBlocks;
    int m_nPos;
    int m_nMotion = LeftToRight;
    int m_nFill = Smooth;
    int m_nGranularity = 5;
    int m_nDirection = 1;
    int m_nLow = 0, m_nHigh = 100;
    QColor m_background, m_face, m_edge, m_litFace, m_litEdge;
    QTimer m_timer;
};

// GUI thread only, like every widget: a worker's steps reach its window through the
// window's hand-over (machinelink::WorkerHandOver), and the window steps the dialog.
class CDlgProgress : public QDialog
{
    Q_OBJECT
public:
    enum class Variant
    {
        Sumora,
        Serimark
    };

    explicit CDlgProgress(QWidget* parent, Variant variant = Variant::Sumora);
    bool OnInitDialog();

    void SetProgressMode(int look);
    void SetProgressTitle(const QString& text);
    void SetProgressContent(const QString& text);
    void SetProgressText(const QString& title, const QString& content);
    void BusyStart();
    void BusyEnd();
    void SetProgressTotal(int total);
    void StepProgress();
    void FinishProgress();
    void CloseProgress();

    CSegmentedBar* Bar() const { return m_ctrlProgress; }
    QString Title() const;
    QString Content() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Variant m_variant;
    QLabel* m_stTitle;
    QLabel* m_stContent;
    CSegmentedBar* m_ctrlProgress;
};

} // namespace widgets
