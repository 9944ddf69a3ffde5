#pragma once
// The record list (control 1007): one page of SNI records, each row with its note image in
// a 400 x 32 cell (336 x 32 for version 250). It holds rows only; which records fill the
// page is decided by the main window.
#include <QTableWidget>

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

    void SetWheel(bool on) { m_bWheel = on; }
    void SetClick(bool on) { m_bClick = on; }
    bool Wheel() const { return m_bWheel; }
    bool Click() const { return m_bClick; }

private:
    bool m_bWheel = true;
    bool m_bClick = true;
};
