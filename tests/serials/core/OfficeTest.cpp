// The exported workbook opened by a spreadsheet program we did not write.
#include "Office.h"
#include "SniFixtures.h"
#include "TempFolder.h"
#include "serials/core/SniExport.h"

#include <QDir>

#include <gtest/gtest.h>

TEST(SerimarkExcel, OpensInLibreOffice)
{
    // Skips rather than fails when no office program can be found, so the test passes on machines
    // without one.
    if (testsupport::OfficeProgram().isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    testsupport::TempWorkFolder t;
    const QString path = t.File("lo.SNI");
    ASSERT_TRUE(snitest::WriteFile(path, snitest::MakeSni(2, {{"AB12"}, {"=1+1"}, {"C3"}})));
    // The stop flag stays false, so the export always runs to the end.
    const std::atomic<bool> noStop{false};
    const serials::ExportResult r = serials::WriteExcel({path, 2, 3}, noStop, {});
    ASSERT_TRUE(r.ok) << qPrintable(r.error);
    ASSERT_TRUE(QDir().mkpath(t.File("csv")));
    const testsupport::OfficeRun run = testsupport::OfficeConvert("csv", t.File("csv"), {r.path}, t.File("profile"));
    ASSERT_TRUE(run.finished) << qPrintable(run.error);
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.error);
    const QString csv = QString::fromUtf8(snitest::ReadFile(t.File("csv/LO.csv")));
    // The machine header line has to survive the round trip through the other program.
    EXPECT_TRUE(csv.contains("Machine Serial Number : KV-77")) << qPrintable(csv);
    EXPECT_TRUE(csv.contains("=1+1")) << qPrintable(csv);
}
