/*
 * Finds SNI files across a list of day folders on a worker thread and hands the results to the GUI
 * thread. TotalSearchDays makes the folder names, ListSniFiles lists a folder's candidate files,
 * and TotalSearchMatches opens each file through CSniReader to test the header's machine serial,
 * then each record's serial text. CTotalSearch runs that loop inside a WorkerHandOver worker. The
 * worker posts FileFound, ListingFailed and a closing Finished event, and Deliver turns each event
 * into the signal of the same name. Start sets m_bRunning; Finished and Stop clear it.
 */
#include "serials/core/TotalSearch.h"

#include "serials/core/SniEdit.h"
#include "serials/core/SniFormat.h"

#include <QDir>
#include <QFileInfo>

namespace serials {

QStringList TotalSearchDays(const QString& start, const QString& end)
{
    QStringList days;
    // Only start's length is checked, and the order is a plain text comparison. For example, start
    // 20240130 and end 20240202 give 20240130 and 20240131, then d reaches 32, which wraps to
    // 20240201, then 20240202; 20240203 is above end and stops the loop.
    if (start.size() != 8 || start > end)
        return days;
    int y = start.left(4).toInt(), m = start.mid(4, 2).toInt(), d = start.mid(6, 2).toInt();
    for (;;) {
        const QString text = QString::asprintf("%04d%02d%02d", y, m, d);
        // The year cap ends the loop for an end such as 99999999: past year 9999, "%04d" gives
        // five digits ("10000...") that sort below the end, so the text test alone would never
        // stop it.
        if (text > end || y > 9999)
            break;
        days << text;
        if (++d == 32) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    }
    return days;
}

QString TotalSearchFilter(const QString& typed)
{
    QString t = typed;
    t.remove(QChar(u' '));
    return UpperPerUnit(t);
}

bool ListSniFiles(const QString& folder, QStringList& files)
{
    files.clear();
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return false;
    // Hidden and system files are listed too; names beginning with "." are dropped by hand below.
    // NoSort is used because the list is sorted afterwards.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& e : entries) {
        const QString name = e.fileName();
        if (name.startsWith(QChar(u'.')))
            continue;
        // This is a substring test, so "a.SNI.bak" is taken, while a mixed-case ".Sni" is not.
        if (name.contains(QStringLiteral(".SNI")) || name.contains(QStringLiteral(".sni")))
            files << e.filePath();
    }
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        const int c = QFileInfo(a).fileName().compare(QFileInfo(b).fileName(), Qt::CaseInsensitive);
        // Names that are equal apart from case fall back to a case-sensitive path comparison, so
        // the order is always fully fixed.
        return c != 0 ? c < 0 : a < b;
    });
    return true;
}

bool TotalSearchMatches(const QString& path, const QString& machine, const QString& note,
                        const std::atomic<bool>* stop)
{
    // With no filter, the file matches without being opened.
    if (machine.isEmpty() && note.isEmpty())
        return true;
    CSniReader reader;
    if (!reader.Open(path))
        return false;
    const int v = reader.Version();
    if (v != 3 && v != 5 && v != 6 && v != 7)
        return false;
    const SniLayout& l = *reader.Layout();
    // Only the header serial is upper-cased before the test; the record serial below is compared
    // as stored.
    if (!machine.isEmpty() &&
        UpperPerUnit(SniText(reader.Header(), l.hdrSerialOffset, l.hdrSerialSize)).contains(machine))
        return true;
    if (note.isEmpty())
        return false;
    // The record count rule, capped at the whole records present; a short read ends it.
    QByteArray record;
    for (qint64 i = 0; i < reader.RecordCount(); ++i) {
        // A stop request counts as no match, so a stopped search posts nothing more for this file.
        if ((stop && stop->load()) || !reader.ReadRecord(i, record))
            return false;
        if (SniText(record, l.serialOffset, l.serialSize).contains(note))
            return true;
    }
    return false;
}

// Enough events for a page of hits in one batch; a search far ahead of the window waits.
constexpr std::size_t kMaxWaitingEvents = 256;

// The hand-over holds at most kMaxWaitingEvents events and calls Deliver for each one.
CTotalSearch::CTotalSearch(QObject* parent)
    : QObject(parent), m_events(kMaxWaitingEvents, [this](Event& e) { Deliver(e); }, this)
{
}

CTotalSearch::~CTotalSearch()
{
    Stop();
}

bool CTotalSearch::Start(const QStringList& folders, const QString& machine, const QString& note)
{
    if (m_bRunning)
        return false;
    m_bRunning = true;
    // The folders and filters are captured by value, so the worker keeps its own copies.
    m_events.StartWorker([this, folders, machine, note] {
        const std::atomic<bool>& stop = m_events.StopRequested();
        for (const QString& folder : folders) {
            if (stop.load())
                break;
            // A day folder that is missing or not a directory is skipped without a ListingFailed
            // event.
            if (!QFileInfo(folder).isDir())
                continue;
            QStringList files;
            if (!ListSniFiles(folder, files)) {
                m_events.Post({EventKind::ListingFailed, folder});
                continue;
            }
            for (const QString& f : files) {
                if (stop.load())
                    break;
                if (TotalSearchMatches(f, machine, note, &stop) && !stop.load())
                    m_events.Post({EventKind::FileFound, f});
            }
        }
        // Finished is posted even after a stop; Stop drops it if it is still undelivered.
        m_events.Post({EventKind::Finished, QString()});
    });
    return true;
}

void CTotalSearch::Deliver(Event& e)
{
    switch (e.kind) {
    case EventKind::FileFound:
        emit FileFound(e.text);
        break;
    case EventKind::ListingFailed:
        emit ListingFailed(e.text);
        break;
    case EventKind::Finished:
        // Clearing the flag here lets a later Start run.
        m_bRunning = false;
        emit Finished();
        break;
    }
}

void CTotalSearch::Stop()
{
    // Events not yet delivered are dropped.
    m_events.StopWorker();
    // The flag is cleared here as well, because a dropped Finished would never clear it.
    m_bRunning = false;
}

} // namespace serials
