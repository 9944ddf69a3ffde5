// The view's viewers: images over a pseudo-terminal open and refresh their viewer with the
// table's geometry and auto-save into the bar folder; the close protocol never lets a stale
// code close a fresh viewer; a RESET frame closes them all; CONNECT over the USB bridges.
#include "CaptureTestUtil.h"
#include "Clicks.h"
#include "FakeD2xx.h"
#include "FakeSiUsb.h"
#include "MessageRecorder.h"
#include "Pty.h"
#include "TempFolder.h"
#include "capture/core/LumicapConnection.h"
#include "capture/ui/LumicapDoc.h"
#include "capture/ui/LumicapView.h"
#include "capture/ui/MainFrm.h"
#include "viewers/ui/ImageDialogBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <gtest/gtest.h>

using namespace viewers;

using namespace lumicap;

using namespace std::chrono_literals;
using capturetest::Hex;
using testsupport::WaitUntil;

namespace {

struct ViewerRig
{
    testsupport::TempWorkFolder work;
    CLumicapDoc doc;
    std::unique_ptr<CMainFrame> frame;
    ViewerRig()
    {
        QDir(work.Path()).mkpath(QStringLiteral("sys"));
        CMainFrame::PortSources sources;
        sources.sysfsRoot = work.File(QStringLiteral("sys"));
        sources.ftdiCount = [] { return 0u; };
        frame = std::make_unique<CMainFrame>(&doc, sources);
    }
    CLumicapView& View() { return *frame->View(); }
    const CLumicapBars::ConnectBarControls& Bar() { return frame->Bars().ConnectControls(); }
    CImageDialogBox* Viewer(int code) { return View().ImageViewer(code); }
    QByteArray File(const QString& name)
    {
        QFile f(work.File(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

const QByteArray kFull = Hex("150003180002") + Hex("0f") + "102030405060" + Hex("12");
const QByteArray kSecond = Hex("878a5a00030002") + Hex("112233445566") + Hex("8d90");
const QByteArray kReset = Hex("878a2f270f270f72657365748d90");

// WIN.INI (where SAVE keeps its folder) in a folder of the test's own while this lives.
struct OwnWinIni
{
    QByteArray old = qgetenv("XDG_CONFIG_HOME");
    explicit OwnWinIni(const QString& folder) { qputenv("XDG_CONFIG_HOME", folder.toLocal8Bit()); }
    ~OwnWinIni() { qputenv("XDG_CONFIG_HOME", old); }
    OwnWinIni(const OwnWinIni&) = delete;
    OwnWinIni& operator=(const OwnWinIni&) = delete;
};

} // namespace

namespace {

// A viewer rig connected over a pty, with FULL images auto-saved.
struct PtyViewerRig : ViewerRig
{
    testsupport::PtyPair pty;
    PtyViewerRig()
    {
        frame->Bars().AutoSaveBox(CLumicapBars::FullBar)->setChecked(true);
        Bar().m_pPort->setEditText(pty.SlavePath());
        testsupport::Click(Bar().m_pConnect);
    }
    // Sends `stream` and waits for the auto-saved file `name`.
    bool SendAndSave(const QByteArray& stream, const char* name)
    {
        return pty.Write(stream) && WaitUntil([&] { return QFile::exists(work.File(name)); }, 30s);
    }
};

} // namespace

TEST(ViewerTable, ImageOverAPtyOpensItsViewerAndAutoSaves)
{
    PtyViewerRig rig;
    ASSERT_EQ(rig.View().Link().LinkKind(), CLumicapConnection::LinkSerial);
    ASSERT_TRUE(rig.SendAndSave(kFull, "1.raw"));
    CImageDialogBox* viewer = rig.Viewer(CLumicapView::kFullViewer);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->windowTitle().left(15), "FULL IMAGE MODE");
    EXPECT_EQ(viewer->pos(), QPoint(300, 1));
    EXPECT_EQ(viewer->size(), QSize(550, 500));
    EXPECT_EQ(rig.File("1.raw"), Hex("102030405060"));
}

// The second protocol's image refreshes the same viewer and saves the next number.
TEST(ViewerTable, SecondProtocolImageRefreshesTheSameViewer)
{
    PtyViewerRig rig;
    ASSERT_TRUE(rig.SendAndSave(kFull, "1.raw"));
    CImageDialogBox* viewer = rig.Viewer(CLumicapView::kFullViewer);
    ASSERT_NE(viewer, nullptr);
    viewer->move(40, 50);
    ASSERT_TRUE(rig.SendAndSave(kSecond, "2.raw"));
    EXPECT_EQ(rig.Viewer(CLumicapView::kFullViewer), viewer);
    EXPECT_EQ(viewer->pos(), QPoint(40, 50));
    EXPECT_EQ(rig.File("2.raw"), Hex("112233445566"));
    EXPECT_EQ(viewer->Model().DataMode(), 1);
}

TEST(ViewerTable, UserCloseEmptiesOnlyItsSlot)
{
    ViewerRig rig;
    const struct
    {
        int code;
        QByteArray stream;
    } cases[] = {
        {CLumicapView::kFullViewer, kFull},
        {CLumicapView::kPart1Viewer, Hex("160002190001") + Hex("10") + "AABB" + Hex("13")},
        {CLumicapView::kPart2Viewer, Hex("1700021a0001") + Hex("11") + "AABB" + Hex("14")},
        {CLumicapView::kFileSaveViewer, Hex("1b") + kFull},
        {CLumicapView::kFreeViewer, {}},
        {CLumicapView::kReadOnlyViewer, {}},
    };
    testsupport::Click(rig.Bar().m_pFreeMode);
    testsupport::Click(rig.Bar().m_pReport);
    for (const auto& c : cases)
        if (!c.stream.isEmpty())
            rig.View().OnPortData(c.stream);
    for (const auto& c : cases)
        ASSERT_NE(rig.Viewer(c.code), nullptr) << c.code;
    for (const auto& c : cases) {
        QPointer<CImageDialogBox> viewer = rig.Viewer(c.code);
        viewer->close();
        EXPECT_EQ(rig.Viewer(c.code), nullptr) << c.code;
        ASSERT_TRUE(WaitUntil([&] { return viewer.isNull(); }, 30s)) << c.code;
        for (const auto& other : cases) {
            if (&other > &c) {
                EXPECT_NE(rig.Viewer(other.code), nullptr) << c.code << " closed " << other.code;
            }
        }
    }
}

TEST(ViewerTable, StaleCodesNeverCloseAFreshViewer)
{
    ViewerRig rig;
    // FREE on, off, on, then an image: both viewers exist.
    testsupport::Click(rig.Bar().m_pFreeMode);
    testsupport::Click(rig.Bar().m_pFreeMode);
    testsupport::Click(rig.Bar().m_pFreeMode);
    rig.View().OnPortData(kFull);
    EXPECT_NE(rig.Viewer(CLumicapView::kFreeViewer), nullptr);
    EXPECT_NE(rig.Viewer(CLumicapView::kFullViewer), nullptr);
    // REPORT, user close, REPORT, then an image.
    testsupport::Click(rig.Bar().m_pReport);
    rig.Viewer(CLumicapView::kReadOnlyViewer)->close();
    testsupport::Click(rig.Bar().m_pReport);
    rig.View().OnPortData(kFull);
    EXPECT_NE(rig.Viewer(CLumicapView::kReadOnlyViewer), nullptr);
    // A RESET frame with viewers open closes them all; REPORT afterwards survives an image.
    QPointer<CImageDialogBox> full = rig.Viewer(CLumicapView::kFullViewer);
    // Delivered as the port delivers it, from the event loop.
    QMetaObject::invokeMethod(
        &rig.View(), [&] { rig.View().OnPortData(kReset); }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitUntil([&] { return rig.Viewer(CLumicapView::kFullViewer) == nullptr; }, 30s));
    for (int code = 101; code <= 106; ++code)
        EXPECT_EQ(rig.Viewer(code), nullptr) << code;
    ASSERT_TRUE(WaitUntil([&] { return full.isNull(); }, 30s));
    testsupport::Click(rig.Bar().m_pReport);
    rig.View().OnPortData(kFull);
    EXPECT_NE(rig.Viewer(CLumicapView::kReadOnlyViewer), nullptr);
    // The DISCONNECT-free RESET button keeps the viewers.
    testsupport::Click(rig.Bar().m_pReset);
    EXPECT_NE(rig.Viewer(CLumicapView::kReadOnlyViewer), nullptr);
}

TEST(ViewerTable, FreeImageModeButtonOpensAndClosesTheViewer)
{
    ViewerRig rig;
    rig.Bar().m_pFreeWidth->setText("600");
    testsupport::Click(rig.Bar().m_pFreeMode);
    CImageDialogBox* free = rig.Viewer(CLumicapView::kFreeViewer);
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(free->windowTitle(), "FREE IMAGE MODE");
    EXPECT_EQ(free->pos(), QPoint(10, 10));
    EXPECT_EQ(free->size(), QSize(750, 600));
    // After a user close the mode stays on: the next click switches it off, the one after
    // opens a new viewer.
    free->close();
    EXPECT_TRUE(rig.View().FreeImageMode());
    testsupport::Click(rig.Bar().m_pFreeMode);
    EXPECT_FALSE(rig.View().FreeImageMode());
    EXPECT_EQ(rig.Viewer(CLumicapView::kFreeViewer), nullptr);
    testsupport::Click(rig.Bar().m_pFreeMode);
    EXPECT_NE(rig.Viewer(CLumicapView::kFreeViewer), nullptr);
}

// A RESET frame puts the edits back to "400"/"140" and switches the mode off even when they
// read that already.
TEST(ViewerTable, ResetFrameSwitchesFreeImageModeOff)
{
    ViewerRig rig;
    ASSERT_EQ(rig.Bar().m_pFreeWidth->text(), "400");
    ASSERT_EQ(rig.Bar().m_pFreeHeight->text(), "140");
    testsupport::Click(rig.Bar().m_pFreeMode);
    ASSERT_TRUE(rig.View().FreeImageMode());
    rig.View().OnPortData(kReset);
    EXPECT_FALSE(rig.View().FreeImageMode());
    EXPECT_EQ(rig.Viewer(CLumicapView::kFreeViewer), nullptr);
}

// A size typed while the mode is on is clamped and switches the mode off.
TEST(ViewerTable, FreeSizeEditsClampAndSwitchTheModeOff)
{
    ViewerRig rig;
    const struct
    {
        QLineEdit* edit;
        const char* text;
        int value;
        const char* shown;
    } cases[] = {{rig.Bar().m_pFreeWidth, "2500", 2000, "2000"},
                 {rig.Bar().m_pFreeHeight, "1200", 1000, "1000"},
                 {rig.Bar().m_pFreeWidth, "-5", 2000, "2000"},
                 {rig.Bar().m_pFreeWidth, "0", 0, "0"},
                 {rig.Bar().m_pFreeHeight, "", 0, ""}};
    for (const auto& c : cases) {
        testsupport::Click(rig.Bar().m_pFreeMode);
        ASSERT_TRUE(rig.View().FreeImageMode());
        c.edit->setText(c.text);
        EXPECT_EQ(c.edit->text(), c.shown) << c.text;
        const int value = c.edit == rig.Bar().m_pFreeWidth ? rig.View().Engine().FreeWidth()
                                                           : rig.View().Engine().FreeHeight();
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_FALSE(rig.View().FreeImageMode()) << c.text;
        EXPECT_EQ(rig.Viewer(CLumicapView::kFreeViewer), nullptr) << c.text;
    }
}

TEST(ViewerTable, UsbConnectWithFakeBridges)
{
    testsupport::FakeD2xx ftdi;
    testsupport::FakeSiUsb usbXpress;
    ftdi.SetDeviceCount(0);
    usbXpress.SetDevices({});
    const CLumicapConnection::ScopedDefaultBackends fakes({&ftdi, &usbXpress});
    {
        testsupport::MessageRecorder messages;
        ViewerRig rig;
        for (const char* name : {"FTDI USB D2xx", "CP2102 USB Express"}) {
            rig.Bar().m_pPort->setEditText(name);
            testsupport::Click(rig.Bar().m_pConnect);
            ASSERT_FALSE(messages.Texts().isEmpty())
                << name << " " << rig.Bar().m_pConnect->text().toStdString();
            EXPECT_EQ(messages.Texts().last(), "Device isn't found!!") << name;
            EXPECT_EQ(rig.Bar().m_pConnect->text(), "CONNECT") << name;
            EXPECT_FALSE(rig.View().Link().HasUsbLinkObjects()) << name;
        }
        ftdi.SetDeviceCount(1);
        usbXpress.SetDevices({"bridge-1"});
        for (const char* name : {"FTDI USB D2xx", "CP2102 USB Express"}) {
            rig.Bar().m_pPort->setEditText(name);
            testsupport::Click(rig.Bar().m_pConnect);
            ASSERT_EQ(rig.Bar().m_pConnect->text(), "DISCONNECT") << name;
            EXPECT_FALSE(rig.Bar().m_pBaud->isEnabled()) << name;
            const bool arrived = QByteArray(name).startsWith("FTDI") ? ftdi.Arrive("usb text\n")
                                                                     : usbXpress.Arrive("usb text\n");
            ASSERT_TRUE(arrived) << name;
            ASSERT_TRUE(WaitUntil([&] { return rig.View().Screen().Line() == 1; }, 30s)) << name;
            testsupport::Click(rig.Bar().m_pConnect);
            EXPECT_EQ(rig.Bar().m_pConnect->text(), "CONNECT") << name;
            EXPECT_FALSE(rig.View().Link().HasUsbLinkObjects()) << name;
            rig.View().OnReset();
        }
    }
}

// A viewer refreshed by image after image holds the page's rows each time: rows the next
// image did not write keep the earlier image's bytes (the page keeps them), rows it wrote are
// new, and a different width copies everything again, over the start of the viewer's rows.
TEST(ViewerTable, RefreshedViewerHoldsThePageRows)
{
    ViewerRig rig;
    CReceiveEngine& engine = rig.View().Engine();
    auto matchesPage = [&](int rows, int bytes) {
        CImageDialogBox* viewer = rig.Viewer(CLumicapView::kFullViewer);
        if (!viewer || viewer->Model().ImageRowCount() != rows)
            return false;
        for (int r = 0; r < rows; ++r)
            if (viewer->Model().ImageRow(r).left(bytes) !=
                QByteArray(reinterpret_cast<const char*>(engine.PageRow(CReceiveEngine::Full, r)), bytes))
                return false;
        return true;
    };
    // The bitmap the viewer draws holds the page's pixels (two hexadecimal characters each).
    auto bitmapMatchesPage = [&](int rows, int width) {
        CImageDialogBox* viewer = rig.Viewer(CLumicapView::kFullViewer);
        const QImage& bitmap = viewer->Bitmap();
        if (bitmap.size() != QSize(width, rows))
            return false;
        for (int r = 0; r < rows; ++r) {
            const QByteArray hex(reinterpret_cast<const char*>(engine.PageRow(CReceiveEngine::Full, r)),
                                 2 * width);
            for (int c = 0; c < width; ++c)
                if (bitmap.constScanLine(r)[c] != std::uint8_t(hex.mid(2 * c, 2).toInt(nullptr, 16)))
                    return false;
        }
        return true;
    };
    engine.OnReceiveData(kFull);
    ASSERT_TRUE(matchesPage(2, 6));
    EXPECT_EQ(rig.Viewer(CLumicapView::kFullViewer)->Model().ImageRow(1), "405060");
    EXPECT_TRUE(bitmapMatchesPage(2, 3));
    const uchar* storage = rig.Viewer(CLumicapView::kFullViewer)->Bitmap().constBits();

    engine.OnReceiveData(Hex("0f") + "AABBCC" + Hex("12")); // one row of two
    ASSERT_TRUE(matchesPage(2, 6));
    EXPECT_EQ(rig.Viewer(CLumicapView::kFullViewer)->Model().ImageRow(0), "AABBCC");
    EXPECT_EQ(rig.Viewer(CLumicapView::kFullViewer)->Model().ImageRow(1), "405060");
    EXPECT_TRUE(bitmapMatchesPage(2, 3));
    EXPECT_EQ(rig.Viewer(CLumicapView::kFullViewer)->Bitmap().constBits(), storage);

    // Two images before the viewer draws: the rows of both reach the bitmap.
    engine.OnReceiveData(Hex("0f") + "111111" + "222222" + Hex("12"));
    engine.OnReceiveData(Hex("0f") + "333333" + Hex("12"));
    ASSERT_TRUE(matchesPage(2, 6));
    EXPECT_TRUE(bitmapMatchesPage(2, 3));

    engine.OnReceiveData(Hex("150002") + Hex("0f") + "0102" + "0304" + Hex("12")); // 2 x 2
    ASSERT_TRUE(matchesPage(2, 4));
    // The viewer's bytes past the narrower image's stay as they were.
    EXPECT_EQ(rig.Viewer(CLumicapView::kFullViewer)->Model().ImageRow(1), "030422");
    EXPECT_TRUE(bitmapMatchesPage(2, 2));
}

// An image that ends before its declared height: the rows it did not write are the page's
// zero bytes, on the screen and in the saved file (in data mode 2 a pair of zero bytes
// decodes as 0xD0, as any text outside 0-9 and A-F does by the viewer's rule).
TEST(ViewerTable, ImageEndingEarlyKeepsItsDeclaredHeight)
{
    ViewerRig rig;
    rig.frame->Bars().AutoSaveBox(CLumicapBars::FullBar)->setChecked(true);
    CReceiveEngine& engine = rig.View().Engine();
    engine.OnReceiveData(Hex("150002" "180003") + Hex("0f") + "AABB" + Hex("12")); // 2 x 3, one row
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(rig.work.File("1.raw")); }, 30s));
    EXPECT_EQ(rig.File("1.raw"), Hex("AABB" "D0D0" "D0D0"));
    CImageDialogBox* viewer = rig.Viewer(CLumicapView::kFullViewer);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->Model().ImageRowCount(), 3);
    EXPECT_EQ(viewer->Model().ImageRow(2), QByteArray(4, '\0'));
    const QImage& bitmap = viewer->Bitmap();
    ASSERT_EQ(bitmap.size(), QSize(2, 3));
    EXPECT_EQ(bitmap.constScanLine(0)[1], 0xBB);
    EXPECT_EQ(bitmap.constScanLine(2)[0], 0xD0);

    // The next image writes all three rows: nothing of the zero rows remains.
    engine.OnReceiveData(Hex("0f") + "0102" "0304" "0506" + Hex("12"));
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(rig.work.File("2.raw")); }, 30s));
    EXPECT_EQ(rig.File("2.raw"), Hex("0102" "0304" "0506"));
    EXPECT_EQ(rig.Viewer(CLumicapView::kFullViewer)->Bitmap().constScanLine(2)[1], 0x06);
}

// LOAD of a file shorter than the image, after a second-protocol image (one byte per pixel):
// the rows are hexadecimal text from then on. The pixels the file reaches hold its bytes; the
// others decode the bytes the rows held: the second-protocol bytes, two to a pixel, and past
// them what the image before it left there (a fresh viewer's zero bytes give 0xD0). SAVE
// writes what the viewer shows.
TEST(ViewerTable, ShortLoadKeepsTheBytesTheFileDoesNotReach)
{
    const QByteArray hexImage = Hex("150008180006") + Hex("0f") + "A0A1A2A3A4A5A6A7" + "B0B1B2B3B4B5B6B7" +
                                "C0C1C2C3C4C5C6C7" + "D0D1D2D3D4D5D6D7" + "E0E1E2E3E4E5E6E7" +
                                "F0F1F2F3F4F5F6F7" + Hex("12");
    const QByteArray secondImage = Hex("878a5a00080006") + Hex("0011223344556677") + Hex("556677880000") +
                                   "9F" + "12345678" + "9ABCDEF0" + "ab00FF7E" + Hex("0000FFFF0123") + "GH" +
                                   Hex("8d90");
    const QByteArray fileBytes = Hex("00017F80FEFF10203040");
    const struct
    {
        const char* name;
        bool hexFirst;
        const char* saved[6]; // the rows SAVE writes, in hexadecimal
    } cases[] = {
        {"after a hexadecimal image",
         true,
         {"00017F80FEFF1020", "3040D09FB4B5B6B7", "12345678C4C5C6C7", "9ABCDEF0D4D5D6D7", "CB00FF7EE4E5E6E7",
          "D0480311F4F5F6F7"}},
        {"in a fresh viewer",
         false,
         {"00017F80FEFF1020", "3040D09FD0D0D0D0", "12345678D0D0D0D0", "9ABCDEF0D0D0D0D0", "CB00FF7ED0D0D0D0",
          "D0480311D0D0D0D0"}},
    };
    auto hex = [](const QByteArray& bytes) { return bytes.toHex().toUpper().toStdString(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerRig rig;
        const OwnWinIni winIni(rig.work.File(QStringLiteral("config")));
        QString next;
        rig.View().SetViewerFileChooser([&](QWidget*, bool, const QString&) { return next; });
        CReceiveEngine& engine = rig.View().Engine();
        if (c.hexFirst)
            engine.OnReceiveData(hexImage);
        engine.OnReceiveData(secondImage);
        CImageDialogBox* viewer = rig.Viewer(CLumicapView::kFullViewer);
        ASSERT_NE(viewer, nullptr);
        ASSERT_EQ(viewer->Model().DataMode(), 1);
        QFile file(rig.work.File(QStringLiteral("short.raw")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(fileBytes), 10);
        file.close();

        next = file.fileName();
        ASSERT_TRUE(testsupport::Click(viewer->LoadButton()));
        EXPECT_EQ(viewer->Model().DataMode(), 2);
        next = rig.work.File(QStringLiteral("saved"));
        ASSERT_TRUE(testsupport::Click(viewer->SaveButton()));
        const QByteArray saved = rig.File(QStringLiteral("saved.raw"));
        ASSERT_EQ(saved.size(), 48);
        const QImage& bitmap = viewer->Bitmap();
        ASSERT_EQ(bitmap.size(), QSize(8, 6));
        for (int r = 0; r < 6; ++r) {
            EXPECT_EQ(hex(saved.mid(8 * r, 8)), c.saved[r]) << "row " << r;
            const QByteArray shown(reinterpret_cast<const char*>(bitmap.constScanLine(r)), 8);
            EXPECT_EQ(hex(shown), c.saved[r]) << "shown row " << r;
        }
    }
}

// An image larger than the desktop opens a viewer no larger than the desktop.
TEST(ViewerTable, ViewerNeverLargerThanTheDesktop)
{
    ViewerRig rig;
    rig.View().Engine().OnReceiveData(Hex("1507d0"
                                          "1807d0") +
                                      Hex("0f") + "0102" + Hex("12"));
    CImageDialogBox* viewer = rig.Viewer(CLumicapView::kFullViewer);
    ASSERT_NE(viewer, nullptr);
    const QSize desktop = rig.View().screen()->availableVirtualGeometry().size();
    EXPECT_LE(viewer->width(), desktop.width());
    EXPECT_LE(viewer->height(), desktop.height());
    EXPECT_EQ(viewer->Model().Width(), 2000);
}

// The info exchange over the real port and timers: about 2 s after the FILE SAVE end the
// machine receives the 12-byte request; its reply sets the FILE SAVE viewer's save tag and
// text, and a round without a reply gives the defaults.
TEST(ViewerTable, InfoExchangeOverAPty)
{
    ViewerRig rig;
    testsupport::PtyPair pty;
    rig.Bar().m_pPort->setEditText(pty.SlavePath());
    testsupport::Click(rig.Bar().m_pConnect);
    ASSERT_EQ(rig.View().Link().LinkKind(), CLumicapConnection::LinkSerial);
    const QByteArray request = Hex("01029ECA030420500898"
                                   "0000");
    const QByteArray reply = Hex("01029ECA03042050089800003250313233343536370000"
                                 "4142434445464748494A4B4C4D4E4F505152535455565758595A30313233");
    const QByteArray round =
        Hex("1b") + Hex("150002180001") + Hex("0f") + "0A0B" + Hex("12") + "LINE1\n" + Hex("1c");
    auto machineGets = [&](const QByteArray& expected) {
        QByteArray got;
        const bool arrived = WaitUntil(
            [&] {
                got += pty.Read(1ms);
                return got.size() >= expected.size();
            },
            30s);
        return arrived && got == expected;
    };
    auto viewer = [&] { return rig.Viewer(CLumicapView::kFileSaveViewer); };

    ASSERT_TRUE(pty.Write(round));
    ASSERT_TRUE(WaitUntil([&] { return viewer() != nullptr; }, 30s));
    ASSERT_TRUE(machineGets(request));
    ASSERT_TRUE(pty.Write(reply));
    EXPECT_TRUE(WaitUntil([&] { return viewer()->Model().SaveTag() == "2P1234567"; }, 30s));
    EXPECT_EQ(viewer()->Model().TextLines().at(0), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");

    // No reply this time: the defaults follow the second expiry.
    ASSERT_TRUE(pty.Write(round));
    ASSERT_TRUE(machineGets(request));
    EXPECT_TRUE(WaitUntil([&] { return viewer()->Model().SaveTag() == "2P0000000"; }, 30s));
    EXPECT_EQ(viewer()->Model().TextLines().at(0), "SMNVVVSCNVVVSSNVVVSFNVVVSRNVVV");
}

// Each page the engine completes opens its own viewer, titled for the page, following the
// Auto Save box of its bar (the FILE SAVE page follows the Full bar's), and records the
// request under the page's name.
TEST(ViewerTable, EachPageOpensItsOwnViewer)
{
    struct Case
    {
        viewers::ImagePage page;
        int code;
        const char* title;
        CLumicapBars::Bar bar;
    };
    const Case cases[] = {
        {viewers::ImagePage::FileSave, CLumicapView::kFileSaveViewer, "FILE SAVE MODE",
         CLumicapBars::FullBar},
        {viewers::ImagePage::Full, CLumicapView::kFullViewer, "FULL IMAGE MODE", CLumicapBars::FullBar},
        {viewers::ImagePage::Part1, CLumicapView::kPart1Viewer, "PART1 IMAGE MODE",
         CLumicapBars::Part1Bar},
        {viewers::ImagePage::Part2, CLumicapView::kPart2Viewer, "PART2 IMAGE MODE",
         CLumicapBars::Part2Bar},
    };
    for (const Case& c : cases) {
        ViewerRig rig;
        rig.frame->Bars().AutoSaveBox(c.bar)->setChecked(true);
        viewers::ImageEvents& events = rig.View();
        events.ImageEnded({c.page, 1, 0, 0, 2});
        CImageDialogBox* viewer = rig.Viewer(c.code);
        ASSERT_NE(viewer, nullptr) << c.title;
        EXPECT_EQ(viewer->windowTitle(), c.title);
        EXPECT_TRUE(viewer->Model().AutoSaveRequested()) << c.title;
        EXPECT_EQ(rig.View().ViewerRequests().last(), QString::fromLatin1(c.title) + " 1 0x0");
        for (const Case& other : cases) {
            if (other.code != c.code) {
                EXPECT_EQ(rig.Viewer(other.code), nullptr) << c.title;
            }
        }
    }
}
