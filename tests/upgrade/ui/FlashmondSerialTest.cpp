// Flashmond with upgrade packages and the serial boot loader, offscreen: a package loaded
// through the dialog, and whole boot-loader runs over a pseudo-terminal against the scripted
// boot loader, with the real port, receiver and timers.
#include "Clicks.h"
#include "MessageBoxCount.h"
#include "MessageRecorder.h"
#include "PackageFixtures.h"
#include "Pty.h"
#include "ScriptedBootLoader.h"
#include "TempFolder.h"
#include "UpgradeFixtures.h"

#include "FakeD2xx.h"
#include "link/Comm_Port.h"
#include "upgrade/ui/FlashmondDlg.h"
#include "widgets/MessageBoxes.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <iostream>
#include <mutex>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace flashmond;
using namespace upgradetest;
using testsupport::WaitUntil;

namespace {

constexpr auto kLong = 60s;

using Loader = testsupport::ScriptedBootLoader;

// How the scripted board of a test differs from one that answers everything.
struct BoardChange
{
    int extraEchoes = 0;
    int refuseAtStep = 0;
};

// The board BoardPackage() is for: a five-byte header and a four-byte trailer.
Loader::Script Board(BoardChange change = {})
{
    return {.headerSize = 5,
            .extraEchoes = change.extraEchoes,
            .trailerSize = 4,
            .answerProbe = true,
            .refuseAtStep = change.refuseAtStep,
            .keepLog = true};
}

// The same board keeping silent at the probe.
const Loader::Script kSilentBoard{.headerSize = 5,
                                  .extraEchoes = 0,
                                  .trailerSize = 4,
                                  .answerProbe = false,
                                  .refuseAtStep = 0,
                                  .keepLog = true};

class SerialRig : public testing::Test
{
protected:
    void SetUp() override
    {
        m_oldTmp = qgetenv("TMPDIR");
        QDir(work.Path()).mkpath(QStringLiteral("tmp"));
        qputenv("TMPDIR", QFile::encodeName(work.File(QStringLiteral("tmp"))));
        dlg = std::make_unique<CFlashmondDlg>(usb);
    }
    void TearDown() override
    {
        dlg.reset();
        qputenv("TMPDIR", m_oldTmp);
    }
    QStringList PrivateFolders() const
    {
        return QDir(work.File(QStringLiteral("tmp"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // A type 3 package with a five-byte header and a body of 1500 data bytes.
    QString BoardPackage()
    {
        const QString path = work.File(QStringLiteral("board.KVU"));
        QByteArray data(1500, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char('a' + i % 26);
        body = data;
        EXPECT_TRUE(WritePackage(
            path, {{"UpgradeInfo.txt",
                    InfoText("Upgrade Board", {"x Upgrade Board Body Source File Path : b.UPB"})},
                   {"B_1.UPH", "HEADR"},
                   {"B_1.UPB", data + "##" + QByteArray::fromHex("deadbeef")}}));
        return path;
    }
    void ConnectTo(const QString& port)
    {
        dlg->Controls().portCombo->setEditText(port);
        dlg->Controls().baudCombo->setCurrentText(QStringLiteral("38400"));
        testsupport::Click(dlg->Controls().btnConnect);
    }
    // A worker removes the package folders the dialog drops: waits until it has.
    bool FoldersRemoved()
    {
        return WaitUntil([&] { return !dlg->Session().RemovingFolders(); }, kLong);
    }
    // File Load of `path`; a package unpacks on a worker, so this waits for its result.
    void Load(const QString& path)
    {
        dlg->Load(path);
        EXPECT_TRUE(WaitUntil([&] { return !dlg->Loading(); }, kLong));
    }

    testsupport::TempWorkFolder work;
    testsupport::MessageRecorder messages;
    testsupport::FakeD2xx usb;
    std::unique_ptr<CFlashmondDlg> dlg;
    QByteArray body;

private:
    QByteArray m_oldTmp;
};

TEST_F(SerialRig, PackageLoadFillsTheDialogAndCloseRemovesItsFolder)
{
    const QString path = work.File(QStringLiteral("pkg.KVU"));
    ASSERT_TRUE(WritePackage(
        path, {{"UpgradeInfo.txt",
                InfoText("Korvelo U1", {"xMain Source File Path : SM", "xCF Source File Path : SF"})},
               {"BH_100.bin", "boot"},
               {"SM_203.bin", "main"}}));
    Load(path);
    EXPECT_TRUE(messages.Texts().isEmpty());
    EXPECT_TRUE(dlg->Controls().btnConnect->isEnabled());
    ASSERT_EQ(dlg->Controls().partList->topLevelItemCount(), 5);
    EXPECT_EQ(dlg->Controls().partList->topLevelItem(0)->text(CFlashmondDlg::kColFileVer),
              QStringLiteral("203"));
    EXPECT_EQ(dlg->Controls().partList->topLevelItem(3)->text(CFlashmondDlg::kColFileName),
              QStringLiteral("None"));
    EXPECT_TRUE(dlg->Controls().checkBoxes[CFlashmondDlg::kBoxMain]->isChecked());
    EXPECT_FALSE(dlg->Controls().checkBoxes[CFlashmondDlg::kBoxCf]->isEnabled()); // CF named, no file
    EXPECT_FALSE(dlg->Controls().checkBoxes[CFlashmondDlg::kBoxAll]->isEnabled());
    EXPECT_EQ(PrivateFolders().size(), 1);
    dlg->close();
    ASSERT_TRUE(FoldersRemoved());
    EXPECT_TRUE(PrivateFolders().isEmpty());

    // A file that is no archive loads nothing.
    WriteFile(work.File(QStringLiteral("x.KVU")), "text");
    Load(work.File(QStringLiteral("x.KVU")));
    EXPECT_EQ(messages.Texts().last(), QStringLiteral("Upgrade File Open Fail."));
    EXPECT_FALSE(dlg->Controls().btnConnect->isEnabled());
    EXPECT_EQ(dlg->Controls().partList->topLevelItemCount(), 0);
}

TEST_F(SerialRig, WholeBootLoaderRunOverAPty)
{
    testsupport::PtyPair pty;
    Loader board(pty.Master(), Board({.extraEchoes = 2}));
    Load(BoardPackage());
    ASSERT_EQ(dlg->Session().Files().m_nFileType, UpgradeFileType::Board);
    ASSERT_TRUE(dlg->Controls().btnConnect->isEnabled());
    ConnectTo(pty.SlavePath());
    EXPECT_EQ(dlg->Controls().btnConnect->text(), QStringLiteral("Dis Connect"));
    ASSERT_TRUE(
        WaitUntil([&] { return messages.Texts().contains(QStringLiteral("Upgrade Complete.")); }, kLong))
        << messages.Texts().join('|').toStdString();
    ASSERT_TRUE(board.Done());

    EXPECT_EQ(board.ProbeSpeed(), 38400u);
    EXPECT_EQ(board.Header(), QByteArray("HEADR"));
    EXPECT_EQ(board.ReadySpeed(), 115200u);
    const std::vector<QByteArray> frames = board.Frames();
    ASSERT_EQ(frames.size(), 13u);
    EXPECT_EQ(frames[0], MakeBootFrame("READY"));
    for (int round = 0; round < 10; ++round)
        EXPECT_EQ(frames[std::size_t(1 + round)], MakeBootFrame(QByteArray("ERASE") + char('A' + round)));
    EXPECT_EQ(frames[11], MakeBootFrame("START"));
    EXPECT_EQ(frames[12], MakeBootFrame("END"));
    const std::vector<QByteArray> blocks = board.Blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], body.left(1024));
    EXPECT_EQ(blocks[1], body.mid(1024) + QByteArray(548, '\xff'));
    EXPECT_EQ(board.Trailer(), QByteArray::fromHex("deadbeef"));

    EXPECT_EQ(messages.Texts(), QStringList{QStringLiteral("Upgrade Complete.")});
    EXPECT_FALSE(dlg->Session().SerialPort().IsOpen());
    EXPECT_FALSE(dlg->Session().Connected());
    EXPECT_EQ(dlg->Controls().btnConnect->text(), QStringLiteral("Connect"));
    EXPECT_FALSE(dlg->Controls().btnConnect->isEnabled());
    EXPECT_TRUE(dlg->Controls().btnFileLoad->isEnabled());
    ASSERT_TRUE(FoldersRemoved());
    EXPECT_TRUE(PrivateFolders().isEmpty());
    EXPECT_EQ(dlg->Session().Boot().Transfer().Sent(), 0);
    EXPECT_EQ(dlg->Session().Boot().Transfer().Total(), 0);
}

TEST_F(SerialRig, RefusedEraseLeavesTheDialogUsable)
{
    testsupport::PtyPair pty;
    Load(BoardPackage());
    {
        Loader board(pty.Master(), Board({.refuseAtStep = Loader::kPhaseErase}));
        ConnectTo(pty.SlavePath());
        ASSERT_TRUE(WaitUntil([&] { return messages.Texts().contains(QStringLiteral("Not ERASE")); }, kLong));
    }
    EXPECT_FALSE(dlg->Session().SerialPort().IsOpen());
    EXPECT_EQ(dlg->Session().Boot().Step(), BootStep::Idle);
    EXPECT_EQ(dlg->Controls().btnConnect->text(), QStringLiteral("Connect"));
    EXPECT_TRUE(dlg->Controls().btnConnect->isEnabled());
    EXPECT_EQ(dlg->Session().Files().m_nFileType, UpgradeFileType::Board); // still loaded
    EXPECT_EQ(PrivateFolders().size(), 1);
}

// A board that does not answer the probe: its message, and the dialog usable again.
TEST_F(SerialRig, UnansweredProbeSaysSo)
{
    testsupport::PtyPair pty;
    Load(BoardPackage());
    Loader silent(pty.Master(), kSilentBoard);
    ConnectTo(pty.SlavePath());
    ASSERT_TRUE(WaitUntil(
        [&] { return messages.Texts().contains(QStringLiteral("Check boot mode failed.")); }, kLong));
    EXPECT_TRUE(silent.Done());
    EXPECT_FALSE(dlg->Session().SerialPort().IsOpen());
    EXPECT_TRUE(dlg->Controls().btnConnect->isEnabled());
}

// Disconnect while the probe runs: the package is dropped and no late failure follows.
TEST_F(SerialRig, DisconnectDuringTheProbeLeavesNoLateFailure)
{
    testsupport::PtyPair pty;
    Load(BoardPackage());
    const int before = int(messages.Texts().size());
    Loader quiet(pty.Master(), kSilentBoard);
    ConnectTo(pty.SlavePath());
    ASSERT_TRUE(WaitUntil([&] { return quiet.Done(); }, kLong));
    testsupport::Click(dlg->Controls().btnConnect); // Dis Connect
    EXPECT_FALSE(dlg->Session().SerialPort().IsOpen());
    ASSERT_TRUE(FoldersRemoved());
    EXPECT_TRUE(PrivateFolders().isEmpty()); // the disconnect drops the package
    EXPECT_FALSE(dlg->Session().BootTimerSet().IsPending(kTimerProbe));
    // Marker: a new probe on a silent board runs to its own time-out. The dropped probe timer,
    // had it stayed, was due first and would have shown its message before this one.
    dlg->Session().Boot().SetTime(kTimerProbe, 50);
    Load(BoardPackage());
    Loader again(pty.Master(), kSilentBoard);
    ConnectTo(pty.SlavePath());
    ASSERT_TRUE(WaitUntil([&] { return int(messages.Texts().size()) > before; }, kLong));
    EXPECT_EQ(messages.Texts().mid(before), QStringList{QStringLiteral("Check boot mode failed.")});
}

// The packet path of the serial receiver (a serial link open with no boot step), driven
// directly on a dialog with a five-part package loaded.
class SerialPacketRig : public SerialRig
{
protected:
    void SetUp() override
    {
        SerialRig::SetUp();
        const QString path = work.File(QStringLiteral("pkg.KVU"));
        ASSERT_TRUE(WritePackage(
            path,
            {{"UpgradeInfo.txt",
              InfoText("Korvelo U1", {"xMain Source File Path : SM", "xCIS Master Source File Path : SC",
                                      "xCIS Slave Source File Path : SS", "xCF Source File Path : SF",
                                      "xIR Source File Path : SR"})},
             {"SM_1.bin", "m"},
             {"SC_1.bin", "c"},
             {"SS_1.bin", "s"},
             {"SF_1.bin", "f"},
             {"SR_1.bin", "r"}}));
        Load(path);
        ASSERT_TRUE(dlg->Controls().checkBoxes[CFlashmondDlg::kBoxAll]->isChecked());
        dlg->Controls().btnFileLoad->setEnabled(false);
        dlg->Controls().btnConnect->setEnabled(false);
    }
    CSendToBD& Receiver() { return dlg->Session().Receiver(); }
};

// A SYS Check answer updates boxes and rows but not Upgrade Start.
TEST_F(SerialPacketRig, SysCheckAnswerShowsTheBoardsWithoutTypeMatch)
{
    Receiver().OnPortData(QByteArray::fromHex("fb040a0200155959595959594e4e4e4e4e4e5959594e4e4e4e4e4efb40"));
    for (int box : {CFlashmondDlg::kBoxAll, CFlashmondDlg::kBoxCisM, CFlashmondDlg::kBoxCisS}) {
        EXPECT_FALSE(dlg->Controls().checkBoxes[std::size_t(box)]->isChecked()) << box;
        EXPECT_FALSE(dlg->Controls().checkBoxes[std::size_t(box)]->isEnabled()) << box;
    }
    EXPECT_EQ(dlg->Controls().partList->topLevelItem(1)->text(CFlashmondDlg::kColTargetStatus),
              QStringLiteral("None"));
    EXPECT_EQ(dlg->Controls().partList->topLevelItem(2)->text(CFlashmondDlg::kColTargetStatus),
              QStringLiteral("None"));
    EXPECT_FALSE(dlg->Controls().btnUpgradeStart->isEnabled());
    EXPECT_TRUE(messages.Texts().isEmpty()); // no type match on the serial link
}

// The Board Check answer enables File Load and Connect, not Sys Check.
TEST_F(SerialPacketRig, BoardCheckAnswerEnablesFileLoadAndConnect)
{
    Receiver().OnPortData(QByteArray::fromHex("fb041e02000101fb18"));
    EXPECT_TRUE(dlg->Controls().btnFileLoad->isEnabled());
    EXPECT_TRUE(dlg->Controls().btnConnect->isEnabled());
    EXPECT_FALSE(dlg->Controls().btnSysCheck->isEnabled());
}

// A hang-up during the probe stops the boot loader without a message of its own.
TEST_F(SerialRig, HangUpStopsWithoutASecondMessage)
{
    auto pty = std::make_unique<testsupport::PtyPair>();
    Load(BoardPackage());
    // The probe's own time-out is kept out of the way: only the hang-up can stop this run.
    dlg->Session().Boot().SetTime(kTimerProbe, 600000);
    {
        Loader quiet(pty->Master(), kSilentBoard);
        ConnectTo(pty->SlavePath());
        ASSERT_TRUE(WaitUntil([&] { return quiet.Done(); }, kLong));
    }
    pty->CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return !dlg->Session().SerialPort().IsOpen(); }, kLong));
    EXPECT_EQ(dlg->Session().Boot().Step(), BootStep::Idle);
    EXPECT_FALSE(dlg->Session().Connected());
    EXPECT_TRUE(dlg->Controls().btnConnect->isEnabled());
    EXPECT_FALSE(dlg->Session().BootTimerSet().IsPending(kTimerProbe));
    EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join('|').toStdString();
}

} // namespace

namespace {

// A large package unpacks on a worker: the window's event loop keeps turning (a 1 ms timer
// ticks) between File Load and the package's rows appearing, and File Load stays disabled
// until then.
TEST_F(SerialRig, WindowKeepsAnsweringWhileALargePackageUnpacks)
{
    const QString path = work.File(QStringLiteral("large.KVU"));
    const QByteArray part(int(kMaxPackageEntrySize), '\0');
    ASSERT_TRUE(WritePackage(path, {{"UpgradeInfo.txt", InfoText("Korvelo U1", {"xMain Source File Path : SM"})},
                                    {"BH_1.bin", part},
                                    {"SM_2.bin", part},
                                    {"SC_3.bin", part},
                                    {"SS_4.bin", part}}));
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(1);
    dlg->Load(path);
    EXPECT_FALSE(dlg->Controls().btnFileLoad->isEnabled());
    int ticksWhenLoaded = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (dlg->Controls().partList->topLevelItemCount() > 0 && ticksWhenLoaded < 0)
                ticksWhenLoaded = ticks;
            return ticksWhenLoaded >= 0;
        },
        kLong));
    EXPECT_GT(ticksWhenLoaded, 0);
    EXPECT_FALSE(dlg->Loading());
    EXPECT_TRUE(dlg->Controls().btnFileLoad->isEnabled());
    EXPECT_EQ(dlg->Controls().partList->topLevelItem(0)->text(CFlashmondDlg::kColFileSize),
              QStringLiteral("%1 byte(s)").arg(kMaxPackageEntrySize));
    EXPECT_TRUE(messages.Texts().isEmpty());

    // Closing the window while a package unpacks stops the worker and leaves no folder.
    dlg->Load(path);
    ASSERT_TRUE(dlg->Loading());
    dlg.reset();
    EXPECT_TRUE(PrivateFolders().isEmpty());
}

// The largest package allowed: as many entries as a package may hold, and as many bytes.
// Reading it, scanning its folder and removing the folder of the package before it all run
// off the window's thread, so its event loop keeps turning; the longest it went without a
// turn is printed (the benchmark holds it to 100 ms).
TEST_F(SerialRig, TheLargestPackageIsHandledOffTheWindowThread)
{
    const QString path = work.File(QStringLiteral("largest.KVU"));
    ASSERT_TRUE(WritePackage(path, LargestPackage()));

    std::mutex lock;
    QStringList onWindowThread;
    int offWindowThread = 0;
    const QThread* window = QThread::currentThread();
    PackageFolderWatch watch([&](const char* what) {
        std::lock_guard<std::mutex> guard(lock);
        if (QThread::currentThread() == window)
            onWindowThread << QString::fromLatin1(what);
        else
            ++offWindowThread;
    });
    qint64 worstGapMs = 0;
    QElapsedTimer sinceTurn;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { worstGapMs = std::max(worstGapMs, sinceTurn.restart()); });
    sinceTurn.start();
    tick.start(1);
    Load(path); // a scan
    ASSERT_EQ(dlg->Controls().partList->topLevelItemCount(), 5);
    Load(path);   // the first folder goes, a scan
    dlg->close(); // the second folder goes
    ASSERT_TRUE(FoldersRemoved());
    tick.stop();
    EXPECT_TRUE(messages.Texts().isEmpty());
    EXPECT_TRUE(PrivateFolders().isEmpty());
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_TRUE(onWindowThread.isEmpty())
        << "on the window's thread: " << onWindowThread.join(' ').toStdString();
    EXPECT_GE(offWindowThread, 4);
    std::cout << "longest event-loop gap: " << worstGapMs << " ms" << std::endl;
    RecordProperty("worst_gap_ms", int(worstGapMs));
}

// A refused package says why, before anything is written.
TEST_F(SerialRig, OversizedPackageIsRefusedWithItsSizes)
{
    const QString path = work.File(QStringLiteral("huge.KVU"));
    ASSERT_TRUE(WritePackage(path, {{"UpgradeInfo.txt", InfoText("Korvelo U1")},
                                    {"SM_2.bin", QByteArray(int(kMaxPackageEntrySize) + 1, '\0')}}));
    Load(path);
    EXPECT_EQ(messages.Texts(),
              QStringList{PackageTooLargeText("SM_2.bin", kMaxPackageEntrySize + 1, kMaxPackageEntrySize)});
    EXPECT_FALSE(dlg->Controls().btnConnect->isEnabled());
    EXPECT_TRUE(dlg->Controls().btnFileLoad->isEnabled());
    EXPECT_TRUE(PrivateFolders().isEmpty());
}

// A package refused for an entry name of 300 bytes: its box shows the name whole, wrapped
// inside the box up to its end, and says the refusal the log writes.
TEST_F(SerialRig, RefusalOfALongEntryNameShowsTheNameWhole)
{
    const QByteArray longName = "SM_" + QByteArray(296, 'n') + "Z";
    const QString path = work.File(QStringLiteral("long.KVU"));
    ASSERT_TRUE(WritePackage(path, {{"UpgradeInfo.txt", InfoText("Korvelo U1")}, {longName, "main"}}));
    const qint64 nameMax = ::pathconf(QFile::encodeName(work.File(QStringLiteral("tmp"))).constData(), _PC_NAME_MAX);
    ASSERT_LT(nameMax, 300);

    const widgets::ScopedMessageBoxes boxes; // the program's own boxes for this test
    QString shown;
    bool whole = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (QMessageBox* box = testsupport::VisibleMessageBox(); box && shown.isEmpty()) {
            shown = testsupport::ShownText(*box);
            whole = testsupport::ShowsWholeText(*box);
            testsupport::Click(box->button(QMessageBox::Ok));
        }
    });
    look.start(5);
    Load(path);
    ASSERT_TRUE(WaitUntil([&] { return !shown.isEmpty(); }, kLong));
    EXPECT_EQ(shown, PackageBadNameText(QString::fromLatin1(longName), 300, nameMax));
    EXPECT_TRUE(whole);
}

} // namespace
