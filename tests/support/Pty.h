#pragma once
// A pseudo-terminal pair standing in for the cable to a machine: the program opens the
// slave path with its real serial port class, the test speaks from the master side.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

namespace testsupport {

class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int Master() const { return m_master; }
    // A descriptor on the slave that the test keeps, to look at the line settings.
    int SlaveFd() const { return m_slaveKeep; }
    // The slave's path, for example /dev/pts/3.
    QString SlavePath() const { return m_slavePath; }

    // Writes all of `data` to the master (blocking until the line discipline takes it).
    bool Write(const QByteArray& data);
    // Reads what arrives on the master within `wait`, stopping early once `atLeast` bytes came.
    QByteArray Read(std::chrono::milliseconds wait, int atLeast = 1 << 30);
    // Closes the master: the slave side sees a hang-up.
    void CloseMaster();
    // Bytes written by the master that no reader of the slave has taken yet.
    int SlaveInputPending() const;

private:
    int m_master = -1;
    int m_slaveKeep = -1; // keeps the slave configured between the program's opens
    QString m_slavePath;
};

// Runs the Qt event loop until `done` returns true or `limit` passes; returns done(). The
// limit is a guard against a hang: on a machine loaded past its cores it is stretched by the
// load per core (up to 20 times), so that the test waits for the event itself.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Waits, without running the event loop, until `done` returns true or `limit` (stretched
// as above) passes.
bool WaitUntilNoEvents(const std::function<bool()>& done, std::chrono::milliseconds limit);

// True when the serial port at `path` can be locked, as it cannot while a program holds it
// open. Looked at by hand: a port object would start a thread, which the race checker
// refuses after the fork of a child.
bool PortIsFree(const QString& path);

// Counts of the process's open descriptors and threads, for leak checks.
int OpenFdCount();
int ThreadCount();
// The process's resident memory in KiB.
long ResidentKiB();
// The memory the process holds in KiB, for checks that memory stays flat: its resident size,
// or under AddressSanitizer the heap in use (its quarantine keeps freed blocks resident, up to
// 256 MiB, so the resident size grows there by what merely passed through).
long MemoryInUseKiB();
// The thread count once it has stopped changing (joined threads can stay listed for a
// moment, and runtimes start helper threads lazily).
int SettledThreadCount();

} // namespace testsupport
