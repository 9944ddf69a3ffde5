// Every window and dialog Lumicap opens, each at the size it opens with: a click at the centre
// of each of its buttons, check boxes and radio buttons reaches that control.
#include "CaptureTestUtil.h"
#include "Clicks.h"
#include "MessageRecorder.h"
#include "TempFolder.h"
#include "capture/ui/LumicapDoc.h"
#include "capture/ui/LumicapView.h"
#include "capture/ui/MainFrm.h"
#include "viewers/ui/DrawGraphExpansion.h"
#include "viewers/ui/DrawGraphPart3.h"
#include "viewers/ui/ImageDialogBox.h"
#include "viewers/ui/RenameFiles.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace viewers;

using namespace lumicap;

using capturetest::Hex;

// The "main window" trace set just below stays active to the end of the test, so every later
// failure carries it as well as its own; the expansion and rename traces are scoped in blocks so
// they stop at their window.
TEST(LumicapWindows, EveryControlOfEveryWindowIsReachable)
{
    testsupport::TempWorkFolder work;
    testsupport::MessageRecorder messages;
    // The frame's port sources point at an empty folder the test has just made, and the FTDI count
    // is fixed at zero.
    QDir(work.Path()).mkpath(QStringLiteral("sys"));
    CLumicapDoc doc;
    CMainFrame::PortSources sources;
    sources.sysfsRoot = work.File(QStringLiteral("sys"));
    sources.ftdiCount = [] { return 0u; };
    CMainFrame frame(&doc, sources);
    frame.show();
    SCOPED_TRACE("main window");
    testsupport::ExpectEveryControlReachable(&frame);

    // The image viewers of every mode (their buttons differ by mode).
    CLumicapView& view = *frame.View();
    // FREE opens its viewer at once, while REPORT makes the read-only viewer open with the images
    // that follow.
    testsupport::Click(frame.Bars().ConnectControls().m_pFreeMode);
    testsupport::Click(frame.Bars().ConnectControls().m_pReport);
    // 0x15 0003 and 0x18 0002 declare 3 by 2 pixels, and the two rows of six hexadecimal
    // characters sit between 0x0f and 0x12.
    const QByteArray full = Hex("150003180002") + Hex("0f") + "102030405060" + Hex("12");
    view.OnPortData(full);
    view.OnPortData(Hex("160002190001") + Hex("10") + "AABB" + Hex("13"));
    view.OnPortData(Hex("1700021a0001") + Hex("11") + "AABB" + Hex("14"));
    // The same FULL frame led by 0x1b goes to the FILE SAVE viewer instead, so all six viewer
    // codes now have a viewer.
    view.OnPortData(Hex("1b") + full);
    for (int code :
         {CLumicapView::kFreeViewer, CLumicapView::kFullViewer, CLumicapView::kPart1Viewer,
          CLumicapView::kPart2Viewer, CLumicapView::kFileSaveViewer, CLumicapView::kReadOnlyViewer}) {
        CImageDialogBox* viewer = view.ImageViewer(code);
        ASSERT_NE(viewer, nullptr) << code;
        SCOPED_TRACE(viewer->windowTitle().toStdString());
        testsupport::ExpectEveryControlReachable(viewer);
    }

    // The graph windows: PART3, a PART4 type window, a LOAD window, and the expansion window.
    view.OnPortData(Hex("878a54") + Hex("00040002") + Hex("0102037f4041427e") + Hex("8d90"));
    view.OnPortData(Hex("878a51000200030001") + Hex("0a0b0c141516") + Hex("8d90"));
    const CLumicapBars::Part4BarControls& bar = frame.Bars().Part4Controls();
    bar.m_pX->setText(QStringLiteral("10"));
    bar.m_pY->setText(QStringLiteral("10"));
    bar.m_pChannel->setText(QStringLiteral("2"));
    // Create uses the X, Y and channel just typed into the PART4 bar, and the type window it opens
    // is looked up below through Part4TypeFor('Q').
    testsupport::Click(bar.m_pCreate);
    viewers::CGraphWindows& graphs = view.Graphs();
    for (viewers::CDrawGraphPart3* w :
         {graphs.Part3Window(), graphs.TypeWindow(viewers::Part4TypeFor('Q').slot), graphs.LoadWindow(0)}) {
        ASSERT_NE(w, nullptr);
        SCOPED_TRACE(w->windowTitle().toStdString());
        testsupport::ExpectEveryControlReachable(w);
    }
    // The expansion window belongs to that type window and is shown before it is checked.
    viewers::CDrawGraphExpansion* expansion = graphs.TypeWindow(viewers::Part4TypeFor('Q').slot)->Expansion();
    ASSERT_NE(expansion, nullptr);
    expansion->show();
    {
        SCOPED_TRACE("expansion");
        testsupport::ExpectEveryControlReachable(expansion);
    }

    // The rename tool and the About box.
    frame.Action(QStringLiteral("RenameAs"))->trigger();
    // Triggering RenameAs leaves the rename tool as a child of the frame, which is why findChild
    // can reach it.
    auto* rename = frame.findChild<viewers::CRenameFiles*>();
    ASSERT_NE(rename, nullptr);
    {
        SCOPED_TRACE("rename tool");
        testsupport::ExpectEveryControlReachable(rename);
    }
    CAboutDlg about(&frame);
    about.show();
    SCOPED_TRACE("about");
    testsupport::ExpectEveryControlReachable(&about);
}
