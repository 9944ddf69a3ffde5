// The image viewer's model without a window: a page's image handed over row by row, the
// File Save text and its state, and the auto-save it allows.
#include "viewers/core/ImageModel.h"

#include "viewers/core/ImageViewerLayout.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace viewers;

namespace {

// A receive page of 4 rows of 8 bytes that stamps the rows it writes, as the engine's do.
struct Page
{
    std::array<std::uint8_t, 32> bytes{};
    std::array<std::uint64_t, 4> stamps{};
    std::uint64_t epoch = 1;
    int written = 0;
    void Write(int row, const char* text)
    {
        std::memcpy(&bytes[std::size_t(row) * 8], text, std::strlen(text));
        stamps[std::size_t(row)] = epoch;
        written = std::max(written, row + 1);
    }
    PageRows Take()
    {
        PageRows rows;
        rows.data = bytes.data();
        rows.stride = 8;
        rows.written = written;
        rows.source = this;
        rows.stamps = stamps.data();
        rows.rangeSince = 0; // no range: every kept row is checked by its stamp
        rows.nextSince = ++epoch;
        return rows;
    }
};

} // namespace

TEST(ImageModel, PageImageKeepsWrittenRowsAndZeroRowsPast)
{
    Page page;
    page.Write(0, "ABC");
    CImageModel m;
    m.TakePageImage(page.Take(), 3, 3, 1, 3, 3, true);
    EXPECT_EQ(m.ImageRowCount(), 3);
    EXPECT_EQ(m.StoredRows().size(), 1u);
    EXPECT_EQ(m.ImageRow(0), "ABC");
    EXPECT_EQ(m.ImageRow(2), QByteArray(3, '\0'));
    EXPECT_TRUE(m.ImageValid());
    EXPECT_TRUE(m.TakeNewImage());
    EXPECT_FALSE(m.TakeNewImage());
    EXPECT_TRUE(m.AutoSaveDue());
}

// The next image of the same page marks for drawing only the rows the page changed.
TEST(ImageModel, NextImageMarksOnlyChangedRows)
{
    Page page;
    page.Write(0, "ABC");
    page.Write(1, "DEF");
    CImageModel m;
    m.TakePageImage(page.Take(), 3, 2, 1, 2, 3, false);
    m.ClearRowMarks();
    page.Write(1, "XYZ");
    m.TakePageImage(page.Take(), 3, 2, 1, 2, 3, false);
    EXPECT_TRUE(m.RowsMarked());
    EXPECT_FALSE(m.RowChanged(0));
    EXPECT_TRUE(m.RowChanged(1));
    EXPECT_EQ(m.ImageRow(1), "XYZ");
}

// File Save text: drawn and due for saving once its information came; saved once.
TEST(ImageModel, FileSaveTextStates)
{
    CImageModel m;
    m.SetMode(imageviewer::kModeFileSave);
    Page page;
    page.Write(0, "AB");
    m.TakePageImage(page.Take(), 2, 1, 1, 1, 2, true);
    m.TakeTextLines({"a long first line\n", "second\n"});
    EXPECT_EQ(m.GetTextState(), TextState::Pending);
    EXPECT_FALSE(m.TextShown());
    EXPECT_FALSE(m.TakeAutoSave());
    m.TakeSaveInfo("2P1234567", "INFO");
    EXPECT_EQ(m.TextLines()[0], "INFO"); // no tail of the longer line remains
    EXPECT_EQ(m.SaveTag(), "2P1234567");
    EXPECT_EQ(m.GetTextState(), TextState::Complete);
    EXPECT_TRUE(m.TakeAutoSave());
    EXPECT_EQ(m.GetTextState(), TextState::Saved);
    EXPECT_TRUE(m.TextShown());
    EXPECT_FALSE(m.TakeAutoSave());
}

TEST(ImageModel, FileImageRoundTrip)
{
    rawfile::RawImage image;
    image.width = 2;
    image.height = 2;
    image.dataMode = 2;
    image.rows = {"0A0B", "0C0D"};
    image.textLines = {"T\n"};
    CImageModel m;
    m.TakeImage(image);
    const rawfile::RawImage back = m.CurrentImage();
    EXPECT_EQ(back.width, 2);
    EXPECT_EQ(back.dataMode, 2);
    EXPECT_EQ(back.rows, image.rows);
    EXPECT_EQ(back.textLines, image.textLines);
    EXPECT_FALSE(m.RowsMarked()); // a file's rows are all drawn anew
}
