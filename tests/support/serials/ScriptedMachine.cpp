/*
 * Builds the bytes a scripted machine sends and turns the bytes it receives into frames. Hex,
 * MachineFrame and RecordingFrames produce outgoing bytes. Receive alternates between running the
 * event loop and reading the pty in 5 ms slices. It feeds each chunk to a FrameCollector, which
 * parses the bytes one at a time and keeps the raw bytes of every frame it completes.
 */
#include "ScriptedMachine.h"

#include "SniFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace testsupport {

QByteArray Hex(const char* text)
{
    // Spaces are removed before decoding, so "50 AF 00" and "50AF00" give the same three bytes.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QString HexText(const QByteArray& bytes)
{
    // Gives spaced upper-case pairs, so bytes 0x50 0xAF become "50 AF", the same form Hex reads.
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QByteArray MachineFrame(const QByteArray& commands, const QByteArray& data, int kind, int origin)
{
    return serials::BuildFrame(kind, origin, int(commands.size()),
                               reinterpret_cast<const std::uint8_t*>(commands.constData()), int(data.size()),
                               reinterpret_cast<const std::uint8_t*>(data.constData()));
}

QByteArray MachineFrame(std::uint8_t group, std::uint8_t code, const QByteArray& data)
{
    QByteArray commands;
    commands.append(char(group));
    commands.append(char(code));
    return MachineFrame(commands, data);
}

QByteArray RecordingFrames(const QList<int>& seeds)
{
    // With seeds {1, 2} this makes four frames: a 10/20 start carrying the header, two 10/21
    // records and a 10/22 end with no data.
    QByteArray frames = MachineFrame(10, 20, snitest::V2Header());
    for (int seed : seeds)
        frames += MachineFrame(10, 21, snitest::PatternRecord(4432, seed));
    return frames + MachineFrame(10, 22, QByteArray());
}

std::vector<SeenFrame> ScriptedMachine::Receive(int count, std::chrono::milliseconds wait)
{
    QElapsedTimer timer;
    timer.start();
    // The count includes frames kept from earlier calls that were not yet taken.
    while (int(m_collector.Count()) < count && timer.elapsed() < wait.count()) {
        // The event loop runs before each read so the program gets a chance to write its answer
        // first.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        m_collector.Take(m_pty.Read(std::chrono::milliseconds(5)));
    }
    return m_collector.TakeFrames();
}

void FrameCollector::Take(const QByteArray& bytes)
{
    for (char b : bytes) {
        // m_pending collects every byte since the last frame, including any noise before it, and
        // becomes that frame's raw bytes.
        m_pending.append(b);
        const auto byte = std::uint8_t(b);
        // Feeding one byte per call makes the callback fire on the exact byte that ends a frame,
        // so m_pending holds nothing beyond it.
        m_parser.Feed(&byte, 1, [this](const serials::FrameBuffer& f) {
            SeenFrame seen;
            seen.kind = f.kind;
            seen.origin = f.origin;
            seen.commands = QByteArray(reinterpret_cast<const char*>(f.commands), f.count);
            seen.data = QByteArray(reinterpret_cast<const char*>(f.data), f.dataLength);
            seen.raw = m_pending;
            m_pending.clear();
            m_frames.push_back(seen);
        });
    }
}

std::vector<SeenFrame> FrameCollector::TakeFrames()
{
    std::vector<SeenFrame> taken;
    taken.swap(m_frames);
    return taken;
}

} // namespace testsupport
