/*
 * Drives the image folder bars of a real main frame offscreen, with the folder browser replaced by
 * a script that records each request and returns a preset answer. One test walks every bar's
 * Browse button and checks the edit, the dialog title and the value stored in WIN.INI, then checks
 * a cancel and a restart. The other checks that repeated "Rename As..." opens only one rename
 * tool.
 */
#include "capture/core/ImageFolders.h"
#include "capture/ui/LumicapDoc.h"
#include "capture/ui/LumicapView.h"
#include "capture/ui/MainFrm.h"
#include "viewers/ui/RenameFiles.h"

#include "Clicks.h"
#include "TempFolder.h"

#include "platform/Profile.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace lumicap;

namespace {

using B = CLumicapBars::Bar;

// A frame with WIN.INI in a folder of the test's own, and a scripted folder browser.
struct BarsRig
{
    testsupport::TempWorkFolder work;
    // Saved before the constructor changes the variable, so the destructor can put it back.
    QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    CLumicapDoc doc;
    std::unique_ptr<CMainFrame> frame;
    // What the scripted browser returns; an empty answer acts as a cancel, as the test relies on.
    QString answer;
    // One entry per browser call, in call order: the title asked with and the start folder
    // offered.
    QStringList titles, starts;

    BarsRig()
    {
        // Set before the first frame is built, so that frame already sees the test's own config
        // folder.
        qputenv("XDG_CONFIG_HOME", work.File(QStringLiteral("config")).toLocal8Bit());
        NewFrame();
    }
    ~BarsRig()
    {
        // The frame goes first, while the variable still points at the test's folder.
        frame.reset();
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }
    void NewFrame()
    {
        // The old frame is dropped before a new one is built, so NewFrame also serves as a restart
        // over the same document.
        frame.reset();
        QDir(work.Path()).mkpath(QStringLiteral("sys"));
        CMainFrame::PortSources sources;
        sources.sysfsRoot = work.File(QStringLiteral("sys"));
        // An empty sysfs tree and no FTDI bridge give an empty port list.
        sources.ftdiCount = [] { return 0u; };
        frame = std::make_unique<CMainFrame>(&doc, sources);
        frame->View()->SetFolderBrowser([this](QWidget*, const QString& title, const QString& start) {
            titles << title;
            starts << start;
            return answer;
        });
    }
    QLineEdit* Edit(B bar, int id) { return frame->Bars().Control<QLineEdit>(bar, id); }
    void Browse(B bar, int id) { testsupport::Click(frame->Bars().Control<QPushButton>(bar, id)); }
    QByteArray WinIni() const
    {
        QFile file(Profile::WinIniPath());
        // A missing or unreadable file reads as empty bytes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Every bar's Browse asks with its page's title and fills only its own edit; the choice is
// stored under the page's key; a cancel changes nothing; after a restart the edits show
// the start-up folder again while Browse opens at the folder chosen before.
TEST(ImageFolderBars, BrowseStoresTheChoiceAndOpensThereNextTime)
{
    BarsRig rig;
    const struct
    {
        B bar;
        int browse, edit;
        const char* title;
        const char* key;
    } rows[] = {
        {B::FreeBar, 1054, 1053, "Select Free Image Folder", "FreeImage"},
        {B::FullBar, 1031, 1029, "Select Working Folder", "Working"},
        {B::Part1Bar, 1043, 1041, "Select Part1 Image Folder", "Part1Image"},
        {B::Part2Bar, 1046, 1045, "Select Part2 Image Folder", "Part2Image"},
        {B::Part3Bar, 1104, 1103, "Select Part3 Image Folder", "Part3Image"},
        {B::Part4Bar, 1116, 1115, "Select Part4 Image Folder", "Part4Image"},
        {B::Part5Bar, 1120, 1119, "Select Part5 Image Folder", "Part5Image"},
    };
    // Taken before any Browse, to compare against after the restart.
    const QString startUp = rig.Edit(B::Part2Bar, 1045)->text();
    for (const auto& row : rows) {
        const QString folder = rig.work.File(QString::fromLatin1(row.key));
        ASSERT_TRUE(QDir().mkpath(folder));
        rig.answer = folder;
        rig.Browse(row.bar, row.browse);
        EXPECT_EQ(rig.titles.last(), QLatin1String(row.title));
        EXPECT_EQ(rig.starts.last(), QString()) << "nothing stored yet: no preselection";
        EXPECT_EQ(rig.Edit(row.bar, row.edit)->text(), folder) << row.key;
        EXPECT_EQ(Profile(Profile::WinIniPath())
                      .GetProfileString(QStringLiteral("CLumicapView"), QLatin1String(row.key)),
                  folder);
    }

    // The bytes before the cancel; any write by the cancel would change them.
    const QByteArray before = rig.WinIni();
    const QString part1 = rig.Edit(B::Part1Bar, 1041)->text();
    rig.answer.clear();
    rig.Browse(B::Part1Bar, 1043);
    EXPECT_EQ(rig.WinIni(), before) << "a cancel writes nothing";
    EXPECT_EQ(rig.Edit(B::Part1Bar, 1041)->text(), part1);

    // A fresh frame in the same config folder: the edits reset, but WIN.INI keeps the choices.
    rig.NewFrame();
    EXPECT_EQ(rig.Edit(B::Part2Bar, 1045)->text(), startUp);
    rig.answer.clear();
    rig.Browse(B::Part2Bar, 1046);
    EXPECT_EQ(rig.starts.last(), rig.work.File(QStringLiteral("Part2Image")));
}

// "Rename As..." opens the one rename tool of the frame, again and again.
TEST(ImageFolderBars, RenameAsOpensOneRenameTool)
{
    BarsRig rig;
    auto* action = rig.frame->findChild<QAction*>(QStringLiteral("RenameAs"));
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->isEnabled());
    action->trigger();
    action->trigger();
    // Counts the tools owned by the frame; two triggers must still leave one.
    const auto tools = rig.frame->findChildren<viewers::CRenameFiles*>();
    ASSERT_EQ(tools.size(), 1);
    EXPECT_TRUE(tools.first()->isVisible());
}

} // namespace
