#pragma once
// A machine that speaks Serimark's frame protocol from the master side of a pseudo-terminal:
// it sends file, record and information frames and collects the frames the program answers.
#include "Pty.h"
#include "serials/core/FrameBuffer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <vector>

namespace testsupport {

// A frame as the machine saw it.
struct SeenFrame
{
    int kind = 0;
    int origin = 0;
    QByteArray commands;
    QByteArray data;
    QByteArray raw; // the bytes as they arrived
};

// Parses the bytes a machine receives into frames, keeping each frame's raw bytes.
class FrameCollector
{
public:
    void Take(const QByteArray& bytes);
    std::size_t Count() const { return m_frames.size(); }
    // The frames collected so far; they are handed over once.
    std::vector<SeenFrame> TakeFrames();

private:
    serials::FrameParser m_parser;
    QByteArray m_pending;
    std::vector<SeenFrame> m_frames;
};

// Hex text ("50 AF 00") to bytes, and back.
QByteArray Hex(const char* text);
QString HexText(const QByteArray& bytes);

// A frame the machine would send: kind 2, origin 'B', the commands and the data.
QByteArray MachineFrame(const QByteArray& commands, const QByteArray& data, int kind = 2, int origin = 'B');
QByteArray MachineFrame(std::uint8_t group, std::uint8_t code, const QByteArray& data);
// The frames of a version-2 recording as a machine streams it: its start (the fixtures'
// V2Header), a record PatternRecord(4432, seed) per seed, and its end.
QByteArray RecordingFrames(const QList<int>& seeds);

class ScriptedMachine
{
public:
    ScriptedMachine() = default;
    QString PortPath() const { return m_pty.SlavePath(); }
    PtyPair& Pty() { return m_pty; }

    bool Send(const QByteArray& bytes) { return m_pty.Write(bytes); }
    bool SendFrame(std::uint8_t group, std::uint8_t code, const QByteArray& data)
    {
        return Send(MachineFrame(group, code, data));
    }

    // Frames answered by the program, waiting (and running the event loop) up to `wait` for
    // `count` of them in total. Frames are kept between calls until taken.
    std::vector<SeenFrame> Receive(int count, std::chrono::milliseconds wait);

private:
    PtyPair m_pty;
    FrameCollector m_collector;
};

} // namespace testsupport
