/*
 * Keeps the list's top record between 0 and m_nMaxTop, the top of the last full page, and turns
 * scroll bar codes and wheel deltas into a new top. Open and Reset take a count, and SetPageRows
 * recomputes the bound and clamps the top into it. Scroll only proposes a top, while Wheel carries
 * its leftover delta between calls and stores the top it returns.
 */
#include "serials/core/ListPager.h"

namespace serials {

void CListPager::Open(qint64 count, int rows)
{
    m_nCount = qMax<qint64>(0, count);
    m_nPageRows = qMax(1, rows);
    // 50 records at 20 rows give a max top of 30; 10 records give 0, so there is no scrolling.
    m_nMaxTop = qMax<qint64>(0, m_nCount - m_nPageRows);
    m_nTop = 0;
    m_nWheelSum = 0;
}

void CListPager::SetPageRows(int rows)
{
    m_nPageRows = qMax(1, rows);
    m_nMaxTop = qMax<qint64>(0, m_nCount - m_nPageRows);
    m_nTop = qBound<qint64>(0, m_nTop, m_nMaxTop);
}

void CListPager::Reset(qint64 count, int rows)
{
    m_nCount = qMax<qint64>(0, count);
    SetPageRows(rows);
}

qint64 CListPager::Scroll(int code, qint64 p, qint64 track) const
{
    qint64 to = -1;
    switch (code) {
    case SB_LINEUP:
        if (p > 0)
            to = p - 1;
        break;
    case SB_LINEDOWN:
        if (p < m_nMaxTop)
            to = p + 1;
        break;
    case SB_PAGEUP:
        if (p > 0)
            to = qMax<qint64>(0, p - m_nPageRows);
        break;
    case SB_PAGEDOWN:
        if (p < m_nCount)
            to = qMin<qint64>(m_nMaxTop, p + m_nPageRows);
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        to = track;
        break;
    case SB_TOP:
        to = 0;
        break;
    case SB_BOTTOM:
        to = m_nMaxTop;
        break;
    default:
        break;
    }
    // An unknown code, or a thumb position beyond the last page, yields -1 instead of a clamped
    // top.
    return to >= 0 && to <= m_nMaxTop ? to : -1;
}

qint64 CListPager::Wheel(int delta)
{
    m_nWheelSum += delta;
    qint64 t = m_nTop;
    bool moved = false;
    // Negative deltas scroll down: -250 moves two notches (10 rows, capped at m_nMaxTop) and
    // leaves -10 for the next call.
    while (m_nWheelSum <= -kWheelNotch) {
        m_nWheelSum += kWheelNotch;
        if (t < m_nMaxTop) {
            t = qMin<qint64>(t + kWheelRows, m_nMaxTop);
            moved = true;
        }
    }
    while (m_nWheelSum >= kWheelNotch) {
        m_nWheelSum -= kWheelNotch;
        if (t > 0) {
            t = qMax<qint64>(t - kWheelRows, 0);
            moved = true;
        }
    }
    if (!moved || t == m_nTop)
        return -1;
    m_nTop = t;
    return t;
}

} // namespace serials
