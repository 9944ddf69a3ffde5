#pragma once
// The line a serial port is opened with, given by named fields at the call:
//   port.OpenPort(path, {.baud = 115200, .dataBits = 8, .stopBits = 1, .parity = 0});
// and the termios record made from it: raw bytes, the data bits, stop bits and parity, and
// the speed when a fixed Bnnn code exists for it.
#include <cstdint>

struct termios;

namespace machinelink {

struct LineSettings
{
    std::uint32_t baud = 0;
    std::uint8_t dataBits = 8; // 5 to 8
    std::uint8_t stopBits = 1; // 2 gives two stop bits, any other value one
    std::uint8_t parity = 0;   // 1 odd, 2 even, 3 mark, any other value none
};

// Fills `tio` (read from the device first) for raw use at the given line. Sets
// `*customSpeed` when the baud has no Bnnn code and must be set through SetCustomSpeed.
// False when the data bits are out of range.
bool MakeLineSettings(termios* tio, const LineSettings& line, bool* customSpeed);

} // namespace machinelink
