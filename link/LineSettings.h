#pragma once
// The termios record for a line setting: raw bytes, the data bits, stop bits and parity the
// programs pass, and the speed when a fixed Bnnn code exists for it.
#include <termios.h>

#include <cstdint>

namespace machinelink {

// Fills `tio` (read from the device first) for raw use at the given setting. Data bits 5
// to 8; stop bits 2 give two stop bits, any other value one; parity 1 odd, 2 even, 3 mark,
// any other value none. Sets `*customSpeed` when the baud has no Bnnn code and must be
// set through SetCustomSpeed. False when the data bits are out of range.
bool MakeLineSettings(termios* tio, std::uint32_t baud, int dataBits, int stopBits, int parity, bool* customSpeed);

} // namespace machinelink
