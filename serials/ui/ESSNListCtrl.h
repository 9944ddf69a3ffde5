#pragma once
// The record list (control 1007): one page of SNI records, each row with its note image in
// a 400 x 32 cell (336 x 32 for version 250). It holds rows only; which records fill the
// page is decided by the main window.
#include <QColor>
#include <QTableWidget>

#include <vector>
namespace serials {

// Colours of one record's row (search hits, saved edits).
struct RowColor
{
    int record = 0;
    QColor text;
    QColor background;
};

class CESSNListCtrl : public QTableWidget
{
    Q_OBJECT
public:
    explicit CESSNListCtrl(QWidget* parent = nullptr);

    // Titles and widths of the columns for an SNI version.
    void SetColumnsForVersion(int version);
    // Appends a row for record `number` (1-based) of `version`.
    void AddRecordRow(int number, int version, const QByteArray& header, const QByteArray& record);
    // Rows that fit the visible area (at least 1).
    int VisibleRowCount() const;
    // The record number shown in a row, 0 when none.
    int RecordNumberAt(int row) const;

    // Row colours by record number; AddColor keeps the first entry of a record.
    void AddColor(int record, const QColor& text, const QColor& background);
    void ClearColors();
    // The highlighted record (1-based), -1 for none.
    void SetHighlight(int record);
    int Highlight() const { return m_nHighlight; }
    // Colours of the row showing `record` as drawn (highlight over row colours).
    std::pair<QColor, QColor> RowColors(int record) const;

    void SetWheel(bool on) { m_bWheel = on; }
    void SetClick(bool on) { m_bClick = on; }
    bool Wheel() const { return m_bWheel; }
    bool Click() const { return m_bClick; }

signals:
    // The wheel turned over a filled list (angle delta; the page moves per whole notch of
    // 120, small touchpad deltas adding up).
    void WheelNotches(int delta);
    // A row was double-clicked: its record number (1-based).
    void RecordDoubleClicked(int record);
    // The list was resized: the rows that fit it now (VisibleRowCount).
    void PageRowsChanged(int rows);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void ApplyColors(int row);

    std::vector<RowColor> m_vecColor;
    int m_nHighlight = -1;
    bool m_bWheel = true;
    bool m_bClick = true;
};

} // namespace serials
