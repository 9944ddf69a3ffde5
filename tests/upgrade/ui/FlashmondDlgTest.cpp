// Flashmond's main dialog over the fake FTDI bridge with the scripted board: start-up,
// loading .DAT files, connect with its board check, Sys Check, whole upgrades, refusals at
// each step, bad and over-long device packets, and the serial-number report.
#include "Clicks.h"
#include "MessageBoxCount.h"
#include "MessageRecorder.h"
#include "Pty.h"
#include "ScriptedBoard.h"
#include "TempFolder.h"
#include "UpgradeFixtures.h"

#include "upgrade/ui/FlashmondDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;
using namespace flashmond;
using namespace upgradetest;
using testing::ElementsAre;
using testsupport::WaitUntil;

namespace {

using Cmd = testsupport::ScriptedBoard::Command;

// Generous deadlines: the tests hold on a machine loaded to the full.
constexpr auto kLong = 60s;
// The board-check answer time-out of the rig: long enough that a loaded machine never hits it.
constexpr int kAnswerMs = 60000;

// Test harness around one dialog. Members are built in declaration order, so the temporary work
// folder exists before anything else. The dialog is created last, in the constructor body, and
// declared last, so it is destroyed before the scripted board and the folder it relies on.
class Rig
{
public:
    Rig()
    {
        // The key settings must be written before any load: the "no key" refusal case removes them
        // and gets "The upgrade file key is not set." instead of a loaded file.
        WriteTestKeySettings(folder.Path());
        // Two boot files with different names and sizes. FullUpgradeOfOnePart expects the
        // 10000-byte B.OVV on the wire, not the 100-byte A.OVV.
        WriteFile(folder.File("Boot/A.OVV"), Body(100, 9));
        // Keeps B.OVV's bytes so tests can compare them with the boot bytes the board received.
        bootFile = Body(10000, 7);
        WriteFile(folder.File("Boot/B.OVV"), bootFile);
        dlg = std::make_unique<CFlashmondDlg>(board);
        // A 20 ms delay before the board check and a 60 s answer time-out: connecting is quick,
        // and a loaded machine never reaches the time-out.
        dlg->SetBoardCheckTimers(20, kAnswerMs);
        // Zero pauses keep upgrade runs short. Tests that need the procedure's own pauses set them
        // again.
        dlg->Run().SetPauses(0, 0);
    }

    // A .DAT file with the given part sizes (parts 0 to 5), loaded.
    QString LoadDat(const std::array<int, 6>& sizes, const QString& name = QStringLiteral("Up.DAT"))
    {
        // Kept so tests can compare parts[i].body with the body bytes the board received. Index 1
        // is MAIN, and 5 is IR.
        parts = Parts(1, sizes);
        const QString path = folder.File(name);
        WriteFile(path, ToHexText(BuildImage("I_KORVEL", 1, parts)));
        // The path is returned so a test can load the same file a second time.
        dlg->Load(path);
        return path;
    }

    // Connect, and wait until the board answered the board check.
    bool Connect()
    {
        // Waits on the Sys Check button because only an answered board check enables it. With a
        // silent board (BoardCheckAndSilence) it stays disabled.
        testsupport::Click(dlg->Controls().btnConnect);
        return WaitUntil([this] { return dlg->Controls().btnSysCheck->isEnabled(); }, kLong);
    }

    bool SysCheck()
    {
        testsupport::Click(dlg->Controls().btnSysCheck);
        return Settle();
    }

    // Lets the answers of the last write arrive and be handled: the board sends a marker
    // packet (one the program frames but does not act on) after them, and the wait ends when
    // the program has framed the marker, so everything before it has been handled.
    bool Settle()
    {
        // Each call uses a new number, so a marker left over from an earlier Settle cannot end
        // this wait.
        const QByteArray mark = QByteArray::number(++m_marks);
        // The marker is sent after the answers the board queued earlier, so framing it implies
        // those answers were framed first.
        board.Send(MakePacket(kMarkCommand, kMarkCommand, mark));
        return WaitUntil(
            [&] {
                // Only the last framed packet is recorded. Both the command and the data must
                // match, so another packet arriving in between does not end the wait too early.
                const PacketRecord& last = dlg->UsbLink().LastPacket();
                return last.command == kMarkCommand && last.data == mark;
            },
            kLong);
    }

    bool WaitForMessage(const QString& text, std::chrono::milliseconds limit = kLong)
    {
        return WaitUntil([&] { return messages.Texts().contains(text); }, limit);
    }

    // Finds the top-level row whose first column holds the part name. If no row matches it returns
    // "<no row>", so a missing row fails the comparison instead of reading through a null item.
    QString Cell(const QString& part, int column) const
    {
        for (int i = 0; i < dlg->Controls().partList->topLevelItemCount(); ++i) {
            if (dlg->Controls().partList->topLevelItem(i)->text(0) == part)
                return dlg->Controls().partList->topLevelItem(i)->text(column);
        }
        return QStringLiteral("<no row>");
    }

    // The index is one of the dialog's kBox constants.
    QCheckBox* BoxAt(int i) const { return dlg->Controls().checkBoxes[std::size_t(i)]; }

    // True when File Load, Connect and Sys Check are all enabled again, which is how the dialog
    // looks once a run has ended, by success or refusal.
    bool UsableAfterRun() const
    {
        return dlg->Controls().btnFileLoad->isEnabled() && dlg->Controls().btnConnect->isEnabled() &&
               dlg->Controls().btnSysCheck->isEnabled();
    }

    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    testsupport::ScriptedBoard board;
    // Filled by LoadDat. Each body is the exact bytes that part should deliver to the board.
    std::array<FixturePart, 6> parts;
    QByteArray bootFile;
    // Held by pointer so the constructor can write the boot files and settings before the dialog
    // exists.
    std::unique_ptr<CFlashmondDlg> dlg;

private:
    // A command the program frames but does not act on, so sending it changes no dialog state.
    static constexpr std::uint8_t kMarkCommand = 0x7E;
    int m_marks = 0;
};

// A fresh dialog: only File Load is usable, the baud list defaults to 38400, USB is the only port,
// every part box is hidden and unchecked, and the first progress row reads 0 % of 100.
TEST(FlashmondDlg, StartUp)
{
    Rig rig;
    CFlashmondDlg& d = *rig.dlg;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Flash.mond [2013.11.06] - Ver1.0.8"));
    QStringList bauds;
    for (int i = 0; i < d.Controls().baudCombo->count(); ++i)
        bauds << d.Controls().baudCombo->itemText(i);
    EXPECT_EQ(bauds, (QStringList{"4800", "9600", "19200", "38300", "38400", "57600", "115200"}));
    EXPECT_EQ(d.Controls().baudCombo->currentText(), QStringLiteral("38400"));
    EXPECT_EQ(d.Controls().portCombo->count(), 1);
    EXPECT_EQ(d.Controls().portCombo->currentText(), QStringLiteral("USB"));
    EXPECT_TRUE(d.Controls().btnFileLoad->isEnabled());
    EXPECT_FALSE(d.Controls().btnConnect->isEnabled());
    EXPECT_FALSE(d.Controls().btnSysCheck->isEnabled());
    EXPECT_FALSE(d.Controls().btnUpgradeStart->isEnabled());
    for (QCheckBox* box : d.Controls().checkBoxes) {
        EXPECT_TRUE(box->isHidden());
        EXPECT_FALSE(box->isChecked());
    }
    QStringList headers;
    for (int c = 0; c < d.Controls().partList->columnCount(); ++c)
        headers << d.Controls().partList->headerItem()->text(c);
    EXPECT_EQ(headers, (QStringList{"Part", "Target Ver", "Target Status", "File Name", "File Ver",
                                    "File Size", "Result"}));
    EXPECT_EQ(d.Controls().progressRows[0].text->text(), QStringLiteral("0 %"));
    EXPECT_EQ(d.Controls().progressRows[0].bar->maximum(), 100);
}

TEST(FlashmondDlg, LoadFillsListAndBoxes)
{
    Rig rig;
    // Sizes are boot, MAIN, CIS M, CIS S, CF, IR. CF is 0, so its row shows None in each file
    // column, and its box is shown but unchecked and disabled. ALL is disabled for the same
    // reason. The five rows are the five parts; the boot part gets no row.
    rig.LoadDat({16, 8192, 32, 48, 0, 20}, QStringLiteral("lower.dat"));
    EXPECT_TRUE(rig.messages.Texts().isEmpty());
    EXPECT_EQ(rig.dlg->Session().Files().m_nFileType, UpgradeFileType::Parts);
    ASSERT_EQ(rig.dlg->Controls().partList->topLevelItemCount(), 5);
    EXPECT_EQ(rig.Cell("MAIN", CFlashmondDlg::kColFileName), QStringLiteral("lower.dat"));
    EXPECT_EQ(rig.Cell("MAIN", CFlashmondDlg::kColFileVer), QStringLiteral("101"));
    EXPECT_EQ(rig.Cell("MAIN", CFlashmondDlg::kColFileSize), QStringLiteral("8192 byte(s)"));
    EXPECT_EQ(rig.Cell("CF", CFlashmondDlg::kColFileName), QStringLiteral("None"));
    EXPECT_EQ(rig.Cell("CF", CFlashmondDlg::kColFileVer), QStringLiteral("None"));
    EXPECT_EQ(rig.Cell("CF", CFlashmondDlg::kColFileSize), QStringLiteral("None"));
    EXPECT_EQ(rig.Cell("IR", CFlashmondDlg::kColFileSize), QStringLiteral("20 byte(s)"));
    for (int box :
         {CFlashmondDlg::kBoxMain, CFlashmondDlg::kBoxCisM, CFlashmondDlg::kBoxCisS, CFlashmondDlg::kBoxIr}) {
        EXPECT_FALSE(rig.BoxAt(box)->isHidden());
        EXPECT_TRUE(rig.BoxAt(box)->isChecked() && rig.BoxAt(box)->isEnabled()) << box;
    }
    for (int box : {CFlashmondDlg::kBoxCf, CFlashmondDlg::kBoxAll}) {
        EXPECT_FALSE(rig.BoxAt(box)->isHidden());
        EXPECT_FALSE(rig.BoxAt(box)->isChecked() || rig.BoxAt(box)->isEnabled()) << box;
    }
    EXPECT_TRUE(rig.dlg->Controls().btnConnect->isEnabled());

    // ALL sets every part box.
    rig.LoadDat({16, 16, 16, 16, 16, 16});
    EXPECT_TRUE(rig.BoxAt(CFlashmondDlg::kBoxAll)->isChecked());
    testsupport::Click(rig.BoxAt(CFlashmondDlg::kBoxAll));
    for (int box : {CFlashmondDlg::kBoxMain, CFlashmondDlg::kBoxCisM, CFlashmondDlg::kBoxCisS,
                    CFlashmondDlg::kBoxCf, CFlashmondDlg::kBoxIr})
        EXPECT_FALSE(rig.BoxAt(box)->isChecked());
}

// Each refused file drops the upgrade loaded before it.
TEST(FlashmondDlg, LoadRefusalsKeepNothing)
{
    using Prepare = std::function<QString(Rig&, const QString& good)>;
    // Each case prepares a file the loader refuses and names the one message that refusal must
    // raise.
    const struct
    {
        const char* name;
        Prepare prepare; // writes the refused file; its path
        const char* message;
    } cases[] = {
        {"zip", [](Rig& rig, const QString&) { return rig.folder.File("x.zip"); },
         "Upgrade formats of file is not!"},
        {"bad tag",
         [](Rig& rig, const QString&) {
             auto bad = Parts(1, {16, 64, 0, 0, 0, 0});
             // Part 3 (CIS S) gets a wrong tag while the image is otherwise well formed.
             bad[3].tag = "XX";
             WriteFile(rig.folder.File("bad.DAT"), ToHexText(BuildImage("I_KORVEL", 1, bad)));
             return rig.folder.File("bad.DAT");
         },
         "Bad Making File!"},
        {"79 bytes",
         [](Rig& rig, const QString&) {
             // 158 characters of text, the 79 bytes the case name counts at two characters per
             // byte, as ToHexText writes them.
             WriteFile(rig.folder.File("short.DAT"), QByteArray(158, 'A'));
             return rig.folder.File("short.DAT");
         },
         "Upgrade file header error!"},
        {"missing", [](Rig& rig, const QString&) { return rig.folder.File("missing.DAT"); },
         "Open Upfrade File Error!!"},
        // Without the key in the settings the file is not even opened.
        {"no key",
         [](Rig& rig, const QString& good) {
             // The good file stays on disk. Only the key is taken away, so that missing key is the
             // sole cause of the refusal.
             QFile::remove(rig.folder.File("Config/Flashmond.ini"));
             return good;
         },
         "The upgrade file key is not set."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // A good file is loaded first, so the checks below show that the refused load also dropped
        // it: no file type, no rows, Connect off, the MAIN buffer empty, and every box hidden.
        const QString good = rig.LoadDat({16, 64, 0, 0, 0, 0});
        ASSERT_TRUE(rig.dlg->Controls().btnConnect->isEnabled());
        rig.dlg->Load(c.prepare(rig, good));
        EXPECT_EQ(rig.messages.Texts(), QStringList{QString::fromLatin1(c.message)});
        EXPECT_EQ(rig.dlg->Session().Files().m_nFileType, UpgradeFileType::None);
        EXPECT_EQ(rig.dlg->Controls().partList->topLevelItemCount(), 0);
        EXPECT_FALSE(rig.dlg->Controls().btnConnect->isEnabled());
        EXPECT_TRUE(rig.dlg->Session().Files().m_partBuffers[1].isEmpty());
        for (QCheckBox* box : rig.dlg->Controls().checkBoxes)
            EXPECT_TRUE(box->isHidden());
    }
}

TEST(FlashmondDlg, ConnectWithoutBridge)
{
    Rig rig;
    rig.LoadDat({16, 64, 0, 0, 0, 0});
    // No bridge is visible, so connecting fails at once and the button keeps its Connect label.
    rig.board.Fake().SetDeviceCount(0);
    testsupport::Click(rig.dlg->Controls().btnConnect);
    EXPECT_EQ(rig.messages.Texts(), QStringList{"USB connection failed!"});
    EXPECT_EQ(rig.dlg->Controls().btnConnect->text(), QStringLiteral("Connect"));
    EXPECT_FALSE(rig.dlg->Session().Connected());
}

TEST(FlashmondDlg, ConnectWithoutAPortChosen)
{
    Rig rig;
    rig.LoadDat({16, 64, 0, 0, 0, 0});
    // An empty port text is refused before any bridge is opened.
    rig.dlg->Controls().portCombo->setEditText(QString());
    testsupport::Click(rig.dlg->Controls().btnConnect);
    EXPECT_EQ(rig.messages.Texts(), QStringList{"Please choose com port!"});
    EXPECT_FALSE(rig.dlg->Session().Connected());
}

TEST(FlashmondDlg, BoardCheckAndSilence)
{
    Rig rig;
    rig.LoadDat({16, 64, 0, 0, 0, 0});
    // The board never answers the board check (command 30, 1). With a 300 ms answer time-out, the
    // dialog gives up quickly.
    rig.board.m_silent.insert(Cmd{30, 1});
    rig.dlg->SetBoardCheckTimers(20, 300);
    testsupport::Click(rig.dlg->Controls().btnConnect);
    // The label changes as soon as the click starts connecting, before any answer arrives.
    EXPECT_EQ(rig.dlg->Controls().btnConnect->text(), QStringLiteral("Dis Connect"));
    ASSERT_TRUE(rig.WaitForMessage(QStringLiteral("The machine does not respond to the protocol.")));
    // The first packet, byte for byte.
    EXPECT_EQ(rig.board.Fake().Written(), QByteArray::fromHex("fb041e01000101fb1b"));
    EXPECT_EQ(rig.dlg->Controls().btnConnect->text(), QStringLiteral("Connect"));
    EXPECT_FALSE(rig.board.Fake().IsOpen());
    EXPECT_FALSE(rig.dlg->Controls().btnSysCheck->isEnabled());

    // The next click connects again, with the file still loaded.
    rig.board.m_silent.clear();
    // The long time-out is restored. The new connect then succeeds with the same file. Only one
    // message was shown overall, so the reconnect itself raised none.
    rig.dlg->SetBoardCheckTimers(20, kAnswerMs);
    ASSERT_TRUE(rig.Connect());
    EXPECT_EQ(rig.dlg->Session().Files().m_nFileType, UpgradeFileType::Parts);
    EXPECT_EQ(rig.dlg->Controls().partList->topLevelItemCount(), 5);
    EXPECT_EQ(rig.messages.Texts().size(), 1);
}

TEST(FlashmondDlg, DisconnectBeforeTheBoardCheck)
{
    Rig rig;
    rig.LoadDat({16, 64, 0, 0, 0, 0});
    // Both values are 100 ms, so the board check would fall due 100 ms after the first click. The
    // second click, a disconnect, comes before that.
    rig.dlg->SetBoardCheckTimers(100, 100);
    rig.dlg->Controls().baudCombo->setCurrentText(QStringLiteral("9600"));
    testsupport::Click(rig.dlg->Controls().btnConnect);
    testsupport::Click(rig.dlg->Controls().btnConnect);
    EXPECT_FALSE(rig.dlg->Session().BoardCheckPending());
    // Marker: a timer of the board check's interval started after it. Timers fire in the order
    // they fall due, however late the loop gets to them, so the dropped board check, had it
    // stayed, would have run before the marker.
    bool marker = false;
    // A precise 100 ms timer started after the dropped check. Once it has fired, the check would
    // already have run if it were still pending.
    QTimer::singleShot(100, Qt::PreciseTimer, [&] { marker = true; });
    ASSERT_TRUE(WaitUntil([&] { return marker; }, kLong));
    // Nothing was written to the bridge. Disconnecting before the check also empties the list,
    // disables Connect and resets the baud choice from 9600 back to 38400.
    EXPECT_TRUE(rig.board.Fake().Written().isEmpty());
    EXPECT_TRUE(rig.messages.Texts().isEmpty());
    EXPECT_EQ(rig.dlg->Controls().partList->topLevelItemCount(), 0);
    EXPECT_FALSE(rig.dlg->Controls().btnConnect->isEnabled());
    EXPECT_EQ(rig.dlg->Controls().baudCombo->currentText(), QStringLiteral("38400"));
    EXPECT_FALSE(rig.board.Fake().IsOpen());
}

TEST(FlashmondDlg, SysCheckShowsTheBoards)
{
    // One Sys Check scenario. The fields are the loaded part sizes, the status the board answers,
    // the expected Target Status cells, whether Upgrade Start is enabled, the message (empty means
    // none) and the version label.
    struct Case
    {
        const char* name;
        std::array<int, 6> sizes;
        QByteArray status;
        std::map<QString, QString> targets;
        bool upgradeStart;
        const char* message;
        const char* label;
    } cases[] = {
        {"CIS boards missing for a file with both",
         {16, 64, 16, 16, 16, 16},
         QByteArray::fromHex("5959595959594e4e4e4e4e4e5959594e4e4e4e4e4e"),
         {{"IR", "Active"}, {"CF", "Active"}, {"CIS M", "None"}, {"CIS S", "None"}, {"MAIN", "Active"}},
         false,
         "Machine type and the file type does not match!",
         "Ver xxxx.xx.xx.xx.x"},
        {"every board present",
         {16, 64, 16, 16, 16, 16},
         "YYYYYYYYYYYYYYYNNNA01",
         {{"IR", "Active"}, {"CF", "Active"}, {"CIS M", "Active"}, {"CIS S", "Active"}, {"MAIN", "Active"}},
         true,
         "",
         "Ver A01"},
        {"MAIN missing, no CIS in the file",
         {16, 64, 0, 0, 0, 0},
         "YYYYYYNNNNNNNYNNNNNNN",
         {{"MAIN", "None"}, {"CIS M", "None"}},
         true,
         "",
         "Ver xxxx.xx.xx.xx.x"},
        {"CIS master only in the file, both on the machine",
         {16, 64, 16, 0, 0, 0},
         "YYYYYYYYYYYYYYYNNNNNN",
         {{"CIS M", "Active"}, {"CIS S", "Active"}},
         false,
         "Machine type and the file type does not match!",
         "Ver xxxx.xx.xx.xx.x"},
        {"CIS slave only in the file",
         {16, 64, 0, 16, 0, 0},
         "YYYYYYNNNYYYYYYNNNNNN",
         {{"CIS M", "None"}, {"CIS S", "Active"}},
         false,
         "",
         "Ver xxxx.xx.xx.xx.x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The scripted board's answer must be set before the Sys Check.
        rig.board.m_sysStatus = c.status;
        rig.LoadDat(c.sizes);
        ASSERT_TRUE(rig.Connect());
        ASSERT_TRUE(rig.SysCheck());
        // The last packet the board received is the Sys Check, and its data is the file's type
        // byte.
        EXPECT_EQ(rig.board.Packets().back().data, QByteArray(1, '\x01')); // the file type
        for (const auto& [part, status] : c.targets)
            EXPECT_EQ(rig.Cell(part, CFlashmondDlg::kColTargetStatus), status) << part.toStdString();
        EXPECT_EQ(rig.dlg->Controls().btnUpgradeStart->isEnabled(), c.upgradeStart);
        EXPECT_EQ(rig.messages.Texts().join('|'), QString::fromLatin1(c.message));
        EXPECT_EQ(rig.dlg->Controls().boardVersion->text(), QString::fromLatin1(c.label));
    }
}

TEST(FlashmondDlg, SysCheckUnchecksAnAbsentBoardAndAll)
{
    Rig rig;
    // Only the IR group is NNN. IR's box becomes unchecked and disabled, and so does ALL, since
    // not every part can run. CF, which is present, stays checked.
    rig.board.m_sysStatus = "NNNYYYYYYYYYYYYNNNNNN";
    rig.LoadDat({16, 16, 16, 16, 16, 16});
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(rig.SysCheck());
    EXPECT_FALSE(rig.BoxAt(CFlashmondDlg::kBoxIr)->isEnabled() ||
                 rig.BoxAt(CFlashmondDlg::kBoxIr)->isChecked());
    EXPECT_FALSE(rig.BoxAt(CFlashmondDlg::kBoxAll)->isEnabled() ||
                 rig.BoxAt(CFlashmondDlg::kBoxAll)->isChecked());
    EXPECT_TRUE(rig.BoxAt(CFlashmondDlg::kBoxCf)->isChecked());
}

TEST(FlashmondDlg, FullUpgradeOfOnePart)
{
    Rig rig;
    // Short but non-zero pauses, so the run goes through the pause steps of the procedure.
    rig.dlg->Run().SetPauses(10, 300); // the procedure's own pauses
    rig.LoadDat({16, 8192, 0, 0, 0, 0});
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(rig.SysCheck());
    ASSERT_TRUE(rig.dlg->Controls().btnUpgradeStart->isEnabled());
    rig.board.ClearRecord();
    testsupport::Click(rig.dlg->Controls().btnUpgradeStart);
    EXPECT_FALSE(rig.dlg->Controls().btnFileLoad->isEnabled());
    ASSERT_TRUE(rig.WaitForMessage(QStringLiteral("Upgrade Complete.")));

    // UP Index, two Boot Downs, Boot End, Data Down, Data End and then command 14. The 10000-byte
    // boot file needs two Boot Downs: 8192 + 1808 = 10000.
    EXPECT_THAT(rig.board.Commands(), ElementsAre(Cmd{11, 1}, Cmd{11, 11}, Cmd{11, 11}, Cmd{11, 13},
                                                  Cmd{11, 21}, Cmd{11, 23}, Cmd{14, 1}));
    const auto packets = rig.board.Packets();
    // UP Index names the part by one byte. MAIN's code here is 5, which is also the first code in
    // the five-part queue.
    EXPECT_EQ(packets[0].data, QByteArray(1, '\x05'));
    EXPECT_EQ(packets[1].data.size(), 8192);
    EXPECT_EQ(packets[2].data.size(), 1808);
    EXPECT_EQ(rig.board.BootBytes(), rig.bootFile); // B.OVV, the greatest name
    EXPECT_EQ(rig.board.BodyBytes(), rig.parts[1].body);
    // The fifth packet is the Data Down. The 8192-byte MAIN body goes in one packet.
    EXPECT_EQ(packets[4].data.size(), 8192); // one 8200-byte Data Down
    EXPECT_EQ(rig.Cell("MAIN", CFlashmondDlg::kColResult), QStringLiteral("Complete"));
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(rig.dlg->Controls().progressRows[std::size_t(row)].text->text(), QStringLiteral("100 %"))
            << row;
    // Rows 0 to 3 reach 100 %. Row 4 stays hidden because MAIN has no verify step.
    EXPECT_TRUE(rig.dlg->Controls().progressRows[4].bar->isHidden()); // no verify for MAIN
    EXPECT_TRUE(rig.UsableAfterRun());
    EXPECT_EQ(rig.messages.Texts(), QStringList{"Upgrade Complete."});
}

TEST(FlashmondDlg, AllFivePartsRunInQueueOrder)
{
    Rig rig;
    // Two bodies are larger than the 8192 bytes one Data Down carried above: CIS M has 20000 and
    // IR has 8195. Their bodies therefore span packets, and the joined BodyBytes must still equal
    // the parts exactly.
    rig.LoadDat({16, 40, 20000, 16, 17, 8195});
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(rig.SysCheck());
    rig.board.ClearRecord();
    testsupport::Click(rig.dlg->Controls().btnUpgradeStart);
    ASSERT_TRUE(rig.WaitForMessage(QStringLiteral("Upgrade Complete.")));
    // The part codes come in queue order, and the bodies arrive in part order MAIN, CIS M, CIS S,
    // CF, IR. So the queue runs that same order, with codes 5, 3, 4, 2, 1.
    EXPECT_EQ(rig.board.PartCodes(), (std::vector<int>{5, 3, 4, 2, 1}));
    EXPECT_EQ(rig.board.BodyBytes(), rig.parts[1].body + rig.parts[2].body + rig.parts[3].body +
                                         rig.parts[4].body + rig.parts[5].body);
    // The whole boot file is sent again for each of the five parts.
    EXPECT_EQ(rig.board.BootBytes(), rig.bootFile.repeated(5));
    for (const char* part : {"MAIN", "CIS M", "CIS S", "CF", "IR"})
        EXPECT_EQ(rig.Cell(part, CFlashmondDlg::kColResult), QStringLiteral("Complete")) << part;
}

TEST(FlashmondDlg, RefusalAtEachStepStopsAndLeavesTheWindowUsable)
{
    struct Case
    {
        Cmd command;
        const char* message;
    } cases[] = {
        {{11, 1}, "ACK UP Index Protocal Result : FALSE!"},
        {{11, 11}, "ACK Boot Down Protocal Result : FALSE!"},
        {{11, 13}, "ACK Boot End Protocal Result : FALSE!"},
        {{11, 21}, "ACK Data Down Protocal Result : FALSE!"},
        {{11, 23}, "ACK Data End Protocal Result : FALSE!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Rig rig;
        rig.LoadDat({16, 20000, 0, 0, 0, 0});
        ASSERT_TRUE(rig.Connect());
        ASSERT_TRUE(rig.SysCheck());
        // Result 0 makes the board refuse just this one command.
        rig.board.m_results[c.command] = 0;
        testsupport::Click(rig.dlg->Controls().btnUpgradeStart);
        ASSERT_TRUE(rig.WaitForMessage(QString::fromLatin1(c.message)));
        // Lets any late answers be handled before checking that nothing else was sent after the
        // refusal.
        rig.Settle();
        EXPECT_TRUE(rig.UsableAfterRun());
        EXPECT_EQ(rig.board.Commands().back(), c.command); // nothing sent after the refusal
        EXPECT_EQ(rig.messages.Texts().size(), 1);

        // After a Sys Check, the next run sends the whole boot file again and completes.
        rig.board.m_results.clear();
        // A fresh Sys Check comes before the second run. That run must send the whole boot file
        // again, even when the refusal came halfway through it.
        ASSERT_TRUE(rig.SysCheck());
        rig.board.ClearRecord();
        testsupport::Click(rig.dlg->Controls().btnUpgradeStart);
        ASSERT_TRUE(rig.WaitForMessage(QStringLiteral("Upgrade Complete.")));
        EXPECT_EQ(rig.board.BootBytes(), rig.bootFile);
        EXPECT_EQ(rig.board.BodyBytes(), rig.parts[1].body);
    }
}

TEST(FlashmondDlg, FailedWriteStopsTheRun)
{
    Rig rig;
    rig.LoadDat({16, 20000, 0, 0, 0, 0});
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(rig.SysCheck());
    rig.board.Fake().ClearLog();
    // The log is cleared first. The writes then count as UP Index (1), the first Boot Down (2) and
    // the second Boot Down (3), so the third write fails.
    rig.board.Fake().FailCall("Write", 3); // the second Boot Down
    testsupport::Click(rig.dlg->Controls().btnUpgradeStart);
    ASSERT_TRUE(rig.WaitForMessage(QStringLiteral("Error : MakePacketAndSend() -> write_usb()")));
    EXPECT_TRUE(rig.UsableAfterRun());
    // A failed write ends the run and empties the part queue.
    EXPECT_TRUE(rig.dlg->Run().PartQueue().isEmpty());
}

TEST(FlashmondDlg, BadAndOverLongDevicePackets)
{
    Rig rig;
    rig.LoadDat({16, 64, 0, 0, 0, 0});
    // The board does not answer the board check itself. The test sends answers by hand and repeats
    // the check every 10 ms.
    rig.board.m_silent.insert(Cmd{30, 1});
    rig.dlg->SetBoardCheckTimers(10, kAnswerMs);
    testsupport::Click(rig.dlg->Controls().btnConnect);
    ASSERT_TRUE(WaitUntil([&] { return rig.board.PacketCount() == 1; }, kLong));

    QByteArray wrongCheck = MakePacket(30, 2, QByteArray(1, '\x01'));
    // XOR with 0x55 changes the last byte, so the packet's check no longer matches. The answer is
    // dropped and Sys Check stays disabled.
    wrongCheck[wrongCheck.size() - 1] = char(wrongCheck.back() ^ 0x55);
    rig.board.Send(wrongCheck);
    rig.Settle();
    EXPECT_FALSE(rig.dlg->Controls().btnSysCheck->isEnabled());

    // A header followed by 70000 zero bytes. After this, a valid board-check answer must still be
    // framed, and no message may appear.
    rig.board.Send(QByteArray::fromHex("fb040b02ffff") + QByteArray(70000, '\0'));
    rig.board.Send(MakePacket(30, 2, QByteArray(1, '\x01')));
    EXPECT_TRUE(WaitUntil([&] { return rig.dlg->Controls().btnSysCheck->isEnabled(); }, kLong));
    EXPECT_TRUE(rig.messages.Texts().isEmpty());
}

TEST(FlashmondDlg, SerialNumberReport)
{
    Rig rig;
    rig.LoadDat({16, 64, 16, 16, 16, 16});
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(rig.SysCheck());
    // Serial report 50, 1 gives the serial after "**" and five versions. The first version goes to
    // MAIN and the fifth to IR. The Target Status from the Sys Check stays as it was.
    rig.board.Send(MakePacket(50, 1, "**K1234567**V1.0.0V2.0.0V3.0.0V4.0.0V5.0.0"));
    ASSERT_TRUE(WaitUntil([&] { return !rig.dlg->Controls().serialEdit->text().isEmpty(); }, kLong));
    EXPECT_EQ(rig.dlg->Controls().serialEdit->text(), QStringLiteral("K1234567"));
    EXPECT_EQ(rig.Cell("MAIN", CFlashmondDlg::kColTargetVer), QStringLiteral("V1.0.0"));
    EXPECT_EQ(rig.Cell("IR", CFlashmondDlg::kColTargetVer), QStringLiteral("V5.0.0"));
    EXPECT_EQ(rig.Cell("MAIN", CFlashmondDlg::kColTargetStatus), QStringLiteral("Active")); // kept

    // A report carrying only a serial number clears the target versions.
    rig.board.Send(MakePacket(50, 2, "**K1"));
    ASSERT_TRUE(
        WaitUntil([&] { return rig.dlg->Controls().serialEdit->text() == QStringLiteral("K1"); }, kLong));
    EXPECT_EQ(rig.Cell("MAIN", CFlashmondDlg::kColTargetVer), QString());
}

// The serial-number report fills the list again: what the machine and the upgrade reported
// shows again; a new load starts a list with neither.
TEST(FlashmondDlg, ReportsStayOverARefillAndGoWithANewLoad)
{
    Rig rig;
    const QString path = rig.LoadDat({16, 64, 0, 0, 0, 0});
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(rig.SysCheck());
    // The run fills the Result column. The serial report that follows refills the list, and the
    // test checks that both Result and Target Status survive the refill.
    testsupport::Click(rig.dlg->Controls().btnUpgradeStart);
    ASSERT_TRUE(rig.WaitForMessage(QStringLiteral("Upgrade Complete.")));
    rig.board.Send(MakePacket(50, 1, "**K1234567**V1.0.0V2.0.0V3.0.0V4.0.0V5.0.0"));
    ASSERT_TRUE(WaitUntil([&] { return !rig.dlg->Controls().serialEdit->text().isEmpty(); }, kLong));
    EXPECT_EQ(rig.Cell("MAIN", CFlashmondDlg::kColResult), QStringLiteral("Complete"));
    EXPECT_EQ(rig.Cell("MAIN", CFlashmondDlg::kColTargetStatus), QStringLiteral("Active"));
    EXPECT_EQ(rig.Cell("CIS M", CFlashmondDlg::kColTargetStatus), QStringLiteral("Active"));

    // Reloading the same path clears both columns.
    rig.dlg->Load(path);
    EXPECT_EQ(rig.Cell("MAIN", CFlashmondDlg::kColResult), QString());
    EXPECT_EQ(rig.Cell("MAIN", CFlashmondDlg::kColTargetStatus), QString());
}

TEST(FlashmondDlg, ClosingTheWindowClosesTheBridge)
{
    Rig rig;
    rig.LoadDat({16, 64, 0, 0, 0, 0});
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(rig.board.Fake().IsOpen());
    // Closing the window must close the bridge too.
    rig.dlg->close();
    EXPECT_FALSE(rig.board.Fake().IsOpen());
}

TEST(FlashmondDlg, UpgradeStartWithNothingChecked)
{
    Rig rig;
    rig.LoadDat({16, 64, 0, 0, 0, 0});
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(rig.SysCheck());
    // MAIN is the only loaded part, so unchecking it leaves nothing to run.
    rig.BoxAt(CFlashmondDlg::kBoxMain)->setChecked(false);
    const int before = rig.board.PacketCount();
    testsupport::Click(rig.dlg->Controls().btnUpgradeStart);
    // The board's marker lets any packet the click might have sent arrive before the counts are
    // compared.
    rig.Settle();
    EXPECT_EQ(rig.messages.Texts(), QStringList{"Select upgrade item."});
    EXPECT_EQ(rig.board.PacketCount(), before);
}

// With the procedure's real pauses the window keeps painting and answering during a whole
// upgrade: timers fire and the progress rows repaint while a pause runs.
TEST(FlashmondDlg, WindowAnswersDuringTheRealPauses)
{
    Rig rig;
    // The real pauses between chunks and after Boot End, unlike Rig's zeros.
    rig.dlg->Run().SetPauses(kChunkPauseMs, kBootEndPauseMs);
    // Six data chunks for MAIN plus an IR body, so the run includes several chunk pauses and two
    // Boot End pauses.
    rig.LoadDat({16, 6 * kDataChunk, 0, 0, 0, 100});
    // Shown, so the progress bars really receive paint events.
    rig.dlg->show();
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(rig.SysCheck());

    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    // Row 1 is the bar that moves during data chunks. Its paint events are counted.
    QProgressBar* dataBar = rig.dlg->Controls().progressRows[1].bar;
    dataBar->installEventFilter(&counter);
    int ticksInPauses = 0;
    int pausesSeen = 0;
    bool wasPausing = false;
    QTimer tick;
    // Called every 1 ms. It counts ticks that land inside a pause and the number of separate
    // pauses seen.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const bool pausing = rig.dlg->Run().Pausing();
        if (pausing) {
            ++ticksInPauses;
            // Counts a pause only on its first tick, when the previous tick was not pausing.
            if (!wasPausing)
                ++pausesSeen;
        }
        wasPausing = pausing;
    });
    tick.start(1);
    testsupport::Click(rig.dlg->Controls().btnUpgradeStart);
    ASSERT_TRUE(rig.WaitForMessage(QStringLiteral("Upgrade Complete.")));
    tick.stop();
    EXPECT_GT(ticksInPauses, 0);
    EXPECT_GE(pausesSeen, 2); // at least one Boot End pause and one chunk pause were lived through
    EXPECT_GT(counter.paints, 1);
    EXPECT_EQ(rig.board.BodyBytes(), rig.parts[1].body + rig.parts[5].body);
    EXPECT_EQ(rig.Cell("IR", CFlashmondDlg::kColResult), QStringLiteral("Complete"));
}

// How much the memory in use may grow over a flood.
constexpr long kRssSlackKiB = 16 * 1024;

// A board that keeps refusing: 10,000 refusals through the real path (fake bridge, reader
// thread, hand-over, dispatcher, procedure) with the real message boxes. The program lives,
// at most one box is open, every message is counted, and memory stays flat.
TEST(FlashmondDlg, FloodOfRefusalsOpensOneBox)
{
    // Built by hand, not through Rig. There is no MessageRecorder, so messages go to the real
    // boxes whose counts the platform keeps.
    testsupport::TempWorkFolder folder;
    WriteTestKeySettings(folder.Path());
    const QString path = folder.File("Up.DAT");
    WriteFile(path, ToHexText(BuildImage("I_KORVEL", 1, Parts(1, {16, 64, 0, 0, 0, 0}))));
    testsupport::ScriptedBoard board;
    CFlashmondDlg dlg(board);
    // The board check is due 1 ms after connecting, so the connect completes almost at once.
    dlg.SetBoardCheckTimers(1, kAnswerMs);
    dlg.show();
    dlg.Load(path);
    testsupport::Click(dlg.Controls().btnConnect);
    ASSERT_TRUE(WaitUntil([&] { return dlg.Controls().btnSysCheck->isEnabled(); }, kLong));

    constexpr int kRefusals = 10000;
    // A refusal packet for the upgrade command with a single zero byte.
    const QByteArray refusal = MakePacket(cmd::kUpgrade, 2, QByteArray(1, '\0'));
    // The notice counters are cumulative, so every check uses differences from this snapshot.
    const auto before = platform::GetNoticeCounts();
    // Sends in groups of at most 100 packets. For example, 1000 becomes ten sends of 100, and
    // std::min trims the last group when count is not a multiple of 100.
    const auto sendBatch = [&](int count) {
        for (int i = 0; i < count; i += 100)
            board.Send(refusal.repeated(std::min(100, count - i)));
    };
    auto posted = [&] { return platform::GetNoticeCounts().posted - before.posted; };
    // A first thousand settles the allocations; the rest must not grow memory.
    sendBatch(1000);
    ASSERT_TRUE(WaitUntil([&] { return posted() == 1000; }, kLong));
    const long rssStart = testsupport::MemoryInUseKiB();
    int worstBoxes = 0;
    // Nine more batches at sent = 1000 … 9000, for 10000 in total. Each batch waits until its
    // messages are posted, then samples how many boxes are visible.
    for (int sent = 1000; sent < kRefusals; sent += 1000) {
        sendBatch(1000);
        ASSERT_TRUE(WaitUntil([&] { return posted() == quint64(sent + 1000); }, kLong));
        worstBoxes = std::max(worstBoxes, testsupport::VisibleMessageBoxes());
    }
    const auto after = platform::GetNoticeCounts();
    EXPECT_EQ(after.posted - before.posted, quint64(kRefusals));
    // Exactly one box was shown, and the other 9999 notices were suppressed. That first box is
    // still open at the end.
    EXPECT_EQ(after.shown - before.shown, 1u);
    EXPECT_EQ(after.suppressed - before.suppressed, quint64(kRefusals - 1));
    EXPECT_EQ(worstBoxes, 1);
    EXPECT_TRUE(platform::NoticeBoxOpen());
    EXPECT_LT(testsupport::MemoryInUseKiB() - rssStart, kRssSlackKiB) << "KiB grown";
    // The window still works: a Sys Check is answered.
    EXPECT_TRUE(dlg.Controls().btnSysCheck->isEnabled());
    EXPECT_TRUE(dlg.isVisible());
}

} // namespace

namespace {

// Every button and box of every window Flashmond opens can be clicked, and each window
// belongs to the main dialog: the dialog with a package of each kind loaded, its file dialog,
// and its message box.
TEST(FlashmondDlg, EveryControlOfEveryWindowIsReachable)
{
    // Checked three times: empty, with all six parts loaded, and after a Sys Check has enabled
    // Upgrade Start.
    Rig rig;
    rig.dlg->show();
    testsupport::ExpectEveryControlReachable(rig.dlg.get());
    rig.LoadDat({16, 16, 16, 16, 16, 16});
    ASSERT_FALSE(rig.BoxAt(CFlashmondDlg::kBoxIr)->isHidden());
    testsupport::ExpectEveryControlReachable(rig.dlg.get());
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(rig.SysCheck());
    ASSERT_TRUE(rig.dlg->Controls().btnUpgradeStart->isEnabled());
    testsupport::ExpectEveryControlReachable(rig.dlg.get());

    // The file dialog of File Load, checked from inside its own event loop, then cancelled.
    QString seen;
    // Queued before the click. The File Load click opens a modal dialog whose own event loop runs
    // this timer, so the lambda sees that dialog. If there is none it records "none", so the final
    // check fails.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            seen = QStringLiteral("none");
            return;
        }
        seen = QString::fromLatin1(modal->metaObject()->className());
        EXPECT_EQ(modal->parentWidget(), rig.dlg.get());
        testsupport::ExpectEveryControlReachable(modal);
        // Closing the file dialog ends its event loop, so the click returns without a load.
        modal->close();
    });
    testsupport::Click(rig.dlg->Controls().btnFileLoad);
    EXPECT_EQ(seen, QStringLiteral("QFileDialog"));
}

} // namespace
