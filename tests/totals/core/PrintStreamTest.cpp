// The printer-stream machine's exchange, line store and print-out parser, fed byte blocks
// directly with a recording sink and timer requests.
#include "Pty.h"
#include "SumoraCoreKit.h"

#include "totals/core/CountRequests.h"
#include "totals/core/MachineSession.h"
#include "totals/core/PrintStream.h"

#include <gtest/gtest.h>

#include <vector>

using namespace totals;

namespace {

// The identity answer that follows the single start byte; the exchange test checks the serial and
// version read from it.
const QByteArray kIdentity =
    QByteArray::fromHex("01029ECA03042050089800003132333435363738390000000000313233");
// Prefix shared by every description answer built below.
const QByteArray kDescriptionHead = QByteArray::fromHex("01029ECA03042050"
                                                        "0FAA");

// A currency answer: the fixed head, one count byte, then one byte per currency number.
QByteArray Currencies(const QByteArray& numbers)
{
    return QByteArray::fromHex("01029ECA03042050"
                               "0FA0") +
           char(numbers.size()) + numbers;
}

// Brand, product and series are padded with zeros or cut to 15, 14 and 4 bytes, with the product
// followed by 'X' and the series by 'E'.
QByteArray Description(const QByteArray& brand, const QByteArray& product, const QByteArray& series)
{
    return kDescriptionHead + brand.leftJustified(15, '\0', true) + product.leftJustified(14, '\0', true) +
           'X' + series.leftJustified(4, '\0', true) + 'E';
}

// A stream whose events are recorded: bytes sent, reported as all written, timer ids started and
// killed, and each answered notice; currency number 1 names USD, 2 names EUR and any other number
// N/A.
struct Printer
{
    std::vector<QByteArray> sent;
    std::vector<int> started;
    std::vector<int> killed;
    int answered = 0;
    CPrintStream stream{CPrintStream::Events{[this](const QByteArray& b) {
                                                 sent.push_back(b);
                                                 return std::uint32_t(b.size());
                                             },
                                             [this](int id) { started.push_back(id); },
                                             [this](int id) { killed.push_back(id); }, [this] { ++answered; },
                                             [](int n) {
                                                 return n == 1   ? QStringLiteral("USD")
                                                        : n == 2 ? QStringLiteral("EUR")
                                                                 : QStringLiteral("N/A");
                                             }}};

    // The stream is started before any bytes are fed.
    Printer() { stream.Start(); }
    // Through identity, currencies and description into the print-out state.
    void Connect()
    {
        stream.ReceivePrinterStream(QByteArray(1, '\x01'));
        stream.ReceivePrinterStream(kIdentity);
        stream.ReceivePrinterStream(Currencies(QByteArray::fromHex("0102")));
        stream.ReceivePrinterStream(Description("Korvelo", "KV-100", "S2"));
    }
    // Counts how often a timer id was started.
    int Starts(int id) const { return int(std::count(started.begin(), started.end(), id)); }
};

// A print-out made of a currency line, three rows of denomination, count and value split by dots,
// and the normal-count totals 7 and 240, each line ending with CRLF.
const char* kSample = "COUNT REPORT\r\n"
                      "EUR       1/1\r\n"
                      "10 .....    2 .....     20\r\n"
                      "20 .....    1 .....     20\r\n"
                      "50 .....    4 .....    200\r\n"
                      "NORMAL COUNT :       7      240\r\n";

} // namespace

TEST(PrintStream, ExchangeSendsTheTemplatesInOrderAndReadsTheFields)
{
    Printer p;
    p.Connect();
    // Four answers give three requests, the third only once the currency list is complete.
    ASSERT_EQ(p.sent.size(), 3u);
    EXPECT_EQ(p.sent[0], PrintRequestTemplate(1));
    EXPECT_EQ(p.sent[1], PrintRequestTemplate(2));
    EXPECT_EQ(p.sent[2], PrintRequestTemplate(3));
    // One answer notice, the watchdog killed once, and PrintMachine started once on reaching the
    // print-out state.
    EXPECT_EQ(p.answered, 1);
    EXPECT_EQ(p.killed, std::vector<int>{SumoraTimer::Watchdog});
    EXPECT_EQ(p.stream.Serial(), "123456789");
    EXPECT_EQ(p.stream.Version(), "12.3");
    // Numbers 01 and 02 become USD and EUR through the lookup.
    EXPECT_EQ(p.stream.Currencies(), (std::vector<QString>{"USD", "EUR"}));
    EXPECT_EQ(p.stream.Brand(), "Korvelo");
    EXPECT_EQ(p.stream.Product(), "KV-100");
    EXPECT_EQ(p.stream.Series(), "S2");
    EXPECT_EQ(p.stream.State(), PrintState::PrintOut);
    EXPECT_EQ(p.Starts(SumoraTimer::PrintMachine), 1);
}

TEST(PrintStream, WithoutCurrenciesTheDescriptionIsAskedAtOnce)
{
    // No currencies: the description is asked at once.
    Printer p;
    p.stream.ReceivePrinterStream(QByteArray(1, '\x01') + kIdentity);
    // A count byte of zero leaves the list empty and still sends the third request.
    p.stream.ReceivePrinterStream(Currencies(QByteArray()));
    ASSERT_EQ(p.sent.size(), 3u);
    EXPECT_TRUE(p.stream.Currencies().empty());
}

TEST(PrintStream, OfTwelveCurrenciesTenAreKept)
{
    // Twelve currencies: ten are kept, the description follows the twelfth number.
    Printer p;
    p.stream.ReceivePrinterStream(QByteArray(1, '\x01') + kIdentity);
    const QByteArray twelve = QByteArray::fromHex("010203040506070809020101");
    // Ten head bytes, the count byte and eleven of the twelve numbers: one short, so no third
    // request yet.
    p.stream.ReceivePrinterStream(Currencies(twelve).left(10 + 1 + 11));
    EXPECT_EQ(p.sent.size(), 2u);
    // The last number completes the answer and the description is asked.
    p.stream.ReceivePrinterStream(Currencies(twelve).right(1));
    EXPECT_EQ(p.sent.size(), 3u);
    EXPECT_EQ(p.stream.Currencies().size(), 10u);
    // Only ten names are kept, but the total of twelve is recorded.
    EXPECT_EQ(p.stream.CurrencyTotal(), 12);
}

TEST(PrintStream, NoiseBeforeTheIdentityAndAStrayStartAreSkipped)
{
    // Noise before the identity, and a stray 01 before the currencies answer.
    Printer p;
    // The bytes between the start byte and the identity are passed over and the serial still
    // reads.
    p.stream.ReceivePrinterStream(QByteArray(1, '\x01') + QByteArray::fromHex("FF0102AA") + kIdentity);
    EXPECT_EQ(p.stream.Serial(), "123456789");
    // A second 01 before the currency answer is skipped; number 02 gives EUR alone.
    p.stream.ReceivePrinterStream(QByteArray(1, '\x01') + Currencies(QByteArray::fromHex("02")));
    EXPECT_EQ(p.stream.Currencies(), std::vector<QString>{"EUR"});
    EXPECT_EQ(p.sent.size(), 3u);
}

TEST(PrintStream, FifteenCharacterProductAndBrand)
{
    // A product of 15 characters is shown with 14; a brand of 15 ends without a zero.
    Printer p;
    p.stream.ReceivePrinterStream(QByteArray(1, '\x01') + kIdentity + Currencies(QByteArray()));
    // The brand fills all 15 bytes and the product all 14, so neither ends with a zero; both come
    // back whole, and the product stops before the 'X'.
    p.stream.ReceivePrinterStream(Description("ABCDEFGHIJKLMNO", "PRODUCT-456789", "SRS1"));
    EXPECT_EQ(p.stream.Brand(), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(p.stream.Product(), "PRODUCT-456789");
    EXPECT_EQ(p.stream.Series(), "SRS1");
}

TEST(PrintStream, LineStoreWrapsCapsAndStartsTheParse)
{
    {
        Printer p;
        p.Connect();
        p.stream.ReceivePrinterStream(QByteArray(50, 'A') + "\r\n" + QByteArray(60, '-') + "\n");
        EXPECT_EQ(p.stream.Line(0), QByteArray(44, 'A') + "\n");
        EXPECT_EQ(p.stream.Line(1), QByteArray(6, 'A'));
        EXPECT_EQ(p.stream.Line(3), QByteArray(60, '-'));
    }
    {
        // 300 dashes and 600 lines stay inside the store.
        Printer p;
        p.Connect();
        p.stream.ReceivePrinterStream(QByteArray(300, '-') + "\n");
        EXPECT_EQ(p.stream.Line(0).size(), CPrintStream::kLineBytes);
        p.stream.ReceivePrinterStream(QByteArray(600, '\n'));
        // 600 line ends stop at kLines, and later text does not move the line count.
        EXPECT_EQ(p.stream.PrintLine(), CPrintStream::kLines);
        p.stream.ReceivePrinterStream("more text\n");
        EXPECT_EQ(p.stream.PrintLine(), CPrintStream::kLines);
        p.stream.ParsePrintout();
        EXPECT_EQ(p.stream.PrintLine(), 0);
        EXPECT_TRUE(p.stream.Line(0).isEmpty());
    }
    {
        // Ten line ends do not start the parse timer; eleven do.
        Printer p;
        p.Connect();
        // Ten line ends leave the PrintOut timer unstarted; the eleventh, after x, starts it.
        p.stream.ReceivePrinterStream(QByteArray(10, '\n'));
        EXPECT_EQ(p.Starts(SumoraTimer::PrintOut), 0);
        p.stream.ReceivePrinterStream("x\n");
        EXPECT_EQ(p.Starts(SumoraTimer::PrintOut), 1);
    }
}

TEST(PrintStream, ParserTable)
{
    // Splits the text at '\n' and drops each '\r'.
    auto lines = [](const char* text) {
        std::vector<QByteArray> out;
        for (const QByteArray& l : QByteArray(text).split('\n'))
            out.push_back(QByteArray(l).replace('\r', ""));
        return out;
    };
    // The currency comes from the EUR line, each row splits at its dot runs, and the totals come
    // from the NORMAL COUNT line.
    const ResultDisplay sample = ParsePrintLines(lines(kSample));
    EXPECT_EQ(sample.szCurrency, "EUR");
    ASSERT_EQ(sample.nRows, 3);
    EXPECT_EQ(sample.szDenom[0], "10");
    EXPECT_EQ(sample.szCount[0], "2");
    EXPECT_EQ(sample.szValue[0], "20");
    EXPECT_EQ(sample.szDenom[2], "50");
    EXPECT_EQ(sample.szValue[2], "200");
    EXPECT_EQ(sample.szTotalCount, "7");
    EXPECT_EQ(sample.szTotalValue, "240");

    // A currency line with (ADD still gives USD, and the TOTAL AMOUNT line gives the total value
    // with its comma removed: 1,300 becomes 1300.
    const ResultDisplay added = ParsePrintLines(lines("USD (ADD 1/1\n"
                                                      "100 .....  3 .....  300\n"
                                                      "NORMAL COUNT :  1  1\n"
                                                      "TOTAL AMOUNT :       3   1,300\n"));
    EXPECT_EQ(added.szCurrency, "USD");
    EXPECT_EQ(added.nRows, 1);
    EXPECT_EQ(added.szTotalValue, "1300");

    // A totals line before any currency line is ignored: no rows.
    EXPECT_EQ(ParsePrintLines(lines("NORMAL COUNT :   7   240\n10 .....  2 ..... 20\n")).nRows, 0);
    // No totals line: no rows.
    EXPECT_EQ(ParsePrintLines(lines("EUR 1/1\n10 .....  2 ..... 20\n")).nRows, 0);

    // Twelve rows give ten.
    QByteArray twelve = "EUR 1/1\n";
    for (int i = 0; i < 12; ++i)
        twelve += "10 .....  1 .....  10\n";
    twelve += "NORMAL COUNT :      12     120\n";
    EXPECT_EQ(ParsePrintLines(lines(twelve.constData())).nRows, 10);

    // Rows without a second "." or shorter than the cut give empty fields.
    const ResultDisplay odd = ParsePrintLines(lines("EUR 1/1\n.....\n5 .....\n.....x\nNORMAL COUNT :\n"));
    // Three rows still count: ..... has no denomination, 5 ..... has no count, .....x has no
    // value, and the bare totals line has no total count.
    EXPECT_EQ(odd.nRows, 3);
    EXPECT_EQ(odd.szDenom[0], "");
    EXPECT_EQ(odd.szCount[1], "");
    EXPECT_EQ(odd.szValue[2], "");
    EXPECT_EQ(odd.szTotalCount, "");
}

TEST(PrintStream, ParseWalksTheLastLineWithoutALineEnd)
{
    Printer p;
    p.Connect();
    // Dropping the final CRLF leaves the totals line without an end, and it is still parsed.
    p.stream.ReceivePrinterStream(QByteArray(kSample).chopped(2));
    const ResultDisplay d = p.stream.ParsePrintout();
    EXPECT_EQ(d.nRows, 3);
    EXPECT_EQ(d.szTotalValue, "240");
}

// The session owns the print-out timer: when it runs, the print-out is read and reported,
// and the result follows as a finished count one step later.
TEST(MachineSession, APrintOutIsReadWhenItsTimerRunsAndFinishesOneStepLater)
{
    testsupport::PtyPair pty;
    std::vector<QString> seen;
    ResultDisplay finished;
    // Only the finished and parsed events and the one taking an id write into seen; the other
    // events do nothing.
    MachineSession session(MachineSession::Events{
        [](bool) {}, [] {}, [](const QString&) {},
        [&](const ResultDisplay& d) {
            seen.push_back("finished " + d.szCurrency);
            finished = d;
        },
        [](const QString&, const QString&) {}, [] {}, [&](int id) { seen.push_back(QString::number(id)); },
        [] { return QDateTime(); }, [] {},
        [&](const ResultDisplay& d) { seen.push_back("parsed " + d.szCurrency); }});
    // The pseudo-terminal's slave end is opened as the machine port at 115200.
    session.StoreLinkSettings(pty.SlavePath(), "115200", SumoraMachine::RadioKorvelo);
    ASSERT_TRUE(session.OpenMachinePort());
    // The same answers as Printer::Connect, then the sample print-out.
    for (const QByteArray& answer : {QByteArray(1, '\x01'), kIdentity, Currencies(QByteArray::fromHex("0102")),
                                     Description("Korvelo", "KV-100", "S2"), QByteArray(kSample)})
        session.Receive(answer);
    ASSERT_EQ(session.PrintState(), PrintState::PrintOut);

    // Running the PrintOut timer parses and reports the lines, empties the store and arms
    // ResultDone.
    session.OnTimer(SumoraTimer::PrintOut);
    EXPECT_EQ(seen, (std::vector<QString>{"parsed EUR"}));
    EXPECT_EQ(session.PrintStream().PrintLine(), 0);
    EXPECT_TRUE(session.TimerActive(SumoraTimer::ResultDone));

    // ResultDone then delivers the same result as a finished count.
    session.OnTimer(SumoraTimer::ResultDone);
    EXPECT_EQ(seen, (std::vector<QString>{"parsed EUR", "finished EUR"}));
    EXPECT_EQ(finished.nRows, 3);
    EXPECT_EQ(finished.szTotalValue, "240");
    session.Disconnect();
}
