// The binary counting protocol without a port: the parser over byte streams cut every way,
// the identity and count sequences against the scripted machine, and hostile payloads.
#include "BinaryCountMachine.h"
#include "SumoraCoreKit.h"

#include "totals/core/CountProtocol.h"
#include "totals/core/CountRequests.h"

#include <gtest/gtest.h>

#include <random>

using namespace sumoratest;
using namespace totals;

namespace {

// A protocol wired to a scripted machine: every request written is answered by the machine,
// and the answers are fed back after the current parse returns (as the port would).
struct Harness
{
    // Builds the machine's answer bytes for each request frame it is given.
    BinaryCountMachine machine;
    // Every frame the protocol wrote, in order. Requests() turns them into command labels.
    std::vector<QByteArray> written;
    std::vector<QString> serials;
    // Only the text argument of each message event is kept.
    std::vector<QString> messages;
    std::vector<QString> currencies;
    int identified = 0;
    int finished = 0;
    // -1 means the event never came. The event stores its bool as 0 or 1.
    int customerEnabled = -1;
    // When false, writes are only recorded, and the test feeds the answers itself.
    bool answer = true;
    // Answers are cut into pieces of this size (0: whole).
    int piece = 0;
    // Answer bytes not yet parsed. Feed drains this after each parse, so an answer is never parsed
    // from inside the write callback.
    QByteArray toMachine;
    // Declared before proto, so it is built before and destroyed after the protocol that keeps its
    // address.
    MachineInfo info;
    CCountProtocol proto;

    // The events in order: write, serial, customer enabled, identified, currency, finished,
    // message and clock. The write callback claims every byte was written. The fixed clock makes
    // the record date predictable.
    Harness()
        : proto(CCountProtocol::Events{
              [this](const QByteArray& f) {
                  written.push_back(f);
                  if (answer)
                      toMachine += machine.Answer(f);
                  return std::uint32_t(f.size());
              },
              [this](const QString& s) { serials.push_back(s); }, [this](bool e) { customerEnabled = e; },
              [this] { ++identified; }, [this](const QString& c) { currencies.push_back(c); },
              [this] { ++finished; },
              [this](const QString&, const QString& text) { messages.push_back(text); },
              [] { return QDateTime(QDate(2017, 1, 2), QTime(10, 11, 12)); }})
    {
        proto.SetMachineInfo(&info);
    }

    // The temporary folder is removed when this returns. Load has already read the file into info
    // by then, and its result is not checked.
    void LoadInfo(const QByteArray& ini)
    {
        testsupport::TempWorkFolder folder;
        WriteFile(folder.File("MachineInfo.ini"), ini);
        info.Load(folder.File("MachineInfo.ini"), CodePage());
    }

    // Feeds `bytes`, then whatever the machine answers, until it is quiet.
    void Feed(QByteArray bytes)
    {
        // The cap of 200 rounds stops a machine that always answers from looping forever.
        for (int guard = 0; guard < 200 && !bytes.isEmpty(); ++guard) {
            if (piece <= 0) {
                proto.ParseCountFrames(bytes);
            } else {
                // In cut mode each round goes in pieces of `piece` bytes, and the last piece may
                // be shorter.
                for (qsizetype i = 0; i < bytes.size(); i += piece)
                    proto.ParseCountFrames(bytes.mid(i, piece));
            }
            // Takes the answers gathered during this round. The loop ends when a round brings
            // none.
            bytes = std::exchange(toMachine, QByteArray());
        }
    }

    // Labels each frame by its command byte at offset 8. A command-13 frame longer than 12 bytes
    // also gets its byte 11, the kind. For example, MakeCountRequest(13, "01 03") becomes "13/1".
    std::vector<QString> Requests() const
    {
        std::vector<QString> out;
        for (const QByteArray& f : written)
            out.push_back(f.size() > 12 && f[8] == 13 ? QStringLiteral("13/%1").arg(int(f[11]))
                                                      : QString::number(int(f[8])));
        return out;
    }
};

// The answer frame whose serial the parser reports as AB12345678. fromHex skips the space in the
// text.
const QByteArray kSerialAnswer = QByteArray::fromHex("50AF0017024202 0C13000A4142313233343536373850E4");

QByteArray Hex(const char* text)
{
    // Spaces are removed first, so tables can be written in readable byte groups.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace

TEST(CountProtocol, RequestsByteForByte)
{
    Harness h;
    // Without answers, the identify request stays alone in `written`.
    h.answer = false;
    h.proto.RequestIdentify();
    // Each pair is the command byte and the check byte of a one-byte-payload request. The rest of
    // the frame is the same for every command.
    const std::pair<int, const char*> requests[] = {{19, "13 FC"}, {20, "14 FB"}, {21, "15 FA"},
                                                    {23, "17 F8"}, {16, "10 FF"}, {17, "11 FE"},
                                                    {18, "12 FD"}, {13, "0D E2"}};
    for (const auto& [command, tail] : requests) {
        const QByteArray t = Hex(tail);
        QByteArray want = Hex("50 AF 00 0E 02 42 02 0C");
        // The frame layout is the fixed header, the command, the length 00 01, the payload 01, the
        // end byte 50 and the check byte.
        want.append(t[0]).append(Hex("00 01 01 50")).append(t[1]);
        EXPECT_EQ(MakeCountRequest(std::uint8_t(command), QByteArray(1, 1)).toHex(' '), want.toHex(' '))
            << command;
    }
    // RequestIdentify opens with command 19 and a payload of 1.
    EXPECT_EQ(h.written.at(0).toHex(' '), MakeCountRequest(19, QByteArray(1, 1)).toHex(' '));
    // A two-byte payload raises both the frame length field (0E to 0F) and the payload length
    // field.
    EXPECT_EQ(MakeCountRequest(13, Hex("01 03")).toHex(' '),
              Hex("50 AF 00 0F 02 42 02 0C 0D 00 02 01 03 50 E3").toHex(' '));
}

TEST(CountProtocol, ParserAcceptsGoodFramesAndDropsBadOnes)
{
    const QByteArray a = kSerialAnswer;
    const QByteArray b = AnswerFrame(19, "ZZ00000000");
    // Returns a copy of the frame with one byte replaced.
    auto with = [](QByteArray f, int at, char v) {
        f[at] = v;
        return f;
    };
    QByteArray badXor = a;
    // Flips the lowest bit of the check byte.
    badXor[badXor.size() - 1] = char(badXor.back() ^ 1);
    // Each case puts a broken frame before a good one, and only the good serial may come out. A
    // stray start byte just before a frame costs that frame too.
    const struct
    {
        const char* what;
        QByteArray stream;
        std::vector<QString> serials;
    } cases[] = {
        {"one", a, {"AB12345678"}},
        {"two in one block", a + b, {"AB12345678", "ZZ00000000"}},
        {"noise before", Hex("AF 00 13 50 00") + a, {"AB12345678"}},
        {"wrong complement, next good", with(a, 1, 0x00) + b, {"ZZ00000000"}},
        {"50 50 AF loses that frame", Hex("50") + a + b, {"ZZ00000000"}},
        {"wrong end byte", with(a, a.size() - 2, 0x51) + b, {"ZZ00000000"}},
        {"wrong xor", badXor + b, {"ZZ00000000"}},
        {"len1 0", Hex("50 AF 00 0B 02 42 00 00 01 01 50 00") + b, {"ZZ00000000"}},
        {"len2 0", Hex("50 AF 00 0D 02 42 02 0C 13 00 00 50 00") + b, {"ZZ00000000"}},
        {"len1 4", Hex("50 AF 00 0F 02 42 04 0C 13 00 00 00 01 01 50 00") + b, {"ZZ00000000"}},
        {"len2 8000",
         Hex("50 AF 1F 4D 02 42 02 0C 13 1F 40") + QByteArray(8000, 'x') + Hex("50 00") + b,
         {"ZZ00000000"}},
        {"data1[0] not 0C", MakeCountFrame(2, 0x42, Hex("0B 13"), "AB12345678") + b, {"ZZ00000000"}},
        {"unknown command", AnswerFrame(99, "AB12345678") + b, {"ZZ00000000"}},
    };
    for (const auto& c : cases) {
        Harness h;
        h.answer = false;
        h.Feed(c.stream);
        EXPECT_EQ(h.serials, c.serials) << c.what;
        // Broken framing is dropped without a message, unlike a payload of the wrong size later
        // on.
        EXPECT_TRUE(h.messages.empty()) << c.what;
    }
}

TEST(CountProtocol, ParserWaitsForTheFieldOfTheNextByte)
{
    // The serial answer: 50 AF | 00 17 | 02 42 | 02 | 0C 13 | 00 0A | ten bytes | 50 | E4.
    using S = CountFrameState;
    // For each prefix length, the state that waits for the next byte. After 7 bytes the first
    // length is 02, so states 7 and 8 wait in Data1. Bytes 11 to 20 are the ten serial bytes, and
    // after byte 23 the frame is complete and the parser is back at Start.
    const struct
    {
        int fed;
        CountFrameState next;
    } cases[] = {
        {0, S::Start},      {1, S::Complement}, {2, S::LengthHigh}, {3, S::LengthLow}, {4, S::Header1},
        {5, S::Header2},    {6, S::Len1},       {7, S::Data1},      {8, S::Data1},     {9, S::Len2High},
        {10, S::Len2Low},   {11, S::Data2},     {20, S::Data2},     {21, S::End},      {22, S::Check},
        {23, S::Start},
    };
    for (const auto& c : cases) {
        Harness h;
        h.answer = false;
        h.proto.ParseCountFrames(kSerialAnswer.left(c.fed));
        EXPECT_EQ(h.proto.FrameState(), c.next) << c.fed;
    }
    // A byte that breaks the frame sends the parser back to the start byte.
    Harness h;
    h.answer = false;
    // A first length of 07 is refused at once, as 0 and 4 are in the test above.
    h.proto.ParseCountFrames(Hex("50 AF 00 17 02 42 07"));
    EXPECT_EQ(h.proto.FrameState(), S::Start);
}

TEST(CountProtocol, FrameSplitAnywhereIsParsedOnce)
{
    const QByteArray stream = kSerialAnswer + AnswerFrame(19, "ZZ00000000");
    // Every single cut.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        Harness h;
        h.answer = false;
        h.proto.ParseCountFrames(stream.left(cut));
        h.proto.ParseCountFrames(stream.mid(cut));
        ASSERT_EQ(h.serials.size(), 2u) << cut;
    }
    // Random cuts into many pieces.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        Harness h;
        h.answer = false;
        qsizetype i = 0;
        while (i < stream.size()) {
            // Pieces of 1 to 9 bytes. mid returns less at the end of the stream.
            const qsizetype n = std::uniform_int_distribution<int>(1, 9)(rng);
            h.proto.ParseCountFrames(stream.mid(i, n));
            i += n;
        }
        ASSERT_EQ(h.serials, (std::vector<QString>{"AB12345678", "ZZ00000000"})) << round;
    }
}

TEST(CountProtocol, IdentityThenCountInTheMachinesOrder)
{
    // Whole answers, single bytes and five-byte pieces must all drive the same sequence.
    for (int piece : {0, 1, 5}) {
        Harness h;
        h.piece = piece;
        h.LoadInfo("[Product]\n1=QL-20\n[Series]\n1=S\n[Style]\n2=Teller\n");
        h.proto.RequestIdentify();
        // The identify request reached toMachine through the write callback, and feeding it starts
        // the exchange.
        h.Feed(std::exchange(h.toMachine, QByteArray()));
        // Each identity request is sent only after the answer to the one before it.
        EXPECT_EQ(h.Requests(), (std::vector<QString>{"19", "20", "21", "23"})) << piece;
        EXPECT_EQ(h.serials, std::vector<QString>{"AB12345678"});
        EXPECT_EQ(h.customerEnabled, 0);
        EXPECT_EQ(h.identified, 1);
        EXPECT_EQ(h.proto.MachineVersion(), "M-A-1.2.3");
        EXPECT_EQ(h.proto.ProductText(), "QL-20");
        // SeriesText joins the series name and the style name with '-'.
        EXPECT_EQ(h.proto.SeriesText(), "S-Teller");

        h.written.clear();
        // "Count finished" starts the count sequence: 16, 17, 18, then 13 for kinds 1 to 6.
        h.Feed(BinaryCountMachine::CountFinished());
        EXPECT_EQ(h.Requests(),
                  (std::vector<QString>{"16", "17", "18", "13/1", "13/2", "13/3", "13/4", "13/5", "13/6"}));
        ASSERT_EQ(h.finished, 1);
        const ResultDisplay& d = h.proto.Display();
        EXPECT_EQ(d.szCurrency, "EUR");
        EXPECT_EQ(d.nRows, 3);
        // Each value is the denomination times the count (50 × 4 = 200), and the totals add up to
        // 7 notes and 240.
        const QString rows[3][3] = {{"10", "2", "20"}, {"20", "1", "20"}, {"50", "4", "200"}};
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(d.szDenom[j], rows[j][0]);
            EXPECT_EQ(d.szCount[j], rows[j][1]);
            EXPECT_EQ(d.szValue[j], rows[j][2]);
        }
        EXPECT_EQ(d.szTotalCount, "7");
        EXPECT_EQ(d.szTotalValue, "240");
        EXPECT_EQ(h.currencies, std::vector<QString>{"EUR"});
        EXPECT_EQ(h.proto.Current().szCountMode, "MIX");
        EXPECT_EQ(h.proto.Current().szValueKind, "ATM");
        // The record date comes from the harness clock, written with dots.
        EXPECT_EQ(h.proto.Current().szDate, "2017.01.02");
        EXPECT_TRUE(h.messages.empty());
    }
}

TEST(CountProtocol, KindsOneToFourAreShownAndKindFiveKept)
{
    Harness h;
    // For denomination 100, the shown count is kinds 1, 2 and 4 added: 1 + 2 + 3 = 6, while kind
    // 5's 9 is left out. For 5000 × 500000 the value is 2500000000, beyond 32-bit signed range.
    // The totals are 500000 + 6 = 500006 and 2500000000 + 600.
    h.machine.denoms = {5000, 100};
    h.machine.counts[0] = {500000, 1};
    h.machine.counts[1] = {0, 2};
    h.machine.counts[3] = {0, 3};
    h.machine.counts[4] = {9, 9}; // kind 5: kept in the record, not shown
    h.Feed(BinaryCountMachine::CountFinished());
    ASSERT_EQ(h.finished, 1);
    EXPECT_EQ(h.proto.Display().szValue[0], "2500000000");
    EXPECT_EQ(h.proto.Display().szCount[1], "6");
    EXPECT_EQ(h.proto.Display().szTotalCount, "500006");
    EXPECT_EQ(h.proto.Display().szTotalValue, "2500000600");
    EXPECT_EQ(h.proto.Current().anCount[4][0], 9);
}

// The largest 32-bit denomination and count: the product wraps round 64 bits instead of
// overflowing (the undefined-behaviour sanitizer watches this).
TEST(CountProtocol, LargeValuesKeepTheirSize)
{
    Harness big;
    big.machine.denoms = {0xFFFFFFFFu};
    big.machine.counts[0] = {0xFFFFFFFFu};
    big.machine.counts[1] = {0xFFFFFFFFu};
    big.Feed(BinaryCountMachine::CountFinished());
    ASSERT_EQ(big.finished, 1);
    // Kinds 1 and 2 each give 4294967295, so the shown count is their sum, 8589934590, which needs
    // more than 32 bits.
    EXPECT_EQ(big.proto.Display().szCount[0], "8589934590");
}

TEST(CountProtocol, HostilePayloadsStayInsideTheirBuffers)
{
    // Builds a count payload: the kind byte, a byte n, and n big-endian values of 1.
    auto counts = [](int kind, int n) {
        QByteArray d;
        d.append(char(kind)).append(char(n));
        for (int i = 0; i < n; ++i)
            d += U32BE(1);
        return d;
    };
    // A currency answer that claims 200 entries and carries 25. Each entry is a slot byte, a zero
    // byte and three letters.
    QByteArray elevenCurrencies(1, char(254));
    elevenCurrencies.append(char(200));
    for (int i = 0; i < 25; ++i)
        elevenCurrencies +=
            QByteArray(1, char(i)) + QByteArray(1, 0) + "C" + QByteArray::number(i % 10) + "X";
    QByteArray kind6(1, 6);
    kind6.append(char(200)).append(QByteArray(200, 'z'));
    Harness h;
    h.answer = false;
    h.Feed(BinaryCountMachine::CountFinished());
    h.Feed(AnswerFrame(16, QByteArray(1, 0) + "EUR"));
    QByteArray many17 = QByteArray(1, 0) + QByteArray(1, 12);
    for (int i = 0; i < 12; ++i)
        many17 += U32BE(std::uint32_t(i + 1));
    h.Feed(AnswerFrame(17, many17));
    // Twelve denominations were answered, but the display holds ten rows.
    EXPECT_EQ(h.proto.Display().nRows, 10);
    // A kind with 200 counts and an unknown kind 6 with 200 bytes must both be read without going
    // past the record's arrays.
    h.Feed(AnswerFrame(13, counts(1, 200)));
    h.Feed(AnswerFrame(13, kind6));
    h.Feed(AnswerFrame(16, elevenCurrencies));
    // Currency records stop at 20 although 25 were sent.
    EXPECT_EQ(h.proto.CurrencyRecords(), 20);
    h.Feed(AnswerFrame(19, QByteArray("AB\0\0CD5678", 10)));
    // The serial ends at its first zero byte.
    EXPECT_EQ(h.serials.back(), "AB");
    // Product 0 and product 9 fall outside the one-entry list, so the number itself is shown and
    // the series is only "-".
    for (int product : {0, 9}) {
        Harness p;
        p.answer = false;
        p.LoadInfo("[Product]\n1=P1\n[Series]\n1=S1\n");
        p.Feed(AnswerFrame(20, QByteArray(1, char(product))));
        p.Feed(AnswerFrame(21, QByteArray(1, 1)));
        EXPECT_EQ(p.proto.ProductText(), QString::number(product));
        EXPECT_EQ(p.proto.SeriesText(), "-");
    }
}

// A first start has no MachineInfo.ini: the identity goes on all the same, the product
// shown as its number.
TEST(CountProtocol, IdentityWithoutMachineInfoShowsTheProductNumber)
{
    Harness h;
    // No LoadInfo call, so info stays empty and product 3 can only be shown as a number.
    h.machine.product = 3;
    h.proto.RequestIdentify();
    h.Feed(std::exchange(h.toMachine, QByteArray()));
    EXPECT_EQ(h.Requests(), (std::vector<QString>{"19", "20", "21", "23"}));
    EXPECT_EQ(h.serials, std::vector<QString>{"AB12345678"});
    EXPECT_EQ(h.identified, 1);
    EXPECT_EQ(h.proto.ProductText(), "3");
    EXPECT_EQ(h.proto.SeriesText(), "-");
    EXPECT_EQ(h.proto.MachineVersion(), "M-A-1.2.3");
    EXPECT_TRUE(h.messages.empty());
}

TEST(CountProtocol, WrongSizesReportOnceAfterTheBlockAndStopTheSequence)
{
    // Each command is paired with a payload of the wrong size. A command-32 frame follows in the
    // same block, and only one message may come from the whole block.
    const std::pair<int, QByteArray> wrong[] = {{2, "ab"},     {9, "ab"},  {16, "abcde"}, {18, "abc"},
                                                {19, "short"}, {20, "ab"}, {21, "ab"}};
    for (const auto& [command, payload] : wrong) {
        Harness h;
        // The count has begun (step 1 waits for command 17) when the bad answer comes.
        h.answer = false;
        h.Feed(BinaryCountMachine::CountFinished());
        // Cleared so that the check below sees only requests made after the bad answer, and there
        // must be none.
        h.written.clear();
        h.Feed(AnswerFrame(std::uint8_t(command), payload) + AnswerFrame(32, "x"));
        EXPECT_EQ(h.messages, std::vector<QString>{"Protocol Data Size Error!"}) << command;
        EXPECT_TRUE(h.written.empty()) << command;
        // The next "count finished" starts over at step 0.
        h.Feed(BinaryCountMachine::CountFinished());
        EXPECT_EQ(h.Requests(), std::vector<QString>{"16"}) << command;
    }
}

TEST(CountProtocol, SecondSessionAsksForTheWholeIdentityAgain)
{
    // Products and series with two entries each, so the second session's product 2 finds different
    // names.
    Harness h;
    h.LoadInfo("[Product]\n1=First\n2=Second\n[Series]\n1=S1\n2=S2\n[Style]\n2=X\n");
    h.proto.RequestIdentify();
    h.Feed(std::exchange(h.toMachine, QByteArray()));
    EXPECT_EQ(h.proto.ProductText(), "First");
    // ResetSession clears the identity, so the next RequestIdentify repeats all four requests
    // instead of reusing the first answers.
    h.proto.ResetSession();
    h.machine.product = 2;
    h.written.clear();
    h.proto.RequestIdentify();
    h.Feed(std::exchange(h.toMachine, QByteArray()));
    EXPECT_EQ(h.Requests(), (std::vector<QString>{"19", "20", "21", "23"}));
    EXPECT_EQ(h.proto.ProductText(), "Second");
    EXPECT_EQ(h.proto.SeriesText(), "S2-X");
}

TEST(CountProtocol, SeveralCurrenciesAreCollectedNotShown)
{
    Harness h;
    h.answer = false;
    h.Feed(BinaryCountMachine::CountFinished());
    // FE and then a count of 2 mark several currencies: slot 05 EUR and slot 07 USD.
    QByteArray multi = Hex("FE 02");
    multi += Hex("05 00") + "EUR" + Hex("07 00") + "USD";
    h.written.clear();
    h.Feed(AnswerFrame(16, multi));
    const QByteArray denoms = Hex("00 02") + U32BE(10) + U32BE(20);
    h.Feed(AnswerFrame(17, denoms));
    h.Feed(AnswerFrame(17, denoms));
    h.Feed(AnswerFrame(18, Hex("00 00 00 00 00")));
    for (int rec = 0; rec < 2; ++rec)
        for (int kind = 1; kind <= 4; ++kind)
            h.Feed(AnswerFrame(13, QByteArray(1, char(kind)) + Hex("00") + U32BE(1) + U32BE(2)));
    // 11 writes: command 17 for each slot, one 18, then 13 for kinds 1 to 4 of slot 5 (writes 3 to
    // 6) and of slot 7 (writes 7 to 10).
    ASSERT_EQ(h.written.size(), 11u);
    EXPECT_EQ(h.written[0].mid(11, 1), Hex("05")); // 17 for slot 5
    EXPECT_EQ(h.written[1].mid(11, 1), Hex("07")); // 17 for slot 7
    EXPECT_EQ(h.written[3].mid(11, 2), Hex("01 05"));
    EXPECT_EQ(h.written[7].mid(11, 2), Hex("01 07"));
    // With several currencies, the finished event never comes.
    EXPECT_EQ(h.finished, 0);
    EXPECT_EQ(h.proto.CurrencyRecord(1).szCurrency, "USD");
    // Kind 4 (index 3) at denomination index 1: 20 × 2 = 40.
    EXPECT_EQ(h.proto.CurrencyRecord(1).adValue[3][1], 40);
    EXPECT_EQ(h.proto.CurrencyRecord(1).szDate, "2017.01.02");
}

// The counts are asked kind by kind; an answer of an earlier step that comes in between
// neither sends the sequence back nor skips a kind.
TEST(CountProtocol, AnEarlierStepsAnswerDuringTheCountsChangesNothing)
{
    const QByteArray denoms = Hex("00 01") + U32BE(10);
    const std::pair<int, QByteArray> strays[] = {
        {16, Hex("00") + "EUR"}, {17, denoms}, {18, Hex("00 00 00 00 00")}};
    // After 0, 1 or 2 counts answers: the requests that follow the stray answer.
    const std::vector<QString> rests[] = {
        {"13/2", "13/3", "13/4", "13/5", "13/6"}, {"13/3", "13/4", "13/5", "13/6"}, {"13/4", "13/5", "13/6"}};
    for (int answered = 0; answered < 3; ++answered) {
        for (const auto& [command, payload] : strays) {
            Harness h;
            h.answer = false;
            h.Feed(BinaryCountMachine::CountFinished());
            h.Feed(AnswerFrame(16, Hex("00") + "EUR"));
            h.Feed(AnswerFrame(17, denoms));
            h.Feed(AnswerFrame(18, Hex("00 00 00 00 00")));
            // Kinds answered before the stray arrives. Each answer holds one count of the single
            // denomination 10.
            for (int kind = 1; kind <= answered; ++kind)
                h.Feed(AnswerFrame(13, QByteArray(1, char(kind)) + Hex("01") + U32BE(1)));
            h.written.clear();
            h.Feed(AnswerFrame(std::uint8_t(command), payload));
            // The stray answer causes no request.
            EXPECT_TRUE(h.written.empty()) << command << " after " << answered;
            // The remaining kinds must bring the sequence to its end exactly once.
            for (int kind = answered + 1; kind <= 6; ++kind)
                h.Feed(AnswerFrame(13, QByteArray(1, char(kind)) + Hex("01") + U32BE(1)));
            EXPECT_EQ(h.Requests(), rests[answered]) << command << " after " << answered;
            EXPECT_EQ(h.finished, 1) << command << " after " << answered;
        }
    }
}
