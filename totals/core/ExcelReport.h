#pragma once
// The Excel report: each stored result also goes into the day's workbook of the logged-in
// teller, <folder>/SUMORA-Excel-yyyyMMdd-<teller>.xls (OOXML content under that name). One
// worker thread writes the reports first in, first out, each from a snapshot taken when it
// was queued; it never touches a widget or a language file. A failure comes back to the
// owner's (the GUI) thread through a worker hand-over, named as a Failure.
#include "link/WorkerHandOver.h"
#include "totals/core/Language.h"
#include "totals/core/Messages.h"
#include "totals/core/ResultRecord.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace totals {

// The 44 headings of a report workbook: the column names, with " i" after the denomination,
// count and value names of row i.
QStringList ReportHeadings(const ColumnNameTable& names);

// The teller part of a report's file name: every character outside [0-9A-Za-z_.-] becomes
// "_", so the name stays one component inside the folder.
QString ReportTellerPart(const QString& teller);
QString ReportFileName(const QString& folder, const QDate& day, const QString& teller);

// A copy of `text` that shares no data with it, so a worker holds strings that no other
// thread touches.
QString DeepCopy(const QString& text);

struct ReportJob
{
    QString folder;
    QDate day;
    QString teller;
    PassedRow row;        // the 44 column texts of the result
    QStringList headings; // the 44 headings, for a new workbook
};

// Writes one report: a new workbook gets column 3 as text, the headings in row 1 and the row
// in row 2; an existing one gets the row after its active sheet's last used row (at least
// row 2), its sheets and active sheet kept. Returns the failure when the workbook could not
// be read (it is left untouched) or saved, none when the report was written.
std::optional<Failure> WriteReport(const ReportJob& job);

class ExcelReportWorker : public QObject
{
    Q_OBJECT

public:
    explicit ExcelReportWorker(QObject* parent = nullptr);
    ~ExcelReportWorker() override;

    // Queues a report (its texts copied deep, so the worker shares none); false once the
    // worker is closing.
    bool Queue(ReportJob job);
    // Takes no new reports, lets the queued ones finish and joins the worker. Failures of the
    // reports written while closing are logged, not delivered.
    void Close();
    // Waits until every queued report has been written (tests and the benchmark).
    void WaitIdle();

signals:
    // Emitted on the owner's thread.
    void ReportFailed(totals::Failure failure);

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<ReportJob> m_jobs;
    bool m_busy = false;
    bool m_closing = false;
    // Owns the worker thread and hands its failures to the owner's thread.
    machinelink::WorkerHandOver<Failure> m_failures;
};

} // namespace totals
