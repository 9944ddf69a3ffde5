#pragma once
// Which records fill the record list's page: the scroll bar codes and the mouse wheel move
// the first record shown, never past the last full page.
#include <QByteArray>
#include <QtGlobal>

namespace serials {

class CListPager
{
public:
    // Scroll bar codes of the list's own scroll bar.
    enum ScrollCode
    {
        SB_LINEUP,
        SB_LINEDOWN,
        SB_PAGEUP,
        SB_PAGEDOWN,
        SB_THUMBPOSITION,
        SB_THUMBTRACK,
        SB_TOP,
        SB_BOTTOM,
        SB_ENDSCROLL
    };
    static constexpr int kWheelNotch = 120;
    static constexpr int kWheelRows = 5;

    // A file of `count` records shown `rows` at a time, from the top. m_nMaxTop is set anew
    // for every file, so a small file after a large one cannot page past its end.
    void Open(qint64 count, int rows);
    // The same file with another number of visible rows (the top is kept within range).
    void SetPageRows(int rows);
    // Another count or number of rows, keeping the top within range.
    void Reset(qint64 count, int rows);

    // The new 0-based top for a scroll code at scroll bar position p (track: the thumb's
    // position), or -1 when nothing changes.
    qint64 Scroll(int code, qint64 p, qint64 track = 0) const;
    // Adds a wheel delta; every whole notch of 120 (up to any number of small deltas) moves
    // the top by 5 rows. The new top, or -1 when nothing changes.
    qint64 Wheel(int delta);

    void SetTop(qint64 top) { m_nTop = qBound<qint64>(0, top, m_nMaxTop); }
    qint64 Top() const { return m_nTop; }
    qint64 MaxTop() const { return m_nMaxTop; }
    qint64 Count() const { return m_nCount; }
    int PageRows() const { return m_nPageRows; }
    // Records on the current page.
    qint64 RowsShown() const { return qMax<qint64>(0, qMin<qint64>(m_nPageRows, m_nCount - m_nTop)); }
    bool NeedsScrollBar() const { return m_nMaxTop > 0; }

private:
    qint64 m_nCount = 0;
    qint64 m_nTop = 0;
    qint64 m_nMaxTop = 0;
    int m_nPageRows = 1;
    int m_nWheelSum = 0;
};

// A row of the list's page: a record, its 1-based number in its file, the file's version and
// its header (what the row's columns are read with).
struct ListRow
{
    int number = 0;
    int version = 0;
    QByteArray header;
    QByteArray record;
};

} // namespace serials
