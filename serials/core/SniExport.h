#pragma once
// Exports of an SNI file: an Excel workbook with the note images, one JPEG per record and
// the raw character cells, each run on a worker thread of its own.
//
// A worker reads through its own read-only handle on a snapshot (path, version, record
// count) taken on the GUI thread when it starts, so opening another file, an edit that
// replaces the file or a recording never changes what it writes. Every step and its end are
// delivered on the GUI thread, in the order made; once Stop() has returned nothing more
// arrives.
#include "link/WorkerHandOver.h"
#include "serials/core/SerimarkFailures.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

namespace platform {
class WorkbookWriter;
}

namespace serials {

struct SniSnapshot
{
    QString path;
    int version = 0;
    qint64 count = 0; // the window's record count; capped at the whole records present
};

// The workbook's name: the folder kept, the file name upper-cased per character with every
// ".SNI" removed, and ".xlsx" added when no extension remains or the name would be the SNI
// file's own. The export takes the first free "<base>_<n>.xlsx" when it exists.
QString ExcelFileName(const QString& sniPath);
// The folder beside the SNI file that the RAW export writes into, one subfolder per character.
inline constexpr char kRawFolder[] = "RAW";
// The JPEG folder: the path without ".SNI" (any case), else the path followed by "_JPG".
QString JpegFolder(const QString& sniPath);
// A name that stays inside its folder: characters outside [0-9A-Za-z_.-] become "_", a
// leading dot becomes "_", and an empty name is "_".
QString SafeFileName(const QString& name);
// The folder name of character k of a serial text ("_" past its end).
QString RawCharFolder(const QString& serial, int k);

// What a finished export reports.
struct ExportResult
{
    bool ok = true;
    bool stopped = false;
    int written = 0; // records (Excel, JPEG) or cell files (RAW) written
    QString path;    // the workbook written (Excel), or the folder written into (JPEG, RAW)
    QString error;   // for the log
};

// The message of a finished export of `kind` (CSniExport::Kind): it names the workbook, or
// the folder and the number of files written.
QString ExportFinishedText(int kind, const ExportResult& result);
// What a failed export of `kind` is: a workbook that cannot be saved, or a file that cannot
// be read or written.
Failure ExportFailure(int kind);

// The exports themselves, on the calling thread. `step` is called once per record; `stop` is
// looked at per record (per cell in RAW).
using StepFn = std::function<void()>;
// Writes the workbook of the file into `book`, one record read and written at a time; false
// when the file cannot be read.
bool BuildExcel(const SniSnapshot& s, platform::WorkbookWriter& book, const std::atomic<bool>& stop,
                const StepFn& step, ExportResult& result);
ExportResult WriteExcel(const SniSnapshot& s, const std::atomic<bool>& stop, const StepFn& step);
ExportResult WriteJpegs(const SniSnapshot& s, const std::atomic<bool>& stop, const StepFn& step);
ExportResult WriteRaw(const SniSnapshot& s, const std::atomic<bool>& stop, const StepFn& step,
                      const std::function<QDateTime()>& clock, int cellPauseMs = 10);

// One export worker. Start() on the GUI thread; the signals arrive there.
class CSniExport : public QObject
{
    Q_OBJECT
public:
    enum Kind
    {
        Excel = 3,
        Jpeg = 6,
        Raw = 7
    };
    CSniExport(Kind kind, QObject* parent = nullptr);
    ~CSniExport() override;

    Kind ExportKind() const { return m_kind; }
    bool IsRunning() const { return m_bRunning; }
    // The local time of RAW file names (tests fix it).
    void SetClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    void SetCellPauseMs(int ms) { m_nCellPauseMs = ms; }

    // False (and nothing starts) while an export of this kind runs.
    bool Start(const SniSnapshot& snapshot);
    // Sets the stop flag and joins the worker; nothing is delivered afterwards.
    void Stop();

signals:
    void Stepped();
    void Finished(const serials::ExportResult& result);

private:
    // A step of the export, or its end with the result.
    struct Progress
    {
        bool end = false;
        ExportResult result;
    };
    void Deliver(Progress& progress);

    Kind m_kind;
    bool m_bRunning = false;
    std::function<QDateTime()> m_clock;
    int m_nCellPauseMs = 10;
    // The worker; steps and the end go to the GUI thread through here.
    machinelink::WorkerHandOver<Progress> m_progress;
};

} // namespace serials
