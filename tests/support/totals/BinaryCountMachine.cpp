/*
 * A scripted counting machine. Take buffers the program's bytes, cuts out complete requests and
 * passes each to Answer. Answer records the request and builds the reply from the script fields
 * under m_mutex, the same lock Edit takes. PtyCountMachine's thread polls the pty master, passes
 * what it reads to Take and writes the answers through WriteOut. WriteOut shares m_writeMutex with
 * Send, so answers and the test's own frames never interleave.
 */
#include "BinaryCountMachine.h"

#include "totals/core/CountRequests.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

using namespace totals;

namespace sumoratest {

QByteArray AnswerFrame(std::uint8_t command, const QByteArray& data2)
{
    QByteArray data1;
    // data1 is 0x0C followed by the command; the frame is built with header bytes 02 42.
    data1.append(char(0x0C));
    data1.append(char(command));
    return MakeCountFrame(0x02, 0x42, data1, data2);
}

QByteArray U32BE(std::uint32_t v)
{
    QByteArray b;
    // High byte first: 0x01020304 gives 01 02 03 04. Each char keeps only the low byte of its
    // shift.
    b.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    return b;
}

QByteArray BinaryCountMachine::CountFinished()
{
    return AnswerFrame(9, QByteArray(1, '\x01'));
}

QByteArray BinaryCountMachine::Answer(const QByteArray& request)
{
    // A request shorter than 12 bytes has no byte 11. It is neither answered nor recorded.
    if (request.size() < 12)
        return {};
    const std::uint8_t command = std::uint8_t(request[8]);
    const std::uint8_t param = std::uint8_t(request[11]);
    // The script is read under the same lock as Edit changes it.
    std::lock_guard lock(m_mutex);
    // Command 13 is recorded with its parameter, for example "13/1"; every other command as its
    // number, for example "19".
    m_requests.push_back(command == 13 ? QStringLiteral("13/%1").arg(param) : QString::number(command));
    switch (command) {
    case 19:
        return AnswerFrame(19, serial);
    case 20:
        return AnswerFrame(20, QByteArray(1, char(product)));
    case 21:
        return AnswerFrame(21, QByteArray(1, char(style)));
    case 23:
        return AnswerFrame(23, mainVersion);
    case 16:
        return AnswerFrame(16, QByteArray(1, '\0') + currency);
    case 17: {
        QByteArray d;
        // A zero byte, the number of denominations, then each one as four bytes. The default {10,
        // 20, 50} gives 2 + 3 × 4 = 14 bytes.
        d.append('\0').append(char(denoms.size()));
        for (std::uint32_t v : denoms)
            d += U32BE(v);
        return AnswerFrame(17, d);
    }
    case 18:
        return AnswerFrame(18, countMode);
    case 13: {
        // Kind 6 answers 06 00, with no amounts.
        if (param == 6)
            return AnswerFrame(13, QByteArray("\x06\x00", 2));
        QByteArray d;
        d.append(char(param)).append(char(denoms.size()));
        for (size_t j = 0; j < denoms.size(); ++j)
            d += U32BE(param >= 1 && param <= 5 && j < counts[param - 1].size() ? counts[param - 1][j] : 0);
        return AnswerFrame(13, d);
    }
    default:
        return {};
    }
}

QByteArray BinaryCountMachine::Take(const QByteArray& bytes)
{
    QByteArray answers;
    m_pending += bytes;
    for (;;) {
        // Resynchronise on the start byte; a request's total length says where it ends.
        const qsizetype start = m_pending.indexOf(char(0x50));
        if (start < 0) {
            m_pending.clear();
            break;
        }
        m_pending.remove(0, start);
        // Bytes 2 and 3 hold the request's total length, high byte first, so four bytes are needed
        // before it can be read.
        if (m_pending.size() < 4)
            break;
        const int total = (std::uint8_t(m_pending[2]) << 8) | std::uint8_t(m_pending[3]);
        // A length below 11 cannot be a request. Only the start byte is dropped, so a later 0x50
        // inside these bytes can still begin a real request.
        if (total < 11) {
            m_pending.remove(0, 1);
            continue;
        }
        // A partial request stays in m_pending until a later Take completes it.
        if (m_pending.size() < total)
            break;
        // Answer may return nothing, and then the request adds no bytes.
        answers += Answer(m_pending.left(total));
        m_pending.remove(0, total);
    }
    return answers;
}

std::vector<QString> BinaryCountMachine::Requests() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock while the thread may still be adding requests.
    return m_requests;
}

PtyCountMachine::PtyCountMachine(testsupport::PtyPair& pty, BinaryCountMachine& machine, bool bytePerWrite)
    : m_pty(pty), m_machine(machine), m_bytePerWrite(bytePerWrite)
{
    // m_thread is declared last, so every other member, m_stop included, is initialised before Run
    // starts.
    m_thread = std::thread([this] { Run(); });
}

PtyCountMachine::~PtyCountMachine()
{
    Stop();
}

void PtyCountMachine::Stop()
{
    // Run checks m_stop after each poll of at most 20 ms, so the join waits about that long.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void PtyCountMachine::Send(const QByteArray& bytes)
{
    WriteOut(bytes);
}

void PtyCountMachine::WriteOut(const QByteArray& bytes)
{
    std::lock_guard lock(m_writeMutex);
    if (!m_bytePerWrite) {
        m_pty.Write(bytes);
        return;
    }
    for (char c : bytes) {
        // Each byte gets its own write, 200 µs apart.
        m_pty.Write(QByteArray(1, c));
        // Let the program's port read each byte on its own.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void PtyCountMachine::Run()
{
    char buf[512];
    while (!m_stop) {
        pollfd p{m_pty.Master(), POLLIN, 0};
        // The 20 ms timeout makes the loop see m_stop even when the program sends nothing.
        const int r = ::poll(&p, 1, 20);
        if (r <= 0)
            continue;
        // Readiness without data, such as a hangup while the slave side is closed, would otherwise
        // spin the loop; the short sleep prevents that.
        if (!(p.revents & POLLIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const ssize_t n = ::read(m_pty.Master(), buf, sizeof buf);
        if (n <= 0)
            continue;
        // Answers go out from this thread while holding the same write lock as Send.
        const QByteArray answers = m_machine.Take(QByteArray(buf, qsizetype(n)));
        if (!answers.isEmpty())
            WriteOut(answers);
    }
}

} // namespace sumoratest
