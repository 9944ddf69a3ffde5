#pragma once
// The "Serial Number Printing" window: shows a one-bit raster that the machine sent as a
// serial-printer raster command, one screen pixel per dot. Set bits are black; clear bits lie
// on a background of white and light grey stripes 8 dots wide, so the byte boundaries of the
// raster stay visible.
#include <QDialog>
#include <QImage>

#include <cstdint>

class QFrame;
class QLineEdit;
class QPushButton;

namespace viewers {

// The raster grid: at most 100 rows of at most 100 bytes (800 dots); row r, byte b holds
// dots 8b to 8b + 7 of row r, the most significant bit first.
constexpr int kGridRows = 100;
constexpr int kGridBytes = 100;
using SerialGrid = std::uint8_t[kGridRows][kGridBytes];

// The dot field as an image: `dots` x `rows` dots (both held within the grid), with `gap`
// empty pixels between neighbouring dots. Dot d of row r is at (d * (gap + 1), r * (gap + 1)).
QImage SerialGridToImage(const SerialGrid& grid, int dots, int rows, int gap);

class CSerialNumberPrinting : public QDialog
{
    Q_OBJECT
public:
    static constexpr int IDC_DOTS = 1063;

    explicit CSerialNumberPrinting(QWidget* parent = nullptr);
    ~CSerialNumberPrinting() override;

    // Builds the window's controls over `parent`; true when done.
    virtual bool Create(QWidget* parent);

    // Copies a raster of `rows` rows of `bytesPerRow` bytes from `raster` into the grid: at most
    // 100 rows of at most 100 bytes are taken, the rest is dropped. Repaints the dot field.
    void FillGrid(const QByteArray& raster, int bytesPerRow, int rows);

    // The control the dots are drawn on (id 1063).
    QWidget* DotField() const { return m_pDots; }

    const SerialGrid& Grid() const { return m_abGrid; }
    // The dot field as it is drawn.
    QImage DotImage() const { return SerialGridToImage(m_abGrid, m_nDots, m_nRows, m_nGap); }

protected:
    bool OnInitDialog();
    void showEvent(QShowEvent* event) override;

private:
    std::uint8_t m_abGrid[kGridRows][kGridBytes];
    int m_bPrepared = 0;
    int m_nDots = 472;
    int m_nRows = 32;
    int m_nGap = 0;
    QWidget* m_pDots = nullptr;
    QPushButton* m_btnSave = nullptr;
    QPushButton* m_btnLoad = nullptr;
    QLineEdit* m_edtTotal = nullptr;
    QLineEdit* m_edtCurrent = nullptr;
    bool m_bCreated = false;
};

} // namespace viewers
