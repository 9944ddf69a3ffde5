#pragma once
// A machine that connects to Serimark's TCP server on the loopback address and speaks the
// frame protocol: it sends frames and collects the frames the program answers.
//
// It uses a plain blocking socket, so a test may drive many machines from worker threads
// (Send only) while the GUI thread runs the server; Receive runs the event loop and belongs
// to the GUI thread.
#include "ScriptedMachine.h"

#include <QByteArray>

#include <chrono>
#include <vector>

namespace testsupport {

class TcpMachine
{
public:
    TcpMachine() = default;
    ~TcpMachine();
    TcpMachine(const TcpMachine&) = delete;
    TcpMachine& operator=(const TcpMachine&) = delete;

    // Connects to 127.0.0.1:port (the connect completes in the kernel's backlog).
    bool Connect(quint16 port);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Writes every byte (blocking); false when the connection is gone.
    bool Send(const QByteArray& bytes);
    bool SendFrame(std::uint8_t group, std::uint8_t code, const QByteArray& data)
    {
        return Send(MachineFrame(group, code, data));
    }

    // Frames answered by the program, waiting (and running the event loop) up to `wait` for
    // `count` of them in total. Frames are kept between calls until taken.
    std::vector<SeenFrame> Receive(int count, std::chrono::milliseconds wait);
    // True once the program has closed the connection (runs the event loop up to `wait`).
    bool WaitClosedByPeer(std::chrono::milliseconds wait);

private:
    // Runs the event loop once, then takes what the program sent within 2 ms; notes a close.
    void ReadWhatArrives();

    int m_fd = -1;
    bool m_bPeerClosed = false;
    FrameCollector m_collector;
};

} // namespace testsupport
