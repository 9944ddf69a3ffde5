#include "KillPaths.h"

#include "totals/core/AdminTotals.h"
#include "totals/core/CountingCsv.h"
#include "totals/core/ExcelReport.h"
#include "totals/core/SumoraConfig.h"
#include "totals/core/TellerFile.h"

#include "platform/Workbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace totalstest {

namespace {

using testsupport::KillPath;

const QStringList kStartNames = {"Config", "Counts", "tmp", "ConfigInfo.conf"};

QString ConfigFolder(const QString& folder)
{
    return folder + QStringLiteral("/Config");
}

// The CSV folder ConfigInfo.conf names: the day files and the workbooks go there.
QString CsvFolder(const QString& folder)
{
    return folder + QStringLiteral("/Counts");
}

QString ConfigInfoPath(const QString& folder)
{
    return ConfigFolder(folder) + QStringLiteral("/ConfigInfo.conf");
}

QString TellerPath(const QString& folder)
{
    return ConfigFolder(folder) + QStringLiteral("/TLData.conf");
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList Files(const QString& folder, const QString& pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}

// A start folder as the program leaves it: Config with ConfigInfo.conf naming the CSV folder,
// here another folder than Data.
void PrepareStart(const QString& folder)
{
    QDir().mkpath(ConfigFolder(folder));
    QDir().mkpath(CsvFolder(folder));
    totals::ConfigInfo(ConfigInfoPath(folder)).SetCsvSavePath(CsvFolder(folder));
}

totals::PassedRow Row(int round)
{
    totals::PassedRow row;
    for (int c = 0; c < totals::kPassedColumns; ++c)
        row.push_back(QStringLiteral("r%1c%2").arg(round).arg(c));
    return row;
}

// Three writes of four start the next day's file; the others add a row to the last day's.
bool WriteDayFile(const QString& folder, int round)
{
    const QString data = CsvFolder(folder);
    const QStringList days = Files(data, QStringLiteral("SUMORA-CntData-*.csv"));
    QDate day(2020, 1, 1);
    if (!days.isEmpty()) {
        day = QDate::fromString(days.last().mid(15, 8), QStringLiteral("yyyyMMdd"));
        if (round % 4 != 3)
            day = day.addDays(1);
    }
    totals::CountingStore store;
    store.AddRow(Row(round));
    const QByteArray header = totals::BuildCsvHeader(totals::BuiltInColumnNameTable(), totals::CodePage());
    return store.SaveLastRow(totals::CsvFileName(data, day), header) == totals::CsvResult::Ok;
}

// A day file is whole when it has its header and rows of all their fields, each ending its line.
QStringList TornDayFiles(const QString& folder)
{
    QStringList torn;
    const QString data = CsvFolder(folder);
    for (const QString& name : Files(data, QStringLiteral("SUMORA-CntData-*.csv"))) {
        const QByteArray bytes = ReadBytes(QDir(data).filePath(name));
        const totals::PassedTable table(bytes, totals::CodePage());
        bool whole = table.Layout() == totals::CsvLayout::Current && !table.empty() && bytes.endsWith("\r\n");
        // Each field ends with its comma: the piece after the last one is empty.
        constexpr int kPieces = totals::kPassedColumns + 1;
        totals::PassedTable::FieldView fields[kPieces + 1];
        for (size_t r = 0; whole && r < table.size(); ++r)
            whole = table.Fields(r, fields, kPieces + 1) == kPieces && fields[kPieces - 1].size == 0;
        if (!whole)
            torn << name;
    }
    return torn;
}

// Every third write starts a report of a new teller; the others add a row to the last one's.
bool WriteReport(const QString& folder, int round)
{
    const int reports = int(Files(CsvFolder(folder), QStringLiteral("SUMORA-Excel-*.xls")).size());
    const int teller = round % 3 == 0 ? reports : std::max(reports - 1, 0);
    const totals::ReportJob job{CsvFolder(folder), QDate(2020, 1, 1), QStringLiteral("t%1").arg(teller),
                                Row(round), totals::ReportHeadings(totals::BuiltInColumnNameTable())};
    return !totals::WriteReport(job);
}

// Report and totals workbooks: whole when the workbook reader takes them, with the headings
// and at least one row.
QStringList TornWorkbooks(const QString& folder)
{
    QStringList torn;
    const QString data = CsvFolder(folder);
    for (const QString& name : Files(data, QStringLiteral("SUMORA-Excel-*.xls"))) {
        const std::optional<platform::Workbook> book = platform::Workbook::Read(QDir(data).filePath(name));
        if (!book || book->Active().LastRow() < 2)
            torn << name;
    }
    return torn;
}

void PrepareTotals(const QString& folder)
{
    PrepareStart(folder);
    for (int round = 0; round < 6; ++round)
        WriteReport(folder, round);
}

bool WriteTotals(const QString& folder, int)
{
    const totals::AdminLoad load = totals::LoadAdminTotals(CsvFolder(folder));
    if (load.result != totals::AdminLoad::Loaded)
        return false;
    QStringList headings = totals::ReportHeadings(totals::BuiltInColumnNameTable());
    headings.removeLast();
    const QStringList summary = {"No", "Currency", "Note", "Coin", "Total"};
    return totals::MakeTotalsWorkbook(CsvFolder(folder), QStringLiteral("20200101"), load.tellerRows.get(),
                                      load.rows, headings, summary)
               .result == totals::TotalsResult::Saved;
}

// One to five tellers, their passwords changing with the round.
bool WriteTellers(const QString& folder, int round)
{
    std::vector<totals::TellerRecord> records;
    for (int i = 0; i <= round % 5; ++i)
        records.push_back({QStringLiteral("teller%1").arg(i), QStringLiteral("pw%1").arg(round % 10000),
                           QStringLiteral("sp%1").arg(i)});
    const totals::TellerCipher cipher(totals::kDefaultTellerPassPhrase);
    return totals::SaveTellerFile(TellerPath(folder), records, cipher, totals::CodePage()) ==
           totals::TellerSaveResult::Saved;
}

void PrepareTellers(const QString& folder)
{
    PrepareStart(folder);
    WriteTellers(folder, 0);
}

QStringList TornTellerFile(const QString& folder)
{
    std::vector<totals::TellerRecord> records;
    const totals::TellerCipher cipher(totals::kDefaultTellerPassPhrase);
    const bool whole = totals::LoadTellerFile(TellerPath(folder), cipher, totals::CodePage(), &records) ==
                           totals::TellerLoadResult::Loaded &&
                       !records.empty();
    return whole ? QStringList() : QStringList{"TLData.conf"};
}

bool WriteConfigInfo(const QString& folder, int round)
{
    return totals::ConfigInfo(ConfigInfoPath(folder)).SetLanguage(QStringLiteral("L%1").arg(round));
}

// ConfigInfo.conf as one of the writes left it, byte for byte.
QStringList TornConfigInfo(const QString& folder)
{
    const QRegularExpression whole(
        QStringLiteral("^\\[Config\\]\r\ncsvSavePath=%1\r\n(Language=L[0-9]+\r\n)?$")
            .arg(QRegularExpression::escape(CsvFolder(folder))));
    return whole.match(QString::fromUtf8(ReadBytes(ConfigInfoPath(folder)))).hasMatch()
               ? QStringList()
               : QStringList{"ConfigInfo.conf"};
}

} // namespace

const std::vector<KillPath>& SumoraKillPaths()
{
    using namespace std::chrono_literals;
    static const std::vector<KillPath> paths = {
        {"dayfile", kStartNames + QStringList{"SUMORA-CntData-*.csv"}, PrepareStart, WriteDayFile,
         TornDayFiles, 100ms},
        {"report", kStartNames + QStringList{"SUMORA-Excel-*.xls"}, PrepareStart, WriteReport, TornWorkbooks,
         300ms},
        {"totals", kStartNames + QStringList{"SUMORA-Excel-*.xls"}, PrepareTotals, WriteTotals, TornWorkbooks,
         300ms},
        {"teller", kStartNames + QStringList{"TLData.conf"}, PrepareTellers, WriteTellers, TornTellerFile,
         100ms},
        {"configinfo", kStartNames, PrepareStart, WriteConfigInfo, TornConfigInfo, 100ms},
    };
    return paths;
}

} // namespace totalstest
