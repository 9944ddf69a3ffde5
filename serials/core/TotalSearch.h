#pragma once
// The total search: SNI files across the day folders of a date range, all of them or only
// those whose machine serial number or one of whose notes contains a given text.
#include "link/WorkerHandOver.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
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
    enum class EventKind
    {
        FileFound,
        ListingFailed,
        Finished
    };
    struct Event
    {
        EventKind kind;
        QString text;
    };
    void Deliver(Event& event);

    bool m_bRunning = false;
    // The worker; rows, listing failures and the end go to the GUI thread through here.
    machinelink::WorkerHandOver<Event> m_events;
};

} // namespace serials
