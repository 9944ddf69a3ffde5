// The boot loader's step machine with a fake port, timers fired by hand and a recording
// view: the body encoding and frames, a whole run frame by frame, every refusal and failed
// write, the probe time-out, the file checks, a disconnect in the reopen gap, extra echoes; and the serial
// receiver's routing between the boot loader and the packet path, with the serial differences.
#include "TempFolder.h"
#include "UpgradeFixtures.h"

#include "upgrade/core/BootLoader.h"
#include "upgrade/core/SendToBD.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>

using namespace flashmond;
using namespace upgradetest;

namespace {

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// The 0xFF filler the body decoder puts after the last data byte of a block.
QByteArray Ff(int n)
{
    return QByteArray(n, '\xff');
}

// Bytes follow (i * 7 + seed) % 251, so the data is repeatable. Any byte equal to '#' (35) becomes
// 'x', so the data never holds the escape or end-marker byte. For example, i = 5 with seed 0 gives
// 35.
QByteArray Data(int n, int seed = 0)
{
    QByteArray d(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) {
        d[i] = char((i * 7 + seed) % 251);
        if (d[i] == '#')
            d[i] = 'x';
    }
    return d;
}

// Blocks and trailer of a body stream.
struct Decoded
{
    std::vector<QByteArray> blocks;
    QByteArray trailer;
};
// The do-while reads at least one block, even for a body whose marker comes first. The trailer is
// taken only once End reports the marker was passed.
Decoded Decode(const QByteArray& body)
{
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    CBodyDecoder decoder;
    Decoded out;
    do {
        out.blocks.push_back(decoder.NextBlock(buffer));
    } while (!decoder.End());
    out.trailer = decoder.Trailer();
    return out;
}

TEST(BootBody, DataIsCutIntoBlocksOf1024PaddedWithFf)
{
    // 1500 bytes give a full 1024-byte block and 476 bytes followed by 548 bytes of 0xFF. The
    // bytes after "##" are the trailer.
    const QByteArray d1500 = Data(1500);
    const Decoded r = Decode(d1500 + "##" + Hex("deadbeef"));
    ASSERT_EQ(r.blocks.size(), 2u);
    EXPECT_EQ(r.blocks[0], d1500.left(kBootBlockSize));
    EXPECT_EQ(r.blocks[1], d1500.mid(kBootBlockSize) + Ff(2 * kBootBlockSize - 1500));
    EXPECT_EQ(r.trailer, Hex("deadbeef"));
}

TEST(BootBody, MarkerRightAfterAFullBlockGivesABlockOfPaddingOnly)
{
    // Data ending exactly on a block edge still yields a second block, made only of 0xFF.
    const QByteArray d1024 = Data(kBootBlockSize, 3);
    const Decoded r = Decode(d1024 + "##" + Hex("01020304"));
    ASSERT_EQ(r.blocks.size(), 2u);
    EXPECT_EQ(r.blocks[0], d1024);
    EXPECT_EQ(r.blocks[1], Ff(kBootBlockSize));
}

TEST(BootBody, EscapedPairStandsForBothBytes)
{
    // Inside the data, "#A" is kept as both bytes; only "##" ends the data. Here 6 data bytes are
    // followed by 1018 of 0xFF.
    const Decoded r = Decode("12#A34##wxyz");
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_EQ(r.blocks[0], "12#A34" + Ff(kBootBlockSize - 6));
    EXPECT_EQ(r.trailer, "wxyz");
}

TEST(BootBody, EscapedPairAtABlockEdgeOpensTheNextBlockWithItsSecondByte)
{
    // 1023 data bytes followed by "#A": '#' fills byte 1024 and 'A' becomes the first byte of
    // block two.
    const QByteArray d1023 = Data(kBootBlockSize - 1, 5);
    const Decoded r = Decode(d1023 + "#A" + "##" + "ab");
    ASSERT_EQ(r.blocks.size(), 2u);
    EXPECT_EQ(r.blocks[0], d1023 + "#");
    EXPECT_EQ(r.blocks[1], "A" + Ff(kBootBlockSize - 1));
    EXPECT_EQ(r.trailer, "ab"); // a short trailer goes out as read
}

TEST(BootBody, EndMarkerIsFoundOnlyAsAnUnescapedPair)
{
    // A '#' always pairs with the byte after it. "#A#B" holds two pairs and no marker; "#A##"
    // finds "##" only after the pair "#A"; a lone trailing '#' is not a marker.
    const std::pair<QByteArray, bool> cases[] = {
        {"no marker", false}, {"ends in #", false}, {"#A#B", false}, {"#A##", true}, {"x##abcd", true},
    };
    for (const auto& [body, marked] : cases) {
        QBuffer b;
        b.setData(body);
        b.open(QIODevice::ReadOnly);
        EXPECT_EQ(CBodyDecoder::HasEndMarker(b), marked) << body.constData();
    }
}

TEST(BootBody, FramesCarryLengthTextAndXorCheck)
{
    const std::pair<const char*, const char*> frames[] = {
        {"READY", "0100055245414459044b"},    {"START", "01000553544152540440"},
        {"END", "010003454e440449"},          {"ERASEA", "0100064552415345410402"},
        {"ERASEJ", "01000645524153454a0409"},
    };
    for (const auto& [text, frame] : frames)
        EXPECT_EQ(MakeBootFrame(text), Hex(frame)) << text;
}

// One object plays port, timers, boot view and run view. Timers never expire by themselves: armed
// maps a timer id to its delay until a test fires or the loader stops it.
class FakeBoot : public BootPort, public BootTimers, public BootView, public UpgradeRunView
{
public:
    // BootPort
    std::uint32_t Write(const QByteArray& bytes) override
    {
        // A closed port takes nothing and returns 0, which the loader treats as a failed write.
        if (!open)
            return 0;
        // Only the write equal to failWrite fails, so a test chooses exactly which step's send
        // goes wrong.
        if (failWrite.has_value() && bytes == *failWrite)
            return 0;
        writes.push_back(bytes);
        return std::uint32_t(bytes.size());
    }
    // closes counts only closes of an open port, while onClose runs on every call. ReceiverTest
    // uses onClose to tell the receiver the link is gone.
    void Close() override
    {
        if (open)
            ++closes;
        open = false;
        if (onClose)
            onClose();
    }
    bool Reopen(std::uint32_t baud) override
    {
        // Records each baud rate and always succeeds, so the reopen can be checked.
        reopens.push_back(baud);
        open = true;
        return true;
    }
    void Disconnected() override { connected = false; }
    // BootTimers
    void Start(int id, int ms) override { armed[id] = ms; }
    void Stop(int id) override { armed.erase(id); }
    bool IsPending(int id) const override { return armed.count(id) != 0; }
    // BootView
    void SetBootProgress(int row, int percent) override { progress[row] = percent; }
    void ShowProgramRows(bool show) override { programRows = show; }
    void SetConnectButton(const QString& text, bool enabled) override
    {
        button = text;
        buttonEnabled = enabled;
    }
    void ResetDialog() override { ++resets; }
    void BootNotice(const QString& text) override { notices << text; }
    // UpgradeRunView
    void ResetProgress() override {}
    void SetProgress(int row, int percent) override { progress[row] = percent; }
    void ShowVerifyRow(bool) override {}
    void SetPartResult(const QString&, const QString&) override {}
    void RunStarted() override {}
    void RunEnded() override {}
    void Message(const QString& text) override { notices << text; }
    void Notice(const QString& text) override { notices << text; }

    bool open = true;
    int closes = 0;
    std::function<void()> onClose;
    std::optional<QByteArray> failWrite;
    std::vector<QByteArray> writes;
    std::vector<std::uint32_t> reopens;
    std::map<int, int> armed;
    std::map<int, int> progress;
    bool programRows = true;
    QString button;
    bool buttonEnabled = false;
    bool connected = true;
    int resets = 0;
    QStringList notices;
};

class BootTest : public testing::Test
{
protected:
    // Members are built in declaration order, so files and run exist before boot takes references
    // to them. The file names are filled in later, in the body, before any test starts the loader.
    BootTest() : run(fake, files), boot(fake, fake, fake, files, run)
    {
        files.m_strBootFile = work.File(QStringLiteral("h.UPH"));
        files.m_strMainFile = work.File(QStringLiteral("b.UPB"));
        WriteFile(files.m_strBootFile, header);
        WriteFile(files.m_strMainFile, body);
    }

    // Fires an armed timer, as its expiry would.
    void Fire(int id)
    {
        // Fire asserts that the timer is armed, so a test cannot fire a timer the loader never
        // started. It also erases the timer before OnTimer, so the handler may arm it again.
        ASSERT_TRUE(fake.armed.count(id)) << "timer " << id << " is not armed";
        fake.armed.erase(id);
        boot.OnTimer(id);
    }
    void Feed(const QByteArray& bytes)
    {
        // Bytes go in one at a time, as a port would deliver them.
        for (char c : bytes)
            boot.OnByte(std::uint8_t(c));
    }
    QByteArray LastWrite() const { return fake.writes.empty() ? QByteArray() : fake.writes.back(); }

    // Probes, sends the header with every byte echoed and closes the port for the reopen.
    void SendHeader()
    {
        // The probe is answered with 'A'. Each of the five header bytes then waits for its pause
        // timer and is echoed with "e". Firing kTimerClose leaves the port closed for the reopen.
        boot.MainCheck();
        Feed("A");
        Fire(kTimerOpenHeader);
        for (int i = 0; i < header.size(); ++i) {
            Fire(kTimerHeaderPause);
            Feed("e");
        }
        Fire(kTimerClose);
    }

    // Runs to the given step (Ready to Finish) with every answer acknowledged.
    void RunTo(BootStep step)
    {
        SendHeader();
        Fire(kTimerReopen);
        Fire(kTimerReady);
        if (step == BootStep::Ready)
            return;
        // Six bytes of any value answer READY and cause ERASEA to be sent.
        Feed("123456");
        // Ten erase rounds: after ERASEA is sent, nine ack-and-pause rounds send ERASEB to ERASEJ,
        // and the ack after the loop arms kTimerStart. The step > Erase test relies on the enum
        // order Ready, Erase, Start, Hex, End, Finish.
        for (int round = 1; round < 10 && step > BootStep::Erase; ++round) {
            Feed(BootAck());
            Fire(kTimerErasePause);
        }
        if (step == BootStep::Erase)
            return;
        Feed(BootAck());
        Fire(kTimerStart);
        if (step == BootStep::Start)
            return;
        Feed(BootAck()); // START: first block
        if (step == BootStep::Hex)
            return;
        // The 1500 data bytes make two blocks, so two acks with next-block pauses lead to END.
        Feed(BootAck());
        Fire(kTimerNextBlock); // second block
        Feed(BootAck());
        Fire(kTimerNextBlock); // END
        if (step == BootStep::End)
            return;
        // The trailer is sent here; at Finish the loader waits for its ack.
        Feed(BootAck());
        Fire(kTimerTrailer);
    }

    testsupport::TempWorkFolder work;
    // Five header bytes mean five single-byte writes and five echoes.
    const QByteArray header = "HEADR";
    // 1500 data bytes, then the "##" marker as hex 2323, then a 4-byte trailer. That is 1506 bytes
    // in all, the total the data row's progress counts against.
    const QByteArray body = Data(1500) + Hex("2323deadbeef");
    FakeBoot fake;
    UpgradeFiles files;
    CUpgradeRun run;
    CBootLoader boot;
};

// The probe answered among other bytes, then the header byte by byte, each after its pause
// and echoed; bytes before the first one was sent are ignored.
TEST_F(BootTest, ProbeThenHeaderByteByByte)
{
    boot.MainCheck();
    EXPECT_EQ(boot.Step(), BootStep::Probe);
    EXPECT_EQ(LastWrite(), "A");
    EXPECT_EQ(fake.armed[kTimerProbe], 1000);
    // The probe answer is found after unrelated bytes; the other bytes do not end the probe.
    Feed("xyA");
    EXPECT_FALSE(fake.armed.count(kTimerProbe));
    EXPECT_FALSE(fake.programRows);
    Fire(kTimerOpenHeader);
    EXPECT_EQ(boot.Step(), BootStep::Header);
    fake.writes.clear();
    for (int i = 0; i < header.size(); ++i) {
        // Echoes arriving before a header byte was written are ignored.
        Feed("early"); // nothing was sent yet: ignored
        Fire(kTimerHeaderPause);
        EXPECT_EQ(fake.armed[kTimerEcho], 1000);
        // Two extra echoes after the last byte must not disturb the step.
        Feed(i + 1 < header.size() ? "e" : "eee"); // two extra echoes after the last byte
    }
    EXPECT_EQ(fake.writes, (std::vector<QByteArray>{"H", "E", "A", "D", "R"}));
    EXPECT_EQ(fake.progress[kRowBoot], 100);
}

// After the header the port is closed and opened again at 115200; the gap counts as connected.
TEST_F(BootTest, HeaderSentReopensThePortAt115200)
{
    SendHeader();
    EXPECT_EQ(fake.closes, 1);
    // Between close and reopen the view is not told of a disconnect.
    EXPECT_TRUE(fake.connected);
    Fire(kTimerReopen);
    EXPECT_EQ(fake.reopens, std::vector<std::uint32_t>{115200});
    EXPECT_EQ(fake.button, QStringLiteral("Dis Connect"));
}

// READY, six bytes of answer, then ten erase rounds A to J, each acknowledged and paused.
TEST_F(BootTest, ReadyThenTenEraseRounds)
{
    RunTo(BootStep::Ready);
    EXPECT_EQ(LastWrite(), MakeBootFrame("READY"));
    Feed(Hex("010203040506"));
    EXPECT_EQ(LastWrite(), MakeBootFrame("ERASEA"));
    Feed(BootAck());
    EXPECT_EQ(fake.progress[kRowErase], 20);
    EXPECT_EQ(fake.armed[kTimerErasePause], 10);
    Fire(kTimerErasePause);
    EXPECT_EQ(LastWrite(), MakeBootFrame("ERASEB"));
    for (char letter = 'C'; letter <= 'J'; ++letter) {
        Feed(BootAck());
        Fire(kTimerErasePause);
        EXPECT_EQ(LastWrite(), MakeBootFrame(QByteArray("ERASE") + letter));
    }
    Feed(BootAck());
    EXPECT_EQ(fake.progress[kRowErase], 100);
    EXPECT_EQ(fake.armed[kTimerStart], 200);
}

// The body in blocks of 1024, the last one padded with 0xFF; an acknowledgement may come in
// pieces; END after the last block.
TEST_F(BootTest, BodyInBlocksThenEnd)
{
    RunTo(BootStep::Start);
    EXPECT_EQ(LastWrite(), MakeBootFrame("START"));
    Feed(BootAck());
    EXPECT_EQ(LastWrite(), body.left(1024));
    Feed(BootAck());
    // 1024 * 100 / 1506 = 67.99, truncated to 67.
    EXPECT_EQ(fake.progress[kRowData], 67); // 1024 of 1506
    Fire(kTimerNextBlock);
    // The 476 remaining data bytes plus 548 bytes of 0xFF fill 1024.
    EXPECT_EQ(LastWrite(), body.mid(1024, 476) + Ff(548));
    Feed(Hex("0100")); // half an acknowledgement
    // A partial acknowledgement does not arm the next-block pause; only the completed one does.
    EXPECT_FALSE(fake.armed.count(kTimerNextBlock));
    Feed(Hex("01060402"));
    EXPECT_EQ(fake.progress[kRowData], 100);
    Fire(kTimerNextBlock);
    EXPECT_EQ(LastWrite(), MakeBootFrame("END"));
}

// The trailer's acknowledgement completes the run: the port closes and the dialog is reset.
TEST_F(BootTest, TrailerCompletesTheRunAndResetsTheDialog)
{
    RunTo(BootStep::End);
    Feed(BootAck());
    Fire(kTimerTrailer);
    EXPECT_EQ(LastWrite(), Hex("deadbeef"));
    const int closesBefore = fake.closes;
    Feed(BootAck());
    EXPECT_EQ(boot.Step(), BootStep::Idle);
    EXPECT_EQ(fake.notices, QStringList{QStringLiteral("Upgrade Complete.")});
    EXPECT_EQ(fake.closes, closesBefore + 1);
    EXPECT_FALSE(fake.connected);
    EXPECT_EQ(fake.resets, 1);
    EXPECT_EQ(fake.button, QStringLiteral("Connect"));
    EXPECT_FALSE(fake.buttonEnabled);
    EXPECT_EQ(boot.Transfer().Sent(), 0);
    EXPECT_EQ(boot.Transfer().Total(), 0);
    EXPECT_EQ(run.PartCode(), kPartMainBootLoader);
    EXPECT_TRUE(fake.armed.empty());
}

TEST_F(BootTest, RefusalsStopWithTheirMessage)
{
    const struct
    {
        BootStep step;
        QString message;
    } refusals[] = {{BootStep::Erase, "Not ERASE"},
                    {BootStep::Start, "STEP_START - NAK"},
                    {BootStep::Hex, "STEP_SENDHEX - NAK"},
                    {BootStep::End, "STEP_ENDHEX = NAK"},
                    {BootStep::Finish, "DEF_STEP_FINISH - NAK"}};
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.message.toStdString());
        // The loader keeps references to fake, so assigning a new FakeBoot clears the record in
        // place. The loader is back at Idle after each stop, so RunTo starts a fresh run.
        fake = FakeBoot{};
        RunTo(r.step);
        ASSERT_EQ(boot.Step(), r.step);
        const int rowData = fake.progress[kRowData];
        const std::size_t writes = fake.writes.size();
        // The same fed bytes give a different message at each step, so the message shows where the
        // run stopped.
        Feed(Hex("010001150411"));
        EXPECT_EQ(fake.notices, QStringList{r.message});
        EXPECT_EQ(boot.Step(), BootStep::Idle);
        EXPECT_FALSE(fake.open);
        EXPECT_FALSE(fake.connected);
        EXPECT_TRUE(fake.armed.empty());
        EXPECT_EQ(fake.button, QStringLiteral("Connect"));
        EXPECT_TRUE(fake.buttonEnabled);
        // Unlike an echo time-out, a refusal leaves the dialog as it is.
        EXPECT_EQ(fake.resets, 0); // the package stays loaded
        EXPECT_EQ(boot.Transfer().Sent(), 0);
        EXPECT_EQ(boot.Transfer().Total(), 0);
        EXPECT_FALSE(boot.Transfer().IsOpen());
        // After the stop, a late ack writes nothing.
        Feed(BootAck());
        EXPECT_EQ(fake.writes.size(), writes);
        if (r.step == BootStep::End) {
            // At End, a refusal leaves the data row where it was: the row completes only on the
            // acknowledgement.
            EXPECT_EQ(rowData, fake.progress[kRowData]); // completed only on the acknowledgement
        }
    }
}

TEST_F(BootTest, FailedWritesStopWithTheirMessage)
{
    const struct
    {
        QByteArray frame;
        BootStep step;
        QString message;
    } writes[] = {{MakeBootFrame("READY"), BootStep::Ready, "SendMessage_Ready Err"},
                  {MakeBootFrame("ERASEA"), BootStep::Ready, "SendMessage_Erase Err"},
                  {MakeBootFrame("START"), BootStep::Start, "SendMessage_HexDataReady Err"},
                  {body.left(1024), BootStep::Start, "SendHexFile Err"},
                  {MakeBootFrame("END"), BootStep::End, "SendMessage_HexDataEnd Err"},
                  {Hex("deadbeef"), BootStep::Finish, "DEF_STEP_FINISH Err"}};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.message.toStdString());
        fake = FakeBoot{};
        fake.failWrite = w.frame;
        RunTo(w.step);
        // These steps need one more answer before the chosen write is attempted. notices must
        // still hold one message, so the failure is reported once.
        if (w.step == BootStep::Ready)
            Feed("123456");
        if (w.step == BootStep::Start)
            Feed(BootAck());
        EXPECT_EQ(fake.notices, QStringList{w.message});
        EXPECT_EQ(boot.Step(), BootStep::Idle);
        EXPECT_FALSE(fake.open);
    }
}

TEST_F(BootTest, ProbeTimeOutStopsWithItsMessage)
{
    boot.MainCheck();
    Fire(kTimerProbe);
    EXPECT_EQ(fake.notices, QStringList{QStringLiteral("Check boot mode failed.")});
    EXPECT_FALSE(fake.connected);
    EXPECT_FALSE(fake.open);
    EXPECT_TRUE(fake.buttonEnabled);
}

// A body without its end marker, an empty header or a missing body is refused before any erase.
TEST_F(BootTest, FilesThatCannotCompleteAreRefusedBeforeAnyErase)
{
    const struct
    {
        const char* what;
        QByteArray header;
        std::optional<QByteArray> body; // none: the body file is missing
    } cases[] = {
        {"no end marker", "H", QByteArray("no marker")},
        {"empty header", "", QByteArray("x##abcd")},
        {"no body file", "H", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake = FakeBoot{};
        WriteFile(files.m_strBootFile, c.header);
        // Removing the body first lets the "no body file" case leave it missing, since the loop
        // reuses the same files.
        QFile::remove(files.m_strMainFile);
        if (c.body)
            WriteFile(files.m_strMainFile, *c.body);
        boot.MainCheck();
        Feed("A");
        EXPECT_EQ(fake.notices, QStringList{QStringLiteral("Main File Chewck Fail")});
        // The checks run after the probe answer: only the probe was written and no timer is left.
        EXPECT_EQ(fake.writes, std::vector<QByteArray>{"A"});
        EXPECT_TRUE(fake.armed.empty());
    }
}

TEST_F(BootTest, EchoTimeOutResetsAndDisablesConnect)
{
    boot.MainCheck();
    Feed("A");
    Fire(kTimerOpenHeader);
    Fire(kTimerHeaderPause);
    // An echo that never comes resets the dialog and disables Connect, unlike a refusal.
    Fire(kTimerEcho);
    EXPECT_EQ(fake.notices, QStringList{QStringLiteral("Download boot error occurred")});
    EXPECT_FALSE(fake.buttonEnabled);
    EXPECT_EQ(fake.resets, 1);
    EXPECT_FALSE(fake.connected);
    EXPECT_FALSE(boot.Transfer().IsOpen());
}

TEST_F(BootTest, StopInTheReopenGapCancelsEverything)
{
    RunTo(BootStep::Ready);
    // Builds a second run after a completed one, so the loader must start over from its Idle
    // state.
    fake = FakeBoot{};
    SendHeader();
    // Stop during the close-to-reopen gap also cancels the reopen timer, so the port is never
    // reopened.
    boot.Stop(); // Disconnect in the gap
    EXPECT_TRUE(fake.armed.empty());
    EXPECT_TRUE(fake.reopens.empty());
    EXPECT_TRUE(fake.notices.isEmpty());
    EXPECT_EQ(boot.Step(), BootStep::Idle);

    // Stop at step 10: no late probe failure.
    fake = FakeBoot{};
    boot.MainCheck();
    boot.Stop();
    EXPECT_FALSE(fake.armed.count(kTimerProbe));
}

// The receiver: boot bytes and packets.
class ReceiverTest : public BootTest
{
protected:
    // The receiver writes through fake.Write, so a closed fake makes its packet sends fail.
    ReceiverTest() : receiver(boot, run, [this](const QByteArray& b) { return fake.Write(b); })
    {
        run.SetLink(&receiver, &receiver.State());
        QObject::connect(&receiver, &CSendToBD::BoardCheckAnswered, [this] { ++boardChecks; });
        QObject::connect(&receiver, &CSendToBD::BoardStatus, [this](const QByteArray&) { ++statuses; });
        QObject::connect(&receiver, &CSendToBD::AnswerMessage,
                         [this](const QString& text, bool) { fake.notices << text; });
        // Closing the fake port tells the receiver its link closed, as the real port would.
        fake.onClose = [this] { receiver.LinkClosed(); };
    }
    CSendToBD receiver;
    int boardChecks = 0;
    int statuses = 0;
};

TEST_F(ReceiverTest, RoutesByTheBootStepOfEachByte)
{
    const QByteArray boardCheck = Hex("fb041e02000101fb18");
    // At step 0 bytes go to the packet path, and the boot loader writes nothing.
    receiver.OnPortData(Hex("010001060402") + boardCheck);
    EXPECT_EQ(boardChecks, 1); // step 0: packets
    EXPECT_TRUE(fake.writes.empty());

    RunTo(BootStep::Ready);
    // During Ready the first six bytes of a packet count as the six-byte READY answer, so they are
    // consumed and ERASEA is sent.
    receiver.OnPortData(boardCheck.left(6));
    EXPECT_EQ(LastWrite(), MakeBootFrame("ERASEA"));
    receiver.OnPortData(boardCheck.mid(6) + Hex("010001"));
    EXPECT_EQ(boardChecks, 1); // eaten by the boot machine

    fake = FakeBoot{};
    fake.onClose = [this] { receiver.LinkClosed(); };
    RunTo(BootStep::Finish);
    // The ack completes the run and closes the port. The receiver is then told the link closed, so
    // the packet in the same read is dropped.
    receiver.OnPortData(BootAck() + boardCheck);
    EXPECT_EQ(fake.notices, QStringList{QStringLiteral("Upgrade Complete.")});
    EXPECT_EQ(boardChecks, 1); // the trailing packet went with the closed link
}

TEST_F(ReceiverTest, SerialPacketDifferences)
{
    receiver.OnPortData(Hex("fb040c0100010afb02"));
    receiver.OnPortData(MakePacket(cmd::kErase, 2, QByteArray(1, '\x01')));
    receiver.OnPortData(MakePacket(cmd::kErase, 2, QByteArray(1, '\x01')));
    // The receiver's state should keep the erase step total it already has.
    receiver.OnPortData(Hex("fb040f0100020002fb0a")); // Verify Start while erasing: ignored
    EXPECT_EQ(receiver.State().StepTotal(), 10);
    receiver.OnPortData(Hex("fb040c03000101fb0b"));
    EXPECT_FALSE(receiver.State().Erasing());
    EXPECT_EQ(receiver.State().StepCount(), 2);
    EXPECT_EQ(receiver.State().StepTotal(), 10);
    receiver.OnPortData(Hex("fb040a0200155959595959594e4e4e4e4e4e5959594e4e4e4e4e4efb40"));
    EXPECT_EQ(statuses, 1);
}

// A serial write that takes nothing is reported.
TEST_F(ReceiverTest, FailedSerialWriteIsReported)
{
    // A closed port takes nothing, so the send fails and the receiver keeps a failure text.
    fake.open = false;
    EXPECT_FALSE(receiver.MakePacketAndSend(cmd::kSysCheck, 1, QByteArray(1, '\x01')));
    EXPECT_EQ(receiver.SendFailureText(),
              QStringLiteral("Error : MakePacketAndSend() -> g_ComPort.WriteComm()"));
}

TEST_F(ReceiverTest, BlocksArrivingInsideABlockWaitTheirTurn)
{
    // The message of a refused answer "opens a box", in whose loop the next block arrives:
    // it is handled after the block in hand, in order.
    const QByteArray boardCheck = Hex("fb041e02000101fb18");
    int inside = 0;
    // The handler feeds the rest of a packet while the first answer is still being handled. It
    // must not be processed yet: boardChecks stays 0 inside and reaches 1 after.
    QObject::connect(&receiver, &CSendToBD::AnswerMessage, [&](const QString&, bool) {
        ++inside;
        receiver.OnPortData(boardCheck.mid(4));
        EXPECT_EQ(boardChecks, 0);
    });
    receiver.OnPortData(MakePacket(cmd::kErase, 3, QByteArray(1, '\x00')) + boardCheck.left(4));
    EXPECT_EQ(inside, 1);
    EXPECT_EQ(boardChecks, 1);
    EXPECT_EQ(fake.notices.size(), 1);
}

} // namespace
