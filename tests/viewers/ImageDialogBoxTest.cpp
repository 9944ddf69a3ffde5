// The image viewer on the offscreen platform: layout and bitmap, readouts, the wheel, the
// close protocol, auto-save once per request, and SAVE / LOAD / REPORT LOAD through a
// scripted chooser into a temporary folder.
#include "viewers/ui/ImageDialogBox.h"

#include "MessageRecorder.h"
#include "Pty.h"
#include "TempFolder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <memory>

using namespace viewers;

using namespace std::chrono_literals;

namespace {

QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex));
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A viewer filled as the view fills it, with its image folder in a temporary folder.
struct ViewerRig
{
    testsupport::TempWorkFolder work;
    QWidget owner;
    std::unique_ptr<CImageDialogBox> viewer;
    explicit ViewerRig(int magnification = 1, CImageDialogBox::FileChooser chooser = {})
    {
        CImageDialogBox::Folders folders;
        folders.chooseFile = std::move(chooser);
        folders.imageFolder = [this](int) { return work.Path(); };
        folders.defaultMagnification = [magnification](int) { return magnification; };
        viewer = std::make_unique<CImageDialogBox>(&owner, folders);
        viewer->resize(600, 600);
        viewer->show();
    }
    // An image of `mode` with its rows and, for the File Save modes, its text lines (shown
    // at once, as once the information came).
    void Fill(int mode, int width, int height, int dataMode, std::vector<QByteArray> rows,
              bool autoSave = false, std::vector<QByteArray> text = {})
    {
        rawfile::RawImage image;
        image.width = width;
        image.height = height;
        image.dataMode = dataMode;
        image.rows = std::move(rows);
        image.textLines = std::move(text);
        CImageModel& m = viewer->Model();
        m.SetMode(mode);
        m.TakeImage(image);
        if (!image.textLines.empty())
            m.TakeSaveInfo(CImageModel::kDefaultSaveTag, image.textLines.front());
        m.SetImageValid(true);
        m.MarkNewImage();
        m.SetAutoSave(autoSave);
        viewer->Refresh(CImageDialogBox::RefreshLayout::Anew);
        QCoreApplication::processEvents();
    }
    void Wheel(int delta, Qt::MouseButtons buttons = Qt::NoButton)
    {
        const QPointF at(30, 130);
        QWheelEvent e(at, viewer->mapToGlobal(at), QPoint(), QPoint(0, delta), buttons, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewer.get(), &e);
    }
    QStringList Raw() { return QDir(work.Path()).entryList({"*.raw"}, QDir::Files, QDir::Name); }
};

} // namespace

TEST(ImageViewer, BitmapAndLayoutOfRawRows)
{
    ViewerRig rig;
    rig.Fill(200, 3, 2, 1, {Hex("000a80"), Hex("ff1020")});
    CImageDialogBox& v = *rig.viewer;
    EXPECT_EQ(v.Bitmap().pixelColor(1, 0).red(), 10);
    EXPECT_EQ(v.Bitmap().pixelColor(0, 1).red(), 255);
    const QImage shot = v.grab().toImage();
    EXPECT_EQ(shot.pixelColor(20, 126), QColor(0, 0, 0));
    EXPECT_EQ(shot.pixelColor(21, 126), QColor(10, 10, 10));
    EXPECT_EQ(shot.pixelColor(20, 127), QColor(255, 255, 255));
    EXPECT_EQ(v.CurrentLayout().image.left, 20);
    EXPECT_EQ(v.CurrentLayout().image.top, 126);
}

// Data mode 2 decodes uppercase text only as hexadecimal; the readouts show a pixel's value
// and place once the pointer moves.
TEST(ImageViewer, HexadecimalRowsAndTheirReadouts)
{
    ViewerRig rig;
    CImageDialogBox& v = *rig.viewer;
    rig.Fill(200, 3, 1, 2, {"FF0aff"});
    EXPECT_EQ(v.Bitmap().pixelColor(0, 0).red(), 255);
    EXPECT_EQ(v.Bitmap().pixelColor(1, 0).red(), 42);
    EXPECT_EQ(v.Bitmap().pixelColor(2, 0).red(), 31);
    EXPECT_TRUE(v.XText().isEmpty()); // empty after a layout pass until the pointer moves
    v.ShowPointerValue(QPoint(21, 126));
    EXPECT_EQ(v.ValueText(), "42");
    EXPECT_EQ(v.XText(), "  1");
    EXPECT_EQ(v.YText(), "  0");
}

// Mode 300 counts (x - left + 1) / M: at M 1 the area's last column is pixel x = W, which
// reads nothing.
TEST(ImageViewer, Mode300ReadoutIsOnePixelOn)
{
    ViewerRig part1(1);
    part1.Fill(300, 3, 2, 1, {Hex("010203"), Hex("040506")});
    const auto& a = part1.viewer->CurrentLayout().image;
    EXPECT_EQ(a.Width(), 3);
    part1.viewer->ShowPointerValue(QPoint(a.left + 2, a.top));
    EXPECT_TRUE(part1.viewer->ValueText().isEmpty());
    part1.viewer->ShowPointerValue(QPoint(a.left, a.top));
    EXPECT_EQ(part1.viewer->ValueText(), "5");
}

// Images of one size are drawn into the bitmap the viewer already has; a new size gets a
// new one. A shorter image leaves no rows or columns of the one before.
TEST(ImageViewer, BitmapKeptWhileTheSizeStays)
{
    ViewerRig rig;
    CImageDialogBox& v = *rig.viewer;
    rig.Fill(200, 3, 2, 1, {Hex("010203"), Hex("040506")});
    const uchar* storage = v.Bitmap().constBits();
    const qint64 key = v.Bitmap().cacheKey();
    rig.Fill(200, 3, 2, 1, {Hex("0a0b")});
    EXPECT_EQ(v.Bitmap().constBits(), storage);
    EXPECT_EQ(v.Bitmap().cacheKey() >> 32, key >> 32); // the same image, written again
    EXPECT_EQ(v.Bitmap().pixelColor(1, 0).red(), 11);
    EXPECT_EQ(v.Bitmap().pixelColor(2, 0).red(), 0);
    EXPECT_EQ(v.Bitmap().pixelColor(0, 1).red(), 0);
    rig.Fill(200, 4, 2, 1, {Hex("01020304"), Hex("05060708")});
    EXPECT_EQ(v.Bitmap().size(), QSize(4, 2));
    EXPECT_NE(v.Bitmap().cacheKey() >> 32, key >> 32);
    EXPECT_EQ(v.Bitmap().pixelColor(3, 1).red(), 8);
}

TEST(ImageViewer, WheelZoomsInWholeNotchesWithinItsRange)
{
    ViewerRig rig;
    rig.Fill(200, 50, 50, 1, std::vector<QByteArray>(50, QByteArray(50, 'x')));
    CImageDialogBox& v = *rig.viewer;
    for (int delta : {119, -119, 121, -121, 240})
        rig.Wheel(delta);
    EXPECT_EQ(v.Zoom(), 1);
    rig.Wheel(120);
    EXPECT_EQ(v.Zoom(), 1);
    for (int i = 0; i < 25; ++i)
        rig.Wheel(-120);
    EXPECT_EQ(v.Zoom(), 20);
    rig.Wheel(120);
    EXPECT_EQ(v.Zoom(), 19);
}

// With only the left button held the wheel pages the text window instead.
TEST(ImageViewer, WheelWithTheLeftButtonPagesTheText)
{
    ViewerRig text;
    text.Fill(500, 3, 2, 1, {"abc", "def"}, false, std::vector<QByteArray>(40, "line"));
    ASSERT_NE(text.viewer->TextBar(), nullptr);
    EXPECT_EQ(text.viewer->TextFirst(), 25); // jumped to the end
    text.Wheel(120, Qt::LeftButton);
    EXPECT_EQ(text.viewer->TextFirst(), 20);
    EXPECT_EQ(text.viewer->Zoom(), 1);
}

// The FILE SAVE text window moves with every image size. Images that arrive faster than the
// viewer repaints move its scroll bar only with the viewer's own (throttled) repaints, never
// once per image, and it ends where the last image puts it.
TEST(ImageViewer, TextBarMovesAtTheRepaintPace)
{
    struct Moves : QObject
    {
        QWidget* viewer = nullptr;
        int barMoves = 0;
        int wholePaints = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Move && watched != viewer)
                ++barMoves;
            if (event->type() == QEvent::Paint && watched == viewer &&
                static_cast<QPaintEvent*>(event)->rect().contains(viewer->rect()))
                ++wholePaints;
            return false;
        }
    } moves;
    auto fill = [](ViewerRig& rig, int size) {
        rig.Fill(imageviewer::kModeFileSave, size, size, 1,
                 std::vector<QByteArray>(std::size_t(size), QByteArray(size, 'x')), false,
                 std::vector<QByteArray>(40, "line"));
    };
    ViewerRig rig;
    fill(rig, 10);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return rig.viewer->TextBar() != nullptr; }, 10s));
    moves.viewer = rig.viewer.get();
    rig.viewer->TextBar()->installEventFilter(&moves);
    rig.viewer->installEventFilter(&moves);
    for (int size = 11; size < 61; ++size)
        fill(rig, size);
    EXPECT_LE(moves.barMoves, moves.wholePaints + 1);

    ViewerRig last;
    fill(last, 60);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return last.viewer->TextBar() != nullptr; }, 10s));
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return rig.viewer->TextBar()->geometry() == last.viewer->TextBar()->geometry(); }, 10s))
        << "the text bar is left where an earlier image put it";
}

TEST(ImageViewer, AutoSaveOncePerRequest)
{
    testsupport::MessageRecorder messages;
    ViewerRig rig;
    rig.Fill(200, 3, 2, 1, {Hex("010203"), Hex("040506")}, true);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return rig.viewer->AutoSaveCount() == 1; }, 30s));
    rig.viewer->update();
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.Raw(), QStringList{"1.raw"});
    EXPECT_EQ(ReadAll(rig.work.File("1.raw")), Hex("010203040506"));
    EXPECT_TRUE(rig.viewer->windowTitle().endsWith(" - 1.raw"));
    EXPECT_TRUE(messages.Texts().isEmpty());
}

// A 1500-row image shows 1000 rows and is saved whole.
TEST(ImageViewer, AutoSaveWritesRowsBeyondTheDrawnOnes)
{
    ViewerRig rig;
    rig.Fill(200, 4, 1500, 1, std::vector<QByteArray>(1500, QByteArray(4, '\x07')), true);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return rig.viewer->AutoSaveCount() == 1; }, 30s));
    EXPECT_EQ(rig.viewer->Bitmap().height(), 1000);
    EXPECT_EQ(ReadAll(rig.work.File("1.raw")).size(), 6000);
}

// FILE SAVE: only once the text is complete, which the save marks as saved; the machine's tag
// reaches the file name only reduced to a safe name.
TEST(ImageViewer, FileSaveAutoSavesOnceTheTextIsComplete)
{
    testsupport::MessageRecorder messages;
    ViewerRig fileSave;
    fileSave.Fill(500, 3, 2, 1, {Hex("102030"), Hex("405060")}, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(fileSave.viewer->AutoSaveCount(), 0);
    CImageModel& m = fileSave.viewer->Model();
    m.TakeTextLines({"AB\n"});
    m.TakeSaveInfo("../../x/y", "AB\n");
    fileSave.viewer->Refresh();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fileSave.viewer->AutoSaveCount() == 1; }, 30s));
    EXPECT_EQ(m.GetTextState(), TextState::Saved);
    const QString saved = fileSave.work.File("FileSave/FileSave_______x_y_1.raw");
    EXPECT_EQ(ReadAll(saved).size(), 60);
    EXPECT_TRUE(messages.Texts().isEmpty());
}

TEST(ImageViewer, CloseAndModeButtons)
{
    ViewerRig rig;
    int code = 0;
    rig.viewer->SetCloseCodeTarget(&code);
    QSignalSpy closed(rig.viewer.get(), &CImageDialogBox::ViewerClosed);
    rig.Fill(400, 3, 2, 1, {"abc", "def"});
    rig.Fill(400, 3, 2, 1, {"abc", "def"}); // refreshing a mode-400 viewer is harmless
    EXPECT_FALSE(rig.viewer->ReportLoadButton()->isVisible());
    rig.viewer->close();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(code, 104);
    EXPECT_FALSE(rig.viewer->isVisible()); // hidden at once; the view deletes it
    rig.Fill(600, 3, 2, 1, {"abc", "def"});
    EXPECT_FALSE(rig.viewer->LoadButton()->isEnabled());
    EXPECT_FALSE(rig.viewer->SaveButton()->isEnabled());
    EXPECT_TRUE(rig.viewer->ReportLoadButton()->isEnabled());
}

namespace {

// A FILE SAVE viewer with one text line and a scripted chooser, whose win.ini lies in its
// temporary folder, and a read-only viewer that loads reports with the same chooser.
struct ReportRig
{
    testsupport::MessageRecorder messages;
    QString next;
    ViewerRig writer{1, [this](QWidget*, bool, const QString&) { return next; }};
    ViewerRig reader{1, [this](QWidget*, bool, const QString&) { return next; }};
    ReportRig()
    {
        qputenv("XDG_CONFIG_HOME", writer.work.Path().toUtf8());
        writer.viewer->setWindowTitle("FILE SAVE MODE");
        writer.Fill(500, 3, 2, 1, {Hex("102030"), Hex("405060")}, false, {"AB\n"});
        reader.viewer->setWindowTitle("FILE SAVE MODE - READ ONLY");
        reader.Fill(600, 400, 200, 2, {});
    }
    // SAVE under `name` in the writer's folder; the file's bytes.
    QByteArray Save(const QString& name)
    {
        next = writer.work.File(name);
        writer.viewer->OnSave();
        return ReadAll(writer.work.File(name.endsWith(".raw") ? name : name + ".raw"));
    }
    // A file of `bytes` in the writer's folder given to REPORT LOAD.
    void ReportLoad(const QString& name, const QByteArray& bytes, qint64 size = -1)
    {
        QFile f(writer.work.File(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        if (size >= 0) {
            ASSERT_TRUE(f.resize(size));
        }
        f.close();
        next = f.fileName();
        reader.viewer->OnReportLoad();
    }
};

} // namespace

TEST(ImageViewer, SaveNumbersSaveFileName)
{
    ReportRig rig;
    const QByteArray file = rig.Save("report");
    ASSERT_EQ(file.size(), 60);
    // "Save File Name" numbers the file in the chosen folder.
    rig.next = rig.writer.work.File("Save File Name");
    rig.writer.viewer->OnSave();
    EXPECT_EQ(ReadAll(rig.writer.work.File("1.raw")), file);
}

TEST(ImageViewer, ReportLoadTakesImageAndText)
{
    ReportRig rig;
    const QByteArray file = rig.Save("report");
    rig.ReportLoad("copy.raw", file);
    const CImageModel& m = rig.reader.viewer->Model();
    EXPECT_EQ(m.Width(), 3);
    EXPECT_EQ(m.Height(), 2);
    ASSERT_EQ(m.TextLines().size(), 1u);
    EXPECT_EQ(m.TextLines()[0], "AB \n");
    EXPECT_EQ(rig.reader.viewer->windowTitle(), "FILE SAVE MODE - copy.raw");
}

// A file whose pixels do not match its tag, and a file over a report's largest size (whose
// markers decide first, as for any file), are refused and change nothing.
TEST(ImageViewer, ReportLoadRefusesWrongFiles)
{
    ReportRig rig;
    const QByteArray file = rig.Save("report");
    rig.ReportLoad("good.raw", file);
    const struct
    {
        const char* name;
        QByteArray bytes;
        qint64 size;
        const char* message;
    } cases[] = {
        {"bad", file + "x", -1, "The File Size is wrong!!"},
        {"no markers", "plain bytes", 20 * 1024 * 1024, "Different File Type!!"},
        {"no end marker", "<TEXT WINDOW START>\nA\n", 20 * 1024 * 1024, "Different File Type!!"},
        {"both markers", file.left(file.size() - 6), 20 * 1024 * 1024, "The File Size is wrong!!"},
    };
    for (const auto& c : cases) {
        const qsizetype before = rig.messages.Texts().size();
        rig.ReportLoad(QStringLiteral("big-%1.raw").arg(c.name), c.bytes, c.size);
        ASSERT_EQ(rig.messages.Texts().size(), before + 1) << c.name;
        EXPECT_EQ(rig.messages.Texts().last(), c.message) << c.name;
        EXPECT_EQ(rig.reader.viewer->Model().Width(), 3) << c.name;
    }
}

// LOAD reads the plain pixels into the current geometry.
TEST(ImageViewer, LoadReadsPlainPixels)
{
    QString next;
    ViewerRig plain(1, [&](QWidget*, bool, const QString&) { return next; });
    plain.Fill(200, 3, 2, 1, {Hex("000000"), Hex("000000")});
    QFile raw(plain.work.File("p.raw"));
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    raw.write(Hex("0a0b0c0d0e0f"));
    raw.close();
    next = plain.work.File("p.raw");
    plain.viewer->OnLoad();
    EXPECT_EQ(plain.viewer->Model().DataMode(), 2);
    EXPECT_EQ(plain.viewer->Model().ImageRow(1), "0D0E0F");
}

// Saving an empty image reports the error and writes nothing.
TEST(ImageViewer, SaveOfAnEmptyImageIsRefused)
{
    testsupport::MessageRecorder messages;
    QString next;
    ViewerRig plain(1, [&](QWidget*, bool, const QString&) { return next; });
    qputenv("XDG_CONFIG_HOME", plain.work.Path().toUtf8());
    plain.Fill(200, 0, 0, 1, {});
    next = plain.work.File("empty");
    plain.viewer->OnSave();
    EXPECT_TRUE(messages.Texts().contains("Save Error!\nPlease Save the image again."));
    EXPECT_FALSE(QFile::exists(plain.work.File("empty.raw")));
}
