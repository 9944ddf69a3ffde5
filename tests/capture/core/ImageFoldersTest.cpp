#include "capture/core/ImageFolders.h"

#include "TempFolder.h"

#include "platform/Profile.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace lumicap;

namespace {

using lumicap::CImageFolderSettings;

QByteArray Utf16Le(const QString& text)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// Each page stores its own key and opens the browser at its own folder; nothing else moves.
TEST(ImageFolders, EachPageRemembersItsFolderUnderItsKey)
{
    testsupport::TempWorkFolder work;
    const QString ini = work.File(QStringLiteral("win.ini"));
    CImageFolderSettings settings(ini);
    int count = 0;
    const lumicap::ImageFolderPage* pages = lumicap::ImageFolderPages(&count);
    ASSERT_EQ(count, 7);
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(settings.StartFolder(pages[i].pageCode).isEmpty()) << pages[i].key;
        const QString folder = work.File(QStringLiteral("page%1").arg(i));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(settings.Remember(pages[i].pageCode, folder + QStringLiteral("/")));
        EXPECT_EQ(Profile(ini).GetProfileString(QStringLiteral("CLumicapView"), QLatin1String(pages[i].key)),
                  folder);
    }
    // A later start (a new object over the same file) opens each page at its own folder.
    CImageFolderSettings again(ini);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(again.StartFolder(pages[i].pageCode), work.File(QStringLiteral("page%1").arg(i)))
            << pages[i].key;

    const lumicap::ImageFolderPage* part2 = lumicap::ImageFolderPageOfButton(1046);
    ASSERT_NE(part2, nullptr);
    EXPECT_EQ(part2->pageCode, 1002);
    EXPECT_STREQ(part2->title, "Select Part2 Image Folder");
    EXPECT_EQ(lumicap::ImageFolderPageOfButton(1053), nullptr)
        << "1053 is the Free folder edit, not a button";
}

// A UTF-16LE WIN.INI keeps its other sections, a folder with Korean letters reads back as it
// was, and a folder that has gone opens the browser without a preselection.
TEST(ImageFolders, OtherSectionsAndNonAsciiFoldersSurvive)
{
    testsupport::TempWorkFolder work;
    const QString ini = work.File(QStringLiteral("win.ini"));
    {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Utf16Le(QStringLiteral("[Serimark]\r\nComPort=/dev/ttyUSB0\r\n[Other]\r\nA=1\r\n")));
    }
    const QString folder = work.File(QStringLiteral("이미지 폴더"));
    ASSERT_TRUE(QDir().mkpath(folder));
    CImageFolderSettings settings(ini);
    ASSERT_TRUE(settings.Remember(1006, folder));
    EXPECT_EQ(settings.StartFolder(1006), folder);
    Profile profile(ini);
    EXPECT_EQ(profile.GetProfileString(QStringLiteral("Serimark"), QStringLiteral("ComPort")),
              QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(profile.GetProfileString(QStringLiteral("Other"), QStringLiteral("A")), QStringLiteral("1"));

    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_TRUE(settings.StartFolder(1006).isEmpty());
    EXPECT_FALSE(settings.Remember(1006, QString())) << "an empty choice is a cancel";
}

} // namespace
