#include "serials/core/TotalSearch.h"

#include "serials/core/SniEdit.h"
#include "serials/core/SniFormat.h"

#include <QDir>
#include <QFileInfo>

namespace serials {

QStringList TotalSearchDays(const QString& start, const QString& end)
{
    QStringList days;
    if (start.size() != 8 || start > end)
        return days;
    int y = start.left(4).toInt(), m = start.mid(4, 2).toInt(), d = start.mid(6, 2).toInt();
    for (;;) {
        const QString text = QString::asprintf("%04d%02d%02d", y, m, d);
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
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& e : entries) {
        const QString name = e.fileName();
        if (name.startsWith(QChar(u'.')))
            continue;
        if (name.contains(QStringLiteral(".SNI")) || name.contains(QStringLiteral(".sni")))
            files << e.filePath();
    }
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        const int c = QFileInfo(a).fileName().compare(QFileInfo(b).fileName(), Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return true;
}

bool TotalSearchMatches(const QString& path, const QString& machine, const QString& note,
                        const std::atomic<bool>* stop)
{
    if (machine.isEmpty() && note.isEmpty())
        return true;
    CSniReader reader;
    if (!reader.Open(path))
        return false;
    const int v = reader.Version();
    if (v != 3 && v != 5 && v != 6 && v != 7)
        return false;
    const SniLayout& l = *reader.Layout();
    if (!machine.isEmpty() &&
        UpperPerUnit(SniText(reader.Header(), l.hdrSerialOffset, l.hdrSerialSize)).contains(machine))
        return true;
    if (note.isEmpty())
        return false;
    // The record count rule, capped at the whole records present; a short read ends it.
    QByteArray record;
    for (qint64 i = 0; i < reader.RecordCount(); ++i) {
        if ((stop && stop->load()) || !reader.ReadRecord(i, record))
            return false;
        if (SniText(record, l.serialOffset, l.serialSize).contains(note))
            return true;
    }
    return false;
}

CTotalSearch::CTotalSearch(QObject* parent) : QObject(parent) {}

CTotalSearch::~CTotalSearch()
{
    Stop();
}

bool CTotalSearch::Start(const QStringList& folders, const QString& machine, const QString& note)
{
    if (m_bRunning)
        return false;
    if (m_thread.joinable())
        m_thread.join();
    m_bRunning = true;
    m_bStop = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.clear();
    }
    m_thread = std::thread([this, folders, machine, note] {
        for (const QString& folder : folders) {
            if (m_bStop.load())
                break;
            if (!QFileInfo(folder).isDir())
                continue;
            QStringList files;
            if (!ListSniFiles(folder, files)) {
                Post(1, folder);
                continue;
            }
            for (const QString& f : files) {
                if (m_bStop.load())
                    break;
                if (TotalSearchMatches(f, machine, note, &m_bStop) && !m_bStop.load())
                    Post(0, f);
            }
        }
        Post(2);
    });
    return true;
}

void CTotalSearch::Post(int kind, const QString& text)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back({kind, text});
        wake = !m_bWakePending;
        m_bWakePending = true;
    }
    if (wake)
        Wake();
}

void CTotalSearch::Wake()
{
    QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
}

void CTotalSearch::Drain()
{
    std::vector<Event> events;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        events.swap(m_events);
        m_bWakePending = false;
    }
    for (const Event& e : events) {
        if (e.kind == 0) {
            emit FileFound(e.text);
        } else if (e.kind == 1) {
            emit ListingFailed(e.text);
        } else {
            m_bRunning = false;
            emit Finished();
        }
    }
}

void CTotalSearch::Stop()
{
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
    // Events not yet delivered are dropped.
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.clear();
    m_bRunning = false;
}

} // namespace serials
