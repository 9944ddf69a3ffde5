// Flashmond's session keeps the board states the machine reports in its SYS Check answers
// and decides from them whether the machine's type fits the loaded upgrade: answers from the
// scripted board over the fake bridge in, decisions out, no window.
#include "PackageFixtures.h"
#include "Pty.h"
#include "ScriptedBoard.h"
#include "SilentViews.h"
#include "TempFolder.h"
#include "UpgradeFixtures.h"

#include "upgrade/core/UpgradeSession.h"

#include <gtest/gtest.h>

#include <vector>

using namespace flashmond;
using namespace upgradetest;

namespace {

constexpr auto kLong = std::chrono::seconds(60);

// SYS Check answers: the IR, CF, CIS M, CIS S, MAIN and CDM groups, then the version.
const QByteArray kAllPresent = "YYYYYYYYYYYYYYYYYYNNN";
const QByteArray kCisUnknown = "YYYYYY------YYYYYYNNN"; // neither 'N' nor 'Y' for CIS M and CIS S
const QByteArray kCisMAbsent = "YYYYYYNNNYYYYYYYYYNNN";
const QByteArray kCisSAbsent = "YYYYYYYYYNNNYYYYYYNNN";
const QByteArray kCdmAndCisMAbsent = "YYYYYYNNNYYYYYYNNNNNN";

enum class Upgrade
{
    DatBothCis,    // MAIN, CIS M and CIS S
    DatCisMOnly,   // MAIN and CIS M
    DatCisSOnly,   // MAIN and CIS S
    MainCdm,       // a type 2 package of MAIN and CDM
    CdmWithoutMain // a type 2 package whose MAIN file is missing
};

class SessionRig
{
public:
    SessionRig()
    {
        WriteTestKeySettings(folder.Path());
        session.SetBoardCheckTimers(3600 * 1000, 3600 * 1000); // no board check meanwhile
        QObject::connect(&session, &CUpgradeSession::BoardStatusReceived,
                         [this](const BoardStatus&, TypeMatch match) { decisions.push_back(match); });
    }

    QString Load(Upgrade upgrade)
    {
        if (upgrade == Upgrade::MainCdm || upgrade == Upgrade::CdmWithoutMain)
            return LoadMainCdm(upgrade == Upgrade::MainCdm);
        std::array<int, 6> sizes = {16, 64, 16, 16, 0, 0}; // boot, MAIN, CIS M, CIS S, CF, IR
        if (upgrade == Upgrade::DatCisMOnly)
            sizes[3] = 0;
        if (upgrade == Upgrade::DatCisSOnly)
            sizes[2] = 0;
        const QString path = folder.File(QStringLiteral("Up.DAT"));
        WriteFile(path, ToHexText(BuildImage("I_KORVEL", 1, Parts(1, sizes))));
        return session.LoadFile(path);
    }

    // The board sends a SYS Check answer; waits until the session has reported it.
    bool Report(const QByteArray& status)
    {
        const std::size_t before = decisions.size();
        board.Send(MakePacket(10, 2, status));
        return testsupport::WaitUntil([&] { return decisions.size() == before + 1; }, kLong);
    }

    testsupport::TempWorkFolder folder; // current while the session is made
    testsupport::ScriptedBoard board;
    SilentSessionView view;
    CUpgradeSession session{board, view, view};
    std::vector<TypeMatch> decisions;

private:
    QString LoadMainCdm(bool withMain)
    {
        const QString path = folder.File(QStringLiteral("p.KVU"));
        std::vector<PackageEntry> entries = {
            {"UpgradeInfo.txt",
             InfoText("Korvelo U2", {"xMain Source File Path : SM", "xCIS Body Source File Path : CDM"})},
            {"CDM_1.bin", "cdm"}};
        if (withMain)
            entries.push_back({"SM_1.bin", "main"});
        if (!WritePackage(path, entries))
            return QStringLiteral("package not written");
        return session.LoadFile(path);
    }
};

TEST(UpgradeSession, TypeMatchFollowsTheKeptBoardStates)
{
    struct Step
    {
        bool loadFirst; // the same upgrade is loaded again before the answer
        QByteArray status;
        TypeMatch decision;
    };
    struct Case
    {
        const char* name;
        Upgrade upgrade;
        std::vector<Step> steps;
    } cases[] = {
        {"both CIS parts: an unknown group keeps the state before it",
         Upgrade::DatBothCis,
         {{false, kAllPresent, TypeMatch::Enable},
          {false, kCisMAbsent, TypeMatch::Mismatch},
          {false, kCisUnknown, TypeMatch::Mismatch},
          {false, kAllPresent, TypeMatch::Enable},
          {false, kCisUnknown, TypeMatch::Enable},
          {false, kCisSAbsent, TypeMatch::Mismatch}}},
        {"a load forgets what the machine reported",
         Upgrade::DatBothCis,
         {{false, kAllPresent, TypeMatch::Enable}, {true, kCisUnknown, TypeMatch::Mismatch}}},
        {"CIS M only",
         Upgrade::DatCisMOnly,
         {{false, kAllPresent, TypeMatch::Mismatch},
          {false, kCisSAbsent, TypeMatch::Enable},
          {false, kCisUnknown, TypeMatch::Enable}}},
        {"CIS S only",
         Upgrade::DatCisSOnly,
         {{false, kAllPresent, TypeMatch::Unchanged}, {false, kCisMAbsent, TypeMatch::Unchanged}}},
        // The list's second row is CDM and there is no third: the CIS boards do not count.
        {"type 2 package",
         Upgrade::MainCdm,
         {{false, kAllPresent, TypeMatch::Enable}, {false, kCdmAndCisMAbsent, TypeMatch::Enable}}},
        {"type 2 package without MAIN", Upgrade::CdmWithoutMain, {{false, kAllPresent, TypeMatch::Enable}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig;
        ASSERT_EQ(rig.Load(c.upgrade), QString());
        ASSERT_TRUE(rig.session.OpenUsb());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            if (c.steps[i].loadFirst) {
                ASSERT_EQ(rig.Load(c.upgrade), QString());
            }
            ASSERT_TRUE(rig.Report(c.steps[i].status));
            EXPECT_EQ(rig.decisions.back(), c.steps[i].decision);
        }
    }
}

// Over the serial link the answer is kept, but the machine's type is not matched.
TEST(UpgradeSession, SerialLinkKeepsTheStatesWithoutATypeMatch)
{
    SessionRig rig;
    ASSERT_EQ(rig.Load(Upgrade::DatBothCis), QString());
    // IR, CF present; CIS M, CIS S absent; MAIN present; CDM absent.
    rig.session.Receiver().OnPortData(
        QByteArray::fromHex("fb040a0200155959595959594e4e4e4e4e4e5959594e4e4e4e4e4efb40"));
    ASSERT_EQ(rig.decisions.size(), 1u);
    EXPECT_EQ(rig.decisions.back(), TypeMatch::Unchanged);
    EXPECT_EQ(rig.session.TargetState(1), BoardState::Present); // MAIN
    EXPECT_EQ(rig.session.TargetState(2), BoardState::Absent);  // CIS M
    EXPECT_EQ(rig.session.TargetState(4), BoardState::Present); // CF
}

} // namespace
