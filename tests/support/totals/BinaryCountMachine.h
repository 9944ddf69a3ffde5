#pragma once
// A scripted binary-protocol counting machine. It answers each request frame of the program
// with the frame its script holds, keeps the requests it saw, and can announce a finished
// count (command 9). PtyCountMachine runs one on the master side of a pseudo-terminal.
#include "Pty.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sumoratest {

// An answer frame as the machine sends it: header bytes 02 42, data1 = {0x0C, command}.
QByteArray AnswerFrame(std::uint8_t command, const QByteArray& data2);
QByteArray U32BE(std::uint32_t v);

class BinaryCountMachine
{
public:
    // Identity.
    QByteArray serial = "AB12345678";
    std::uint8_t product = 1;
    std::uint8_t style = 2;
    QByteArray mainVersion = QByteArray("201MA\x01\x02\x03", 8);
    // A single-currency count: counts[k] are the counts of kind k + 1 (1 to 5) per
    // denomination; kind 6 answers with no extra amount.
    QByteArray currency = "EUR";
    std::vector<std::uint32_t> denoms = {10, 20, 50};
    std::vector<std::uint32_t> counts[5] = {{2, 1, 4}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    QByteArray countMode = QByteArray("\x01\x00\x00\x00\x00", 5);

    // Changes the script while a PtyCountMachine may be answering from its thread: the
    // change is made under the lock the answers are built under.
    void Edit(const std::function<void(BinaryCountMachine&)>& change)
    {
        std::lock_guard lock(m_mutex);
        change(*this);
    }

    // The answer to one complete request frame (empty when the machine has none).
    QByteArray Answer(const QByteArray& request);
    // Takes bytes the program wrote; returns the answers to every request completed by them.
    QByteArray Take(const QByteArray& bytes);
    // "Count finished", value 1.
    static QByteArray CountFinished();

    // The requests seen, as "command" or "command/kind" (for command 13).
    std::vector<QString> Requests() const;

private:
    mutable std::mutex m_mutex;
    QByteArray m_pending;
    std::vector<QString> m_requests;
};

// The machine on the master side of a pty: a thread reads the program's requests and writes
// the answers, whole or one byte per write.
class PtyCountMachine
{
public:
    PtyCountMachine(testsupport::PtyPair& pty, BinaryCountMachine& machine, bool bytePerWrite = false);
    ~PtyCountMachine();
    PtyCountMachine(const PtyCountMachine&) = delete;
    PtyCountMachine& operator=(const PtyCountMachine&) = delete;

    // Sends bytes of its own (for example a count-finished frame), honouring byte-per-write.
    void Send(const QByteArray& bytes);
    void Stop();

private:
    void Run();
    void WriteOut(const QByteArray& bytes);

    testsupport::PtyPair& m_pty;
    BinaryCountMachine& m_machine;
    bool m_bytePerWrite;
    std::mutex m_writeMutex;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace sumoratest
