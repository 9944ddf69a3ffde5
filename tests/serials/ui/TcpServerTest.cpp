// The TCP server of the main window over real loopback connections: scripted machines
// connect, are asked for their information, stream records into the shared recording and
// go away again.
#include "LoopbackPeer.h"
#include "MessageRecorder.h"
#include "ScriptedMachine.h"
#include "SerimarkWindow.h"
#include "SniFixtures.h"
#include "TcpMachine.h"
#include "TempFolder.h"
#include "serials/core/ListenSocket.h"
#include "serials/core/SerimarkTexts.h"
#include "serials/core/SniFormat.h"
#include "serials/ui/SerimarkDlg.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

using namespace serials;

using namespace std::chrono_literals;
using testsupport::Hex;
using testsupport::HexText;
using testsupport::MachineFrame;
using testsupport::TcpMachine;
using testsupport::WaitUntil;

namespace {

// The setup of a window on `serverPort`, or on a port of its own when none is given (its
// candidates from `candidates`).
serialtest::WindowSetup ServerSetup(const std::optional<QString>& serverPort, std::function<quint16()> candidates)
{
    serialtest::WindowSetup setup{serverPort.value_or(QString()), serialtest::FixedClockOptions()};
    setup.ownPort = !serverPort;
    setup.candidates = std::move(candidates);
    return setup;
}

// A started window listening on a loopback port of its own.
struct Server : serialtest::SerimarkWindow
{
    // A port of its own unless one is given.
    explicit Server(std::optional<QString> serverPort = std::nullopt, std::function<quint16()> candidates = {})
        : SerimarkWindow(ServerSetup(serverPort, std::move(candidates))), port(SettingValue("SERVER_PORT"))
    {
        // The recordings' ends as the window handles them (its own slot runs first).
        QObject::connect(&dlg->Recorder(), &CRealTimeRecorder::RecordingEnded, dlg.get(),
                         [this](const QString& path, int count) {
                             ++recordingsEnded;
                             ended.append({path, count});
                         });
    }
    quint16 Port() const { return quint16(port.toUInt()); }
    int Rows() const { return dlg->MachineList()->topLevelItemCount(); }
    int Clients() const { return dlg->ListenSocket()->ClientCount(); }
    // Connects a machine and takes the information request.
    std::unique_ptr<TcpMachine> Connect()
    {
        auto m = std::make_unique<TcpMachine>();
        if (!m->Connect(Port()))
            return nullptr;
        if (m->Receive(1, 10s).size() != 1)
            return nullptr;
        return m;
    }
    // The next recording's end has been handled by the window: its file is finished and its
    // count written. (The burst-over timer clears the real-time flag earlier, while the end
    // frame may still wait to be parsed.)
    bool WaitRecordingEnded(std::chrono::milliseconds wait = 60s)
    {
        const int target = ++recordingsAwaited;
        return WaitUntil([&] { return recordingsEnded >= target; }, wait);
    }

    const QString port;
    QList<std::pair<QString, int>> ended; // each recording's file and count, in order
    int recordingsEnded = 0;
    int recordingsAwaited = 0;
};

int HeaderCount(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return serials::ReadInt32(f.read(84), 80);
}

} // namespace

// A window with one machine connected, its information request taken.
class TcpServerOneMachine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s.dlg->IsListening());
        ASSERT_TRUE(machine.Connect(s.Port()));
        const auto frames = machine.Receive(1, 10s);
        ASSERT_EQ(frames.size(), 1u);
        request = frames[0];
    }

    Server s;
    TcpMachine machine;
    testsupport::SeenFrame request;
};

TEST_F(TcpServerOneMachine, IsAskedForItsInformation)
{
    EXPECT_EQ(HexText(request.raw), "50 AF 00 0E 02 52 02 0C 0A 00 01 01 50 F5");
}

TEST_F(TcpServerOneMachine, IsListedWithItsSlotAddressAndTime)
{
    ASSERT_EQ(s.Rows(), 1);
    const QTreeWidgetItem* row = s.dlg->MachineList()->topLevelItem(0);
    EXPECT_EQ(row->text(0), "0");
    EXPECT_EQ(row->text(1), "127.0.0.1");
    EXPECT_EQ(row->text(2), "2024.01.02 03:04:05");
    EXPECT_EQ(s.Clients(), 1);
}

TEST_F(TcpServerOneMachine, ItsInformationAnswerIsKept)
{
    machine.SendFrame(12, 10, QByteArray("KV-77 1.0"));
    EXPECT_TRUE(WaitUntil([&] { return s.dlg->MachineInfo() == "KV-77 1.0"; }, 10s));
    EXPECT_TRUE(s.messages.Texts().isEmpty()) << s.messages.Texts().join('|').toStdString();
}

// An echo in three writes comes back once, byte for byte, with origin 'R'.
TEST_F(TcpServerOneMachine, AnEchoSentInThreePiecesComesBackOnce)
{
    const QByteArray echo = MachineFrame(10, 10, QByteArray("ABCDEFGH"));
    // The pieces are sent with event-loop turns between them; a marker echo after the frame
    // is the second answer, so the pieces gave no answer of their own.
    machine.Send(echo.left(4));
    QApplication::processEvents();
    machine.Send(echo.mid(4, 6));
    QApplication::processEvents();
    machine.Send(echo.mid(10));
    machine.SendFrame(10, 10, "marker");
    const auto frames = machine.Receive(2, 10s);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].origin, 'R');
    EXPECT_EQ(frames[0].kind, 1);
    EXPECT_EQ(frames[0].data, QByteArray("ABCDEFGH"));
    EXPECT_EQ(frames[1].data, QByteArray("marker"));
}

TEST_F(TcpServerOneMachine, TwoWritesOfOneAndAHalfFramesEachGiveThreeAnswers)
{
    QByteArray three;
    for (const char* text : {"one", "two", "three"})
        three += MachineFrame(10, 10, QByteArray(text));
    const qsizetype half = three.size() / 2;
    machine.Send(three.left(half));
    QApplication::processEvents();
    machine.Send(three.mid(half));
    const auto frames = machine.Receive(3, 10s);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].data, "one");
    EXPECT_EQ(frames[1].data, "two");
    EXPECT_EQ(frames[2].data, "three");
}

namespace {

// The data of the longest echo that fits the 7177-byte send buffer with its 13 frame bytes.
QByteArray LongestEchoData()
{
    QByteArray big(7164, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 31);
    return big;
}

} // namespace

// Its frame is also larger than one read.
TEST_F(TcpServerOneMachine, TheLongestEchoThatFitsTheSendBufferComesBackWhole)
{
    const QByteArray big = LongestEchoData();
    machine.SendFrame(10, 10, big);
    const auto frames = machine.Receive(1, 10s);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, big);
    EXPECT_EQ(frames[0].raw.size(), 7177);
}

TEST_F(TcpServerOneMachine, AnEchoOneByteTooLongIsRefusedAndTheConnectionGoesOn)
{
    machine.SendFrame(10, 10, LongestEchoData() + "x");
    machine.SendFrame(10, 10, "after");
    const auto frames = machine.Receive(1, 10s);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, "after");
}

// A window holding a hundred machines, each asked for its information.
class TcpServerHundredMachines : public ::testing::Test
{
protected:
    void SetUp() override { ConnectHundred(); }
    void ConnectHundred()
    {
        for (int i = 0; i < 100; ++i) {
            machines.push_back(s.Connect());
            ASSERT_TRUE(machines.back()) << i;
        }
    }

    Server s;
    std::vector<std::unique_ptr<TcpMachine>> machines;
};

TEST_F(TcpServerHundredMachines, AreHeldAndListed)
{
    EXPECT_EQ(s.Rows(), 100);
    EXPECT_EQ(s.Clients(), 100);
}

TEST_F(TcpServerHundredMachines, TheNextIsRefusedWithAMessage)
{
    TcpMachine extra;
    ASSERT_TRUE(extra.Connect(s.Port()));
    EXPECT_TRUE(extra.WaitClosedByPeer(3s));
    ASSERT_TRUE(WaitUntil([&] { return s.messages.Texts().size() == 1; }, 10s));
    EXPECT_EQ(s.messages.Texts()[0], "Exceed the number of max connect!");
    EXPECT_EQ(s.Clients(), 100);
    EXPECT_EQ(s.Rows(), 100);
}

// Five leave: their rows and slots are freed, and newcomers take the lowest free slots.
TEST_F(TcpServerHundredMachines, LeaversFreeTheirSlotsAndNewcomersTakeTheLowestFree)
{
    for (int i : {7, 3, 50, 99, 20})
        machines[i]->Close();
    ASSERT_TRUE(WaitUntil([&] { return s.Clients() == 95; }, 10s));
    EXPECT_EQ(s.Rows(), 95);
    for (int i = 0; i < 5; ++i) {
        auto m = s.Connect();
        ASSERT_TRUE(m);
        machines.push_back(std::move(m));
    }
    QStringList taken;
    for (int i = 95; i < 100; ++i)
        taken << s.dlg->MachineList()->topLevelItem(i)->text(0);
    EXPECT_EQ(taken, (QStringList{"3", "7", "20", "50", "99"}));
}

TEST_F(TcpServerHundredMachines, WhenAllHaveGoneAHundredNewOnesAreHeld)
{
    machines.clear();
    ASSERT_TRUE(WaitUntil([&] { return s.Clients() == 0 && s.Rows() == 0; }, 10s));
    ConnectHundred();
    EXPECT_EQ(s.Clients(), 100);
    EXPECT_TRUE(s.messages.Texts().isEmpty()) << s.messages.Texts().join('|').toStdString();
}

namespace {

// What a recording two machines share showed once its last end was handled.
struct SharedRecordingRun
{
    const char* how = "";      // how the first machine left it
    bool goesOnAfterA = false; // still recording once B's record after A left was listed
    int fileCount = -1;        // the count in the file's header
    int listedCount = -1;      // the records the window lists
};

// A and B start one recording and stream three records each; A ends it (or disconnects),
// B streams one record more and ends it.
void RunSharedRecording(bool disconnect, SharedRecordingRun& run)
{
    Server s;
    auto a = s.Connect();
    auto b = s.Connect();
    ASSERT_TRUE(a && b);
    a->SendFrame(10, 20, snitest::V2Header());
    ASSERT_TRUE(WaitUntil([&] { return s.dlg->IsRealTime(); }, 10s));
    b->SendFrame(10, 20, snitest::V2Header());
    // Both starts are in before any record, so the burst-over timer cannot run out
    // between A's records and B's start.
    b->SendFrame(10, 10, "marker"); // answered once B's start has been dispatched
    ASSERT_EQ(b->Receive(1, 10s).size(), 1u);
    for (int i = 0; i < 3; ++i) {
        a->SendFrame(10, 21, snitest::PatternRecord(4432, i));
        b->SendFrame(10, 21, snitest::PatternRecord(4432, 100 + i));
    }
    // Every frame so far has been parsed once all six are listed.
    ASSERT_TRUE(WaitUntil([&] { return s.dlg->Records().Count() == 6; }, 10s));
    if (disconnect) {
        a->Close();
        // A's connection is gone only after its parse thread's last step (which would
        // queue the end if A's leaving ended the recording).
        ASSERT_TRUE(WaitUntil(
            [&] { return s.dlg->ListenSocket()->findChildren<serials::CQLSocket*>().size() == 1; }, 10s));
    } else {
        a->SendFrame(10, 22, QByteArray());
        a->SendFrame(10, 10, "marker"); // answered once A's end has been dispatched
        ASSERT_EQ(a->Receive(1, 10s).size(), 1u);
    }
    // B's next record is queued after anything A's end queued.
    b->SendFrame(10, 21, snitest::PatternRecord(4432, 103));
    ASSERT_TRUE(WaitUntil([&] { return s.dlg->Records().Count() == 7; }, 10s));
    run.goesOnAfterA = s.dlg->IsRealTime();
    b->SendFrame(10, 22, QByteArray());
    ASSERT_TRUE(s.WaitRecordingEnded());
    run.fileCount = HeaderCount(s.dlg->Records().Path());
    run.listedCount = s.dlg->Records().Count();
}

} // namespace

// Two machines share one recording, which ends with the last end: once with the first
// machine ending it, once with it disconnecting. Both runs are made once for the suite.
class TcpServerSharedRecording : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        for (const bool disconnect : {false, true}) {
            runs.push_back({disconnect ? "A disconnects" : "A ends"});
            RunSharedRecording(disconnect, runs.back());
        }
    }

    static inline std::vector<SharedRecordingRun> runs;
};

// A's end (or leaving) does not end the recording: B's next record still belongs to it.
TEST_F(TcpServerSharedRecording, GoesOnWhenTheFirstMachineEndsOrLeaves)
{
    for (const SharedRecordingRun& run : runs) {
        SCOPED_TRACE(run.how);
        EXPECT_TRUE(run.goesOnAfterA);
    }
}

TEST_F(TcpServerSharedRecording, ItsFileCountsTheRecordsOfBoth)
{
    for (const SharedRecordingRun& run : runs) {
        SCOPED_TRACE(run.how);
        EXPECT_EQ(run.fileCount, 7);
    }
}

TEST_F(TcpServerSharedRecording, TheWindowListsTheRecordsOfBoth)
{
    for (const SharedRecordingRun& run : runs) {
        SCOPED_TRACE(run.how);
        EXPECT_EQ(run.listedCount, 7);
    }
}

namespace {

// What a machine that ends a recording and starts the next in the same write left.
struct BackToBackRun
{
    const char* how = "";
    QList<int> first{};                     // the seeds of the first recording's records
    QString day{};                          // the day folder, with its "/"
    QList<std::pair<QString, int>> ended{}; // each recording's file and count, in order
    QList<QByteArray> files{};              // their bytes
    QString listed{};                       // the file the window lists
    QStringList messages{};
};

// A starts, B joins, streams a record and ends; A's end is then the last one and comes in
// the same write as the next recording.
void SendSharedThenNext(TcpMachine& a, TcpMachine& b)
{
    a.SendFrame(10, 20, snitest::V2Header());
    a.SendFrame(10, 10, "marker");
    ASSERT_EQ(a.Receive(1, 10s).size(), 1u);
    b.Send(testsupport::RecordingFrames({100}) + MachineFrame(10, 10, "marker"));
    ASSERT_EQ(b.Receive(1, 10s).size(), 1u);
    QByteArray rest;
    for (int seed : {0, 1, 2})
        rest += MachineFrame(10, 21, snitest::PatternRecord(4432, seed));
    a.Send(rest + MachineFrame(10, 22, QByteArray()) + testsupport::RecordingFrames({10, 11}));
}

void RunBackToBack(bool shared, BackToBackRun& run)
{
    Server s;
    auto a = s.Connect();
    auto b = s.Connect();
    ASSERT_TRUE(a && b);
    if (shared)
        SendSharedThenNext(*a, *b);
    else
        a->Send(testsupport::RecordingFrames(run.first) + testsupport::RecordingFrames({10, 11}));
    ASSERT_TRUE(WaitUntil([&] { return s.ended.size() == 2; }, 60s));
    run.day = s.folder.File("Data/20240102/");
    run.ended = s.ended;
    for (const auto& [path, count] : s.ended)
        run.files << snitest::ReadFile(path);
    run.listed = s.dlg->Records().Path();
    run.messages = s.messages.Texts();
}

} // namespace

// A machine ends a recording and starts the next in the same write, alone or as the last of
// two machines that shared the first recording: the start is judged after the end that
// closes the recording, so each recording lands in its own file, byte for byte. Both runs are
// made once for the suite.
class TcpServerBackToBackRecordings : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        runs.push_back({"one machine", {0, 1, 2}});
        RunBackToBack(false, runs.back());
        runs.push_back({"two machines", {100, 0, 1, 2}});
        RunBackToBack(true, runs.back());
    }

    static inline std::vector<BackToBackRun> runs;
};

TEST_F(TcpServerBackToBackRecordings, EachEndsInAFileOfItsOwn)
{
    for (const BackToBackRun& run : runs) {
        SCOPED_TRACE(run.how);
        ASSERT_EQ(run.ended.size(), 2);
        EXPECT_EQ(run.ended[0],
                  std::make_pair(run.day + "SNData_20240102_030405.SNI", int(run.first.size())));
        EXPECT_EQ(run.ended[1], std::make_pair(run.day + "SNData_20240102_030405_1.SNI", 2));
    }
}

TEST_F(TcpServerBackToBackRecordings, EachFileHoldsItsRecordsByteForByte)
{
    for (const BackToBackRun& run : runs) {
        SCOPED_TRACE(run.how);
        ASSERT_EQ(run.files.size(), 2);
        EXPECT_EQ(run.files[0], snitest::RecordedV2File(run.first));
        EXPECT_EQ(run.files[1], snitest::RecordedV2File({10, 11}));
    }
}

TEST_F(TcpServerBackToBackRecordings, TheWindowListsTheLaterOne)
{
    for (const BackToBackRun& run : runs) {
        SCOPED_TRACE(run.how);
        ASSERT_EQ(run.ended.size(), 2);
        EXPECT_EQ(run.listed, run.ended[1].first);
    }
}

TEST_F(TcpServerBackToBackRecordings, NothingIsReported)
{
    for (const BackToBackRun& run : runs) {
        SCOPED_TRACE(run.how);
        EXPECT_TRUE(run.messages.isEmpty()) << run.messages.join('|').toStdString();
    }
}

// A second machine joins a recording with records of another version: they cannot go into
// the file, and the window says so once.
TEST(TcpServer, RecordsOfAnotherVersionInASharedRecordingAreReportedOnce)
{
    Server s;
    auto a = s.Connect();
    auto b = s.Connect();
    ASSERT_TRUE(a && b);
    a->SendFrame(10, 20, snitest::V2Header());
    a->SendFrame(10, 10, "marker");
    ASSERT_EQ(a->Receive(1, 10s).size(), 1u);
    QByteArray seven(136, '\0');
    seven[0] = 7;
    QByteArray other = MachineFrame(10, 20, seven);
    for (int i = 0; i < 3; ++i)
        other += MachineFrame(10, 21, snitest::PatternRecord(5400, i));
    b->Send(other + MachineFrame(10, 22, QByteArray()) + MachineFrame(10, 10, "marker"));
    ASSERT_EQ(b->Receive(1, 10s).size(), 1u);
    a->Send(MachineFrame(10, 21, snitest::PatternRecord(4432, 7)) + MachineFrame(10, 22, QByteArray()));
    ASSERT_TRUE(s.WaitRecordingEnded());
    EXPECT_EQ(snitest::ReadFile(s.dlg->Records().Path()), snitest::RecordedV2File({7}));
    EXPECT_EQ(s.messages.Texts(), QStringList{"RealTimeSNIWrite() :: File version error!"});
}

// Four machines: one sends noise, one a frame whose data length runs past the data area, one
// stalls in the middle of a record; the good one starts a recording and streams five records.
class TcpServerBadMachines : public ::testing::Test
{
protected:
    void SetUp() override
    {
        good = s.Connect();
        garbage = s.Connect();
        oversized = s.Connect();
        stalled = s.Connect();
        ASSERT_TRUE(good && garbage && oversized && stalled);

        QByteArray noise(20000, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 131 + 17) & 0xFF);
        garbage->Send(noise);
        oversized->Send(MachineFrame(10, 10, QByteArray(9000, 'x')));
        stalled->Send(MachineFrame(10, 21, snitest::PatternRecord(4432, 1)).left(100));

        good->SendFrame(10, 20, snitest::V2Header());
        for (int i = 0; i < 5; ++i)
            good->SendFrame(10, 21, snitest::PatternRecord(4432, i));
    }
    // Sends `text` as an echo and expects it back.
    static void ExpectEcho(TcpMachine& machine, const QByteArray& text)
    {
        machine.SendFrame(10, 10, text);
        const auto frames = machine.Receive(1, 10s);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].data, text);
    }

    Server s;
    std::unique_ptr<TcpMachine> good, garbage, oversized, stalled;
};

TEST_F(TcpServerBadMachines, TheGoodMachineIsAnsweredAndRecorded)
{
    ExpectEcho(*good, "still here");
    good->SendFrame(10, 22, QByteArray());
    ASSERT_TRUE(s.WaitRecordingEnded());
    EXPECT_EQ(HeaderCount(s.dlg->Records().Path()), 5);
}

TEST_F(TcpServerBadMachines, TheOversizedMachinesNextFrameIsStillAnswered)
{
    ExpectEcho(*oversized, "ok");
}

TEST_F(TcpServerBadMachines, NoneIsDropped)
{
    ExpectEcho(*good, "still here");
    ExpectEcho(*oversized, "ok");
    EXPECT_EQ(s.Clients(), 4);
}

TEST(TcpServer, HundredMachinesStreamIntoOneFile)
{
    Server s;
    constexpr int kMachines = 100;
    constexpr int kRecords = 200;
    std::vector<std::unique_ptr<TcpMachine>> machines;
    for (int i = 0; i < kMachines; ++i) {
        machines.push_back(s.Connect());
        ASSERT_TRUE(machines.back()) << i;
    }
    // Every machine starts before any ends, so all their records belong to one recording.
    for (auto& m : machines)
        m->SendFrame(10, 20, snitest::V2Header());
    ASSERT_TRUE(WaitUntil([&] { return s.dlg->IsRealTime(); }, 10s));

    QByteArray stream;
    for (int r = 0; r < kRecords; ++r)
        stream += MachineFrame(10, 21, snitest::PatternRecord(4432, r));
    stream += MachineFrame(10, 22, QByteArray());
    std::vector<std::thread> senders;
    std::atomic<int> sent{0};
    for (auto& m : machines)
        senders.emplace_back([&, machine = m.get()] {
            if (machine->Send(stream))
                ++sent;
        });

    // How long the GUI thread may stall meanwhile is measured by the TCP benchmark.
    const bool ended = s.WaitRecordingEnded(120s);
    for (auto& t : senders)
        t.join();
    EXPECT_EQ(sent.load(), kMachines);
    ASSERT_TRUE(ended);
    // A hundred machines' 200 records each: 20,000 records of 4,432 bytes behind the 84-byte
    // header.
    EXPECT_EQ(HeaderCount(s.dlg->Records().Path()), 20000);
    EXPECT_EQ(QFileInfo(s.dlg->Records().Path()).size(), 88640084);
    EXPECT_TRUE(s.messages.Texts().isEmpty()) << s.messages.Texts().join('|').toStdString();
}

TEST(TcpServer, AServerPortThatIsNotAUsablePortIsRefused)
{
    for (const char* bad : {"", "abc", "70000", "0"}) {
        SCOPED_TRACE(bad);
        Server s{QString(bad)};
        EXPECT_FALSE(s.dlg->IsListening());
        EXPECT_FALSE(s.dlg->ListenSocket()->IsListening());
        ASSERT_TRUE(WaitUntil([&] { return !s.messages.Texts().isEmpty(); }, 10s));
        EXPECT_EQ(s.messages.Texts(), QStringList{"Listen failed!"});
    }
}

TEST(TcpServer, AUsableServerPortListensAndIsNamedInTheTitle)
{
    Server s;
    EXPECT_TRUE(s.dlg->IsListening());
    EXPECT_TRUE(s.dlg->windowTitle().endsWith("Port : " + s.port));
}

// Another listener holds the port first picked for the window (another test handed the same
// number): the window cannot listen there, and is started again on another port, its own.
// The machines reach the window, and nothing reaches the other listener.
TEST(TcpServer, APickedPortHeldByAnotherListenerIsLeftForAPortOfItsOwn)
{
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::AnyIPv4, 0)) << other.errorString().toStdString();
    int picks = 0;
    Server s(std::nullopt, [&, next = testsupport::CandidatesFrom(other.serverPort())]() mutable {
        ++picks;
        return next();
    });
    ASSERT_TRUE(s.dlg->IsListening());
    EXPECT_NE(s.Port(), other.serverPort());
    EXPECT_GE(picks, 2) << "the held port was tried first";
    EXPECT_NE(testsupport::OwnListener(::getpid(), s.Port()), testsupport::ListeningSocket(other.serverPort()));
    EXPECT_TRUE(s.dlg->windowTitle().endsWith("Port : " + s.port));
    EXPECT_TRUE(s.messages.Texts().isEmpty()) << s.messages.Texts().join('|').toStdString()
                                             << ": the start given up is forgotten";
    auto machine = s.Connect();
    ASSERT_TRUE(machine) << "a machine reaches the window";
    ASSERT_TRUE(WaitUntil([&] { return s.Clients() == 1; }, 10s));
    QApplication::processEvents();
    EXPECT_FALSE(other.hasPendingConnections()) << "nothing reached the other listener";
}

TEST(TcpServer, AServerPortAlreadyTakenIsReported)
{
    Server s;
    ASSERT_TRUE(s.dlg->IsListening());
    Server second(s.port);
    EXPECT_FALSE(second.dlg->IsListening());
    ASSERT_TRUE(WaitUntil([&] { return !second.messages.Texts().isEmpty(); }, 10s));
    EXPECT_EQ(second.messages.Texts().last(), "Listen failed!");
}

TEST(TcpServer, TwoMachinesSendingTheSameFileNameAtOnceKeepBothFilesAndTheDaysFile)
{
    Server s;
    const QString day = s.dlg->DataPath();
    QFile existing(day + "/Day.SNI");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("earlier");
    existing.close();
    auto a = s.Connect();
    auto b = s.Connect();
    ASSERT_TRUE(a && b);
    a->SendFrame(10, 11, QByteArray("Day.SNI"));
    ASSERT_EQ(a->Receive(1, 10s).size(), 1u);
    b->SendFrame(10, 11, QByteArray("Day.SNI"));
    ASSERT_EQ(b->Receive(1, 10s).size(), 1u);
    a->SendFrame(10, 12, QByteArray("from A"));
    b->SendFrame(10, 12, QByteArray("from B"));
    ASSERT_EQ(a->Receive(1, 10s).size(), 1u);
    ASSERT_EQ(b->Receive(1, 10s).size(), 1u);
    a->SendFrame(10, 13, QByteArray());
    b->SendFrame(10, 13, QByteArray());
    ASSERT_EQ(a->Receive(1, 10s).size(), 1u);
    ASSERT_EQ(b->Receive(1, 10s).size(), 1u);
    QFile f0(day + "/Day.SNI"), fa(day + "/Day_1.SNI"), fb(day + "/Day_2.SNI");
    ASSERT_TRUE(f0.open(QIODevice::ReadOnly));
    ASSERT_TRUE(fa.open(QIODevice::ReadOnly));
    ASSERT_TRUE(fb.open(QIODevice::ReadOnly));
    EXPECT_EQ(f0.readAll(), "earlier");
    EXPECT_EQ(fa.readAll(), "from A");
    EXPECT_EQ(fb.readAll(), "from B");
}

// The parse thread finds that the file cannot be created; its message reaches the window
// through the connection's hand-over and is posted there, not from the parse thread.
TEST(TcpServer, AFileThatCannotBeCreatedIsReportedByTheWindow)
{
    Server s;
    s.BlockDayFolder();
    auto m = s.Connect();
    ASSERT_TRUE(m);
    const platform::NoticeCounts before = platform::GetNoticeCounts();
    m->SendFrame(10, 11, QByteArray("T.SNI"));
    m->SendFrame(10, 12, QByteArray("abc"));
    m->SendFrame(10, 13, QByteArray());
    ASSERT_EQ(m->Receive(3, 10s).size(), 3u);
    ASSERT_TRUE(WaitUntil([&] { return !s.messages.Texts().isEmpty(); }, 10s));
    EXPECT_EQ(s.messages.Texts(), QStringList{"OpenReceivedFile() :: File open failed!"});
    EXPECT_EQ(platform::GetNoticeCounts().offGuiThread, before.offGuiThread);
}

// Ninety-nine machines are held; the hundredth drops and reconnects at once, a hundred
// times, before the server's event loop has seen the close.
class TcpServerReconnectingHundredth : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 99; ++i) {
            machines.push_back(s.Connect());
            ASSERT_TRUE(machines.back()) << i;
        }
        last = s.Connect();
        ASSERT_TRUE(last);
        for (int i = 0; i < 100; ++i) {
            last->Close();
            last = s.Connect();
            ASSERT_TRUE(last) << "reconnect " << i;
        }
    }

    Server s;
    std::vector<std::unique_ptr<TcpMachine>> machines;
    std::unique_ptr<TcpMachine> last;
};

// A slot is free as soon as its machine has disconnected: the reconnect is held every time.
TEST_F(TcpServerReconnectingHundredth, IsNeverRefused)
{
    EXPECT_EQ(s.Clients(), 100);
    EXPECT_TRUE(s.messages.Texts().isEmpty()) << s.messages.Texts().join('|').toStdString();
}

TEST_F(TcpServerReconnectingHundredth, LeavesTheHeldMachinesAnswered)
{
    machines[42]->SendFrame(10, 10, "alive");
    const auto frames = machines[42]->Receive(1, 10s);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, "alive");
}

// The long run (100,000 cycles, with memory) is the connect-cycles benchmark.
TEST(TcpServer, ShortConnectionsLeaveNoDescriptorsOrThreadsBehind)
{
    Server s;
    auto cycles = [&](int n) {
        for (int i = 0; i < n; ++i) {
            auto m = s.Connect();
            ASSERT_TRUE(m) << i;
        }
        // Every connection released, deleted and its parse thread joined.
        ASSERT_TRUE(WaitUntil([&] { return s.Clients() == 0 && s.Rows() == 0; }, 10s));
    };
    cycles(50);
    const int threads0 = testsupport::ThreadCount();
    const int fds0 = testsupport::OpenFdCount();
    cycles(2000);
    EXPECT_TRUE(WaitUntil(
        [&] { return testsupport::ThreadCount() <= threads0 && testsupport::OpenFdCount() <= fds0; }, 10s))
        << "threads " << threads0 << " -> " << testsupport::ThreadCount() << ", fds " << fds0 << " -> "
        << testsupport::OpenFdCount();
    EXPECT_TRUE(s.messages.Texts().isEmpty());
}

// A hundred machines whose connections each send their information and close; each machine
// reconnects at once, usually before the server's event loop has read the frame or seen the
// close. Two rounds each settle the process, twenty more are measured; all of it runs once
// for the suite.
class TcpServerChurn : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s = std::make_unique<Server>();
        Churn(2);
        threadsBefore = testsupport::ThreadCount();
        fdsBefore = testsupport::OpenFdCount();
        Churn(20);
    }
    static void TearDownTestSuite() { s.reset(); }

    static void Churn(int rounds)
    {
        constexpr int kMachines = 100;
        const QByteArray info = MachineFrame(12, 10, QByteArray("KV-77 1.0"));
        std::atomic<int> done{0};
        std::vector<std::thread> machines;
        for (int m = 0; m < kMachines; ++m)
            machines.emplace_back([&] {
                for (int r = 0; r < rounds; ++r)
                    if (!testsupport::AnswerInfoAndLeave(s->Port(), info))
                        ++refused;
                ++done;
            });
        const bool finished = WaitUntil([&] { return done.load() == kMachines; }, 300s);
        for (auto& t : machines)
            t.join();
        allFinished = allFinished && finished;
        // Every connection released, deleted and its parse thread joined.
        ASSERT_TRUE(WaitUntil([&] { return s->Clients() == 0 && s->Rows() == 0; }, 60s));
    }

    static inline std::unique_ptr<Server> s;
    static inline std::atomic<int> refused{0};
    static inline bool allFinished = true;
    static inline int threadsBefore = 0;
    static inline int fdsBefore = 0;
};

TEST_F(TcpServerChurn, NoMachineIsRefused)
{
    EXPECT_TRUE(allFinished);
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(s->messages.Texts().isEmpty()) << s->messages.Texts().join('|').toStdString();
}

TEST_F(TcpServerChurn, TheirInformationIsKept)
{
    EXPECT_EQ(s->dlg->MachineInfo(), "KV-77 1.0");
}

TEST_F(TcpServerChurn, LeavesNoDescriptorsOrThreadsBehind)
{
    EXPECT_TRUE(WaitUntil(
        [&] {
            return testsupport::ThreadCount() <= threadsBefore && testsupport::OpenFdCount() <= fdsBefore;
        },
        60s))
        << "threads " << threadsBefore << " -> " << testsupport::ThreadCount() << ", fds " << fdsBefore
        << " -> " << testsupport::OpenFdCount();
}
