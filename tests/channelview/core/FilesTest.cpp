// The IR_DATA and CF_DATA text files: exact layout, round trip, LF-only files, wrong kinds,
// truncated and damaged files.
#include "ChannelStreams.h"

#include "channelview/core/ChannelFiles.h"

#include <QList>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace sensipad;
using namespace sensipad::channelfiles;
using namespace testsupport::channelview;

namespace {

IrPicture ModuloIrPicture()
{
    IrPicture p;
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
    QByteArray Line(int n) const { return lines.value(n - 1).chopped(1); }
    QList<QByteArray> lines;
};

TEST(IrDataFile, ExactLayout)
{
    IrPicture p = ModuloIrPicture();
    p.ch2[33][31] = -9999; // the widest values that still fit five characters
    p.ch2[33][30] = 99999;
    const QByteArray text = WriteIrData(p);
    EXPECT_EQ(text.size(), 13247);
    EXPECT_EQ(text.count("\r\n"), 77);
    EXPECT_EQ(text.count('\n'), 77);
    EXPECT_TRUE(text.endsWith("99999,-9999,\r\n"));

    const Lines l(text);
    EXPECT_EQ(l.Line(1), "IR_DATA");
    EXPECT_EQ(l.Line(2), "");
    EXPECT_EQ(l.Line(3), "Channel[0]");
    EXPECT_TRUE(l.Line(4).startsWith("    0,    1,    2,"));
    EXPECT_TRUE(l.Line(4).endsWith("   31,"));
    EXPECT_EQ(l.Line(4).size(), 192);
    EXPECT_EQ(l.Line(21), "");
    EXPECT_EQ(l.Line(22), "");
    EXPECT_EQ(l.Line(23), "Channel[1]");
    EXPECT_EQ(l.Line(43), "Channel[2]");
    EXPECT_EQ(l.Line(77).size(), 192);
}

TEST(CfDataFile, ExactLayout)
{
    const QByteArray text = WriteCfData(ModuloCfChannels());
    EXPECT_EQ(text.size(), 13673);
    EXPECT_EQ(text.count("\r\n"), 236);
    EXPECT_EQ(text.count('\n'), 236);
    EXPECT_TRUE(text.startsWith("CF_DATA\r\n\r\nChannel[0]\r\n"));
    const Lines l(text);
    EXPECT_EQ(l.Line(4), "    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,");
    EXPECT_EQ(l.Line(40), "  104,  105,  106,  107,  108");
    EXPECT_EQ(l.Line(41), "");
    EXPECT_EQ(l.Line(42), "Channel[1]");
    EXPECT_TRUE(text.endsWith("\r\n\r\n"));
}

TEST(ChannelFiles, RoundTripAndLfOnlyCopies)
{
    IrPicture ir = SampleIrPicture(11);
    ir.ch1[4][5] = -77;
    const QByteArray irText = WriteIrData(ir);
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
    badIrNumber.replace(ir.indexOf("   40,"), 6, "  4x0,");
    QByteArray badCfNumber = cf;
    badCfNumber.replace(cf.lastIndexOf(","), 1, ";");
    QByteArray huge = "IR_DATA\r\n" + QByteArray(kMaxFileSize, ' ');

    struct Case
    {
        const char* name;
        QByteArray text;
        ReadResult ir;
        ReadResult cf;
    };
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

TEST(ChannelFiles, DefaultSaveNameIsUnpadded)
{
    const QString name = DefaultSaveName("IR");
    EXPECT_TRUE(QRegularExpression("^IR_\\d{4}\\d{1,2}\\d{1,2}_\\d{1,2}\\d{1,2}\\d{1,2}\\.txt$")
                    .match(name)
                    .hasMatch())
        << name.toStdString();
}

} // namespace
