// The program's windows offscreen: the frame's title, lists and defaults, the port list, the
// bars, the document; and over a pseudo-terminal with the real serial port: connect and
// disconnect, text to the screen, typed keys, the text save, a lost line, and a flood of text.
#include "CaptureTestUtil.h"
#include "Clicks.h"
#include "MessageRecorder.h"
#include "Pty.h"
#include "TempFolder.h"
#include "capture/core/LumicapLink.h"
#include "capture/ui/LumicapApp.h"
#include "capture/ui/LumicapDoc.h"
#include "capture/ui/LumicapView.h"
#include "capture/ui/MainFrm.h"
#include "link/Comm_Port.h"
#include "link/SerialSpeed.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>

using namespace lumicap;

using namespace std::chrono_literals;
using capturetest::Hex;
using capturetest::WaitWithoutEvents;
using testsupport::PtyPair;
using testsupport::WaitUntil;

namespace {

using B = CLumicapBars::Bar;

// A frame whose port list comes from an empty tree and no FTDI bridge.
struct FrameRig
{
    testsupport::TempWorkFolder work;
    CLumicapDoc doc;
    std::unique_ptr<CMainFrame> frame;
    explicit FrameRig(std::uint32_t ftdi = 0)
    {
        QDir(work.Path()).mkpath(QStringLiteral("sys"));
        CMainFrame::PortSources sources;
        sources.sysfsRoot = work.File(QStringLiteral("sys"));
        sources.ftdiCount = [ftdi] { return ftdi; };
        frame = std::make_unique<CMainFrame>(&doc, sources);
    }
    CLumicapView& View() { return *frame->View(); }
    const CLumicapBars::ConnectBarControls& Bar() const { return frame->Bars().ConnectControls(); }
    QComboBox* Combo(int id) { return frame->Bars().Control<QComboBox>(B::ConnectBar, id); }
    QPushButton* Button(int id) { return frame->Bars().Control<QPushButton>(B::ConnectBar, id); }
    QLineEdit* Edit(int id) { return frame->Bars().Control<QLineEdit>(B::ConnectBar, id); }
    void Connect(const QString& path)
    {
        Bar().m_pPort->setEditText(path);
        testsupport::Click(Bar().m_pConnect);
    }
    QByteArray Screen() { return capturetest::Saved(View().Screen()); }
    QLabel* Lamp() { return frame->Bars().Control<QLabel>(B::ConnectBar, 1012); }
    // The lamp's face: lit (green) or dark.
    bool LampLit() { return Lamp()->pixmap().toImage().pixel(7, 7) == qRgb(0, 200, 0); }
};

const QByteArray kReset = Hex("878a2f270f270f72657365748d90");

// Numbered lines of at least `bytes` bytes, ending without a line end in `last`.
QByteArray NumberedLines(int bytes, const QByteArray& last)
{
    QByteArray text;
    for (int n = 0; text.size() < bytes; ++n)
        text += "L" + QByteArray::number(n) + "\n";
    return text + last;
}

// What the screen shows after `stream`, from an engine of its own.
QByteArray ExpectedScreen(const QByteArray& stream)
{
    capturetest::Rig reference;
    reference.Feed(stream);
    return reference.Save();
}

QStringList Items(QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

TEST(Frame, LineSettingsStartAt115200Baud8DataBits1StopBitNoParity)
{
    FrameRig rig;
    struct ComboCase
    {
        int id;
        QStringList items;
        QString selected;
    };
    const ComboCase combos[] = {
        {1001, {"4800", "9600", "19200", "38400", "57600", "115200", "937500"}, "115200"},
        {1002, {"8", "7", "6"}, "8"},
        {1003, {"1", "2"}, "1"},
        {1004, {"None", "Odd", "Even"}, "None"},
    };
    for (const ComboCase& c : combos) {
        EXPECT_EQ(Items(rig.Combo(c.id)), c.items) << c.id;
        EXPECT_EQ(rig.Combo(c.id)->currentText(), c.selected) << c.id;
    }
    EXPECT_EQ(rig.View().Baud(), 115200);
    EXPECT_EQ(rig.View().DataBits(), 8);
    EXPECT_EQ(rig.View().StopBits(), 1);
    EXPECT_EQ(rig.View().Parity(), 0);
}

TEST(Frame, MagnificationDefaultsPerBar)
{
    FrameRig rig;
    // Magnification: Full 1, Free 1, Part1 3, Part2 10, Part3 1, Part4 1, Part5 1; the Free,
    // Full, Part3 and Part4 combos are disabled.
    struct MagnCase
    {
        B bar;
        int id;
        QString text;
        bool enabled;
    };
    const MagnCase magn[] = {{B::FullBar, 1073, "1", false},  {B::FreeBar, 1076, "1", false},
                             {B::Part1Bar, 1074, "3", true},  {B::Part2Bar, 1075, "10", true},
                             {B::Part3Bar, 1105, "1", false}, {B::Part4Bar, 1117, "1", false},
                             {B::Part5Bar, 1121, "1", true}};
    for (const MagnCase& m : magn) {
        auto* combo = rig.frame->Bars().Control<QComboBox>(m.bar, m.id);
        ASSERT_NE(combo, nullptr) << m.id;
        EXPECT_EQ(combo->currentText(), m.text) << m.id;
        EXPECT_EQ(combo->isEnabled(), m.enabled) << m.id;
        EXPECT_EQ(combo->count(), 10);
    }
    EXPECT_EQ(rig.frame->Bars().GetPart2Magnification(), "10");
}

TEST(Frame, BarsMenusAndStatusAtStart)
{
    FrameRig rig;
    EXPECT_EQ(rig.frame->Bars().Control<QCheckBox>(B::FreeBar, 1055)->text(), "Free  Image Auto Save");
    EXPECT_EQ(rig.frame->Bars().GetWorkingFolder(), QDir::currentPath());

    // The same id on two bars names two controls.
    EXPECT_NE(rig.frame->Bars().Control<QWidget>(B::FreeBar, 1053),
              rig.frame->Bars().Control<QWidget>(B::ConnectBar, 1053));

    EXPECT_FALSE(rig.frame->Action("FileSaveAs")->isEnabled());
    EXPECT_TRUE(rig.frame->Action("FileSave")->isEnabled());
    EXPECT_FALSE(rig.frame->Action("EditCopy")->isEnabled());
    EXPECT_EQ(rig.frame->Bars().StatusLabel()->text(), "Line:     0,  Col:     0");
    EXPECT_EQ(rig.Bar().m_pConnect->text(), "CONNECT");
}

TEST(Frame, TitlesNameTheProgramAndItsVersion)
{
    FrameRig rig;
    EXPECT_EQ(rig.frame->windowTitle(), "Lumicap Bench For User      ver 3.4.5      ( 2009.07.30 )");
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), "About Lumicap Bench");
    EXPECT_EQ(about.Title(), "Lumicap Bench For User     ver 3.4.5");
    EXPECT_TRUE(about.Date().contains("2009.07.30"));
}

TEST(Frame, DocumentTemplateNamesTheRawFiles)
{
    EXPECT_EQ(CLumicapDoc::kDocTemplate, QStringList({"Lumicap", "", "Lumic", "Lumic Files (*.raw)", ".raw",
                                                      "Lumicap.Document", "Lumic Document"}));
}

TEST(Frame, FreeSizeEditsClampToTheirLimits)
{
    FrameRig rig;
    rig.Bar().m_pFreeWidth->setText("2500");
    EXPECT_EQ(rig.Bar().m_pFreeWidth->text(), "2000");
    EXPECT_EQ(rig.View().Engine().FreeWidth(), 2000);
    rig.Bar().m_pFreeHeight->setText("1200");
    EXPECT_EQ(rig.Bar().m_pFreeHeight->text(), "1000");
    EXPECT_EQ(rig.View().Engine().FreeHeight(), 1000);
}

TEST(Frame, ResetImageSizeEditsRestoresTheDefaults)
{
    FrameRig rig;
    const int fixed[] = {1033, 1034, 1035, 1036, 1037, 1038, 1047, 1049, 1048, 1050, 1053, 1054};
    for (int id : fixed)
        rig.Edit(id)->setText("12");
    rig.Bar().m_pFreeWidth->setText("2500");
    rig.Bar().m_pFreeHeight->setText("1200");
    rig.frame->Bars().ResetImageSizeEdits();
    for (int id : fixed) {
        EXPECT_EQ(rig.Edit(id)->text(), "0") << id;
        EXPECT_EQ(rig.Edit(id)->maxLength(), 4);
    }
    EXPECT_EQ(rig.Bar().m_pFreeWidth->text(), "400");
    EXPECT_EQ(rig.Bar().m_pFreeHeight->text(), "140");
}

// A machine RESET resets the free size through the edits too.
TEST(Frame, MachineResetRestoresTheFreeSize)
{
    FrameRig rig;
    rig.Bar().m_pFreeWidth->setText("20");
    rig.Bar().m_pFreeHeight->setText("1200");
    rig.View().OnPortData(capturetest::Hex("878a2f270f270f72657365748d90"));
    EXPECT_EQ(rig.View().Engine().FreeWidth(), 400);
    EXPECT_EQ(rig.View().Engine().FreeHeight(), 140);
}

TEST(Frame, PortListFromSysfs)
{
    for (std::uint32_t ftdi : {0u, 2u}) {
        FrameRig rig(ftdi);
        QDir root(rig.work.File("sys"));
        for (const char* name : {"ttyUSB1", "ttyS0"}) {
            root.mkpath(QString::fromLatin1(name) + "/device");
        }
        root.mkpath("ttyS1/device");
        QFile type(root.filePath("ttyS1/type"));
        ASSERT_TRUE(type.open(QIODevice::WriteOnly));
        type.write("0\n");
        type.close();
        rig.frame->Bars().FillPortList();
        QStringList expected = {"/dev/ttyS0", "/dev/ttyUSB1"};
        if (ftdi)
            expected.prepend("FTDI USB D2xx");
        EXPECT_EQ(Items(rig.Bar().m_pPort), expected);
        rig.Bar().m_pPort->setCurrentIndex(1);
        rig.Bar().m_pPort->showPopup();
        rig.Bar().m_pPort->hidePopup();
        EXPECT_EQ(rig.Bar().m_pPort->currentIndex(), 0);
    }
}

TEST(Frame, ViewMenuHidesBarGroups)
{
    FrameRig rig;
    rig.frame->show();
    QAction* images = rig.frame->Action("ViewImageBars");
    EXPECT_TRUE(images->isChecked());
    images->trigger();
    for (int b = B::FreeBar; b <= B::Part5Bar; ++b)
        EXPECT_FALSE(rig.frame->Bars().BarWidget(B(b))->isVisible()) << b;
    EXPECT_FALSE(images->isChecked());
    EXPECT_TRUE(rig.frame->Bars().BarWidget(B::ConnectBar)->isVisible());
    images->trigger();
    for (int b = B::FreeBar; b <= B::Part5Bar; ++b)
        EXPECT_TRUE(rig.frame->Bars().BarWidget(B(b))->isVisible()) << b;
    EXPECT_TRUE(images->isChecked());
    rig.frame->Action("ViewConnectBar")->trigger();
    EXPECT_FALSE(rig.frame->Bars().BarWidget(B::ConnectBar)->isVisible());
    EXPECT_FALSE(rig.frame->Action("ViewConnectBar")->isChecked());
}

TEST(Document, OpeningRecordsOnlyTheRecentList)
{
    testsupport::TempWorkFolder work;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, work.File("settings"));
    testsupport::MessageRecorder messages;
    CLumicapDoc doc;
    QStringList paths;
    for (int i = 0; i < 8; ++i) {
        const QString path = work.File(QStringLiteral("img%1.raw").arg(i));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("raw bytes " + QByteArray::number(i));
        f.close();
        paths << path;
        ASSERT_TRUE(doc.OnOpenDocument(path));
        EXPECT_EQ(doc.RecentFiles().first(), QFileInfo(path).absoluteFilePath());
    }
    QFile first(paths[0]);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), "raw bytes 0");
    EXPECT_EQ(doc.RecentFiles().size(), 7);
    EXPECT_FALSE(doc.RecentFiles().contains(QFileInfo(paths[0]).absoluteFilePath()));

    CLumicapApp app({work.File("missing.raw")});
    EXPECT_EQ(app.Run(), 1);
    EXPECT_EQ(app.MainWindow(), nullptr);
    ASSERT_EQ(messages.Texts().size(), 1);
    EXPECT_TRUE(messages.Texts()[0].contains("missing.raw"));
}

// ---------------------------------------------------------------- over a pseudo-terminal

// A frame connected to the slave end of a pseudo-terminal; no message may be shown.
class ConnectedLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rig.Connect(pty.SlavePath());
        ASSERT_EQ(rig.Bar().m_pConnect->text(), "DISCONNECT");
    }
    void TearDown() override { EXPECT_TRUE(messages.Texts().isEmpty()); }

    // Sends lines that wrap, carry control bytes and end without a line end, and waits
    // until the screen holds them.
    void ShowThreeLines()
    {
        ASSERT_TRUE(pty.Write(QByteArray(130, 'A') + "X" + capturetest::Hex("800d0a") + "Y\r\nN: D:270x\n"));
        ASSERT_TRUE(WaitUntil([&] { return rig.View().Screen().Line() == 3; }, 60s));
    }

    FrameRig rig;
    testsupport::MessageRecorder messages;
    PtyPair pty;
};

TEST_F(ConnectedLink, ConnectLocksTheLineSettingsAndLightsTheLamp)
{
    for (int id = 1000; id <= 1004; ++id)
        EXPECT_FALSE(rig.Combo(id)->isEnabled()) << id;
    EXPECT_TRUE(rig.LampLit());
    EXPECT_TRUE(rig.Lamp()->isEnabled());
}

TEST_F(ConnectedLink, ReceivedTextWrapsAndShowsControlBytes)
{
    ShowThreeLines();
    EXPECT_EQ(rig.View().Screen().RowText(1), QByteArray(9, 'A') + "X~~~Y");
}

TEST_F(ConnectedLink, TypedKeyGoesOutAsOneByteWithoutEcho)
{
    ShowThreeLines();
    QTest::keyClick(&rig.View(), Qt::Key_A);
    EXPECT_EQ(pty.Read(10s, 1), "a");
    QTest::keyClick(&rig.View(), Qt::Key_Return);
    EXPECT_EQ(pty.Read(10s, 1), "\r");
    EXPECT_EQ(rig.View().Screen().Line(), 3);
}

TEST_F(ConnectedLink, FileSaveWritesTheScreenPlain)
{
    // The layout byte for byte.
    ShowThreeLines();
    const QString plain = rig.work.File("plain.txt");
    rig.View().SetSaveChooser([&](QWidget*) { return plain; });
    rig.frame->Action("FileSave")->trigger();
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "<<<< Text Screen Data Save Starting >>>>\n" + QByteArray(121, 'A') + "\n" +
                               QByteArray(9, 'A') +
                               "X~~~Y\nN: D:270x\n\n\n<<<< Text Screen Data Save Ending >>>>");
}

TEST_F(ConnectedLink, FileSaveWithLineNumbersLabelsEveryRow)
{
    ShowThreeLines();
    rig.frame->Action("LineNumber")->trigger();
    const QString numbered = rig.work.File("numbered");
    rig.View().SetSaveChooser([&](QWidget*) { return numbered; });
    rig.frame->Action("FileSave")->trigger();
    QFile g(numbered + ".TXT");
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    EXPECT_EQ(g.readAll(), "<<<< Text Screen Data Save Starting >>>>\n[LINE  0000]  " + QByteArray(121, 'A') +
                               "\n[LINE  0001]  " + QByteArray(9, 'A') +
                               "X~~~Y\n[LINE  0002]  N: D:270x\n[LINE  0003]  \n\n"
                               "<<<< Text Screen Data Save Ending >>>>");
}

TEST_F(ConnectedLink, DisconnectDropsUnreadBlocksAndFreesThePort)
{
    // Blocks read but not yet handed to the view are dropped with the link. The event loop
    // does not run until the click, so "late" waits in the hand-over; a call queued after the
    // click runs after the hand-over's own turn.
    ASSERT_TRUE(pty.Write("late\n"));
    ASSERT_TRUE(WaitWithoutEvents([&] { return rig.View().Port().WaitingBytes() == 5; }, 10s));
    testsupport::Click(rig.Bar().m_pConnect);
    EXPECT_EQ(rig.Bar().m_pConnect->text(), "CONNECT");
    EXPECT_FALSE(rig.LampLit());
    for (int id = 1000; id <= 1004; ++id)
        EXPECT_TRUE(rig.Combo(id)->isEnabled()) << id;
    bool turned = false;
    QMetaObject::invokeMethod(
        qApp, [&] { turned = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitUntil([&] { return turned; }, 10s));
    EXPECT_FALSE(rig.Screen().contains("late"));
    EXPECT_EQ(rig.View().Port().WaitingBytes(), 0);
    machinelink::CComm_Port other(lumicap::PortConfig());
    EXPECT_TRUE(other.OpenPort(pty.SlavePath(), {.baud = 115200}));
    other.ClosePort();
}

TEST_F(ConnectedLink, KeyWithoutALinkWritesNothing)
{
    // After a disconnect a key writes nothing: after reconnecting, only the next key arrives.
    testsupport::Click(rig.Bar().m_pConnect);
    ASSERT_EQ(rig.Bar().m_pConnect->text(), "CONNECT");
    QTest::keyClick(&rig.View(), Qt::Key_B);
    rig.Connect(pty.SlavePath());
    ASSERT_EQ(rig.View().Link().LinkKind(), 1);
    QTest::keyClick(&rig.View(), Qt::Key_C);
    EXPECT_EQ(pty.Read(10s, 1), "c");
    testsupport::Click(rig.Bar().m_pConnect);
}

namespace {

// Three ports no connect can open: a plain file, a missing path and a pty another port holds.
struct UnopenablePorts
{
    PtyPair busy;
    machinelink::CComm_Port holder{lumicap::PortConfig()};
    QStringList paths;
    bool ready = false;
    UnopenablePorts(const QString& plainFile, const QString& missing)
    {
        QFile plain(plainFile);
        ready = plain.open(QIODevice::WriteOnly) && holder.OpenPort(busy.SlavePath(), {.baud = 115200});
        paths = {plainFile, missing, busy.SlavePath()};
    }
};

} // namespace

TEST(Link, FailedConnectsTellAndStayDisconnected)
{
    FrameRig rig;
    testsupport::MessageRecorder messages;
    UnopenablePorts ports(rig.work.File("plain-file"), rig.work.File("missing"));
    ASSERT_TRUE(ports.ready);
    for (const QString& path : ports.paths) {
        rig.Connect(path);
        EXPECT_EQ(rig.Bar().m_pConnect->text(), "CONNECT") << path.toStdString();
        EXPECT_EQ(rig.View().Link().LinkKind(), 0);
    }
    ASSERT_EQ(messages.Texts().size(), 3);
    for (const platform::MessageRequest& r : messages.Requests()) {
        EXPECT_EQ(r.text, "Port is already used or No connected Device!!");
        EXPECT_EQ(r.icon, platform::MessageIcon::Error);
    }
}

TEST(Link, ConnectsFailedOrRepeatedLeaveNoThreadOrFileBehind)
{
    FrameRig rig;
    testsupport::MessageRecorder messages;
    PtyPair pty;
    // Warm-up, so threads the runtime starts on first use are counted in the baseline.
    rig.Connect(pty.SlavePath());
    testsupport::Click(rig.Bar().m_pConnect);
    QCoreApplication::processEvents();
    const int fds = testsupport::OpenFdCount();
    const int threads = testsupport::ThreadCount();
    {
        UnopenablePorts ports(rig.work.File("plain-file"), rig.work.File("missing"));
        ASSERT_TRUE(ports.ready);
        for (const QString& path : ports.paths)
            rig.Connect(path);
    }
    for (int i = 0; i < 20; ++i) {
        rig.Connect(pty.SlavePath());
        ASSERT_EQ(rig.Bar().m_pConnect->text(), "DISCONNECT") << i;
        pty.Write("c" + QByteArray::number(i) + "\n");
        testsupport::Click(rig.Bar().m_pConnect);
    }
    EXPECT_TRUE(WaitUntil([&] { return testsupport::ThreadCount() == threads; }, 20s));
    EXPECT_EQ(testsupport::OpenFdCount(), fds);
}

TEST(Link, LostLineShowsEveryByteReadThenTellsOnce)
{
    FrameRig rig;
    testsupport::MessageRecorder messages;
    auto pty = std::make_unique<PtyPair>();
    rig.Connect(pty->SlavePath());
    ASSERT_EQ(rig.View().Link().LinkKind(), 1);
    QStringList told;
    QObject::connect(rig.frame->statusBar(), &QStatusBar::messageChanged, [&](const QString& text) {
        if (!text.isEmpty())
            told << text;
    });
    // The watch thread reads all of it while the view does not run (past 50,000 rows twice),
    // then the machine hangs up.
    const QByteArray text = NumberedLines(1 << 20, "last words");
    std::thread writer([&] { pty->Write(text); });
    const bool read = WaitWithoutEvents([&] { return rig.View().Port().WaitingBytes() == text.size(); }, 30s);
    writer.join();
    ASSERT_TRUE(read) << rig.View().Port().WaitingBytes();
    pty->CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return rig.View().Link().LinkKind() == 0; }, 30s));
    // Every byte read before the hang-up was shown before the link was closed.
    EXPECT_EQ(rig.Screen(), ExpectedScreen(text));
    EXPECT_EQ(rig.Bar().m_pConnect->text(), "CONNECT");
    EXPECT_TRUE(rig.Bar().m_pPort->isEnabled());
    EXPECT_FALSE(rig.LampLit());
    // One line in the status bar naming the port; no box.
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(pty->SlavePath())) << told[0].toStdString();
    EXPECT_EQ(rig.frame->statusBar()->currentMessage(), told[0]);
    EXPECT_TRUE(messages.Texts().isEmpty());
    // A later connect clears it.
    PtyPair next;
    rig.Connect(next.SlavePath());
    EXPECT_EQ(rig.frame->statusBar()->currentMessage(), "");
    testsupport::Click(rig.Bar().m_pConnect);
    EXPECT_EQ(told.size(), 1);
}

TEST(Link, LaggingViewBoundsTheHandOverAndLosesNothing)
{
    FrameRig rig;
    PtyPair pty;
    rig.Connect(pty.SlavePath());
    ASSERT_EQ(rig.View().Link().LinkKind(), 1);
    const machinelink::CommPortConfig config = lumicap::PortConfig();
    ASSERT_GT(config.maxWaitingBytes, 0);
    const qint64 bound = config.maxWaitingBytes + config.readBlock;
    const QByteArray text = NumberedLines(int(4 * config.maxWaitingBytes), "end");
    std::atomic<bool> written{false};
    std::thread writer([&] {
        pty.Write(text);
        written = true;
    });
    machinelink::CComm_Port& port = rig.View().Port();
    // The view does not run: the watch thread fills the hand-over to its bound and stops
    // reading; the kernel holds the rest, so the machine's writes wait.
    ASSERT_TRUE(WaitWithoutEvents([&] { return port.WaitingBytes() >= config.maxWaitingBytes; }, 30s));
    int queued = 0;
    ASSERT_TRUE(
        WaitWithoutEvents([&] { return ioctl(pty.SlaveFd(), FIONREAD, &queued) == 0 && queued > 0; }, 30s));
    EXPECT_LE(port.WaitingBytes(), bound);
    EXPECT_FALSE(written);
    // Now the view runs: everything arrives, in order, and the bound holds throughout.
    qint64 most = 0;
    const bool all = WaitUntil(
        [&] {
            most = std::max(most, port.WaitingBytes());
            return written && port.WaitingBytes() == 0 &&
                   rig.View().Screen().RowText(rig.View().Screen().Line()) == "end";
        },
        120s);
    writer.join();
    ASSERT_TRUE(all);
    EXPECT_LE(most, bound);
    EXPECT_EQ(rig.Screen(), ExpectedScreen(text));
    testsupport::Click(rig.Bar().m_pConnect);
}

TEST(Link, ComboSelectionsReachTheLine)
{
    struct Case
    {
        int baud, data, stop, parity;
        std::uint32_t speed;
        bool twoStops;
        tcflag_t parityBits;
    };
    const Case cases[] = {
        {5, 0, 0, 0, 115200, false, 0},
        {6, 0, 1, 0, 937500, true, 0},
        {0, 1, 0, 1, 4800, false, PARODD},
        {4, 2, 1, 2, 57600, true, 0},
    };
    for (const Case& c : cases) {
        FrameRig rig;
        PtyPair pty;
        rig.Bar().m_pBaud->setCurrentIndex(c.baud);
        rig.Bar().m_pDataBits->setCurrentIndex(c.data);
        rig.Bar().m_pStopBits->setCurrentIndex(c.stop);
        rig.Bar().m_pParity->setCurrentIndex(c.parity);
        rig.Connect(pty.SlavePath());
        ASSERT_EQ(rig.View().Link().LinkKind(), 1);
        machinelink::LineState s;
        ASSERT_TRUE(machinelink::ReadLineState(pty.SlaveFd(), &s));
        EXPECT_EQ(s.ospeed, c.speed);
        EXPECT_EQ((s.cflag & CSTOPB) != 0, c.twoStops);
        EXPECT_EQ(s.cflag & (PARODD | CMSPAR), c.parityBits);
        EXPECT_EQ(s.lflag & (ICANON | ECHO | ISIG), 0u);
        testsupport::Click(rig.Bar().m_pConnect);
    }
}

TEST(Link, TextFloodReachesTheScreenWhole)
{
    // The event-loop gap and the paints during such a flood are measured by the benchmark
    // (bench_capture), with the window shown.
    FrameRig rig;
    PtyPair pty;
    rig.Connect(pty.SlavePath());
    // Over 1 MiB of numbered lines: past 50,000 rows twice.
    const QByteArray text = NumberedLines(1 << 20, "last");
    std::thread writer([&] { pty.Write(text); });
    const bool done =
        WaitUntil([&] { return rig.View().Screen().RowText(rig.View().Screen().Line()) == "last"; }, 60s);
    writer.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(rig.Screen(), ExpectedScreen(text));
    testsupport::Click(rig.Bar().m_pConnect);
}

// ---------------------------------------------------------------- text save

TEST(TextSave, EmptyScreenAsksForNoFile)
{
    FrameRig rig;
    testsupport::MessageRecorder messages;
    int asked = 0;
    rig.View().SetSaveChooser([&](QWidget*) {
        ++asked;
        return rig.work.File("never.txt");
    });
    rig.View().OnFileSave();
    EXPECT_EQ(messages.Texts(), QStringList({"No Text Data on the View screen!!"}));
    EXPECT_EQ(messages.Requests()[0].buttons, platform::MessageButtons::YesNo);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(QFile::exists(rig.work.File("never.txt")));
}

TEST(TextSave, ExistingFileIsKeptOnNoAndReplacedOnYes)
{
    FrameRig rig;
    testsupport::MessageRecorder messages;
    rig.View().OnPortData("ABC\r\nDEF");
    const QString existing = rig.work.File("old.txt");
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep me");
    f.close();
    rig.View().SetSaveChooser([&](QWidget*) { return existing; });
    messages.Answer(platform::MessageAnswer::No);
    rig.View().OnFileSave();
    EXPECT_EQ(messages.Texts().last(), "File is already exist!! Do you Overwrite?");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "keep me");
    f.close();
    messages.Answer(platform::MessageAnswer::Yes);
    rig.View().OnFileSave();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(),
              "<<<< Text Screen Data Save Starting >>>>\nABC\nDEF\n\n<<<< Text Screen Data Save Ending >>>>");
    f.close();
}

TEST(TextSave, NameNotEndingInTxtOrTXTGetsTXT)
{
    FrameRig rig;
    testsupport::MessageRecorder messages;
    rig.View().OnPortData("ABC\r\nDEF");
    rig.View().SetSaveChooser([&](QWidget*) { return rig.work.File("x.Txt"); });
    rig.View().OnFileSave();
    EXPECT_TRUE(QFile::exists(rig.work.File("x.Txt.TXT")));
}

TEST(TextSave, MissingFolderTellsAndLeavesNoFile)
{
    FrameRig rig;
    testsupport::MessageRecorder messages;
    rig.View().OnPortData("ABC\r\nDEF");
    rig.View().SetSaveChooser([&](QWidget*) { return rig.work.File("nowhere/y.txt"); });
    const int before = messages.Texts().size();
    rig.View().OnFileSave();
    EXPECT_EQ(messages.Texts().size(), before + 1);
    EXPECT_FALSE(QFile::exists(rig.work.File("nowhere/y.txt")));
}

namespace {

// A frame whose FREE viewer of 2 x 2 was opened by its button.
struct FreeViewerRig : FrameRig
{
    FreeViewerRig()
    {
        Bar().m_pFreeWidth->setText("2");
        Bar().m_pFreeHeight->setText("2");
        testsupport::Click(Bar().m_pFreeMode);
    }
};

} // namespace

TEST(ViewModes, FreeViewerOpenedByTheButtonTakesFreeData)
{
    FreeViewerRig rig;
    EXPECT_TRUE(rig.View().IsViewerOpen(CLumicapView::kFreeViewer));
    rig.View().OnPortData("!abcdefgh&");
    EXPECT_TRUE(rig.View().ViewerRequests().contains("fill FREE 2x2 mode 2"));
}

// A size change switches the mode off and closes the viewer.
TEST(ViewModes, FreeSizeChangeClosesTheFreeViewer)
{
    FreeViewerRig rig;
    rig.Bar().m_pFreeWidth->setText("3");
    EXPECT_FALSE(rig.View().IsViewerOpen(CLumicapView::kFreeViewer));
    EXPECT_FALSE(rig.View().FreeImageMode());
}

// RESET clears the screen.
TEST(ViewModes, ResetButtonClearsTheScreen)
{
    FreeViewerRig rig;
    rig.View().OnPortData("text\n");
    testsupport::Click(rig.Bar().m_pReset);
    EXPECT_EQ(rig.View().Screen().Line(), 0);
    EXPECT_EQ(rig.Screen(), "S\n\n\nE");
}

TEST(ViewModes, WatchdogRestartsPerBlockAndRunsOutAfterTheLast)
{
    FrameRig rig;
    rig.View().OnPortData(Hex("150004180002") + Hex("0f") + "01");
    EXPECT_EQ(rig.View().Engine().State(), CReceiveEngine::RecvState::FullData);
    QTimer* watchdog = rig.View().Timer(103);
    ASSERT_NE(watchdog, nullptr);
    EXPECT_TRUE(watchdog->isActive());
    EXPECT_EQ(watchdog->interval(), 1000);
    EXPECT_EQ(watchdog->timerType(), Qt::PreciseTimer);
    // Time passes without the event loop (the timer cannot fire); the next block restarts it.
    ASSERT_TRUE(WaitWithoutEvents([&] { return watchdog->remainingTime() < 950; }, 10s));
    rig.View().OnPortData("02");
    EXPECT_GT(watchdog->remainingTime(), 950);
    EXPECT_EQ(rig.View().Engine().State(), CReceiveEngine::RecvState::FullData);
    // With no more bytes it runs out.
    EXPECT_TRUE(
        WaitUntil([&] { return rig.View().Engine().State() == CReceiveEngine::RecvState::Idle; }, 30s));
    EXPECT_TRUE(rig.Screen().contains("<Error Message> FULL IMAGE START ERROR"));
    EXPECT_FALSE(watchdog->isActive());
}

TEST(ViewModes, ResetLeavesNoWatchdogBehind)
{
    // Each stream starts a page's watchdog, then the machine's RESET frame or the RESET button
    // abandons it. A control view, fed its FULL data last, shows its watchdog's banner: by then
    // every other watchdog (the same 1000 ms, precise, started earlier) would have run out too.
    struct Case
    {
        QByteArray stream;
        bool freeViewer;
    };
    const Case cases[] = {
        {"abc" + Hex("150004180002") + Hex("0f") + "01", false}, // FULL data
        {"abc" + Hex("878a5a00040002") + "xy", false},           // second-protocol data
        {"abc!zz", true},                                        // FREE data
        {"abc" + Hex("1b") + "x", false},                        // FILE SAVE mode
        {"abc" + Hex("1d00041e0002") + Hex("0c") + "01", false}, // PART3 data
        {"abc" + Hex("878a4e0003000400050102") + "xy", false},   // PART4 samples
    };
    std::vector<std::unique_ptr<FrameRig>> byFrame, byButton;
    for (const Case& c : cases) {
        for (bool button : {false, true}) {
            auto rig = std::make_unique<FrameRig>();
            if (c.freeViewer)
                testsupport::Click(rig->Bar().m_pFreeMode);
            rig->View().OnPortData(c.stream);
            EXPECT_TRUE(rig->View().Engine().State() != CReceiveEngine::RecvState::Idle ||
                        rig->View().Engine().Screen().InFileSave());
            if (button)
                testsupport::Click(rig->Bar().m_pReset);
            else
                rig->View().OnPortData(kReset);
            (button ? byButton : byFrame).push_back(std::move(rig));
        }
    }
    QElapsedTimer clock;
    clock.start();
    FrameRig control;
    control.View().OnPortData(Hex("150004180002") + Hex("0f") + "01");
    ASSERT_TRUE(WaitUntil(
        [&] { return control.Screen().contains("FULL IMAGE START ERROR") && clock.elapsed() >= 2000; }, 60s));
    for (std::size_t i = 0; i < byFrame.size(); ++i) {
        EXPECT_EQ(byFrame[i]->Screen(), "S\n~\n\nE") << cases[i].stream.toHex().constData();
        EXPECT_EQ(byButton[i]->Screen(), "S\n\n\nE") << cases[i].stream.toHex().constData();
    }
}

TEST(Notices, MachineCausesRaiseNoBoxes)
{
    // Whatever a machine sends is told on the screen (notices, banners) or in the status bar
    // (a lost link); none of it opens a box. 10,000 causes through the real path, no recorder.
    FrameRig rig;
    const platform::NoticeCounts before = platform::GetNoticeCounts();
    const QByteArray causes[] = {
        Hex("0f"),                   // FULL start refused
        Hex("10"),                   // PART1 start refused
        Hex("1507d1"),               // size out of range
        Hex("878a5a07d1"),           // second protocol ended by a bad size
        Hex("8741"),                 // a lead-in that is not one
        "!",                         // FREE start without a viewer
        Hex("1b") + "x" + Hex("1c"), // FILE SAVE end without a viewer
        "x" + kReset,                // the machine's RESET
    };
    QByteArray stream;
    for (int i = 0; i < 10000; ++i)
        stream += causes[i % std::size(causes)];
    stream += "x" + kReset + "DONE";
    const long pages = sysconf(_SC_PAGESIZE);
    auto rss = [pages] {
        QFile statm(QStringLiteral("/proc/self/statm"));
        statm.open(QIODevice::ReadOnly);
        return statm.readAll().split(' ').value(1).toLongLong() * pages;
    };
    const qint64 rssBefore = rss();
    for (int round = 0; round < 3; ++round) {
        PtyPair pty;
        rig.Connect(pty.SlavePath());
        ASSERT_EQ(rig.View().Link().LinkKind(), 1);
        std::thread writer([&] { pty.Write(stream); });
        const bool done = WaitUntil([&] { return rig.View().Screen().RowText(0) == "~DONE"; }, 120s);
        writer.join();
        ASSERT_TRUE(done);
        pty.CloseMaster(); // and a lost link
        ASSERT_TRUE(WaitUntil([&] { return rig.View().Link().LinkKind() == 0; }, 30s));
        rig.View().OnPortData("more\n");
    }
    int boxes = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        boxes += qobject_cast<QMessageBox*>(w) && w->isVisible();
    EXPECT_EQ(boxes, 0);
    const platform::NoticeCounts after = platform::GetNoticeCounts();
    EXPECT_EQ(after.posted, before.posted);
    EXPECT_EQ(after.shown, before.shown);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(rss() - rssBefore, 64ll << 20);
#endif
    (void)rssBefore;
}

} // namespace

namespace {

TEST(ViewModes, ViewerRequestRecordStaysBounded)
{
    // A machine sending images without end does not grow the record of viewer requests.
    FrameRig rig;
    const QByteArray image = Hex("150001180001") + Hex("0f") + "AB" + Hex("12");
    for (int i = 0; i < 1500; ++i)
        rig.View().OnPortData(image);
    EXPECT_EQ(rig.View().ViewerRequestCount(), 1500);
    EXPECT_EQ(rig.View().ViewerRequests().size(), CLumicapView::kKeptViewerRequests);
    EXPECT_EQ(rig.View().ViewerRequests().last(), "FULL IMAGE MODE 200 1x1");
}

TEST(ViewModes, ProgressFollowsTheCollection)
{
    FrameRig rig;
    auto* full = rig.frame->Bars().Control<QProgressBar>(B::ConnectBar, 1039);
    rig.View().OnPortData(capturetest::Hex("150004180002") + capturetest::Hex("0f") + "01020304");
    // The full image's bar counts characters: range W x D x H, position rows done x W x D.
    // Bars show the latest state a moment later (at most every 40 ms).
    EXPECT_TRUE(testsupport::WaitUntil([&] { return full->value() == 8; }, 10s));
    EXPECT_EQ(full->maximum(), 16);
    EXPECT_EQ(rig.frame->Bars().StatusProgress()->value(), 8);
    rig.View().OnPortData("A0B0C0D0" + capturetest::Hex("12"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return full->value() == 0; }, 10s)); // reset at the end

    // Per mille, in 64 bits: the largest free image does not overflow.
    EXPECT_EQ(CReceiveEngine::ProgressPerMille(999, 3999, 2000, 2, 1000), 999);
    EXPECT_EQ(CReceiveEngine::ProgressPerMille(500, 0, 2000, 2, 1000), 500);
    EXPECT_EQ(CReceiveEngine::ProgressPerMille(5, 0, 0, 2, 1000), 0); // a zero size leaves the bar at 0
}

} // namespace
