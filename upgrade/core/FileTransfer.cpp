/*
 * Holds one file being sent with its total and sent counters; Open and StartMemory both reset
 * through Close, so counters never carry over.
 */
#include "upgrade/core/FileTransfer.h"

#include "platform/Files.h"

namespace flashmond {

bool CFileTransfer::Open(const QString& path)
{
    Close();
    if (path.isEmpty())
        return false;
    m_File.setFileName(path);
    if (!platform::OpenRegularFile(m_File))
        return false;
    m_nTotalBytes = m_File.size();
    return true;
}

void CFileTransfer::StartMemory(qint64 total)
{
    Close();
    m_nTotalBytes = total;
}

QByteArray CFileTransfer::Read(qint64 max)
{
    // Counts only the bytes the read returned, so a short read at the end adds no more than was
    // taken.
    const QByteArray bytes = m_File.read(max);
    m_nSentBytes += bytes.size();
    return bytes;
}

bool CFileTransfer::GetChar(char* byte)
{
    if (!m_File.getChar(byte))
        return false;
    ++m_nSentBytes;
    return true;
}

void CFileTransfer::Close()
{
    if (m_File.isOpen())
        m_File.close();
    m_nTotalBytes = 0;
    m_nSentBytes = 0;
}

} // namespace flashmond
