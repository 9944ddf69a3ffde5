#pragma once
// The terminal screen of Lumicap's view without any drawing: 50,000 preallocated rows of
// 150 bytes, the two writers through which all text reaches them, the FILE SAVE text block,
// the text save layout, the line-number label, the red highlight rule and the scroll
// arithmetic. Everything is 8-bit bytes.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace lumicap {

class ScreenBuffer
{
public:
    static constexpr int kRows = 50000;
    static constexpr int kRowBytes = 150;
    static constexpr int kRowChars = 121; // a row wraps after 121 characters
    static constexpr int kTextLines = 500;
    static constexpr int kLabelLength = 14;

    ScreenBuffer();

    // Called when the current row reaches 50,000, right after the row advance and before
    // anything is stored; it must clear the screen (ClearScreen) and may reset more.
    void SetRowLimitHandler(std::function<void()> handler) { m_onRowLimit = std::move(handler); }

    // One received byte.
    void PutScreenChar(std::uint8_t c);
    // A run of received bytes none of which is a line end or NUL: each is stored as
    // PutScreenChar would, except that bytes from 0x7F up are shown as '~' and the
    // high-byte state ends as the last byte leaves it, as the engine shows them.
    void PutPlainRun(const std::uint8_t* bytes, std::size_t count);
    // A received byte of 0x7F or above outside a high-byte run: shown as '~', and the
    // high-byte state starts.
    void PutHighByte();
    // A notice: only LF ends a row; ends the notice (see BeginNotice) afterwards.
    void PutScreenText(const char* s);
    void PutScreenText(const QByteArray& s) { PutScreenText(s.constData()); }
    // What is stored from now on is the program's own notice: it stays out of the FILE SAVE
    // text block until the next notice text is written.
    void BeginNotice() { m_bNoticeFlag = true; }
    void PutNotice(const char* s)
    {
        BeginNotice();
        PutScreenText(s);
    }
    bool InNotice() const { return m_bNoticeFlag; }

    // The FILE SAVE text block: from StartFileSave on, received text is copied into it too.
    // EndFileSave stops copying and keeps what was taken; AbandonFileSave stops and empties it.
    void StartFileSave();
    void EndFileSave() { m_bFileSaveMode = false; }
    void AbandonFileSave();
    bool InFileSave() const { return m_bFileSaveMode; }
    int TextLines() const { return m_nTextLines; }
    int TextCol() const { return m_nTextCol; }
    // Lines taken, text after the last line end counting as one, at most kTextLines.
    int TextBlockLineCount() const;
    // Nothing is being received any more: no half line-end pair, no FILE SAVE, no notice.
    void ResetReceiveState();

    // Empties the rows written since the last clear and returns to row 0, column 0.
    void ClearScreen();

    // Row text up to its NUL or LF (at most 121 characters).
    QByteArray RowText(int row) const;
    const char* Row(int row) const { return &m_achScreen[std::size_t(row) * kRowBytes]; }
    const char* TextBlockLine(int line) const { return &m_achTextBlock[std::size_t(line) * kRowBytes]; }
    void ClearTextBlock();

    // "[LINE  xxxx]  " for `row`.
    static QByteArray LineLabel(int row);
    // The red-row rule over one prepared row.
    static bool IsLineHighlighted(const QByteArray& outLine);
    // The row as drawn or saved: label (in line-number mode) and text.
    QByteArray OutLine(int row) const;
    // The text save file: banners, rows 0..m_nLine, LF only, no final LF.
    QByteArray SaveText() const;
    static const char* const kSaveStart;
    static const char* const kSaveEnd;

    // Scroll bar actions and their arithmetic; `position` is the bar's position before and
    // after. Returns true when something changed.
    enum class ScrollCode
    {
        LineUp,
        LineDown,
        PageUp,
        PageDown,
        ThumbTrack,
        Other
    };
    bool OnVScroll(ScrollCode code, int* position, int track = 0);
    // Whole-notch wheel: +120 pages up, -120 pages down, only while the bar is shown.
    bool OnMouseWheel(int delta, int* position);
    // Visible-row count from the client height in logical units; on an idle recompute also
    // decides whether a scroll bar is needed.
    void SetGeometry(int heightUnits, bool decideScrolling);
    bool RowsOutgrowWindow() const { return m_nVisibleRows < m_nLine + 1; }

    // The current row and column.
    int Line() const { return m_nLine; }
    int Col() const { return m_nCol; }
    int VisibleRows() const { return m_nVisibleRows; }
    int ScrollTop() const { return m_nScrollTop; }

    // Whether the view owes the screen a scroll bar: the rows outgrew the window (Due), or
    // they did while something was being received, which hid the bar until the engine is idle
    // again (HiddenWhileReceiving).
    enum class ScrollBarNeed : std::uint8_t
    {
        None,
        Due,
        HiddenWhileReceiving
    };
    ScrollBarNeed NeedScrollBar() const { return m_nNeedScrollBar; }
    bool ScrollBarShown() const { return m_bScrollBarShown; }
    // The view placed and showed the bar the screen was owed.
    void ScrollBarPlaced();
    // Something is being received: a bar that is due is hidden until the engine is idle
    // again. Returns true when the view must hide it.
    bool HideScrollBarWhileReceiving();

    // Whether rows are drawn and saved with their "[LINE  xxxx]" label.
    bool LineNumbers() const { return m_bLineNumbers; }
    void SetLineNumbers(bool on) { m_bLineNumbers = on; }

private:
    void StoreChar(char c);
    // `count` bytes that are no line end, each stored as StoreChar(shown(byte)) would.
    template <typename Shown> void StoreRun(const std::uint8_t* bytes, std::size_t count, Shown shown);
    void EndRow();
    void AdvanceRow();
    void TextBlockChar(char c);
    void TextBlockRowEnd();

    std::unique_ptr<char[], void (*)(void*)> m_achScreen;
    std::unique_ptr<char[]> m_achTextBlock;
    std::function<void()> m_onRowLimit;

    int m_nLine = 0;
    int m_nCol = 0;
    // Whether the last byte stored ended a row: the line end that follows it is dropped (one
    // row end for CR LF, LF CR or LF LF).
    enum class LastLineEnd : std::uint8_t
    {
        None,
        RowEnded
    };
    LastLineEnd m_nLastLineEnd = LastLineEnd::None;
    bool m_bHighByteState = false;
    bool m_bFileSaveMode = false;
    int m_nTextCol = 0;
    int m_nTextLines = 0;
    bool m_bNoticeFlag = false;
    int m_nVisibleRows = 0;
    int m_nScrollTop = 0;
    ScrollBarNeed m_nNeedScrollBar = ScrollBarNeed::None;
    bool m_bScrollBarShown = false;
    bool m_bLineNumbers = false;
};

} // namespace lumicap
