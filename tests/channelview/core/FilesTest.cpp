// The IR_DATA and CF_DATA text files: exact layout, round trip, LF-only files, wrong kinds,
// truncated and damaged files.
#include "ChannelStreams.h"

#include "channelview/core/ChannelFiles.h"

#include <QDateTime>
#include <QList>

#include <gtest/gtest.h>

#include <vector>

using namespace sensipad;
using namespace sensipad::channelfiles;
using namespace testsupport::channelview;

namespace {

IrPicture ModuloIrPicture()
{
    IrPicture p;
    // A value is (row * 32 + column) % 256, so row 1, column 2 gives 34, and row 8 wraps back to
    // 0.
    auto fill = [](auto& rows) {
        int r = 0;
        for (auto& row : rows) {
            for (int c = 0; c < IrPicture::kCols; ++c)
                row[std::size_t(c)] = (r * 32 + c) % 256;
            ++r;
        }
    };
    fill(p.ch0);
    fill(p.ch1);
    fill(p.ch2);
    return p;
}

CfChannels ModuloCfChannels()
{
    CfChannels ch;
    for (int c = 0; c < CfChannels::kChannels; ++c)
        for (int i = 0; i < CfChannels::kValues; ++i)
            ch.ch[std::size_t(c)][std::size_t(i)] = (c * 50 + i) % 256;
    return ch;
}

// Lines split at CR LF (1-based as a reader counts them: Line(1) is the first).
struct Lines
{
    explicit Lines(const QByteArray& text) : lines(text.split('\n')) {}
    // value() gives an empty array for a line past the end, and chopped(1) drops the CR left
    // before each '\n'.
    QByteArray Line(int n) const { return lines.value(n - 1).chopped(1); }
    QList<QByteArray> lines;
};

// A line of a written file (1-based) and what it must be: the whole line, or its start,
// end and length where the values make it long.
struct LineCase
{
    int line;
    const char* text;
    const char* start = nullptr;
    const char* end = nullptr;
    int length = -1;
};

void ExpectLines(const QByteArray& text, const std::vector<LineCase>& cases)
{
    // Only the fields a case sets are checked, so a case can test a long row by its start, end and
    // length alone.
    const Lines l(text);
    for (const LineCase& c : cases) {
        const QByteArray line = l.Line(c.line);
        if (c.text != nullptr) {
            EXPECT_EQ(line, c.text) << "line " << c.line;
        }
        if (c.start != nullptr) {
            EXPECT_TRUE(line.startsWith(c.start)) << "line " << c.line << ": " << line.constData();
        }
        if (c.end != nullptr) {
            EXPECT_TRUE(line.endsWith(c.end)) << "line " << c.line << ": " << line.constData();
        }
        if (c.length >= 0) {
            EXPECT_EQ(line.size(), c.length) << "line " << c.line;
        }
    }
}

// 32 values of five characters and a comma each.
constexpr int kIrRowLength = 32 * 6;

TEST(IrDataFile, ExactLayout)
{
    IrPicture p = ModuloIrPicture();
    p.ch2[33][31] = -9999; // the widest values that still fit five characters
    p.ch2[33][30] = 99999;
    const QByteArray text = WriteIrData(p);
    // Three headings, five empty lines, 68 rows, each line ended by CR LF.
    EXPECT_EQ(text.count("\r\n"), 77);
    // The '\n' count equals the CR LF count, which proves there is no bare LF.
    EXPECT_EQ(text.count('\n'), 77);
    // The size is 7 for IR_DATA, 10 for each of the three headings, 192 for each of the 68 rows,
    // and 2 for each of the 77 line endings.
    EXPECT_EQ(text.size(), (7 + 3 * 10 + 68 * kIrRowLength) + 77 * 2);
    ExpectLines(text, {
                          {1, "IR_DATA"},
                          {2, ""},
                          {3, "Channel[0]"},
                          {4, nullptr, "    0,    1,    2,", "   31,", kIrRowLength},
                          {21, ""},
                          {22, ""},
                          {23, "Channel[1]"},
                          {41, ""},
                          {42, ""},
                          {43, "Channel[2]"},
                          {77, nullptr, nullptr, "99999,-9999,", kIrRowLength},
                      });
}

TEST(CfDataFile, ExactLayout)
{
    const QByteArray text = WriteCfData(ModuloCfChannels());
    // Per channel: a heading, 37 rows and an empty line; the file starts with two lines.
    EXPECT_EQ(text.count("\r\n"), 2 + 6 * 39);
    EXPECT_EQ(text.count('\n'), 2 + 6 * 39);
    // 236 line endings: 2 opening lines plus 39 lines for each of the 6 channels. Each channel
    // ends with an empty line, hence the closing "\r\n\r\n".
    EXPECT_EQ(text.size(), 13673);
    EXPECT_TRUE(text.endsWith("\r\n\r\n"));
    ExpectLines(text, {
                          {1, "CF_DATA"},
                          {2, ""},
                          {3, "Channel[0]"},
                          {4, "    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,"},
                          {40, "  104,  105,  106,  107,  108"},
                          {41, ""},
                          {42, "Channel[1]"},
                      });
}

TEST(ChannelFiles, RoundTripAndLfOnlyCopies)
{
    IrPicture ir = SampleIrPicture(11);
    ir.ch1[4][5] = -77;
    const QByteArray irText = WriteIrData(ir);
    // The same text with every CR LF turned into LF must read back to the same data.
    for (const QByteArray& t : {irText, QByteArray(irText).replace("\r\n", "\n")}) {
        IrPicture back;
        ASSERT_EQ(ReadIrData(t, back), ReadResult::Ok);
        EXPECT_EQ(back, ir);
    }

    CfChannels cf = SampleCfChannels(3);
    cf.ch[2][1] = 1000; // a wide value in the second field of a line
    cf.ch[5][364] = 99999;
    const QByteArray cfText = WriteCfData(cf);
    for (const QByteArray& t : {cfText, QByteArray(cfText).replace("\r\n", "\n")}) {
        CfChannels back;
        ASSERT_EQ(ReadCfData(t, back), ReadResult::Ok);
        EXPECT_EQ(back, cf);
    }
}

// Every refused file leaves the data as it was.
TEST(ChannelFiles, WrongKindTruncatedAndDamagedFilesAreRefused)
{
    const QByteArray ir = WriteIrData(SampleIrPicture(2));
    const QByteArray cf = WriteCfData(SampleCfChannels(2));
    QByteArray badIrNumber = ir;
    // The replacement keeps the length, so only the number is wrong and the layout stays intact.
    badIrNumber.replace(ir.indexOf("   40,"), 6, "  4x0,");
    QByteArray badCfNumber = cf;
    badCfNumber.replace(cf.lastIndexOf(","), 1, ";");
    // This is the heading plus kMaxFileSize spaces. Both readers are expected to answer Damaged,
    // whatever the heading.
    QByteArray huge = "IR_DATA\r\n" + QByteArray(kMaxFileSize, ' ');

    struct Case
    {
        const char* name;
        QByteArray text;
        ReadResult ir;
        ReadResult cf;
    };
    // The heading has to match exactly and at the start: IR_DATAX, text before it, or the other
    // kind's heading each give WrongKind. A right heading followed by bad or missing data gives
    // Damaged.
    const Case cases[] = {
        {"Empty", "", ReadResult::WrongKind, ReadResult::WrongKind},
        {"OtherKindIr", ir, ReadResult::Ok, ReadResult::WrongKind},
        {"OtherKindCf", cf, ReadResult::WrongKind, ReadResult::Ok},
        {"LongerWord", "IR_DATAX" + ir.mid(7), ReadResult::WrongKind, ReadResult::WrongKind},
        {"TruncatedIr", ir.left(ir.size() / 2), ReadResult::Damaged, ReadResult::WrongKind},
        {"TruncatedCf", cf.left(cf.size() - 8), ReadResult::WrongKind, ReadResult::Damaged},
        {"HeaderOnly", "CF_DATA\r\n", ReadResult::WrongKind, ReadResult::Damaged},
        {"NotANumberIr", badIrNumber, ReadResult::Damaged, ReadResult::WrongKind},
        {"NotANumberCf", badCfNumber, ReadResult::WrongKind, ReadResult::Damaged},
        {"OutOfIntRange", "CF_DATA 99999999999", ReadResult::WrongKind, ReadResult::Damaged},
        {"TooLarge", huge, ReadResult::Damaged, ReadResult::Damaged},
        {"Binary", QByteArray("\x00\xff\x01IR_DATA", 10), ReadResult::WrongKind, ReadResult::WrongKind},
    };
    for (const Case& c : cases) {
        // The readers start from picture 77 rather than default data, so a partial write by a
        // refused read would show up.
        const IrPicture irBefore = SampleIrPicture(77);
        IrPicture irData = irBefore;
        EXPECT_EQ(ReadIrData(c.text, irData), c.ir) << c.name;
        if (c.ir != ReadResult::Ok) {
            EXPECT_EQ(irData, irBefore) << c.name;
        }

        const CfChannels cfBefore = SampleCfChannels(77);
        CfChannels cfData = cfBefore;
        EXPECT_EQ(ReadCfData(c.text, cfData), c.cf) << c.name;
        if (c.cf != ReadResult::Ok) {
            EXPECT_EQ(cfData, cfBefore) << c.name;
        }
    }
}

TEST(ChannelFiles, DefaultSaveNameHasNoPaddedFields)
{
    // The fields are not padded: 5 July 2007 at 08:09:03 gives 200775_893, and midnight on 2
    // January gives 202612_000.
    const struct
    {
        QDateTime when;
        const char* prefix;
        const char* name;
    } cases[] = {
        {QDateTime(QDate(2007, 7, 5), QTime(8, 9, 3)), "IR", "IR_200775_893.txt"},
        {QDateTime(QDate(2026, 1, 2), QTime(0, 0, 0)), "CF", "CF_202612_000.txt"},
        {QDateTime(QDate(2026, 12, 14), QTime(23, 59, 58)), "CF", "CF_20261214_235958.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DefaultSaveName(c.prefix, c.when), QString::fromLatin1(c.name)) << c.name;
}

} // namespace
