#pragma once
// Line speed and line state through the kernel's termios2 interface, which takes any baud
// rate (BOTHER), not only the fixed Bnnn set. Kept apart from <termios.h>, whose
// definitions clash with the kernel header this needs.
#include <cstdint>

namespace machinelink {

// Sets both directions of the open tty `fd` to `baud` exactly; false when the driver refuses.
bool SetCustomSpeed(int fd, std::uint32_t baud);

// The tty's current state as the kernel holds it, with the real speeds in baud.
struct LineState
{
    std::uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    std::uint8_t vmin = 0, vtime = 0;
    std::uint32_t ispeed = 0, ospeed = 0;
};
bool ReadLineState(int fd, LineState* state);

} // namespace machinelink
