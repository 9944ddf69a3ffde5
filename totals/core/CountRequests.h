#pragma once
// Requests that open a machine session: the printer-stream machine's request templates and
// the binary-protocol machine's framed requests.
//
// Frame: 0x50 0xAF, total length (u16 BE, len1 + len2 + 11), header bytes, len1, data1,
// len2 (u16 BE), data2, end byte 0x50, XOR of all preceding bytes.
#include <QByteArray>

#include <cstdint>

namespace totals {

namespace CountFrame {
constexpr std::uint8_t kStart = 0x50;
constexpr std::uint8_t kHeader1 = 0x02;
constexpr std::uint8_t kHeader2 = 0x42;
constexpr std::uint8_t kCommandGroup = 0x0C;
constexpr std::uint8_t kCmdIdentify = 19; // first request after connecting
constexpr std::uint8_t kCmdProduct = 20;  // first identity request
} // namespace CountFrame

std::uint8_t CalcFrameXor(const std::uint8_t* bytes, int length);

// One frame; data1 and data2 must fit their length fields (255 and 65535 bytes).
QByteArray MakeCountFrame(std::uint8_t header1, std::uint8_t header2, const QByteArray& data1,
                          const QByteArray& data2);

// A request of the binary protocol: data1 = {0x0C, command}, data2 as given.
QByteArray MakeCountRequest(std::uint8_t command, const QByteArray& data2);

// The printer-stream machine's three 13-byte request templates (1: serial number and
// software version, 2: supported currencies, 3: machine description).
QByteArray PrintRequestTemplate(int number);

} // namespace totals
