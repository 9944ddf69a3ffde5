#include "totals/core/ExcelReport.h"
#include "totals/core/Messages.h"

#include "platform/Files.h"
#include "platform/Logging.h"
#include "platform/Workbook.h"

#include <QFileInfo>

#include <algorithm>

namespace totals {

QString DeepCopy(const QString& text)
{
    return QString(text.constData(), text.size());
}

QStringList ReportHeadings(const ColumnNameTable& names)
{
    QStringList headings;
    for (int i = 0; i <= 10; ++i)
        headings << names[size_t(i)];
    for (int i = 0; i < 10; ++i)
        for (int k = 11; k <= 13; ++k)
            headings << QStringLiteral("%1 %2").arg(names[size_t(k)]).arg(i);
    headings << names[14] << names[15] << names[16];
    return headings;
}

QString ReportTellerPart(const QString& teller)
{
    QString part = teller;
    for (QChar& c : part) {
        const char16_t u = c.unicode();
        const bool kept = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                          u == '_' || u == '.' || u == '-';
        if (!kept)
            c = QLatin1Char('_');
    }
    return part;
}

QString ReportFileName(const QString& folder, const QDate& day, const QString& teller)
{
    return QStringLiteral("%1/SUMORA-Excel-%2-%3.xls")
        .arg(folder, day.toString(QStringLiteral("yyyyMMdd")), ReportTellerPart(teller));
}

namespace {

enum class ReportFile
{
    Missing,
    Empty, // left by a write cut short: holds no rows
    Held
};

ReportFile StateOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return ReportFile::Missing;
    return info.isFile() && info.size() == 0 ? ReportFile::Empty : ReportFile::Held;
}

// The report's rows so far and the row the new one goes to; none when the file that holds
// them cannot be read (it then stays as it is).
std::optional<platform::Workbook> ReadReport(const QString& path, int* row)
{
    QString why;
    std::optional<platform::Workbook> read = platform::Workbook::Read(path, &why);
    if (!read) {
        qCWarning(platform::Log(), "%s: %s", qUtf8Printable(path), qUtf8Printable(why));
        return std::nullopt;
    }
    // After the last used row: rows of other days or tellers are never overwritten.
    *row = std::max(read->Active().LastRow() + 1, 2);
    return read;
}

} // namespace

std::optional<Failure> WriteReport(const ReportJob& job)
{
    const QString path = ReportFileName(job.folder, job.day, job.teller);
    // A new report is written whole and then linked in under its name, never over a file of
    // that name that appeared meanwhile: that one is read and added to instead.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ReportFile state = StateOf(path);
        platform::Workbook workbook;
        int row = 2;
        if (state == ReportFile::Held) {
            std::optional<platform::Workbook> read = ReadReport(path, &row);
            // Earlier rows are never replaced by a new workbook: the file stays as it is.
            if (!read)
                return Failure::ExcelUnreadable;
            workbook = std::move(*read);
        } else {
            if (state == ReportFile::Empty)
                qCInfo(platform::Log(), "%s is empty, left by a write cut short; written anew", qUtf8Printable(path));
            workbook.SetColumnFormat(3, QStringLiteral("@"));
            for (int c = 0; c < job.headings.size() && c < kPassedColumns; ++c)
                workbook.SetCell(1, c + 1, job.headings[c]);
        }
        for (int c = 0; c < kPassedColumns; ++c)
            workbook.SetCell(row, c + 1, Cell(job.row, c));
        const bool saved = state == ReportFile::Missing ? workbook.SaveAsNew(path, platform::NewName::Exact)
                                                        : workbook.SaveAs(path);
        if (saved)
            return std::nullopt;
        if (state == ReportFile::Missing && workbook.NameTaken())
            continue;
        qCWarning(platform::Log(), "%s: %s", qUtf8Printable(path), qUtf8Printable(workbook.ErrorString()));
        return state == ReportFile::Held ? Failure::ExcelSaveFailedOnExisting : Failure::ExcelSaveFailed;
    }
    qCWarning(platform::Log(), "%s: the report's file keeps changing", qUtf8Printable(path));
    return Failure::ExcelSaveFailed;
}

// Failures are rare and each one is a message: a worker meets this bound only while the
// window does not run.
constexpr std::size_t kMaxWaitingFailures = 16;

ExcelReportWorker::ExcelReportWorker(QObject* parent)
    : QObject(parent),
      m_failures(
          kMaxWaitingFailures, [this](Failure& f) { emit ReportFailed(f); }, this)
{
    m_failures.StartWorker([this] { Run(); });
}

ExcelReportWorker::~ExcelReportWorker()
{
    Close();
}

bool ExcelReportWorker::Queue(ReportJob job)
{
    job.folder = DeepCopy(job.folder);
    job.teller = DeepCopy(job.teller);
    for (QString& cell : job.row)
        cell = DeepCopy(cell);
    for (QString& heading : job.headings)
        heading = DeepCopy(heading);
    {
        std::lock_guard lock(m_mutex);
        if (m_closing)
            return false;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void ExcelReportWorker::Close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_one();
    // The hand-over closes before it joins the worker: the owner takes no more failures, so
    // the worker never waits for it while it is joined. The worker ends by itself once the
    // queue is empty; the stop flag the hand-over raises is not needed.
    m_failures.StopWorker();
}

void ExcelReportWorker::WaitIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
}

void ExcelReportWorker::Run()
{
    for (;;) {
        ReportJob job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_closing || !m_jobs.empty(); });
            if (m_jobs.empty())
                return; // closing, and every queued report is written
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busy = true;
        }
        if (const std::optional<Failure> failure = WriteReport(job))
            m_failures.Post(*failure);
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
        }
        m_idle.notify_all();
    }
}

} // namespace totals
