// Feeds arbitrary bytes to the frame parser in the splits the input itself chooses, and
// dispatches every frame through the shared dispatcher into a temporary day folder.
#include "serials/core/FrameBuffer.h"
#include "serials/core/FrameDispatcher.h"
#include "serials/core/RecordQueue.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>

namespace {

class Host : public serials::IFrameHost
{
public:
    explicit Host(QString path) : m_path(std::move(path)) {}
    void SendFrame(int kind, int n, const std::uint8_t* commands, int m, const std::uint8_t* data) override
    {
        const QByteArray frame = serials::BuildFrame(kind, 'B', n, commands, m, data);
        if (frame.size() != n + m + 11)
            std::abort();
    }
    QString DataPath() const override { return m_path; }
    void FileTransferStarted(const QString&) override {}
    void FileTransferEnded(const QString& path, bool) override
    {
        // Empty when an end comes without a start; otherwise one name inside the day folder.
        if (!path.isEmpty() && !path.startsWith(m_path + QLatin1Char('/')) ||
            path.mid(m_path.size() + 1).contains(QLatin1Char('/')))
            std::abort();
    }
    void FileOpenFailed(const QString&) override {}
    void RecordingStart(const serials::FrameBuffer& frame) override
    {
        if (frame.dataLength > serials::kFrameDataSize)
            std::abort();
    }
    void RecordingEnd() override {}
    void MachineInfo(const QString&) override {}

private:
    QString m_path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    Host host(dir.path());
    serials::CRecordQueue queue;
    serials::CFrameDispatcher dispatcher(host, queue);
    serials::FrameParser parser;
    auto dispatch = [&](const serials::FrameBuffer& f) {
        if (f.dataLength < 0 || f.dataLength > serials::kFrameDataSize)
            std::abort();
        dispatcher.DispatchFrame(f);
    };
    // The first byte picks the piece size, so the same stream is also parsed in pieces.
    const std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
    for (std::size_t at = 0; at < size; at += piece)
        parser.Feed(data + at, std::min(piece, size - at), dispatch);
    std::deque<std::unique_ptr<serials::RealTimeItem>> items;
    const bool stop = true;
    queue.TakeAll(items, stop);
    // Received files are never replaced, so each input starts with an empty day folder.
    if (!QDir(dir.path()).isEmpty()) {
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }
    return 0;
}
