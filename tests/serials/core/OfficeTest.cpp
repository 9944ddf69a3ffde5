// The exported workbook opened by a spreadsheet program we did not write. LibreOffice may
// take minutes to start on a loaded machine: the test waits for it to finish, however long
// it takes; only the CTest time-out of this test program (generous, see CMakeLists.txt)
// guards against a hang.
#include "SniFixtures.h"
#include "TempFolder.h"
#include "serials/core/SniExport.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

TEST(SerimarkExcel, OpensInLibreOffice)
{
    const QString soffice = QStandardPaths::findExecutable("soffice");
    if (soffice.isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    testsupport::TempWorkFolder t;
    const QString path = t.File("lo.SNI");
    ASSERT_TRUE(snitest::WriteFile(path, snitest::MakeSni(2, {{"AB12"}, {"=1+1"}, {"C3"}})));
    const std::atomic<bool> noStop{false};
    const serials::ExportResult r = serials::WriteExcel({path, 2, 3}, noStop, {});
    ASSERT_TRUE(r.ok) << qPrintable(r.error);
    QProcess p;
    p.setWorkingDirectory(t.Path());
    p.start(soffice, {"-env:UserInstallation=file://" + t.File("profile"), "--headless", "--convert-to",
                      "csv", "--outdir", t.File("csv"), r.path});
    ASSERT_TRUE(p.waitForFinished(-1)) << qPrintable(p.errorString());
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString csv = QString::fromUtf8(snitest::ReadFile(t.File("csv/LO.csv")));
    EXPECT_TRUE(csv.contains("Machine Serial Number : KV-77")) << qPrintable(csv);
    EXPECT_TRUE(csv.contains("=1+1")) << qPrintable(csv);
}
