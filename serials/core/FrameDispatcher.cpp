#include "serials/core/FrameDispatcher.h"

#include "serials/core/RecordQueue.h"

#include "platform/Files.h"
#include "platform/Logging.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace serials {

QString FrameText(const FrameBuffer& frame)
{
    const auto* bytes = reinterpret_cast<const char*>(frame.data);
    const void* zero = std::memchr(bytes, 0, std::size_t(frame.dataLength));
    const int size = zero ? int(static_cast<const char*>(zero) - bytes) : frame.dataLength;
    return QString::fromLatin1(bytes, size);
}

CFrameDispatcher::CFrameDispatcher(IFrameHost& host, CRecordQueue& queue) : m_host(host), m_queue(queue) {}

CFrameDispatcher::~CFrameDispatcher()
{
    if (m_fp)
        std::fclose(m_fp);
}

QString CFrameDispatcher::SafeReceivedName(const QString& name)
{
    QString safe = platform::SafeFileName(name);
    for (QChar& c : safe) {
        const char16_t u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                        u == '_' || u == '.' || u == '-';
        if (!ok)
            c = QLatin1Char('_');
    }
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    return safe.isEmpty() ? QStringLiteral("Received.SNI") : safe;
}

void CFrameDispatcher::Answer(const FrameBuffer& frame, int m, const std::uint8_t* data)
{
    m_host.SendFrame(kKindAnswer, frame.count, frame.commands, m, data);
}

QString CFrameDispatcher::FitReceivedName(const QString& name, int nameMax, int reserve)
{
    // Safe names are ASCII, so characters and bytes agree. The extension is kept whole when
    // it leaves room for some of the base; the base is cut.
    const int limit = std::max(1, nameMax - reserve);
    if (name.size() <= limit)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot > 0 && name.size() - dot < limit ? name.mid(dot) : QString();
    return name.left(limit - ext.size()) + ext;
}

void CFrameDispatcher::OpenReceivedFile()
{
    if (m_fp) {
        std::fclose(m_fp);
        m_fp = nullptr;
    }
    const QString dir = m_host.DataPath() + QLatin1Char('/');
    long nameMax = ::pathconf(QFile::encodeName(m_host.DataPath()).constData(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = NAME_MAX;
    // Room for "_<n>" is kept so a numbered name fits as well.
    const QString name = FitReceivedName(m_strFileName, int(nameMax), 12);
    // An existing file is never replaced: the name is created exclusively, and when it is
    // taken (an earlier file of the day, or another connection receiving the same name) the
    // first free "<base>_<n><ext>" is used. The last n found taken is remembered per name,
    // so a machine sending one name many times does not probe every earlier file again.
    int error = 0;
    const int fd = platform::CreateNewFile(dir + name, &m_strFilePath, &error, &m_nextSuffix[name.toLower()]);
    if (m_nextSuffix.size() > 1000) // a machine inventing names: forget the hints
        m_nextSuffix.clear();
    if (fd >= 0) {
        m_fp = ::fdopen(fd, "wb");
        if (!m_fp) {
            error = errno;
            ::close(fd);
        }
    }
    m_bFileCreated = m_fp != nullptr;
    if (!m_fp) {
        qCWarning(platform::Log(), "OpenReceivedFile() :: %s cannot be created: %s",
                  qPrintable(m_strFilePath), std::strerror(error));
        m_host.FileOpenFailed(m_strFilePath);
    }
}

void CFrameDispatcher::FrameDropped(const FrameBuffer& frame)
{
    if (frame.Group() == kGroupFile && frame.Code() == kCmdRealTimeRecord)
        m_queue.Push(RealTimeItem::LostRecord(frame.dataLength));
}

bool CFrameDispatcher::QueueRecordingStart(const FrameBuffer& frame)
{
    // A start while a recording is open joins it (several machines share one recording), one
    // after a queued end opens the next. The window draws the start when the writer has
    // handled it, after whatever came before it.
    return m_queue.PushStart(RealTimeItem::FromFrame(RealTimeItem::kStart, frame));
}

void CFrameDispatcher::QueueRecordingEnd()
{
    m_queue.Push(RealTimeItem::End());
}

void CFrameDispatcher::DispatchFrame(const FrameBuffer& frame)
{
    static const std::uint8_t kOk[1] = {0x01};
    if (frame.count < 2)
        return;
    const std::uint8_t group = frame.commands[0];
    const std::uint8_t code = frame.commands[1];
    if (group == kGroupFile) {
        switch (code) {
        case kCmdEcho:
            Answer(frame, frame.dataLength, frame.data);
            break;
        case kCmdFileStart:
            m_strFileName = SafeReceivedName(FrameText(frame));
            OpenReceivedFile();
            Answer(frame, 1, kOk);
            m_host.FileTransferStarted(m_strFilePath);
            break;
        case kCmdFileData:
            if (m_fp && std::fwrite(frame.data, 1, std::size_t(frame.dataLength), m_fp) !=
                            std::size_t(frame.dataLength))
                qCWarning(platform::Log(), "Received data not written to %s", qPrintable(m_strFilePath));
            Answer(frame, 1, kOk);
            break;
        case kCmdFileEnd:
            if (m_fp) {
                std::fclose(m_fp);
                m_fp = nullptr;
            }
            Answer(frame, 1, kOk);
            m_host.FileTransferEnded(m_strFilePath, m_bFileCreated);
            break;
        case kCmdRealTimeStart:
            m_nVersion = frame.dataLength > 0 ? frame.data[0] : 0;
            m_host.RecordingStart(frame);
            break;
        case kCmdRealTimeRecord:
            m_queue.Push(RealTimeItem::FromFrame(m_nVersion, frame));
            break;
        case kCmdRealTimeEnd:
            m_host.RecordingEnd();
            break;
        default:
            break;
        }
    } else if (group == kGroupMachine) {
        if (code == kCmdMachineInfo)
            m_host.MachineInfo(FrameText(frame));
        else if (code == kCmdKeepAlive)
            m_host.KeepAliveAnswer();
    }
}

} // namespace serials
