// Every replace path of the programs with a symbolic link in the file's place. A link to a
// regular file in another folder, directly or through a second link, is written through: the
// program's function succeeds, the links stay links, the file they lead to holds the program's
// new bytes and keeps its mode, and no temporary file is left in any of the folders. A link
// to a device or a link that leads nowhere is refused with the function's own failure, and
// the link, the device and the place the link names stay as they were.
#include "ChannelStreams.h"
#include "MessageRecorder.h"
#include "SniFixtures.h"
#include "TempFolder.h"

#include "capture/core/ImageFolders.h"
#include "channelview/core/ChannelFiles.h"
#include "channelview/ui/MainFrm.h"
#include "channelview/ui/SENSIPADDoc.h"
#include "channelview/ui/SENSIPADView.h"
#include "platform/Profile.h"
#include "platform/Workbook.h"
#include "serials/core/SerimarkConfig.h"
#include "serials/core/SniEdit.h"
#include "totals/core/CountingCsv.h"
#include "totals/core/ExcelReport.h"
#include "totals/core/Language.h"
#include "totals/core/ManualAdd.h"
#include "totals/core/SumoraConfig.h"
#include "totals/core/TellerFile.h"
#include "viewers/core/GraphFiles.h"
#include "viewers/core/RawImageFile.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The four shapes of entry a replace can meet in the file's place. ReplaceThrough builds each one
// and expects the first two to be written through and the last two to be refused.
enum class Kind
{
    LinkToFile,
    ChainOfLinks,
    LinkToDevice,
    DanglingLink
};

// Gives the phrase for the SCOPED_TRACE in ReplaceThrough, so a failing check names both the
// replace path and the kind of link it met.
const char* Name(Kind kind)
{
    switch (kind) {
    case Kind::LinkToFile:
        return "a link to a file in another folder";
    case Kind::ChainOfLinks:
        return "a link to a link to a file";
    case Kind::LinkToDevice:
        return "a link to a device";
    case Kind::DanglingLink:
        return "a link that leads nowhere";
    }
    return "";
}

// Turns a Qt path into the bytes that symlink, lstat, chmod and mknod take. It uses the same
// file-name encoding as QFile, so these calls and the programs' own Qt file calls see the same
// name.
QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

// Follows links and reads the whole file. A file that cannot be opened gives a marker text
// instead, so the comparison's output shows the open failure.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Replaces any earlier content. Its asserts end only this helper, so ReplaceThrough wraps prepare
// in ASSERT_NO_FATAL_FAILURE to stop the whole case on a failed write.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The results of the programs' functions, as text for the table.
QString Said(bool ok)
{
    return ok ? QStringLiteral("true") : QStringLiteral("false");
}
QString Said(totals::CsvResult result)
{
    // The array is indexed by the result's underlying value, so its order must follow CsvResult's
    // values. For example, a result of value 4 reads "FileNotFound".
    static const char* const names[] = {"Ok",           "Missing", "OpenFailed", "BadPath",
                                        "FileNotFound", "NoMatch", "Failed",     "UnknownHeader"};
    return QString::fromLatin1(names[int(result)]);
}
QString Said(totals::TellerSaveResult result)
{
    // Indexed by underlying value like the CsvResult table: value 0 reads "Saved", 1 "OpenFailed",
    // 2 "SaveFailed".
    static const char* const names[] = {"Saved", "OpenFailed", "SaveFailed"};
    return QString::fromLatin1(names[int(result)]);
}
QString Said(const std::optional<totals::Failure>& failure)
{
    // No failure reads "saved". Otherwise the text is the failure's message key, which is how
    // `unreadable` in SumoraPaths is built.
    return failure ? totals::MessageKey(*failure) : QStringLiteral("saved");
}
// A result with the message that goes with it, the link's path written as "<link>".
QString Said(bool ok, const QString& message, const QString& link)
{
    // Every occurrence of the link's path is swapped, so the expected texts need not know the
    // temporary folder. For example, ".../links/e.SNI cannot be read" becomes "<link> cannot be
    // read".
    return ok ? Said(ok)
              : QStringLiteral("false: ") + QString(message).replace(link, QStringLiteral("<link>"));
}

// One replace path: the name of the file it replaces, a valid file of that name as the program
// wrote it, the replace itself with its result, and a check of the new file.
struct ReplacePath
{
    // Used for the trace and for the generated test name, which is built from its first word and
    // from the text inside its first parentheses.
    const char* what;
    // Used both for the link in links/ and for the file in elsewhere/, so the relative link
    // "../elsewhere/<name>" resolves to the target.
    QString name;
    // Writes a valid file at the target. It is called only for the two kinds that lead to a real
    // file.
    std::function<void(const QString& path)> prepare;
    // Runs the program's replace on the link's path and returns its result as text, which is
    // compared with one of the three expected texts below.
    std::function<QString(const QString& path)> replace;
    // Called on the target, not on the link, after a write-through, to check that the new content
    // arrived.
    std::function<void(const QString& path)> expectNew;
    QString replaced;        // the result when the replace went through
    QString deviceRefused;   // ... when the link leads to a device
    QString danglingRefused; // ... when it leads nowhere
    // ReplaceThrough chmods the target to 0640 before the replace and compares its mode with this
    // value afterwards. An entry that sets another mode states it here.
    unsigned mode = 0640;    // the replaced file's mode, 0640 before
};

// ---- Sumora

totals::PassedRow RowOf(const QByteArray& line)
{
    // Splits at commas without any quote handling, then resizes to kPassedColumns, so a short line
    // gets default cells and a long one is cut.
    const QStringList fields = QString::fromLatin1(line).split(QLatin1Char(','));
    totals::PassedRow row(fields.begin(), fields.end());
    row.resize(totals::kPassedColumns);
    return row;
}

QByteArray CurrentHeader()
{
    // The header the programs write now. It is built from the built-in column names in the current
    // code page and shared by prepare, replace and expectNew.
    return totals::BuildCsvHeader(totals::BuiltInColumnNameTable(), totals::CodePage());
}

// A day file of the current layout with two rows; the second gets five notes by hand.
const QByteArray kDayRows =
    "1,01/02/2017,10:00:00,N/A,N/A,N/A,N/A,N/A,SN,USD,1,U100,1,100,,,,,,,,,,,,,,,,,,,,,"
    ",,,,,,,,1,100,,\r\n"
    "2,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/A,SN12345678,USD,2,U100,3,300,U50,2,100,,"
    ",,,,,,,,,,,,,,,,,,,,,,,5,400,,\r\n";

totals::ManualAddRecord ManualRecord()
{
    // Row(1) is the second data row of kDayRows, the one holding U100 3 and U50 2 with a total of
    // 400.
    totals::ManualAddRecord rec = totals::LoadManualRecord(
        totals::PassedTable(CurrentHeader() + kDayRows, totals::CodePage()).Row(1), 1);
    // counts copies each denomination's present count, so ApplyManualCounts sees them unchanged.
    // Only manual[0] is given a value; the other nine stay empty.
    QString counts[10], manual[10];
    for (int i = 0; i < 10; ++i)
        counts[i] = rec.rows[i].szCount;
    // Five notes on the first denomination, U100, add 500 to that row's 400, which gives the 900
    // that expectNew reads.
    manual[0] = QStringLiteral("5");
    totals::ApplyManualCounts(rec, counts, manual);
    return rec;
}

// A day file of the older layout: 43 names, no machine serial.
QByteArray OlderDayFile()
{
    // kPassedColumns - 1 bracketed names, each followed by a comma: one column fewer than the
    // current layout. The data row likewise has no serial field after its N/A fields.
    QByteArray header;
    for (int i = 0; i < totals::kPassedColumns - 1; ++i)
        header += "[c" + QByteArray::number(i) + "],";
    return header + "\r\n" +
           "1,01/02/2017,10:11:12,N/A,N/A,N/A,N/A,N/A,USD,2,U100,3,300,U50,2,100,"
           ",,,,,,,,,,,,,,,,,,,,,,,,5,400,,\r\n";
}

// A row of the current layout with serial SN9. SaveLastRow must append it under the current header
// even though the file it replaces has the older one.
const QByteArray kNewRow =
    "2,01/03/2017,11:00:00,N/A,N/A,N/A,N/A,N/A,SN9,USD,1,U100,2,200,,,,,,,,,,,,,,,,,,,,,,,,"
    ",,,,,2,200,,";

// The same date goes to ReportFileName, which names the entry's file, and to WriteReport, so the
// report lands on the file the link stands for.
const QDate kReportDay(2020, 1, 1);

std::vector<totals::TellerRecord> Tellers(const char* name)
{
    // One record made of a name and two fixed strings. prepare writes "alice" and replace writes
    // "bob", so reading back "bob" shows the new file arrived.
    return {{QString::fromLatin1(name), QStringLiteral("pw1234"), QStringLiteral("sp9999")}};
}

const totals::TellerCipher& Cipher()
{
    // Built once on first use and shared by every save and load here, so the file saved in replace
    // can be loaded in expectNew.
    static const totals::TellerCipher cipher(totals::kDefaultTellerPassPhrase);
    return cipher;
}

std::vector<ReplacePath> SumoraPaths()
{
    using namespace totals;
    // The single text expected from WriteReport for both refused kinds.
    const QString unreadable = Said(std::optional<Failure>(Failure::ExcelUnreadable));
    return {
        {"Sumora ConfigInfo.conf (Profile)", "ConfigInfo.conf",
         [](const QString& path) {
             WriteBytes(path, "[Config]\r\ncsvSavePath=/counts\r\nLanguage=English\r\n");
         },
         [](const QString& path) { return Said(ConfigInfo(path).SetLanguage(QStringLiteral("Deutsch"))); },
         [](const QString& path) {
             EXPECT_EQ(ConfigInfo(path).Language(), "Deutsch");
             // The untouched CsvSavePath shows the whole profile was rewritten with its other keys
             // kept.
             EXPECT_EQ(ConfigInfo(path).CsvSavePath(), "/counts");
         },
         "true", "false", "false"},
        // The teller file is owner-only whatever mode the file it replaces had.
        {"Sumora teller file (SaveTellerFile)", "TLData.conf",
         [](const QString& path) {
             ASSERT_EQ(SaveTellerFile(path, Tellers("alice"), Cipher(), CodePage()), TellerSaveResult::Saved);
         },
         [](const QString& path) { return Said(SaveTellerFile(path, Tellers("bob"), Cipher(), CodePage())); },
         [](const QString& path) {
             std::vector<TellerRecord> records;
             EXPECT_EQ(LoadTellerFile(path, Cipher(), CodePage(), &records), TellerLoadResult::Loaded);
             EXPECT_EQ(records, Tellers("bob"));
         },
         "Saved", "OpenFailed", "OpenFailed", 0600},
        {"Sumora manual add (SaveManualRow)", "SUMORA-CntData-20170102.csv",
         [](const QString& path) { WriteBytes(path, CurrentHeader() + kDayRows); },
         [](const QString& path) {
             // The record comes from kDayRows, not from the file at path. For the refused kinds,
             // the result is therefore SaveManualRow's own failure.
             return Said(SaveManualRow(path, CodePage(), ManualRecord(), QStringLiteral("kim")));
         },
         [](const QString& path) {
             const PassedTable table(ReadBytes(path), CodePage());
             ASSERT_EQ(table.size(), 2u);
             EXPECT_EQ(table.Cell(1, PassedCol::TellerName), "kim");
             EXPECT_EQ(table.Cell(1, PassedCol::TotalValue), "900");
         },
         "Ok", "Failed", "FileNotFound"},
        {"Sumora day file of the older layout (SaveLastRow)", "SUMORA-CntData-20170103.csv",
         [](const QString& path) { WriteBytes(path, OlderDayFile()); },
         [](const QString& path) {
             CountingStore store;
             // The store holds only kNewRow, which SaveLastRow writes to the file under the given
             // header.
             store.AddRow(RowOf(kNewRow));
             return Said(store.SaveLastRow(path, CurrentHeader()));
         },
         [](const QString& path) {
             const QByteArray bytes = ReadBytes(path);
             // Two rows under the current header, ending with the new one, show that the older row
             // was kept across the change of layout.
             EXPECT_TRUE(bytes.startsWith(CurrentHeader())) << bytes.toStdString();
             EXPECT_TRUE(bytes.endsWith(BuildCsvLine(RowOf(kNewRow), CodePage()))) << bytes.toStdString();
             EXPECT_EQ(PassedTable(bytes, CodePage()).size(), 2u);
         },
         "Ok", "Failed", "BadPath"},
        {"Sumora report workbook (WriteReport)", QFileInfo(ReportFileName("x", kReportDay, "t1")).fileName(),
         [](const QString& path) {
             platform::Workbook book;
             // Column 3 is formatted as text, and column 1 gets a heading and one row, so the
             // workbook holds something WriteReport must keep.
             book.SetColumnFormat(3, QStringLiteral("@"));
             book.SetCell(1, 1, QStringLiteral("No"));
             book.SetCell(2, 1, QStringLiteral("first"));
             ASSERT_TRUE(book.SaveAs(path)) << book.ErrorString().toStdString();
         },
         [](const QString& path) {
             return Said(WriteReport({QFileInfo(path).absolutePath(), kReportDay, QStringLiteral("t1"),
                                      RowOf(kNewRow), ReportHeadings(BuiltInColumnNameTable())}));
         },
         [](const QString& path) {
             const std::optional<platform::Workbook> book = platform::Workbook::Read(path);
             ASSERT_TRUE(book.has_value());
             // WriteReport added one row below the two that were present. Its first cell, "2", is
             // kNewRow's first field.
             EXPECT_EQ(book->Active().LastRow(), 3);
             EXPECT_EQ(platform::Workbook::CellText(book->Active().Cell(2, 1)), "first");
             EXPECT_EQ(platform::Workbook::CellText(book->Active().Cell(3, 1)), "2");
         },
         "saved", unreadable, unreadable},
    };
}

// ---- Serimark

std::vector<snitest::RecordSpec> SniRecords(const char* first)
{
    // Two records; only the first one's serial varies, so the file expected after the edit is
    // MakeSni with "AB12C" first.
    return {{QString::fromLatin1(first)}, {QStringLiteral("SER2")}};
}

std::vector<ReplacePath> SerimarkPaths()
{
    return {
        {"Serimark SNI serial edit (RewriteRecordSerial)", "e.SNI",
         [](const QString& path) { WriteBytes(path, snitest::MakeSni(2, SniRecords("SER1"))); },
         [](const QString& path) {
             QString why;
             // The serial is given in lower case, and the expected file holds it in upper case.
             const bool ok = serials::RewriteRecordSerial(path, 2, 1, QStringLiteral("ab12c"), &why);
             return Said(ok, why, path);
         },
         [](const QString& path) { EXPECT_EQ(ReadBytes(path), snitest::MakeSni(2, SniRecords("AB12C"))); },
         "true", "false: <link> cannot be read", "false: <link> cannot be read"},
        {"Serimark Setting.ini (SerimarkSettings::Write)", "Setting.ini",
         [](const QString& path) { WriteBytes(path, "[Setting]\r\nSERVER_PORT=5000\r\nBANK_NAME=Old\r\n"); },
         [](const QString& path) {
             // Fields not set here keep their defaults. After Write, Read must give back the three
             // fields that were set.
             serials::SerimarkSettings settings;
             settings.serverPort = QStringLiteral("5001");
             settings.bankName = QStringLiteral("Bank");
             settings.branchName = QStringLiteral("Branch");
             return Said(settings.Write(path));
         },
         [](const QString& path) {
             serials::SerimarkSettings settings;
             ASSERT_TRUE(settings.Read(path));
             EXPECT_EQ(settings.serverPort, "5001");
             EXPECT_EQ(settings.bankName, "Bank");
             EXPECT_EQ(settings.branchName, "Branch");
         },
         "true", "false", "false"},
    };
}

// ---- Lumicap

viewers::rawfile::RawImage RawImageOf(const QByteArray& row)
{
    // One row whose byte count is the width. The other fields are fixed, so the file from prepare
    // and the one from replace differ only in the row.
    viewers::rawfile::RawImage image;
    image.width = int(row.size());
    image.height = 1;
    image.dataMode = 1;
    image.rows = {row};
    image.textLines = {"AB\n"};
    return image;
}

QByteArray GraphFile(std::uint8_t first)
{
    // Only the first sample varies, so GraphFile(1) and GraphFile(9) differ in one sample byte.
    const std::uint8_t samples[] = {first, 2, 3, 4};
    return viewers::BuildGraphRawFile(1, 2, 2, samples, 4, viewers::GraphDataMode::Raw);
}

std::vector<ReplacePath> LumicapPaths()
{
    namespace rawfile = viewers::rawfile;
    return {
        {"Lumicap raw SAVE (WriteFileReplacing)", "image.RAW",
         [](const QString& path) {
             WriteBytes(path, rawfile::EncodeRawFile(RawImageOf("\x10\x20\x30"), true));
         },
         [](const QString& path) {
             return Said(
                 rawfile::WriteFileReplacing(path, rawfile::EncodeRawFile(RawImageOf("\x40\x50"), true)));
         },
         [](const QString& path) {
             EXPECT_EQ(ReadBytes(path), rawfile::EncodeRawFile(RawImageOf("\x40\x50"), true));
         },
         "true", "false", "false"},
        {"Lumicap graph save (WriteGraphFileData)", "Type3-1.raw",
         [](const QString& path) { WriteBytes(path, GraphFile(1)); },
         [](const QString& path) {
             QString written, error;
             // The expected refusals are built from strerror's own texts, EPERM for a device and
             // ENOENT for a dangling link, so they match whatever the machine's C library says.
             const bool ok = viewers::WriteGraphFileData(path, GraphFile(9), false, &written, &error);
             return Said(ok, error, path);
         },
         [](const QString& path) { EXPECT_EQ(ReadBytes(path), GraphFile(9)); }, "true",
         QStringLiteral("false: ") + QString::fromLocal8Bit(std::strerror(EPERM)),
         QStringLiteral("false: ") + QString::fromLocal8Bit(std::strerror(ENOENT))},
        {"Lumicap win.ini image folders (CImageFolderSettings::Remember)", "win.ini",
         [](const QString& path) {
             // Another section and an already set FreeImage key, both of which expectNew expects
             // to find unchanged.
             WriteBytes(path, "[Other]\r\nkey=1\r\n[CLumicapView]\r\nFreeImage=/old\r\n");
         },
         [](const QString& path) {
             return Said(lumicap::CImageFolderSettings(path).Remember(1001, QStringLiteral("/images/part1")));
         },
         [](const QString& path) {
             const Profile profile(path);
             EXPECT_EQ(profile.GetProfileString(QStringLiteral("CLumicapView"), QStringLiteral("Part1Image")),
                       "/images/part1");
             EXPECT_EQ(profile.GetProfileString(QStringLiteral("CLumicapView"), QStringLiteral("FreeImage")),
                       "/old");
             EXPECT_EQ(profile.GetProfileString(QStringLiteral("Other"), QStringLiteral("key")), "1");
         },
         "true", "false", "false"},
    };
}

// ---- Sensipad: Save As through the main frame, whose document builds the message.

// Chooses the menu bar's `menu` item `item` the way a user does: a click on the menu's title,
// then one on the item in the menu that opens.
bool ChooseFromMenu(QMainWindow& window, const char* menu, const char* item)
{
    // Shown first so the menu bar is laid out and actionGeometry gives a place to click.
    window.show();
    QMenuBar* bar = window.menuBar();
    for (QAction* title : bar->actions()) {
        if (title->text() != QLatin1String(menu) || !title->menu())
            continue;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
        QMenu* opened = title->menu();
        // The click on the title must have opened the menu. If it did not, this gives up rather
        // than triggering the action directly.
        if (!opened->isVisible())
            return false;
        for (QAction* action : opened->actions()) {
            if (action->text() == QLatin1String(item) && action->isEnabled()) {
                QTest::mouseClick(opened, Qt::LeftButton, {}, opened->actionGeometry(action).center());
                return true;
            }
        }
        // A title whose menu has no enabled item of that text is closed, and the search goes on
        // with later titles.
        opened->close();
    }
    return false;
}

std::vector<ReplacePath> SensipadPaths()
{
    using testsupport::channelview::SampleCfChannels;
    return {
        {"Sensipad Save As (CMainFrame, CChannelDoc::SaveTo)", "cf.txt",
         [](const QString& path) {
             WriteBytes(path, sensipad::channelfiles::WriteCfData(SampleCfChannels(1)));
         },
         [](const QString& path) {
             // Collects the messages the document puts up, so the result is their text, or "saved"
             // when there are none.
             testsupport::MessageRecorder messages;
             sensipad::CMainFrame frame;
             // The chooser returns the link's path, so Save As writes there without a dialog.
             frame.SetFileChooser([path](QWidget*, bool, const QString&, const QString&) { return path; });
             QMdiSubWindow* sub = frame.NewDocument(sensipad::CMainFrame::DocKind::CF);
             // Five channels against the prepared file's one, so expectNew can tell the new
             // content from the old.
             qobject_cast<sensipad::CSENSIPADView*>(sub->widget())
                 ->GetDocument()
                 ->SetChannels(SampleCfChannels(5));
             if (!ChooseFromMenu(frame, "&File", "Save &As..."))
                 return QStringLiteral("Save As cannot be chosen");
             return messages.Texts().isEmpty()
                        ? QStringLiteral("saved")
                        : messages.Texts().join(QLatin1Char('\n')).replace(path, QStringLiteral("<link>"));
         },
         [](const QString& path) {
             EXPECT_EQ(ReadBytes(path), sensipad::channelfiles::WriteCfData(SampleCfChannels(5)));
         },
         "saved", QStringLiteral("Cannot save <link>: ") + QString::fromLocal8Bit(std::strerror(EPERM)),
         QStringLiteral("Cannot save <link>: ") + QString::fromLocal8Bit(std::strerror(ENOENT))},
    };
}

std::vector<ReplacePath> AllPaths()
{
    // SumoraPaths first, then the other three lists in order. Each test parameter is an index into
    // this list, and each call rebuilds it.
    std::vector<ReplacePath> all = SumoraPaths();
    for (auto more : {SerimarkPaths(), LumicapPaths(), SensipadPaths()})
        all.insert(all.end(), more.begin(), more.end());
    return all;
}

// What a test can see of an entry without following it or reading it.
struct Look
{
    // The fields are compared together through the defaulted operator==, so a link that was
    // removed and made again shows up as a new node or a new change time.
    bool exists = false;
    mode_t mode = 0;
    ino_t node = 0;
    dev_t device = 0;
    std::int64_t changed = 0;
    std::int64_t modified = 0;
    QString target;

    bool operator==(const Look&) const = default;
};

Look LookAt(const QString& path)
{
    Look look;
    struct stat st = {};
    // lstat does not follow a link, so this describes the link itself. A missing entry keeps
    // exists false and every other field at its default, so two missing entries compare equal.
    if (::lstat(Native(path).constData(), &st) != 0)
        return look;
    look.exists = true;
    look.mode = st.st_mode;
    look.node = st.st_ino;
    look.device = st.st_rdev;
    // Seconds and nanoseconds are joined into one count. For example, 2 s and 5 ns give
    // 2000000005.
    look.changed = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    look.modified = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    look.target = QFileInfo(path).symLinkTarget();
    return look;
}

std::ostream& operator<<(std::ostream& out, const Look& look)
{
    // The mode is printed in octal, then decimal is restored for the node number.
    return out << (look.exists ? "" : "missing, ") << "mode " << std::oct << look.mode << std::dec
               << ", node " << look.node << ", target \"" << look.target.toStdString() << '"';
}

// The names in a folder, hidden ones too.
std::string Entries(const QString& folder)
{
    // Hidden and System are included so that dot-files and broken links are listed too, and
    // sorting by name makes two listings comparable.
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)
        .join(QLatin1Char(' '))
        .toStdString();
}

// A character device of our own, the same as the null device, so no write through a link can
// reach the machine's /dev/null; that one only where no device can be made (no root).
QString MakeDevice(const QString& folder)
{
    const QString path = folder + QStringLiteral("/null");
    // mknod needs privilege. When it fails, the reason is printed and the link leads to /dev/null
    // instead, which is checked more loosely at the end.
    if (::mknod(Native(path).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        return path;
    std::printf("mknod: %s; the link leads to /dev/null\n", std::strerror(errno));
    return QStringLiteral("/dev/null");
}

// In a fresh folder, builds one kind, records the link, the hop, the device and every folder
// listing, then runs the replace on the link. After that, the entries must be unchanged, and the
// result and the target or device are checked according to the kind.
void ReplaceThrough(const ReplacePath& p, Kind kind)
{
    SCOPED_TRACE(std::string(p.what) + " with " + Name(kind));
    testsupport::TempWorkFolder work;
    const QString links = work.File(QStringLiteral("links"));
    const QString hops = work.File(QStringLiteral("hops"));
    const QString elsewhere = work.File(QStringLiteral("elsewhere"));
    const QString devices = work.File(QStringLiteral("devices"));
    for (const QString& folder : {links, hops, elsewhere, devices})
        ASSERT_TRUE(QDir().mkpath(folder));
    const QString link = links + QLatin1Char('/') + p.name;
    const QString hop = hops + QStringLiteral("/hop");
    const QString target = elsewhere + QLatin1Char('/') + p.name;
    // Seen from links/, this reaches the target. The chain mixes forms: the hop points to the
    // target by an absolute path, and the link points to the hop by "../hops/hop".
    const QByteArray relativeTarget = Native(QStringLiteral("../elsewhere/") + p.name);

    QString device;
    switch (kind) {
    case Kind::LinkToFile:
    case Kind::ChainOfLinks:
        ASSERT_NO_FATAL_FAILURE(p.prepare(target));
        // Sets the mode that the later check compares with p.mode.
        ASSERT_EQ(::chmod(Native(target).constData(), 0640), 0);
        if (kind == Kind::LinkToFile) {
            ASSERT_EQ(::symlink(relativeTarget.constData(), Native(link).constData()), 0);
        } else {
            ASSERT_EQ(::symlink(Native(target).constData(), Native(hop).constData()), 0);
            ASSERT_EQ(::symlink("../hops/hop", Native(link).constData()), 0);
        }
        break;
    case Kind::LinkToDevice:
        device = MakeDevice(devices);
        ASSERT_EQ(::symlink(Native(device).constData(), Native(link).constData()), 0);
        break;
    case Kind::DanglingLink:
        // The same relative target as LinkToFile, but nothing is prepared there, so the link names
        // a file that does not exist.
        ASSERT_EQ(::symlink(relativeTarget.constData(), Native(link).constData()), 0);
        break;
    }
    // The snapshots are taken after the entries are built and before the replace. For kinds
    // without a hop or a device, both snapshots are of a missing entry.
    const Look linkBefore = LookAt(link);
    const Look hopBefore = LookAt(hop);
    const Look deviceBefore = LookAt(device);
    const std::string linksBefore = Entries(links);
    const std::string hopsBefore = Entries(hops);
    const std::string elsewhereBefore = Entries(elsewhere);
    const std::string devicesBefore = Entries(devices);

    // The replace always gets the link's path, never the target's.
    const std::string result = p.replace(link).toStdString();

    EXPECT_EQ(LookAt(link), linkBefore) << "the link was replaced";
    EXPECT_EQ(LookAt(hop), hopBefore) << "the second link was replaced";
    // Nothing else in any folder: no temporary file, no file made in a link's place.
    EXPECT_EQ(Entries(links), linksBefore);
    EXPECT_EQ(Entries(hops), hopsBefore);
    EXPECT_EQ(Entries(elsewhere), elsewhereBefore);
    EXPECT_EQ(Entries(devices), devicesBefore);
    switch (kind) {
    case Kind::LinkToFile:
    case Kind::ChainOfLinks: {
        EXPECT_EQ(result, p.replaced.toStdString());
        struct stat st = {};
        ASSERT_EQ(::lstat(Native(target).constData(), &st), 0);
        // lstat must see a regular file at the target, so a replace that put a link or another
        // entry there fails.
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Masking with 07777 keeps only the permission bits. For example, 0100640 gives 0640.
        EXPECT_EQ(st.st_mode & 07777, p.mode) << std::oct << (st.st_mode & 07777);
        p.expectNew(target);
        break;
    }
    case Kind::LinkToDevice:
        EXPECT_EQ(result, p.deviceRefused.toStdString());
        // Other processes use the machine's own device, so its times can change. Only its mode,
        // node and device number are compared.
        if (device == QLatin1String("/dev/null")) {
            // The machine's own, which other programs use meanwhile: only what it is.
            const Look now = LookAt(device);
            EXPECT_TRUE(now.mode == deviceBefore.mode && now.node == deviceBefore.node &&
                        now.device == deviceBefore.device)
                << now;
        } else {
            EXPECT_EQ(LookAt(device), deviceBefore) << "the device was replaced or changed";
        }
        break;
    case Kind::DanglingLink:
        EXPECT_EQ(result, p.danglingRefused.toStdString());
        // The link's place must still be empty after a refusal.
        EXPECT_FALSE(LookAt(target).exists) << "a file was made where the link leads";
        break;
    }
}

// The parameter is an index into AllPaths, since the entries hold functions that gtest cannot
// print as parameters.
class ReplaceThroughLinksTest : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(ReplaceThroughLinksTest, WritesTheFileALinkLeadsToAndRefusesAnyOtherLink)
{
    const ReplacePath p = AllPaths().at(GetParam());
    // All four kinds run in turn for one index, each in a new temporary folder.
    for (Kind kind : {Kind::LinkToFile, Kind::ChainOfLinks, Kind::LinkToDevice, Kind::DanglingLink})
        ReplaceThrough(p, kind);
}

INSTANTIATE_TEST_SUITE_P(
    EveryProgram, ReplaceThroughLinksTest, ::testing::Range(std::size_t(0), AllPaths().size()),
    [](const ::testing::TestParamInfo<std::size_t>& info) {
        // For example, "Serimark Setting.ini (SerimarkSettings::Write)" gives
        // "Serimark_SerimarkSettings::Write", and the line below turns that into
        // "Serimark_SerimarkSettings__Write".
        QString name = QString::fromLatin1(AllPaths().at(info.param).what).section(' ', 0, 0);
        name += QLatin1Char('_') +
                QString::fromLatin1(AllPaths().at(info.param).what).section('(', 1).section(')', 0, 0);
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
        return name.toStdString();
    });

} // namespace
