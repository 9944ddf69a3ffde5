#pragma once
// The file a procedure is sending with its byte counters: the USB procedure's boot and body
// files (or a .DAT part sent from memory, counted the same way) and the boot loader's header
// and body files. The counters give the progress rows their percentages.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace flashmond {

class CFileTransfer
{
public:
    // Opens `path` to send it from its first byte: the total is its size. False when it does
    // not open (nothing is open and the counters are zero then).
    bool Open(const QString& path);
    // A transfer of `total` bytes from memory: no file is open.
    void StartMemory(qint64 total);
    // Up to `max` bytes of the file, counted as sent.
    QByteArray Read(qint64 max);
    // One byte of the file, counted as sent; false at its end or on a read error.
    bool GetChar(char* byte);
    // Bytes sent that were not read through this class (memory, padded blocks).
    void Count(qint64 bytes) { m_nSentBytes += bytes; }
    // The open file, for a decoder that reads it in its own way.
    QIODevice& Device() { return m_File; }
    // The file is closed and the counters are zero.
    void Close();

    bool IsOpen() const { return m_File.isOpen(); }
    bool ReadFailed() const { return m_File.error() != QFileDevice::NoError; }
    bool Done() const { return m_nSentBytes >= m_nTotalBytes; }
    qint64 Sent() const { return m_nSentBytes; }
    qint64 Total() const { return m_nTotalBytes; }

private:
    QFile m_File;
    qint64 m_nTotalBytes = 0;
    qint64 m_nSentBytes = 0;
};

} // namespace flashmond
