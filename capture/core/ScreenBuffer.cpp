/*
 * Stores received terminal text in a fixed grid of 50,000 rows of 150 bytes, each row ended by a
 * NUL and, once finished, an LF. Single bytes go through PutScreenChar to StoreChar or EndRow, and
 * runs go through PutPlainRun or PutScreenText to StoreRun. All of them move down through
 * AdvanceRow, which keeps the newest row in view and, at row 50,000, hands over to the row-limit
 * handler or clears the screen. While FILE SAVE mode is on and no notice is being written, each
 * character and row end is also copied into the 500-line text block. The view reads rows back
 * through RowText, OutLine and SaveText, and scrolls with OnVScroll, OnMouseWheel and SetGeometry,
 * which share m_nLine, m_nVisibleRows and m_nScrollTop.
 */
#include "capture/core/ScreenBuffer.h"

#include "capture/core/Helpers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace lumicap {

const char* const ScreenBuffer::kSaveStart = "<<<< Text Screen Data Save Starting >>>>";
const char* const ScreenBuffer::kSaveEnd = "<<<< Text Screen Data Save Ending >>>>";

// Both buffers start zeroed, so a row not yet written reads as empty. The screen is 50,000 x 150 =
// 7,500,000 bytes and the text block is 500 x 150. calloc reports failure with null, so the
// failure is thrown explicitly.
ScreenBuffer::ScreenBuffer()
    : m_achScreen(static_cast<char*>(std::calloc(std::size_t(kRows) * kRowBytes, 1)), std::free),
      m_achTextBlock(new char[std::size_t(kTextLines) * kRowBytes]())
{
    if (!m_achScreen)
        throw std::bad_alloc();
}

void ScreenBuffer::ClearScreen()
{
    const int used = std::min(m_nLine, kRows - 1) + 1;
    std::memset(m_achScreen.get(), 0, std::size_t(used) * kRowBytes);
    m_nLine = 0;
    m_nCol = 0;
    m_nScrollTop = 0;
    m_nNeedScrollBar = ScrollBarNeed::None;
    m_bScrollBarShown = false;
}

void ScreenBuffer::ClearTextBlock()
{
    std::memset(m_achTextBlock.get(), 0, std::size_t(kTextLines) * kRowBytes);
}

void ScreenBuffer::AdvanceRow()
{
    ++m_nLine;
    m_nCol = 0;
    if (m_nLine >= kRows) {
        // The screen is full: start again at the top. Nothing is ever stored in row 50,000.
        if (m_onRowLimit)
            m_onRowLimit();
        // ClearScreen is what brings m_nLine back to 0, so without this check the next store would
        // index past the last row.
        if (m_nLine >= kRows) // a handler that did not clear
            ClearScreen();
        return;
    }
    // Keeps the newest row at the bottom of the window. With 10 visible rows and m_nLine 12, the
    // top becomes 3 and the view is owed a scroll bar.
    if (m_nVisibleRows < m_nLine + 1) {
        m_nScrollTop = m_nLine + 1 - m_nVisibleRows;
        m_nNeedScrollBar = ScrollBarNeed::Due;
    }
}

void ScreenBuffer::TextBlockChar(char c)
{
    // Notices stay out of the text block. Each character is followed by a NUL, so the line reads
    // as a string.
    if (!m_bFileSaveMode || m_bNoticeFlag)
        return;
    char* row = &m_achTextBlock[std::size_t(m_nTextLines) * kRowBytes];
    row[m_nTextCol] = c;
    row[m_nTextCol + 1] = 0;
    if (++m_nTextCol >= kRowChars) {
        row[kRowChars] = '\n';
        row[kRowChars + 1] = 0;
        m_nTextCol = 0;
        // The line index stops at 499, so once the block is full its last line is written over
        // again.
        if (m_nTextLines < kTextLines - 1)
            ++m_nTextLines;
    }
}

void ScreenBuffer::TextBlockRowEnd()
{
    if (!m_bFileSaveMode || m_bNoticeFlag)
        return;
    char* row = &m_achTextBlock[std::size_t(m_nTextLines) * kRowBytes];
    row[m_nTextCol] = '\n';
    row[m_nTextCol + 1] = 0;
    m_nTextCol = 0;
    if (m_nTextLines < kTextLines - 1)
        ++m_nTextLines;
}

void ScreenBuffer::EndRow()
{
    if (m_nLastLineEnd == LastLineEnd::RowEnded) {
        // Second byte of a CR LF / LF CR pair, or a second line end: dropped.
        m_nLastLineEnd = LastLineEnd::None;
        return;
    }
    // Only a line end sets this; a wrap at 121 does not. A CR right after a full 121-character row
    // therefore still ends an empty row.
    m_nLastLineEnd = LastLineEnd::RowEnded;
    char* row = &m_achScreen[std::size_t(m_nLine) * kRowBytes];
    row[m_nCol] = '\n';
    row[m_nCol + 1] = 0;
    // The screen advances first, because at row 50,000 its handler may reset the mode; the text
    // block then checks the mode again.
    AdvanceRow();
    TextBlockRowEnd();
}

void ScreenBuffer::StoreChar(char c)
{
    m_nLastLineEnd = LastLineEnd::None;
    char* row = &m_achScreen[std::size_t(m_nLine) * kRowBytes];
    row[m_nCol] = c;
    row[m_nCol + 1] = 0;
    if (++m_nCol >= kRowChars) {
        row[kRowChars] = '\n';
        row[kRowChars + 1] = 0;
        AdvanceRow();
    }
    TextBlockChar(c);
}

void ScreenBuffer::PutScreenChar(std::uint8_t c)
{
    // A 0x7F opens the high-byte state. Inside it, CR, LF and NUL show as '~' instead of ending
    // the row, and the state lasts until another byte arrives. For example, 7F 0D 41 stores 0x7F,
    // '~' and 'A' on one row, and the state ends at 'A'.
    if (!m_bHighByteState && c == 0x7F) {
        m_bHighByteState = true;
    } else if (m_bHighByteState) {
        if (c == 0x0A || c == 0x0D || c == 0x00)
            c = '~';
        else if (c != 0x7F)
            m_bHighByteState = false;
    }
    if (c == 0x0A || c == 0x0D || c == 0x00)
        EndRow();
    else
        StoreChar(char(c));
}

void ScreenBuffer::PutHighByte()
{
    // '~' itself ends a running high-byte state inside PutScreenChar, so the state is set again
    // afterwards.
    PutScreenChar('~');
    m_bHighByteState = true;
}

template <typename Shown>
void ScreenBuffer::StoreRun(const std::uint8_t* bytes, std::size_t count, Shown shown)
{
    if (count == 0)
        return;
    if (m_bFileSaveMode && !m_bNoticeFlag) {
        // The text block takes the characters too. Characters that wrap neither row are
        // stored a stretch at a time; a wrapping one goes alone, since the screen's wrap may
        // reset the screen (and the mode) before the text block takes it.
        while (count > 0) {
            // Each stretch stops one column short of either wrap. With m_nCol 100, m_nTextCol 110
            // and 30 bytes, 10 bytes go at once; the text column is then 120, so the next byte
            // goes through StoreChar alone.
            const std::size_t n = std::min({count, std::size_t(kRowChars - 1 - m_nCol),
                                            std::size_t(kRowChars - 1 - m_nTextCol)});
            if (n == 0) {
                StoreChar(shown(*bytes));
                ++bytes;
                --count;
                continue;
            }
            char* row = &m_achScreen[std::size_t(m_nLine) * kRowBytes] + m_nCol;
            char* text = &m_achTextBlock[std::size_t(m_nTextLines) * kRowBytes] + m_nTextCol;
            for (std::size_t i = 0; i < n; ++i)
                row[i] = text[i] = shown(bytes[i]);
            row[n] = text[n] = 0;
            m_nCol += int(n);
            m_nTextCol += int(n);
            m_nLastLineEnd = LastLineEnd::None;
            bytes += n;
            count -= n;
        }
        return;
    }
    m_nLastLineEnd = LastLineEnd::None;
    while (count > 0) {
        // A row at a time: its characters, then the NUL after them, and the wrap at 121.
        // A wrap at row 50,000 may reset the screen; the text block stays out of it.
        char* row = &m_achScreen[std::size_t(m_nLine) * kRowBytes];
        // A run fills the row up to column 121 and wraps: at m_nCol 100, 50 bytes put 21 on this
        // row and 29 on the next.
        const std::size_t n = std::min(count, std::size_t(kRowChars - m_nCol));
        char* out = row + m_nCol;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = shown(bytes[i]);
        bytes += n;
        count -= n;
        m_nCol += int(n);
        row[m_nCol] = 0;
        if (m_nCol >= kRowChars) {
            row[kRowChars] = '\n';
            row[kRowChars + 1] = 0;
            AdvanceRow();
        }
    }
}

void ScreenBuffer::PutPlainRun(const std::uint8_t* bytes, std::size_t count)
{
    if (count == 0)
        return;
    StoreRun(bytes, count, [](std::uint8_t b) { return b >= 0x7F ? '~' : char(b); });
    // The state follows only the last byte, so after a run ending in a high byte, a following CR,
    // LF or NUL shows as '~'.
    m_bHighByteState = bytes[count - 1] >= 0x7F;
}

void ScreenBuffer::PutScreenText(const char* s)
{
    if (s) {
        // Line by line: only LF ends a row.
        for (const char* p = s; *p;) {
            if (*p == '\n') {
                EndRow();
                ++p;
                continue;
            }
            // strcspn measures up to the next LF or the end, so a CR is stored as it is. EndRow's
            // pairing drops an LF that directly follows a row end, so two LFs in a row end one
            // row.
            const std::size_t n = std::strcspn(p, "\n");
            StoreRun(reinterpret_cast<const std::uint8_t*>(p), n, [](std::uint8_t b) { return char(b); });
            p += n;
        }
    }
    // Cleared even for a null text, which ends a notice begun by BeginNotice.
    m_bNoticeFlag = false;
}

void ScreenBuffer::StartFileSave()
{
    m_bFileSaveMode = true;
    m_nTextCol = 0;
    m_nTextLines = 0;
}

void ScreenBuffer::AbandonFileSave()
{
    m_bFileSaveMode = false;
    m_nTextCol = 0;
    m_nTextLines = 0;
}

int ScreenBuffer::TextBlockLineCount() const
{
    // A partly filled line counts: 3 lines with the column at 5 give 4.
    return std::min(m_nTextLines + (m_nTextCol > 0 ? 1 : 0), kTextLines);
}

void ScreenBuffer::ResetReceiveState()
{
    m_nLastLineEnd = LastLineEnd::None;
    AbandonFileSave();
    m_bNoticeFlag = false;
}

QByteArray ScreenBuffer::RowText(int row) const
{
    if (row < 0 || row >= kRows)
        return {};
    const char* r = Row(row);
    // Stops at 121 characters, at a NUL, or at the LF that a wrap or line end left.
    int n = 0;
    while (n < kRowChars && r[n] && r[n] != '\n')
        ++n;
    return QByteArray(r, n);
}

QByteArray ScreenBuffer::LineLabel(int row)
{
    QByteArray label("[LINE  0000]  ");
    label[6] = row > 9999 ? char('0' + (row / 10000) % 10) : ' ';
    label[7] = char('0' + (row / 1000) % 10);
    label[8] = char('0' + (row / 100) % 10);
    label[9] = char('0' + (row / 10) % 10);
    label[10] = char('0' + row % 10);
    return label;
}

bool ScreenBuffer::IsLineHighlighted(const QByteArray& outLine)
{
    // Both "D:" and "N:" must appear, and at least six bytes must start at "D:". The three
    // characters after "D:" go through CFileHelper::StringToInt, and the row is red when the
    // result is at most 270.
    const int d = outLine.indexOf("D:");
    if (d < 0 || outLine.indexOf("N:") < 0)
        return false;
    if (outLine.size() <= d + 5)
        return false;
    return CFileHelper::StringToInt(outLine.mid(d + 2, 3)) <= 270;
}

QByteArray ScreenBuffer::OutLine(int row) const
{
    return m_bLineNumbers ? LineLabel(row) + RowText(row) : RowText(row);
}

QByteArray ScreenBuffer::SaveText() const
{
    QByteArray out(kSaveStart);
    out.reserve(int(std::size_t(m_nLine + 1) * 140 + 100));
    out.append('\n');
    // The current row m_nLine is always written, even when empty. An LF follows each row, and one
    // more precedes the end banner.
    for (int i = 0; i <= m_nLine && i < kRows; ++i) {
        out.append(OutLine(i));
        out.append('\n');
    }
    out.append('\n');
    out.append(kSaveEnd);
    return out;
}

bool ScreenBuffer::OnVScroll(ScrollCode code, int* position, int track)
{
    const int p = *position;
    // The last top that still fills the window: 30 rows (m_nLine 29) in 10 visible rows give 20.
    const int max = m_nLine + 1 - m_nVisibleRows;
    switch (code) {
    case ScrollCode::LineUp:
        if (!RowsOutgrowWindow() || m_nScrollTop <= 0)
            return false;
        m_nScrollTop -= 1;
        *position = std::max(p - 1, 0);
        return true;
    case ScrollCode::LineDown:
        if (!RowsOutgrowWindow() || m_nScrollTop >= max)
            return false;
        m_nScrollTop += 1;
        *position = std::min(p + 1, m_nLine);
        return true;
    case ScrollCode::PageUp:
        if (m_nScrollTop < 5) {
            m_nScrollTop = 0;
            *position = 0;
        } else {
            m_nScrollTop -= 5;
            *position = p < 5 ? 0 : p - 5;
        }
        return true;
    // Pages move 5 rows and clamp. At top 18 with max 20, PageDown sets the top to 20 and the
    // position to m_nLine; position and top are tracked separately.
    case ScrollCode::PageDown:
        if (max < m_nScrollTop + 5) {
            m_nScrollTop = max;
            *position = m_nLine;
        } else {
            m_nScrollTop += 5;
            *position = std::min(p + 5, m_nLine);
        }
        return true;
    case ScrollCode::ThumbTrack:
        // A thumb dragged past the last full window stops at max.
        if (max < track) {
            m_nScrollTop = max;
            *position = m_nLine;
        } else {
            m_nScrollTop = track;
            *position = track;
        }
        return true;
    case ScrollCode::Other:
        break;
    }
    return false;
}

bool ScreenBuffer::OnMouseWheel(int delta, int* position)
{
    if (!m_bScrollBarShown)
        return false;
    // Only whole single notches act; any other delta changes nothing.
    if (delta == 120)
        return OnVScroll(ScrollCode::PageUp, position);
    if (delta == -120)
        return OnVScroll(ScrollCode::PageDown, position);
    return false;
}

void ScreenBuffer::ScrollBarPlaced()
{
    m_nNeedScrollBar = ScrollBarNeed::None;
    m_bScrollBarShown = true;
}

bool ScreenBuffer::HideScrollBarWhileReceiving()
{
    if (m_nNeedScrollBar != ScrollBarNeed::Due)
        return false;
    m_nNeedScrollBar = ScrollBarNeed::HiddenWhileReceiving;
    m_bScrollBarShown = false;
    return true;
}

void ScreenBuffer::SetGeometry(int heightUnits, bool decideScrolling)
{
    // Each row takes 40 logical units after a 40-unit margin. A height of 440 gives 10 rows, 439
    // gives 9, and anything under 80 gives 0.
    m_nVisibleRows = std::max((heightUnits - 40) / 40, 0);
    if (!decideScrolling)
        return;
    // With decideScrolling set, the newest row goes to the bottom when the rows outgrow the
    // window; otherwise the top returns to 0. Either way the bar counts as not shown until
    // ScrollBarPlaced.
    if (RowsOutgrowWindow()) {
        m_nScrollTop = m_nLine + 1 - m_nVisibleRows;
        m_nNeedScrollBar = ScrollBarNeed::Due;
    } else {
        m_nScrollTop = 0;
    }
    m_bScrollBarShown = false;
}

} // namespace lumicap
