// The program Sensipad offscreen: the main frame, the port dialog, serial data over a
// pseudo-terminal with the real serial port into IR and CF views, the FTDI link over the
// fake bridge, the files through the documents, the IR readout and zoom, the wheel, the CF
// cursor and drawing.
#include "ChannelStreams.h"
#include "Clicks.h"
#include "FakeD2xx.h"
#include "MessageRecorder.h"
#include "Pty.h"
#include "TempFolder.h"

#include "channelview/core/ChannelFiles.h"
#include "channelview/ui/ComPortSettingDlg.h"
#include "channelview/ui/IRView.h"
#include "channelview/ui/MainFrm.h"
#include "channelview/ui/SENSIPADView.h"
#include "link/Comm_Port.h"
#include "link/SerialSpeed.h"
#include "platform/ShowMessage.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

#include <termios.h>

using namespace sensipad;
using namespace std::chrono_literals;
using namespace testsupport::channelview;
using testsupport::MessageRecorder;
using testsupport::PtyPair;
using testsupport::TempWorkFolder;
using testsupport::WaitUntil;

namespace {

// Generous deadlines: the tests hold on a machine loaded to the full.
constexpr auto kLong = 60s;

// Runs the event loop until everything queued to the GUI thread before this call has run.
bool DrainQueued()
{
    bool marker = false;
    QObject context;
    QMetaObject::invokeMethod(
        &context, [&] { marker = true; }, Qt::QueuedConnection);
    return WaitUntil([&] { return marker; }, kLong);
}

// Counts the bytes the frame's serial port hands to the frame.
struct ReceivedBytes
{
    explicit ReceivedBytes(CMainFrame& frame)
    {
        QObject::connect(frame.Port(), &machinelink::CComm_Port::PortData, &context,
                         [this](const QByteArray& block) { count += block.size(); });
    }
    QObject context;
    qsizetype count = 0;
};

const QString kPortError = QStringLiteral(
    "The Port that you selected is already used \n\nOr you can't use the Port that you selected ");

template <typename View> View* ViewOf(QMdiSubWindow* frame)
{
    return qobject_cast<View*>(frame->widget());
}

// The port dialog's combo of the object name `name`.
QComboBox* Combo(const CComPortSettingDlg& dlg, const char* name)
{
    return dlg.findChild<QComboBox*>(QLatin1String(name));
}

// Answers the port dialog with `port` and the given stop bits.
CMainFrame::PortDialogRunner Choose(const QString& port, int stopBitsIndex = 0)
{
    return [port, stopBitsIndex](CComPortSettingDlg& dlg) {
        Combo(dlg, CComPortSettingDlg::kPortCombo)->setEditText(port);
        Combo(dlg, CComPortSettingDlg::kStopBitsCombo)->setCurrentIndex(stopBitsIndex);
        return true;
    };
}

// Opens the frame's serial link on the pty's device; true when it is open.
bool OpenPty(CMainFrame& frame, PtyPair& pty, int stopBitsIndex = 0)
{
    frame.SetPortDialogRunner(Choose(pty.SlavePath(), stopBitsIndex));
    frame.OnOpenPort();
    return frame.LinkKind() == CMainFrame::LinkSerial;
}

// Whether the frame's Open Port and Close Port commands can be chosen.
bool OpenPortEnabled(const CMainFrame& frame)
{
    return frame.findChild<QAction*>(QStringLiteral("OpenPort"))->isEnabled();
}
bool ClosePortEnabled(const CMainFrame& frame)
{
    return frame.findChild<QAction*>(QStringLiteral("ClosePort"))->isEnabled();
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(SensipadFrame, TitleIsTheProgramsNameAndVersion)
{
    TempWorkFolder work;
    CMainFrame frame;
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("SENSIPAD VIEWER          Ver2.0 (Rev 2007. 07. 17)"));
}

TEST(SensipadFrame, SaveFoldersAreMadeAndMayExistAlready)
{
    TempWorkFolder work;
    CreateSaveFolders();
    CreateSaveFolders(); // existing folders are fine
    EXPECT_TRUE(QFileInfo(work.File("CF_SaveFile")).isDir());
    EXPECT_TRUE(QFileInfo(work.File("IR_SaveFile")).isDir());
}

// The port menu as it reads, with the key of Open Port beside it; with no link only Open
// Port can be chosen.
TEST(SensipadFrame, PortMenuOffersOpenPortWhileNoLinkIsOpen)
{
    TempWorkFolder work;
    CMainFrame frame;
    EXPECT_TRUE(OpenPortEnabled(frame));
    EXPECT_FALSE(ClosePortEnabled(frame));
    QStringList menu;
    for (QAction* title : frame.menuBar()->actions()) {
        if (title->text() == QStringLiteral("PortSetting")) {
            for (QAction* item : title->menu()->actions())
                menu << item->text();
        }
    }
    EXPECT_EQ(menu, (QStringList{"Open Port\tF5", "Close Port"}));
}

TEST(SensipadFrame, NewDocumentsHaveTheSizeAndNameOfTheirKind)
{
    TempWorkFolder work;
    CMainFrame frame;
    QMdiSubWindow* ir = frame.NewDocument(CMainFrame::DocKind::IR);
    EXPECT_EQ(ir->size(), QSize(350, 300));
    EXPECT_TRUE(ir->windowTitle().startsWith("IR_Noname "));
    QMdiSubWindow* cf = frame.NewDocument(CMainFrame::DocKind::CF);
    EXPECT_TRUE(cf->windowTitle().startsWith("CF_Noname "));
}

TEST(SensipadFrame, NewDocumentsAreNumberedPerKindByTheirFrame)
{
    TempWorkFolder work;
    CMainFrame frame;
    EXPECT_EQ(frame.NewDocument(CMainFrame::DocKind::IR)->windowTitle(), QStringLiteral("IR_Noname 1"));
    EXPECT_EQ(frame.NewDocument(CMainFrame::DocKind::CF)->windowTitle(), QStringLiteral("CF_Noname 1"));
    EXPECT_EQ(frame.NewDocument(CMainFrame::DocKind::IR)->windowTitle(), QStringLiteral("IR_Noname 2"));

    // Another frame counts its own documents.
    CMainFrame other;
    EXPECT_EQ(other.NewDocument(CMainFrame::DocKind::IR)->windowTitle(), QStringLiteral("IR_Noname 1"));
}

TEST(SensipadFrame, FileSaveAndOpenUseTheChooserGivenToTheFrame)
{
    TempWorkFolder work;
    CreateSaveFolders();
    CMainFrame frame;
    const QString path = work.File("CF_SaveFile/chosen.txt");
    std::vector<std::pair<bool, QString>> asked; // (save, folder)
    frame.SetFileChooser([&](QWidget*, bool save, const QString& folder, const QString&) {
        asked.emplace_back(save, folder);
        return path;
    });
    frame.NewDocument(CMainFrame::DocKind::CF);
    frame.OnFileSave();
    ASSERT_TRUE(QFileInfo::exists(path));

    QMdiSubWindow* opened = frame.NewDocument(CMainFrame::DocKind::CF);
    frame.OnFileOpen();
    EXPECT_EQ(opened->windowTitle(), QStringLiteral("chosen.txt"));
    const std::vector<std::pair<bool, QString>> expected{{true, "CF_SaveFile"}, {false, "CF_SaveFile"}};
    EXPECT_EQ(asked, expected);
}

TEST(SensipadPortDialog, NoSerialPortChoosesUsb)
{
    const QStringList none;
    CComPortSettingDlg empty(nullptr, &none);
    EXPECT_EQ(empty.Port(), "USB");
    EXPECT_EQ(empty.windowTitle(), "ComPort Setting");
}

TEST(SensipadPortDialog, DefaultsAreTheFirstSerialPortAt115200And8N1)
{
    const QStringList ports{"/dev/ttyS0", "/dev/ttyUSB0"};
    CComPortSettingDlg dlg(nullptr, &ports);
    QComboBox* port = Combo(dlg, CComPortSettingDlg::kPortCombo);
    EXPECT_EQ(port->count(), 3);
    EXPECT_EQ(port->itemText(0), "USB");
    EXPECT_EQ(dlg.Port(), "/dev/ttyS0");
    EXPECT_EQ(dlg.Baud(), 115200u);
    EXPECT_EQ(dlg.DataBits(), 8);
    EXPECT_EQ(dlg.StopBits(), 1);
    EXPECT_EQ(dlg.Parity(), 0);
}

// Each combo's choice, in its order, and the value it gives.
TEST(SensipadPortDialog, EachChoiceGivesItsValue)
{
    const QStringList ports{"/dev/ttyS0", "/dev/ttyUSB0"};
    CComPortSettingDlg dlg(nullptr, &ports);
    const struct
    {
        const char* combo;
        int index;
        std::uint32_t value;
    } choices[] = {
        {CComPortSettingDlg::kBaudCombo, 0, 4800},     {CComPortSettingDlg::kBaudCombo, 1, 9600},
        {CComPortSettingDlg::kBaudCombo, 2, 19200},    {CComPortSettingDlg::kBaudCombo, 3, 38400},
        {CComPortSettingDlg::kBaudCombo, 4, 57600},    {CComPortSettingDlg::kBaudCombo, 5, 115200},
        {CComPortSettingDlg::kDataBitsCombo, 1, 7},    {CComPortSettingDlg::kDataBitsCombo, 2, 6},
        {CComPortSettingDlg::kDataBitsCombo, 0, 8},    {CComPortSettingDlg::kStopBitsCombo, 1, 2},
        {CComPortSettingDlg::kStopBitsCombo, 0, 1},    {CComPortSettingDlg::kParityCombo, 1, 1},
        {CComPortSettingDlg::kParityCombo, 2, 2},      {CComPortSettingDlg::kParityCombo, 0, 0},
    };
    const auto valueOf = [&dlg](const char* combo) -> std::uint32_t {
        const QLatin1String name(combo);
        if (name == QLatin1String(CComPortSettingDlg::kBaudCombo))
            return dlg.Baud();
        if (name == QLatin1String(CComPortSettingDlg::kDataBitsCombo))
            return dlg.DataBits();
        if (name == QLatin1String(CComPortSettingDlg::kStopBitsCombo))
            return dlg.StopBits();
        return dlg.Parity();
    };
    for (const auto& c : choices) {
        SCOPED_TRACE(testing::Message() << c.combo << " " << c.index);
        Combo(dlg, c.combo)->setCurrentIndex(c.index);
        EXPECT_EQ(valueOf(c.combo), c.value);
    }
}

TEST(SensipadPortDialog, PortIsTheChosenOrTypedDevice)
{
    const QStringList ports{"/dev/ttyS0", "/dev/ttyUSB0"};
    CComPortSettingDlg dlg(nullptr, &ports);
    QComboBox* port = Combo(dlg, CComPortSettingDlg::kPortCombo);
    port->setCurrentIndex(2);
    EXPECT_EQ(dlg.Port(), "/dev/ttyUSB0");
    port->setEditText("/dev/pts/77");
    EXPECT_EQ(dlg.Port(), "/dev/pts/77");
}

// The port opens as the dialog chose it: "2" stop bits reach the line.
TEST(SensipadSerial, OpenPortSetsTheLineAsChosen)
{
    TempWorkFolder work;
    PtyPair pty;
    CMainFrame frame;
    ASSERT_TRUE(OpenPty(frame, pty, 1));
    EXPECT_FALSE(OpenPortEnabled(frame));
    machinelink::LineState line;
    ASSERT_TRUE(machinelink::ReadLineState(pty.SlaveFd(), &line));
    EXPECT_NE(line.cflag & CSTOPB, 0u);
}

// The frame and a pty whose device its serial link can open.
class SensipadPty : public testing::Test
{
protected:
    template <typename View> auto* NewDocument(CMainFrame::DocKind kind)
    {
        return ViewOf<View>(frame.NewDocument(kind))->GetDocument();
    }

    TempWorkFolder work;
    PtyPair pty;
    CMainFrame frame;
};

// An IR picture over the pty builds the picture; after Close Port nothing more arrives.
TEST_F(SensipadPty, IrPictureThenNothingAfterClosePort)
{
    CIRDoc* doc = NewDocument<CIRView>(CMainFrame::DocKind::IR);
    ASSERT_TRUE(OpenPty(frame, pty));
    const IrPicture picture = SampleIrPicture(21);
    ASSERT_TRUE(pty.Write(IrStream(picture)));
    ASSERT_TRUE(WaitUntil([&] { return doc->Picture() == picture; }, kLong));

    frame.OnClosePort();
    EXPECT_EQ(frame.LinkKind(), CMainFrame::LinkNone);
    // Bytes written after the close are read by nobody; whatever the link had handed over
    // before the close has run once the queue is drained.
    ASSERT_TRUE(pty.Write(IrStream(SampleIrPicture(99))));
    ASSERT_TRUE(DrainQueued());
    EXPECT_FALSE(frame.Port()->IsOpen());
    EXPECT_EQ(doc->Picture(), picture);
}

// A lost end run, then a good frame over the pty: the frame's six channels are shown.
TEST_F(SensipadPty, CfFrameAfterALostEndRun)
{
    CSENSIPADDoc* doc = NewDocument<CSENSIPADView>(CMainFrame::DocKind::CF);
    ASSERT_TRUE(OpenPty(frame, pty));
    const CfChannels channels = SampleCfChannels(4);
    ASSERT_TRUE(pty.Write(ByteRun(0xE9, 5) + QByteArray(12000, 'x') + CfStream(channels)));
    EXPECT_TRUE(WaitUntil([&] { return doc->Channels() == channels; }, kLong));
}

// The frame with its save folders and the documents' files.
class SensipadFiles : public testing::Test
{
protected:
    SensipadFiles() { CreateSaveFolders(); }
    CSENSIPADDoc* NewCf() { return ViewOf<CSENSIPADView>(frame.NewDocument(CMainFrame::DocKind::CF))->GetDocument(); }
    CIRDoc* NewIr() { return ViewOf<CIRView>(frame.NewDocument(CMainFrame::DocKind::IR))->GetDocument(); }

    TempWorkFolder work;
    MessageRecorder messages;
    CMainFrame frame;
};

TEST_F(SensipadFiles, CfChannelsRoundTripThroughTheirFile)
{
    const CfChannels channels = SampleCfChannels(4);
    CSENSIPADDoc* doc = NewCf();
    doc->SetChannels(channels);
    const QString path = work.File("CF_SaveFile/cf.txt");
    ASSERT_TRUE(doc->SaveTo(path));
    EXPECT_EQ(ReadAll(path), channelfiles::WriteCfData(channels));
    EXPECT_EQ(ReadAll(path).size(), 13673);
    CSENSIPADDoc* loaded = NewCf();
    EXPECT_TRUE(loaded->OpenPath(path));
    EXPECT_EQ(loaded->Channels(), channels);
}

TEST_F(SensipadFiles, FileOfTheOtherKindIsRefusedAndTheDataStays)
{
    const QString cfPath = work.File("CF_SaveFile/cf.txt");
    ASSERT_TRUE(channelfiles::SaveFile(cfPath, channelfiles::WriteCfData(SampleCfChannels(4))));
    const QString irPath = work.File("IR_SaveFile/ir.txt");
    ASSERT_TRUE(channelfiles::SaveFile(irPath, channelfiles::WriteIrData(SampleIrPicture())));

    CSENSIPADDoc* cf = NewCf();
    cf->SetChannels(SampleCfChannels(7));
    EXPECT_FALSE(cf->OpenPath(irPath));
    EXPECT_EQ(messages.Texts().value(0), "Is Not CF_DATA");
    EXPECT_EQ(cf->Channels(), SampleCfChannels(7));

    CIRDoc* ir = NewIr();
    const IrPicture before = ir->Picture();
    EXPECT_FALSE(ir->OpenPath(cfPath));
    EXPECT_EQ(messages.Texts().value(1), "Is Not IR_DATA");
    EXPECT_EQ(ir->Picture(), before);
}

TEST_F(SensipadFiles, CutCfFileIsRefusedAndTheChannelsStay)
{
    CSENSIPADDoc* doc = NewCf();
    doc->SetChannels(SampleCfChannels(4));
    const QString cut = work.File("CF_SaveFile/cut.txt");
    ASSERT_TRUE(channelfiles::SaveFile(cut, channelfiles::WriteCfData(SampleCfChannels(8)).left(5000)));
    EXPECT_FALSE(doc->OpenPath(cut));
    EXPECT_EQ(messages.Texts().size(), 1);
    EXPECT_EQ(doc->Channels(), SampleCfChannels(4));
}

// Saved, a picture has the file layout; loaded back, it shows the same picture.
TEST_F(SensipadFiles, IrPictureRoundTripsThroughItsFile)
{
    const IrPicture picture = SampleIrPicture(21);
    QMdiSubWindow* first = frame.NewDocument(CMainFrame::DocKind::IR);
    auto* view = ViewOf<CIRView>(first);
    view->GetDocument()->SetPicture(picture);
    const QString path = work.File("IR_SaveFile/pic.txt");
    ASSERT_TRUE(view->GetDocument()->SaveTo(path));
    const QByteArray text = ReadAll(path);
    EXPECT_EQ(text.size(), 13247);
    EXPECT_TRUE(text.startsWith("IR_DATA\r\n\r\nChannel[0]\r\n"));
    EXPECT_EQ(text.count("\r\n"), 77);

    QMdiSubWindow* second = frame.NewDocument(CMainFrame::DocKind::IR);
    auto* loaded = ViewOf<CIRView>(second);
    EXPECT_TRUE(loaded->GetDocument()->OpenPath(path));
    EXPECT_EQ(second->windowTitle(), "pic.txt");
    EXPECT_EQ(loaded->Picture(), view->Picture());
    EXPECT_EQ(loaded->GetDocument()->Picture(), picture);
}

TEST(SensipadSerial, PortThatCannotOpenSaysSoAndOpensNothing)
{
    TempWorkFolder work;
    MessageRecorder messages;
    CMainFrame frame;
    frame.SetPortDialogRunner(Choose(work.File("no-such-tty")));
    frame.OnOpenPort();
    EXPECT_EQ(frame.LinkKind(), CMainFrame::LinkNone);
    ASSERT_EQ(messages.Texts(), QStringList{kPortError});
    EXPECT_EQ(messages.Requests()[0].icon, platform::MessageIcon::Error);
}

// F5 while open: the dialog runs, OK only closes the link.
TEST(SensipadSerial, F5WhileOpenClosesTheLink)
{
    TempWorkFolder work;
    MessageRecorder messages;
    CMainFrame frame;
    PtyPair pty;
    frame.SetPortDialogRunner(Choose(pty.SlavePath()));
    frame.OnOpenPort();
    ASSERT_EQ(frame.LinkKind(), CMainFrame::LinkSerial);
    frame.show();
    QApplication::setActiveWindow(&frame);
    QTest::keyClick(&frame, Qt::Key_F5);
    EXPECT_EQ(frame.LinkKind(), CMainFrame::LinkNone);
    EXPECT_FALSE(frame.Port()->IsOpen());
    EXPECT_TRUE(OpenPortEnabled(frame));
}

// Closing the last view while bytes keep coming drops them; a new view receives again.
TEST(SensipadSerial, ClosingTheLastViewMidStream)
{
    TempWorkFolder work;
    PtyPair pty;
    CMainFrame frame;
    QMdiSubWindow* sub = frame.NewDocument(CMainFrame::DocKind::CF);
    frame.SetPortDialogRunner(Choose(pty.SlavePath()));
    frame.OnOpenPort();
    ASSERT_EQ(frame.LinkKind(), CMainFrame::LinkSerial);
    ReceivedBytes received(frame);
    const QByteArray stream = CfStream(SampleCfChannels(6));
    ASSERT_TRUE(pty.Write(stream.left(1000)));
    ASSERT_TRUE(WaitUntil([&] { return received.count == 1000; }, kLong));
    sub->close();
    ASSERT_TRUE(WaitUntil([&] { return frame.MdiArea()->subWindowList().isEmpty(); }, kLong));
    EXPECT_EQ(frame.ReceiverView(), nullptr);
    ASSERT_TRUE(pty.Write(stream.mid(1000) + stream));
    // Every byte reached the frame, which had no view to give them to.
    ASSERT_TRUE(WaitUntil([&] { return received.count == 2 * stream.size(); }, kLong));

    QMdiSubWindow* next = frame.NewDocument(CMainFrame::DocKind::CF);
    ASSERT_TRUE(pty.Write(stream));
    EXPECT_TRUE(WaitUntil(
        [&] { return ViewOf<CSENSIPADView>(next)->GetDocument()->Channels() == SampleCfChannels(6); },
        kLong));
}

// A CF view and the USB choice of the port dialog, over the fake bridge.
class SensipadUsb : public testing::Test
{
protected:
    SensipadUsb() : frame(&fake)
    {
        view = ViewOf<CSENSIPADView>(frame.NewDocument(CMainFrame::DocKind::CF));
        frame.SetPortDialogRunner(Choose("USB"));
    }

    TempWorkFolder work;
    testsupport::FakeD2xx fake;
    MessageRecorder messages;
    CMainFrame frame;
    CSENSIPADView* view = nullptr;
};

TEST_F(SensipadUsb, NoBridgeSaysSoAndOpensNothing)
{
    fake.SetDeviceCount(0);
    frame.OnOpenPort();
    EXPECT_EQ(frame.LinkKind(), CMainFrame::LinkNone);
    EXPECT_EQ(messages.Texts(), QStringList{"There is no USB Device"});
}

TEST_F(SensipadUsb, BridgeDeliversToTheCurrentCfView)
{
    fake.SetDeviceCount(1);
    frame.OnOpenPort();
    ASSERT_EQ(frame.LinkKind(), CMainFrame::LinkUsb);
    EXPECT_TRUE(fake.IsOpen());
    ASSERT_TRUE(fake.Arrive(QByteArray(300, 'a')));
    ASSERT_TRUE(fake.Arrive(QByteArray(200, 'b')));
    EXPECT_TRUE(WaitUntil([&] { return view->UsbBytes() == 500; }, kLong));
}

TEST_F(SensipadUsb, ClosePortClosesTheBridge)
{
    fake.SetDeviceCount(1);
    frame.OnOpenPort();
    ASSERT_EQ(frame.LinkKind(), CMainFrame::LinkUsb);
    frame.OnClosePort();
    EXPECT_EQ(frame.LinkKind(), CMainFrame::LinkNone);
    EXPECT_FALSE(fake.IsOpen());
    EXPECT_EQ(fake.ControlCalls().back(), "Close");
}

// An IR view at zoom 4 over a picture whose value at channel 1, column 3, row 2 is 4321.
class SensipadIrReadout : public testing::Test
{
protected:
    SensipadIrReadout()
    {
        frame.resize(900, 700);
        frame.show();
        sub = frame.NewDocument(CMainFrame::DocKind::IR);
        sub->resize(600, 500);
        view = ViewOf<CIRView>(sub);
        IrPicture picture = SampleIrPicture(2);
        picture.ch1[2][3] = 4321;
        view->GetDocument()->SetPicture(picture);
    }

    TempWorkFolder work;
    CMainFrame frame;
    QMdiSubWindow* sub = nullptr;
    CIRView* view = nullptr;
};

// The readout and the half-open channel areas.
TEST_F(SensipadIrReadout, ReadoutNamesThePixelUnderThePointer)
{
    EXPECT_EQ(view->PositionText({13, 109}), "Position : (3, 2)   Value : 4321");
    EXPECT_EQ(view->PositionText({128, 10}), "");  // right edge of channel 0
    EXPECT_EQ(view->PositionText({10, 68}), "");   // bottom edge of channel 0
    EXPECT_EQ(view->PositionText({160, 136}), ""); // bottom edge of channel 2
    // Channel 2, column 31, row 33: (33 * 32 + 31 + 2 + 13) % 256 (channel 2 is filled from seed + 13).
    EXPECT_EQ(view->PositionText({287, 135}), "Position : (31, 33)   Value : 78");
}

TEST_F(SensipadIrReadout, PointerMoveWritesTheStatusPaneAndTheTitle)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(13, 109), view->viewport()->mapToGlobal(QPointF(13, 109)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    EXPECT_EQ(frame.StatusText(), "Position : (3, 2)   Value : 4321");
    EXPECT_EQ(sub->windowTitle(), "Position : (3, 2)   Value : 4321");
}

// The left button zooms in, the right one out, never below 4.
TEST_F(SensipadIrReadout, ZoomStepsWithTheButtons)
{
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(view->Zoom(), 4);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(view->Zoom(), 5);
    EXPECT_EQ(view->ScrollSizes(), QSize(410, 260));
    EXPECT_EQ(view->PositionText({18, 136}), "Position : (3, 2)   Value : 4321");
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(view->Zoom(), 4);
    EXPECT_EQ(view->ScrollSizes(), QSize(238, 118));
}

// One pixel per value (its low byte as grey), white between the channels.
TEST_F(SensipadIrReadout, PictureHasOnePixelPerValue)
{
    const QImage image = view->Picture();
    EXPECT_EQ(image.size(), QSize(72, 42));
    EXPECT_EQ(image.pixel(3, 27), qRgb(0xE1, 0xE1, 0xE1));
    EXPECT_EQ(image.pixel(35, 5), qRgb(255, 255, 255));
}

// An IR view beside a folder of three IR files named in mixed case (seeds 0, 10, 20) and
// one more under another extension (seed 99).
class SensipadIrBrowse : public testing::Test
{
protected:
    SensipadIrBrowse()
    {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(channelfiles::SaveFile(work.File(names[i]),
                                               channelfiles::WriteIrData(SampleIrPicture(i * 10))));
        EXPECT_TRUE(channelfiles::SaveFile(work.File("d.dat"), channelfiles::WriteIrData(SampleIrPicture(99))));
    }
    void Wheel(int delta)
    {
        QWheelEvent e(QPointF(5, 5), view->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &e);
    }

    const QStringList names{"a.txt", "B.TXT", "c.txt"};
    TempWorkFolder work;
    MessageRecorder messages;
    CMainFrame frame;
    QMdiSubWindow* sub = frame.NewDocument(CMainFrame::DocKind::IR);
    CIRView* view = ViewOf<CIRView>(sub);
    CIRDoc* doc = view->GetDocument();
};

TEST_F(SensipadIrBrowse, WheelDoesNothingForAPictureNotFromAFile)
{
    Wheel(-120);
    EXPECT_TRUE(sub->windowTitle().startsWith("IR_Noname"));
    EXPECT_TRUE(messages.Texts().isEmpty());
}

TEST_F(SensipadIrBrowse, WheelStepsThroughTheFolderANotchAFile)
{
    ASSERT_TRUE(doc->OpenPath(work.File("a.txt")));
    EXPECT_EQ(doc->Files(), names);
    const struct
    {
        int delta;
        const char* title;
        int seed;
    } steps[] = {
        {-120, "B.TXT", 10}, {-60, "B.TXT", 10}, {-60, "c.txt", 20}, {-120, "a.txt", 0}, {120, "c.txt", 20}};
    for (const auto& s : steps) {
        Wheel(s.delta);
        EXPECT_EQ(sub->windowTitle(), s.title);
        EXPECT_EQ(doc->Picture(), SampleIrPicture(s.seed)) << s.title;
    }
    EXPECT_TRUE(messages.Texts().isEmpty());
}

// Opened through All Files: the file is not in the list, so the wheel does nothing.
TEST_F(SensipadIrBrowse, WheelDoesNothingForAFileOutsideTheList)
{
    ASSERT_TRUE(doc->OpenPath(work.File("d.dat")));
    Wheel(-120);
    EXPECT_EQ(sub->windowTitle(), "d.dat");
    EXPECT_EQ(doc->Picture(), SampleIrPicture(99));
    EXPECT_TRUE(messages.Texts().isEmpty());
}

TEST_F(SensipadIrBrowse, PictureFromTheStreamEndsBrowsing)
{
    ASSERT_TRUE(doc->OpenPath(work.File("a.txt")));
    view->OnPortData(IrStream(SampleIrPicture(55)));
    Wheel(-120);
    EXPECT_EQ(doc->Picture(), SampleIrPicture(55));
    EXPECT_TRUE(messages.Texts().isEmpty());
}

class SensipadCfView : public testing::Test
{
protected:
    SensipadCfView() : view(&doc)
    {
        view.resize(800, 650);
        view.show();
        QObject::connect(&view, &CSENSIPADView::StatusText, [this](const QString& t) { status = t; });
    }
    // Device point of logical (x, y).
    static QPoint Device(int x, int y) { return QPoint(100 + x, 600 - y); }
    QImage Render(const CfChannels& channels)
    {
        doc.SetChannels(channels);
        QImage image(800, 650, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        view.Render(painter, 800, 650);
        return image;
    }

    CSENSIPADDoc doc;
    CSENSIPADView view;
    QString status;
};

// The view is 800 wide, so the graphs are 650 wide and a sample 1.3 pixels; a click in
// graph k shows channel 5 - k. SampleCfChannels(1) holds ((channel * 50) + sample + 1) % 224.
TEST_F(SensipadCfView, CursorReadout)
{
    doc.SetChannels(SampleCfChannels(1));
    const struct
    {
        int x;
        int graph;
        int channel;
        int sample;
        int value;
    } clicks[] = {
        {130, 0, 5, 100, 127}, {137, 1, 4, 105, 82}, {144, 2, 3, 110, 37},
        {151, 3, 2, 116, 217}, {158, 4, 1, 121, 172}, {165, 5, 0, 126, 127},
    };
    for (const auto& c : clicks) {
        QTest::mousePress(&view, Qt::LeftButton, {}, Device(c.x, c.graph * 100 + 50));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, Device(c.x, c.graph * 100 + 50));
        ASSERT_TRUE(view.CursorShown());
        EXPECT_EQ(view.CursorChannel(), c.channel);
        EXPECT_EQ(view.CursorSample(), c.sample);
        EXPECT_EQ(status, QStringLiteral("Channel[%1] - x : %2, y : %3").arg(c.channel).arg(c.sample).arg(c.value));
    }
}

// At 90 % of the width the sample (476) lies beyond the channel's 365 values.
TEST_F(SensipadCfView, CursorBeyondTheChannelShowsNoValue)
{
    doc.SetChannels(SampleCfChannels(1));
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(720, 300));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(720, 300));
    EXPECT_EQ(status, QStringLiteral("Channel[2] - x : 476, y : -"));
    view.repaint();
}

TEST_F(SensipadCfView, LabelsAreRedAndUprightCurvesHiddenWhileFirstValueIsZero)
{
    const QImage blank = Render(CfChannels{});
    CfChannels data = SampleCfChannels(30);
    data.ch[0][0] = 0;
    EXPECT_EQ(Render(data), blank);
    data.ch[0][0] = 40;
    EXPECT_NE(Render(data), blank);

    // The label "Channel0" of the lowest graph lies below its baseline's right end and reads
    // upright.
    const QRect area(Device(650, -5).x() - 60, Device(650, -5).y(), 120, 30);
    auto isRed = [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 120 && qBlue(p) < 120; };
    auto redBox = [&isRed](const QImage& img, const QRect& in) {
        QRect box;
        for (int y = in.top(); y <= in.bottom(); ++y)
            for (int x = in.left(); x <= in.right(); ++x)
                if (isRed(img.pixel(x, y)))
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    const QRect label = redBox(blank, area);
    ASSERT_FALSE(label.isEmpty());
    QImage upright(200, 60, QImage::Format_RGB32);
    upright.fill(Qt::white);
    {
        QPainter p(&upright);
        p.setPen(QColor(255, 0, 0));
        p.drawText(20, 40, "Channel0");
    }
    const QRect ref = redBox(upright, upright.rect());
    // Anti-aliasing may differ by a pixel; the label must match the upright text far better
    // than the text turned upside down.
    EXPECT_LE(std::abs(ref.width() - label.width()), 2);
    EXPECT_LE(std::abs(ref.height() - label.height()), 2);
    const int w = std::min(ref.width(), label.width());
    const int h = std::min(ref.height(), label.height());
    int same = 0;
    int flipped = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool l = isRed(blank.pixel(label.left() + x, label.top() + y));
            same += l != isRed(upright.pixel(ref.left() + x, ref.top() + y));
            flipped += l != isRed(upright.pixel(ref.left() + x, ref.top() + h - 1 - y));
        }
    EXPECT_LT(same * 3, flipped);
}

// A CF window takes part of a stream over a serial port; then the device is pulled
// mid-stream (the pty master closes) and the link has ended.
class SensipadPulledDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sub = frame.NewDocument(CMainFrame::DocKind::CF);
        frame.SetPortDialogRunner(Choose(pty->SlavePath()));
        frame.OnOpenPort();
        ASSERT_EQ(frame.LinkKind(), CMainFrame::LinkSerial);
        ReceivedBytes received(frame);
        ASSERT_TRUE(pty->Write(stream.left(2000)));
        ASSERT_TRUE(WaitUntil([&] { return received.count == 2000; }, kLong));
        pty->CloseMaster();
        ASSERT_TRUE(WaitUntil([&] { return frame.LinkKind() == CMainFrame::LinkNone; }, kLong));
    }

    TempWorkFolder work;
    MessageRecorder messages;
    CMainFrame frame;
    QMdiSubWindow* sub = nullptr;
    std::unique_ptr<PtyPair> pty = std::make_unique<PtyPair>();
    const QString portPath = pty->SlavePath();
    const QByteArray stream = CfStream(SampleCfChannels(3));
};

TEST_F(SensipadPulledDevice, TheLinkEndsAndOpenPortIsOfferedAgain)
{
    EXPECT_FALSE(frame.Port()->IsOpen());
    EXPECT_TRUE(OpenPortEnabled(frame));
    EXPECT_FALSE(ClosePortEnabled(frame));
}

// Once: a later text stays, nothing of the lost link comes after it.
TEST_F(SensipadPulledDevice, OneStatusLineNamesThePort)
{
    EXPECT_EQ(frame.StatusText(), QStringLiteral("Connection lost: %1").arg(portPath));
    frame.SetStatusText(QStringLiteral("after"));
    ASSERT_TRUE(DrainQueued());
    EXPECT_EQ(frame.StatusText(), QStringLiteral("after"));
}

TEST_F(SensipadPulledDevice, NoMessageBoxIsShown)
{
    ASSERT_TRUE(DrainQueued());
    EXPECT_TRUE(messages.Texts().isEmpty());
}

// Open Port works again at once, on a new device. The view still holds the frame cut off by
// the pull: the first frame of the new device closes it, the second is shown whole.
TEST_F(SensipadPulledDevice, OpenPortWorksAgainOnANewDevice)
{
    pty.reset();
    PtyPair next;
    frame.SetPortDialogRunner(Choose(next.SlavePath()));
    frame.OnOpenPort();
    ASSERT_EQ(frame.LinkKind(), CMainFrame::LinkSerial);
    ASSERT_TRUE(next.Write(stream + stream));
    EXPECT_TRUE(WaitUntil(
        [&] { return ViewOf<CSENSIPADView>(sub)->GetDocument()->Channels() == SampleCfChannels(3); }, kLong));
}

// How much the memory in use may grow over a flood.
constexpr long kRssSlackKiB = 16 * 1024;

// A machine flooding the program with damaged frames (10,000 frames cut short, each followed
// by stray bytes) and then pulled 100 times: nothing the machine does opens a box (the lost
// links are status lines), the program lives, memory stays flat, and a good frame after the
// flood is still shown.
TEST(SensipadSerial, FloodOfBadFramesAndLostLinksOpensNoBox)
{
    TempWorkFolder work;
    CMainFrame frame;
    frame.show();
    QMdiSubWindow* sub = frame.NewDocument(CMainFrame::DocKind::CF);
    CSENSIPADDoc* doc = ViewOf<CSENSIPADView>(sub)->GetDocument();
    const auto before = platform::GetNoticeCounts();
    PtyPair pty;
    frame.SetPortDialogRunner(Choose(pty.SlavePath()));
    frame.OnOpenPort();
    ASSERT_EQ(frame.LinkKind(), CMainFrame::LinkSerial);
    ReceivedBytes received(frame);

    const QByteArray frameBytes = CfStream(SampleCfChannels(5));
    const QByteArray bad = frameBytes.left(frameBytes.size() / 3) + QByteArray(7, char(0xEB)) + "junk";
    qsizetype sent = 0;
    long rssStart = 0;
    for (int batch = 0; batch < 10; ++batch) {
        const QByteArray chunk = bad.repeated(1000);
        ASSERT_TRUE(pty.Write(chunk));
        sent += chunk.size();
        ASSERT_TRUE(WaitUntil([&] { return received.count == sent; }, kLong));
        if (batch == 0)
            rssStart = testsupport::MemoryInUseKiB();
    }
    const CfChannels good = SampleCfChannels(9);
    ASSERT_TRUE(pty.Write(CfStream(good)));
    ASSERT_TRUE(WaitUntil([&] { return doc->Channels() == good; }, kLong));
    EXPECT_LT(testsupport::MemoryInUseKiB() - rssStart, kRssSlackKiB) << "KiB grown";
    frame.OnClosePort();

    for (int i = 0; i < 100; ++i) {
        PtyPair lost;
        frame.SetPortDialogRunner(Choose(lost.SlavePath()));
        frame.OnOpenPort();
        ASSERT_EQ(frame.LinkKind(), CMainFrame::LinkSerial) << i;
        lost.CloseMaster();
        ASSERT_TRUE(WaitUntil([&] { return frame.LinkKind() == CMainFrame::LinkNone; }, kLong)) << i;
        EXPECT_EQ(frame.StatusText(), QStringLiteral("Connection lost: %1").arg(lost.SlavePath()));
    }
    const auto after = platform::GetNoticeCounts();
    EXPECT_EQ(after.posted, before.posted);
    EXPECT_FALSE(platform::NoticeBoxOpen());
    EXPECT_TRUE(frame.isVisible());
}

} // namespace

TEST(SensipadWindows, EveryControlOfEveryWindowIsReachable)
{
    TempWorkFolder work;
    MessageRecorder messages;
    CMainFrame frame;
    frame.show();
    frame.NewDocument(CMainFrame::DocKind::CF);
    frame.NewDocument(CMainFrame::DocKind::IR);
    {
        SCOPED_TRACE("main window with both documents");
        testsupport::ExpectEveryControlReachable(&frame);
    }
    CComPortSettingDlg port(&frame);
    port.show();
    {
        SCOPED_TRACE("port dialog");
        testsupport::ExpectEveryControlReachable(&port);
    }
    port.close();
    // The modal dialogs of File New and About: checked from inside their own loops.
    for (QAction* action : {frame.findChild<QAction*>("FileNew"), frame.findChild<QAction*>("AppAbout")}) {
        ASSERT_NE(action, nullptr);
        SCOPED_TRACE(action->text().toStdString());
        bool checked = false;
        QTimer::singleShot(0, &frame, [&] {
            WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }, kLong);
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            testsupport::ExpectEveryControlReachable(dialog);
            checked = true;
            dialog->close();
        });
        action->trigger();
        EXPECT_TRUE(checked);
    }
}
