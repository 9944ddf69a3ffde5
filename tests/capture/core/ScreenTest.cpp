// The terminal screen: rows, line ends, wrap, high bytes, the text block, the save layout,
// labels, the highlight rule and the scroll arithmetic.
#include "CaptureTestUtil.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <memory>

using namespace lumicap;

using capturetest::Hex;
using capturetest::Rig;

namespace {

TEST(Screen, ReceivedTextSavesInTheLayout)
{
    struct Case
    {
        QByteArray in;
        QByteArray saved;
    };
    const Case cases[] = {
        {"ABC\r\nDEF", "S\nABC\nDEF\n\nE"},
        {"ABC\n", "S\nABC\n\n\nE"},
        {"A\r\nB", "S\nA\nB\n\nE"},                       // CR LF: one row end
        {"A\n\rB", "S\nA\nB\n\nE"},                       // LF CR
        {"A\n\nB", "S\nA\nB\n\nE"},                       // LF LF
        {"A\n\n\nB", "S\nA\n\nB\n\nE"},                   // LF LF LF: two
        {QByteArray("A\0B", 3), "S\nA\nB\n\nE"},          // NUL ends a row
        {Hex("01") + "A" + Hex("0b1f"), "S\n\nA\n\n\nE"}, // 0x01, 0x0B, 0x1F: one line end each
        {"X" + Hex("800d0a") + "Y", "S\nX~~~Y\n\nE"},     // a high byte and the line ends after it: '~'
        {"", "S\n\n\nE"},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.Feed(c.in);
        EXPECT_EQ(rig.Save(), c.saved) << c.in.toHex().constData();
    }
}

TEST(Screen, LineNumbersLabelTheSavedRows)
{
    Rig numbered;
    numbered.Feed("ABC\r\nDEF");
    numbered.engine->Screen().SetLineNumbers(true);
    EXPECT_EQ(numbered.Save(), "S\n[LINE  0000]  ABC\n[LINE  0001]  DEF\n\nE");
}

TEST(Screen, RowsWrapAfter121Characters)
{
    struct Case
    {
        QByteArray in;
        QByteArray saved;
    };
    const Case cases[] = {
        {QByteArray(130, 'A') + "X" + Hex("800d0a") + "Y",
         "S\n" + QByteArray(121, 'A') + "\n" + QByteArray(9, 'A') + "X~~~Y\n\nE"},
        // A line end right after a wrapped row makes an empty row.
        {QByteArray(121, 'B') + "\nC", "S\n" + QByteArray(121, 'B') + "\n\nC\n\nE"},
        {QByteArray(122, 'B'), "S\n" + QByteArray(121, 'B') + "\nB\n\nE"},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.Feed(c.in);
        EXPECT_EQ(rig.Save(), c.saved) << c.in.toHex().constData();
    }
}

TEST(Screen, DelThroughTheCharacterWriterStartsAHighByteRun)
{
    ScreenBuffer direct;
    direct.PutScreenChar(0x7F);
    direct.PutScreenChar(0x0A);
    direct.PutScreenChar('a');
    direct.PutScreenChar(0x0A);
    EXPECT_EQ(direct.RowText(0), QByteArray("\x7f~a"));
    EXPECT_EQ(direct.Line(), 1);
}

TEST(Screen, NoticeTextStaysOutOfTheTextBlock)
{
    ScreenBuffer s;
    s.StartFileSave();
    s.PutScreenChar('a');
    s.PutScreenChar(0x0A);
    s.PutNotice("\nN\rX\n"); // first LF dropped after a line end; CR stored as a byte
    EXPECT_FALSE(s.InNotice());
    EXPECT_EQ(s.RowText(1), "N\rX");
    s.PutScreenChar('b');
    EXPECT_EQ(QByteArray(s.TextBlockLine(0)), "a\n");
    EXPECT_EQ(QByteArray(s.TextBlockLine(1)), "b"); // the notice stayed out
    EXPECT_EQ(s.TextLines(), 1);
}

TEST(Screen, TextBlockStopsAtLine499AndOverwritesIt)
{
    ScreenBuffer full;
    full.StartFileSave();
    for (int i = 0; i < 600; ++i) {
        full.PutScreenChar('0' + i % 10);
        full.PutScreenChar(0x0A);
    }
    full.PutScreenChar('z');
    EXPECT_EQ(full.TextLines(), 499);
    EXPECT_EQ(QByteArray(full.TextBlockLine(499)), "z");
    EXPECT_EQ(QByteArray(full.TextBlockLine(498)), "8\n");
}

// In FILE SAVE mode a run goes to the screen and the text block, whose rows wrap at other
// places (a notice stays out of the block): runs of any length store what character after
// character stores, wraps of both included.
TEST(Screen, FileSaveRunsStoreAsCharactersDo)
{
    QByteArray text;
    for (int i = 0; i < 700; ++i)
        text += char(0x20 + (i * 37) % 0x5F); // printable, no 0x7F
    auto prepared = [] {
        auto s = std::make_unique<ScreenBuffer>();
        s->StartFileSave();
        s->PutScreenChar('a');
        s->PutNotice("NOTICE TEXT");
        return s;
    };
    const auto chars = prepared();
    for (char c : text)
        chars->PutScreenChar(std::uint8_t(c));
    for (int longest : {1, 2, 120, 121, 122, 700}) {
        const auto runs = prepared();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.constData());
        QRandomGenerator random{std::uint32_t(longest)};
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype n = std::min<qsizetype>(text.size() - i, 1 + random.bounded(longest));
            runs->PutPlainRun(bytes + i, std::size_t(n));
            i += n;
        }
        ASSERT_EQ(runs->Line(), chars->Line()) << longest;
        EXPECT_EQ(runs->Col(), chars->Col()) << longest;
        ASSERT_EQ(runs->TextLines(), chars->TextLines()) << longest;
        EXPECT_EQ(runs->TextCol(), chars->TextCol()) << longest;
        for (int r = 0; r <= chars->Line(); ++r)
            EXPECT_EQ(QByteArray(runs->Row(r), ScreenBuffer::kRowBytes),
                      QByteArray(chars->Row(r), ScreenBuffer::kRowBytes))
                << "screen row " << r << " runs up to " << longest;
        for (int r = 0; r <= chars->TextLines(); ++r)
            EXPECT_EQ(QByteArray(runs->TextBlockLine(r), ScreenBuffer::kRowBytes),
                      QByteArray(chars->TextBlockLine(r), ScreenBuffer::kRowBytes))
                << "text line " << r << " runs up to " << longest;
    }
}

TEST(Screen, FiftyThousandRowsResetOnce)
{
    Rig rig;
    rig.engine->Screen().StartFileSave();
    QByteArray text;
    for (int i = 0; i <= 50000; ++i)
        text += "L" + QByteArray::number(i) + "\n";
    rig.Feed(text);
    EXPECT_EQ(rig.host.log.count(QStringLiteral("ScreenReset")), 1);
    EXPECT_EQ(rig.Save(), "S\nL50000\n\n\nE");
    EXPECT_FALSE(rig.engine->Screen().InFileSave());
}

TEST(Screen, LineLabels)
{
    struct Case
    {
        int row;
        QByteArray label;
    };
    const Case cases[] = {{0, "[LINE  0000]  "},     {5, "[LINE  0005]  "},     {9999, "[LINE  9999]  "},
                          {10000, "[LINE 10000]  "}, {12345, "[LINE 12345]  "}, {49999, "[LINE 49999]  "}};
    for (const Case& c : cases)
        EXPECT_EQ(ScreenBuffer::LineLabel(c.row), c.label) << c.row;
}

TEST(Screen, RedRowRule)
{
    struct Case
    {
        const char* row;
        bool red;
    };
    const Case cases[] = {{"N: D:270x", true}, {"N: D:271x", false}, {"N: D:270", false}, {"D:100x", false},
                          {"N: D:abcx", true}, {"D:050 N:", true},   {"N: D: 99xx", true}};
    for (const Case& c : cases)
        EXPECT_EQ(ScreenBuffer::IsLineHighlighted(c.row), c.red) << c.row;
}

// A screen of `lines` rows in a window of `visible` rows, scrolled to `top`.
std::unique_ptr<ScreenBuffer> ScrolledScreen(int lines, int visible, int top)
{
    auto s = std::make_unique<ScreenBuffer>();
    s->SetGeometry(40 + 40 * visible, false);
    for (int i = 0; i < lines; ++i)
        s->PutScreenText("r\n");
    if (s->ScrollTop() != top) {
        int pos = 0;
        s->OnVScroll(ScreenBuffer::ScrollCode::ThumbTrack, &pos, top);
    }
    return s;
}

TEST(Screen, ScrollBarSteps)
{
    using Code = ScreenBuffer::ScrollCode;
    struct Case
    {
        int line, visible, top, pos;
        Code code;
        int track;
        int newTop, newPos;
        bool changed;
    };
    const Case cases[] = {
        {30, 10, 21, 30, Code::LineDown, 0, 21, 30, false}, // at the bottom
        {30, 10, 21, 30, Code::LineUp, 0, 20, 29, true},
        {30, 10, 0, 0, Code::LineUp, 0, 0, 0, false}, // at the top
        {30, 10, 3, 3, Code::PageUp, 0, 0, 0, true},
        {30, 10, 12, 12, Code::PageUp, 0, 7, 7, true},
        {30, 10, 18, 18, Code::PageDown, 0, 21, 30, true}, // max 21 < 23
        {30, 10, 10, 10, Code::PageDown, 0, 15, 15, true},
        {30, 10, 0, 0, Code::ThumbTrack, 25, 21, 30, true},
        {30, 10, 0, 0, Code::ThumbTrack, 7, 7, 7, true},
        {5, 10, 0, 5, Code::LineDown, 0, 0, 5, false}, // fits: no line steps
    };
    for (const Case& c : cases) {
        const auto s = ScrolledScreen(c.line, c.visible, c.top);
        ASSERT_EQ(s->Line(), c.line);
        ASSERT_EQ(s->VisibleRows(), c.visible);
        ASSERT_EQ(s->ScrollTop(), c.top);
        int pos = c.pos;
        EXPECT_EQ(s->OnVScroll(c.code, &pos, c.track), c.changed);
        EXPECT_EQ(s->ScrollTop(), c.newTop);
        EXPECT_EQ(pos, c.newPos);
    }
}

TEST(Screen, WheelPagesOnlyWhileTheBarIsShown)
{
    const auto s = ScrolledScreen(30, 10, 21);
    int pos = 30;
    EXPECT_FALSE(s->OnMouseWheel(120, &pos)); // no bar: the wheel does nothing
    s->ScrollBarPlaced();
    EXPECT_FALSE(s->OnMouseWheel(60, &pos));
    EXPECT_TRUE(s->OnMouseWheel(120, &pos));
    EXPECT_EQ(s->ScrollTop(), 16);
    EXPECT_EQ(pos, 25);
}

} // namespace
