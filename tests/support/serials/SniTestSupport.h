/*
 * Writes values into a byte array at given offsets and reads or writes whole files, for building
 * SNI fixtures.
 */
#pragma once
// Small builders for SNI fixtures: bytes put at literal offsets, files written to a folder.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>

namespace snitest {

inline void PutText(QByteArray& b, int offset, const QString& text)
{
    for (int i = 0; i < text.size(); ++i) {
        // Each character becomes two bytes, low byte first, with no terminator: 'K' becomes 4B 00.
        // The array must already reach offset + 2 × length.
        b[offset + 2 * i] = char(text[i].unicode() & 0xFF);
        b[offset + 2 * i + 1] = char(text[i].unicode() >> 8);
    }
}

inline void PutLe(QByteArray& b, int offset, std::uint32_t value, int size)
{
    // Least significant byte first: PutLe(b, 0, 0x01020304, 4) writes 04 03 02 01.
    for (int i = 0; i < size; ++i)
        b[offset + i] = char(std::uint8_t(value >> (8 * i)));
}

inline void PutBe16(QByteArray& b, int offset, int value)
{
    // High byte first: 0x0110 becomes 01 10.
    b[offset] = char(std::uint8_t(value >> 8));
    b[offset + 1] = char(std::uint8_t(value));
}

inline bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    // An unreadable file gives an empty array, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace snitest
