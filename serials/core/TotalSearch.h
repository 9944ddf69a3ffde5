#pragma once
// The total search: SNI files across the day folders of a date range, all of them or only
// those whose machine serial number or one of whose notes contains a given text.
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace serials {

// The "yyyymmdd" texts from `start` to `end` by the program's own calendar: days 1 to 31 in
// every month, so a hand-made folder such as 20240230 is tried too. Empty when start > end.
QStringList TotalSearchDays(const QString& start, const QString& end);

// The filter as the search uses it: spaces removed, upper-cased per unit.
QString TotalSearchFilter(const QString& typed);

// The SNI files of a folder: files only, no name beginning with ".", names containing
// ".SNI" or ".sni", sorted by name ignoring case. False when the folder cannot be listed.
bool ListSniFiles(const QString& folder, QStringList& files);

// Whether a file matches the filters (already made by TotalSearchFilter; empty: not given).
// With no filter every file matches; with one, versions 1, 2, 250 and unknown ones never do.
bool TotalSearchMatches(const QString& path, const QString& machine, const QString& note,
                        const std::atomic<bool>* stop = nullptr);

// The search worker. Start on the GUI thread; rows, listing failures and the end arrive
// there in the order made, and nothing arrives after Stop().
class CTotalSearch : public QObject
{
    Q_OBJECT
public:
    explicit CTotalSearch(QObject* parent = nullptr);
    ~CTotalSearch() override;
    bool IsRunning() const { return m_bRunning; }
    // False (nothing starts) while a search runs.
    bool Start(const QStringList& folders, const QString& machine, const QString& note);
    void Stop();

signals:
    void FileFound(const QString& path);
    void ListingFailed(const QString& folder);
    void Finished();

private:
    struct Event
    {
        int kind; // 0 a file, 1 a listing failure, 2 the end
        QString text;
    };
    // Worker side: events go into the mailbox; the GUI thread is woken once until it has
    // emptied it.
    void Post(int kind, const QString& text = QString());
    // Queues Drain on the GUI thread. Every hand-over of the worker goes through here (one
    // place for the race detector, which cannot see the lock inside Qt's event queue).
    [[gnu::noinline]] void Wake();
    Q_INVOKABLE void Drain();

    bool m_bRunning = false;
    std::atomic<bool> m_bStop{false};
    std::mutex m_lock; // guards the mailbox
    std::vector<Event> m_events;
    bool m_bWakePending = false;
    std::thread m_thread;
};

} // namespace serials
