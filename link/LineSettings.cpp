/*
 * Builds the termios record for a raw serial line from a LineSettings. MakeLineSettings starts
 * from the record the caller read from the device, turns it raw, then sets the framing, parity and
 * blocking reads. It writes a speed only when StandardSpeed finds the baud in its table; otherwise
 * it only reports a custom speed.
 */
#include "link/LineSettings.h"

#include <termios.h>

namespace machinelink {

namespace {

// Linear search of the fixed table: 115200 yields B115200, while 250000 has no entry, so it
// returns false and leaves `*code` as it was.
bool StandardSpeed(std::uint32_t baud, speed_t* code)
{
    static const struct
    {
        std::uint32_t baud;
        speed_t code;
    } table[] = {{50, B50},           {75, B75},           {110, B110},         {134, B134},
                 {150, B150},         {200, B200},         {300, B300},         {600, B600},
                 {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
                 {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
                 {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
                 {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
                 {1500000, B1500000}, {2000000, B2000000}};
    for (const auto& entry : table) {
        if (entry.baud == baud) {
            *code = entry.code;
            return true;
        }
    }
    return false;
}

} // namespace

bool MakeLineSettings(termios* tio, const LineSettings& line, bool* customSpeed)
{
    const int dataBits = line.dataBits;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // Checked before anything is written, so on false `tio` is exactly as the caller passed it.
    if (dataBits < 5 || dataBits > 8)
        return false;
    // Raw bytes: no echo, no CR/LF translation, no flow-control characters (0x11 and 0x13
    // carry data here), no signals, no output processing.
    cfmakeraw(tio);
    tio->c_cflag |= CLOCAL | CREAD;
    tio->c_cflag &= ~tcflag_t(CRTSCTS);
    tio->c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    // The array index is dataBits - 5, so 7 data bits selects sizes[2], CS7.
    tio->c_cflag = (tio->c_cflag & ~tcflag_t(CSIZE)) | sizes[dataBits - 5];
    if (line.stopBits == 2)
        tio->c_cflag |= CSTOPB;
    else
        tio->c_cflag &= ~tcflag_t(CSTOPB);
    // All parity bits are cleared first, so mark parity read from the device does not survive a
    // request for none.
    tio->c_cflag &= ~tcflag_t(PARENB | PARODD | CMSPAR);
    switch (line.parity) {
    case 1: tio->c_cflag |= PARENB | PARODD; break;
    case 2: tio->c_cflag |= PARENB; break;
    case 3: tio->c_cflag |= PARENB | PARODD | CMSPAR; break;
    default: break;
    }
    // A read blocks until at least one byte has arrived, with no inter-byte timer.
    tio->c_cc[VMIN] = 1;
    tio->c_cc[VTIME] = 0;
    // With a custom speed the B9600 default is never applied, so the record keeps the speed it was
    // read with.
    speed_t code = B9600;
    *customSpeed = !StandardSpeed(line.baud, &code);
    if (!*customSpeed) {
        cfsetispeed(tio, code);
        cfsetospeed(tio, code);
    }
    return true;
}

} // namespace machinelink
