/*
 * Sets any baud rate and reads back the kernel's line state through the termios2 ioctls, returning
 * false when an ioctl fails.
 */
#include "link/SerialSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace machinelink {

bool SetCustomSpeed(int fd, std::uint32_t baud)
{
    struct termios2 tio {};
    // Read, modify, write: every flag other than the speed keeps its current value.
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_cflag &= ~tcflag_t(CBAUD);
    // BOTHER makes the kernel take c_ospeed as the rate, so 250000 works without a Bnnn code.
    tio.c_cflag |= BOTHER;
    tio.c_cflag &= ~tcflag_t(CBAUD << IBSHIFT); // input speed follows the output speed
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

bool ReadLineState(int fd, LineState* state)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    state->iflag = tio.c_iflag;
    state->oflag = tio.c_oflag;
    state->cflag = tio.c_cflag;
    state->lflag = tio.c_lflag;
    state->vmin = tio.c_cc[VMIN];
    state->vtime = tio.c_cc[VTIME];
    state->ispeed = tio.c_ispeed;
    state->ospeed = tio.c_ospeed;
    return true;
}

} // namespace machinelink
