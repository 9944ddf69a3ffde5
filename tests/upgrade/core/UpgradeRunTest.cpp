// The procedure's pieces without the window: board-status and serial-number readings, the
// type match, the boot file choice, step reports that arrive out of order, and the pauses.
#include "Pty.h"
#include "TempFolder.h"
#include "UpgradeFixtures.h"

#include "upgrade/core/UpgradeRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

using namespace flashmond;
using namespace std::chrono_literals;
using testsupport::TempWorkFolder;

namespace {

TEST(UpgradeRun, BoardStatusReading)
{
    const BoardStatus s = ParseBoardStatus(QByteArray::fromHex("595959595959"
                                                               "4e4e4e4e4e4e"
                                                               "595959"
                                                               "4e4e4e"
                                                               "4e4e4e"));
    const BoardState expected[] = {BoardState::Present, BoardState::Present, BoardState::Absent,
                                   BoardState::Absent,  BoardState::Present, BoardState::Absent};
    for (int g = 0; g < kBoardGroups; ++g)
        EXPECT_EQ(s.boards[std::size_t(g)], expected[g]) << g;
    EXPECT_TRUE(s.versionLabel.isEmpty());

    // 'N' anywhere in a group wins; neither letter leaves the board unknown; short data reads nothing.
    const BoardStatus t = ParseBoardStatus("YNY"
                                           "??Y"
                                           "---"
                                           "YYY"
                                           "YYY"
                                           "YYY"
                                           "1.2");
    EXPECT_EQ(t.boards[kBoardIr], BoardState::Absent);
    EXPECT_EQ(t.boards[kBoardCf], BoardState::Present);
    EXPECT_EQ(t.boards[kBoardCisM], BoardState::Unknown);
    EXPECT_EQ(t.versionLabel, QStringLiteral("Ver 1.2"));
    EXPECT_EQ(ParseBoardStatus("YYYY").boards[kBoardCf], BoardState::Unknown);
}

TEST(UpgradeRun, TypeMatchRules)
{
    struct Case
    {
        bool hasM, hasS, activeM, activeS;
        TypeMatch match;
    } cases[] = {
        {false, false, false, false, TypeMatch::Enable}, {false, false, true, true, TypeMatch::Enable},
        {true, true, true, true, TypeMatch::Enable},     {true, true, true, false, TypeMatch::Mismatch},
        {true, false, true, true, TypeMatch::Mismatch},  {true, false, true, false, TypeMatch::Enable},
        {false, true, true, true, TypeMatch::Unchanged}, {false, true, false, false, TypeMatch::Unchanged},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchType(c.hasM, c.hasS, c.activeM, c.activeS), c.match)
            << c.hasM << c.hasS << c.activeM << c.activeS;
}

TEST(UpgradeRun, SerialNumberAndVersions)
{
    const SerialVersion full = ParseSerialVersion("**K1234567**V1.0.0V2.0.0V3.0.0V4.0.0V5.0.0");
    EXPECT_FALSE(full.none);
    EXPECT_EQ(full.serial, QStringLiteral("K1234567"));
    const std::array<QString, 5> versions = {"V1.0.0", "V2.0.0", "V3.0.0", "V4.0.0", "V5.0.0"};
    EXPECT_EQ(full.versions, versions);

    const SerialVersion cut = ParseSerialVersion("**K1");
    EXPECT_EQ(cut.serial, QStringLiteral("K1"));
    for (const QString& v : cut.versions)
        EXPECT_TRUE(v.isEmpty());
    const SerialVersion partial = ParseSerialVersion("##SN##V1.0.0V2");
    EXPECT_EQ(partial.serial, QStringLiteral("SN"));
    EXPECT_EQ(partial.versions[1], QStringLiteral("V2"));
    EXPECT_TRUE(partial.versions[2].isEmpty());
    EXPECT_TRUE(ParseSerialVersion(QByteArray(1, '\0')).none);
}

TEST(UpgradeRun, BootFileIsTheGreatestOvvPath)
{
    testsupport::TempWorkFolder folder;
    bool found = true;
    EXPECT_TRUE(ChooseBootFile(folder.Path(), &found).isEmpty());
    EXPECT_FALSE(found);
    upgradetest::WriteFile(folder.File("Boot/A.OVV"), "a");
    upgradetest::WriteFile(folder.File("Boot/B.OVV"), "b");
    upgradetest::WriteFile(folder.File("Boot/C.bin"), "c");
    EXPECT_EQ(ChooseBootFile(folder.Path(), &found), folder.File("Boot/B.OVV"));
    EXPECT_TRUE(found);
    // Lower case sorts after upper case, and a path without ".OVV" empties the choice.
    upgradetest::WriteFile(folder.File("Boot/a.ovv"), "x");
    EXPECT_TRUE(ChooseBootFile(folder.Path(), &found).isEmpty());
    EXPECT_TRUE(found);
}

// A view and a sender that record what the procedure does.
class Recorder : public UpgradeRunView, public PacketSender
{
public:
    void ResetProgress() override { rows.clear(); }
    void SetProgress(int row, int percent) override { rows[row] = percent; }
    void ShowVerifyRow(bool) override {}
    void SetPartResult(const QString& part, const QString& result) override { results[part] = result; }
    void RunStarted() override { running = true; }
    void RunEnded() override { running = false; }
    void Message(const QString& text) override { messages.append(text); }
    void Notice(const QString& text) override { messages.append(text); }
    bool MakePacketAndSend(std::uint8_t command, std::uint8_t sub, const QByteArray& data) override
    {
        sent.push_back({command, sub, data});
        return !failSends;
    }
    QString SendFailureText() const override
    {
        return QStringLiteral("Error : MakePacketAndSend() -> write_usb()");
    }

    struct Sent
    {
        int command, sub;
        QByteArray data;
    };
    std::map<int, int> rows;
    std::map<QString, QString> results;
    QStringList messages;
    std::vector<Sent> sent;
    bool running = false;
    bool failSends = false;
};

struct RunRig
{
    RunRig()
    {
        run.SetLink(&rec, &state);
        run.SetPauses(0, 0);
    }
    Recorder rec;
    UpgradeFiles files;
    PacketState state;
    CUpgradeRun run{rec, files};
};

TEST(UpgradeRun, StepReportsWithoutTotalLeaveTheRowAlone)
{
    RunRig rig;
    rig.run.StartUpgrade({kPartCdm});
    rig.run.OnEvent(ACK_VERIFY_STEP, {}); // before Verify Start
    rig.run.OnEvent(ACK_ERASE_STEP, {});  // a CDM erase with total 0
    rig.run.OnEvent(ACK_PROGRAM_STEP, {});
    EXPECT_TRUE(rig.rec.rows.empty());
}

TEST(UpgradeRun, MoreStepsThanTheTotalNeverShowOver100Percent)
{
    RunRig rig;
    rig.run.StartUpgrade({kPartCdm});
    rig.state.StartPhase(false, 2);
    for (int i = 0; i < 4; ++i)
        rig.run.OnEvent(ACK_VERIFY_STEP, {});
    EXPECT_EQ(rig.rec.rows[kRowVerify], 100);
}

TEST(UpgradeRun, NonCdmEraseCountsTenStepsThenProgrammingRunsByItself)
{
    RunRig rig;
    rig.run.SetAnimInterval(1);
    rig.run.StartUpgrade({kPartMain});
    rig.state.StartPhase(true, 3); // whatever the board announced
    std::vector<int> seen;
    for (int i = 0; i < 9; ++i) {
        rig.run.OnEvent(ACK_ERASE_STEP, {});
        seen.push_back(rig.rec.rows[kRowErase]);
    }
    EXPECT_EQ(seen, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90}));
    EXPECT_FALSE(rig.run.AnimTimer().isActive());
    rig.run.OnEvent(ACK_ERASE_STEP, {});
    EXPECT_EQ(rig.rec.rows[kRowErase], 100);
    EXPECT_EQ(rig.state.StepTotal(), 0);
    EXPECT_TRUE(rig.run.AnimTimer().isActive());

    EXPECT_TRUE(testsupport::WaitUntil([&] { return !rig.run.AnimTimer().isActive(); }, 60s));
    EXPECT_EQ(rig.rec.rows[kRowProgram], 99);
    EXPECT_EQ(rig.run.AnimStep(), 99);
}

TEST(UpgradeRun, FailedSendStopsTheRunAndSaysSo)
{
    RunRig rig;
    rig.rec.failSends = true;
    rig.run.StartUpgrade({kPartMain, kPartIr});
    EXPECT_FALSE(rig.rec.running);
    EXPECT_FALSE(rig.run.Running());
    EXPECT_TRUE(rig.run.PartQueue().isEmpty());
    EXPECT_EQ(rig.rec.messages, QStringList{"Error : MakePacketAndSend() -> write_usb()"});
    EXPECT_EQ(rig.rec.sent.size(), 1u); // only the failed UP Index
}

TEST(UpgradeRun, StartWithNothingCheckedSendsNothing)
{
    RunRig rig;
    rig.run.StartUpgrade({});
    EXPECT_EQ(rig.rec.messages, QStringList{"Select upgrade item."});
    EXPECT_FALSE(rig.run.Running());
    EXPECT_TRUE(rig.rec.sent.empty());
}

TEST(UpgradeRun, LateAnswersAfterAStopMoveNothingOn)
{
    RunRig rig;
    rig.rec.failSends = true;
    rig.run.StartUpgrade({kPartMain, kPartIr});
    rig.rec.failSends = false;
    rig.rec.messages.clear();
    for (int event :
         {ACK_UP_INDEX, ACK_BOOT_DOWN, ACK_BOOT_END, ACK_DATA_DOWN, ACK_PROGRAM_END, ACK_VERIFY_END})
        rig.run.OnEvent(event, {});
    EXPECT_EQ(rig.rec.sent.size(), 1u);
    EXPECT_TRUE(rig.rec.messages.isEmpty());
}

// A .DAT upgrade of MAIN with the pauses running: a boot file in the Boot folder and a body
// of three chunks.
struct PauseRig : RunRig
{
    PauseRig()
    {
        upgradetest::WriteFile(folder.File("Boot/B.OVV"), "boot");
        files.m_bDatLoaded = true;
        files.m_szCurDir = folder.Path();
        files.m_partBuffers[1] = upgradetest::Body(3 * kDataChunk, 1);
        run.SetPauses(50, 300);
    }
    // Upgrade Start up to the answer to Boot End, which the pause after Boot End holds.
    void ToBootEndPause()
    {
        run.StartUpgrade({kPartMain});
        run.OnEvent(ACK_UP_INDEX, {});
        run.OnEvent(ACK_BOOT_DOWN, {});
        run.OnEvent(ACK_BOOT_END, {});
    }
    std::vector<int> SubsFrom(std::size_t first) const
    {
        std::vector<int> subs;
        for (std::size_t i = first; i < rec.sent.size(); ++i)
            subs.push_back(rec.sent[i].sub);
        return subs;
    }
    TempWorkFolder folder;
};

// The pauses are timers: the call that starts one returns at once, the device answers that
// arrive meanwhile wait, and run in their order after it.
TEST(UpgradeRun, PausesAreTimersAndHoldTheAnswersThatArriveMeanwhile)
{
    PauseRig rig;
    rig.run.StartUpgrade({kPartMain});
    rig.run.OnEvent(ACK_UP_INDEX, {});
    rig.run.OnEvent(ACK_BOOT_DOWN, {}); // the whole boot file: Boot End, then the long pause
    ASSERT_EQ(rig.rec.sent.back().sub, cmd::kSubBootEnd);
    EXPECT_TRUE(rig.run.Pausing());
    rig.run.OnEvent(ACK_BOOT_END, {});
    rig.run.OnEvent(ACK_ERASE_FAIL, {}); // held too, and handled after Boot End's answer
    EXPECT_EQ(rig.rec.sent.back().sub, cmd::kSubBootEnd);
    EXPECT_EQ(rig.rec.rows.count(kRowErase), 0u);

    // After the pause: Boot End's answer starts the body, whose first chunk waits the chunk pause.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return rig.rec.sent.back().sub == cmd::kSubDataDown; }, 60s));
    EXPECT_EQ(rig.rec.rows[kRowErase], 0);
    for (int chunk = 2; chunk <= 3; ++chunk) {
        rig.run.OnEvent(ACK_DATA_DOWN, {});
        EXPECT_TRUE(rig.run.Pausing());
        ASSERT_TRUE(
            testsupport::WaitUntil([&] { return rig.rec.sent.size() == std::size_t(3 + chunk); }, 60s));
    }
    rig.run.OnEvent(ACK_DATA_DOWN, {});
    EXPECT_EQ(rig.rec.sent.back().sub, cmd::kSubDataEnd);
    QByteArray body;
    for (const auto& sent : rig.rec.sent)
        if (sent.sub == cmd::kSubDataDown)
            body += sent.data;
    EXPECT_EQ(body, rig.files.m_partBuffers[1]);
}

// A stop during a pause drops the pause and the answers it held.
TEST(UpgradeRun, StopDuringAPauseDropsItAndWhatItHeld)
{
    PauseRig rig;
    rig.ToBootEndPause();
    const std::size_t sent = rig.rec.sent.size();
    rig.run.StopRun(QStringLiteral("stop"));
    EXPECT_FALSE(rig.run.Pausing());
    EXPECT_EQ(rig.rec.sent.size(), sent);
    // Marker: a new run reaches the same pause and leaves it. The dropped pause, had it stayed,
    // was due first and would have sent the held answer's Data Down before this run's.
    rig.ToBootEndPause();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !rig.run.Pausing(); }, 60s));
    EXPECT_EQ(rig.SubsFrom(sent),
              (std::vector<int>{cmd::kSubUpIndex, cmd::kSubBootDown, cmd::kSubBootEnd, cmd::kSubDataDown}));
}

} // namespace

// A .DAT upgrade takes its boot file from the Boot folder at each run: without the folder it
// says so and sends no boot file, neither a package's boot file named before nor the one an
// earlier run found.
TEST(UpgradeRun, MissingBootFolderSendsNoBootFile)
{
    testsupport::TempWorkFolder folder;
    RunRig rig;
    rig.files.m_szCurDir = folder.Path();
    rig.files.m_bDatLoaded = true;
    rig.files.m_strBootFile = folder.File("stale.OVV");
    upgradetest::WriteFile(rig.files.m_strBootFile, "stale");
    upgradetest::WriteFile(folder.File("Boot/B.OVV"), "boot");
    rig.run.StartUpgrade({kPartMain});
    rig.run.OnEvent(ACK_UP_INDEX, {});
    ASSERT_EQ(rig.rec.sent.back().data, QByteArray("boot"));
    rig.run.StopRun(QString());
    ASSERT_TRUE(QDir(folder.File("Boot")).removeRecursively());
    rig.rec.sent.clear();

    rig.run.StartUpgrade({kPartMain});
    rig.run.OnEvent(ACK_UP_INDEX, {});
    EXPECT_EQ(rig.rec.messages, (QStringList{"Can not find the boot folder", "Upgrade File Open Fail."}));
    EXPECT_EQ(rig.rec.sent.size(), 1u); // UP Index only
}
