/*
 * Builds the requests sent to the counting machines. MakeCountRequest puts the command group and
 * command into data1 and hands both data fields to MakeCountFrame, which lays out the frame and
 * closes it with CalcFrameXor's checksum. PrintRequestTemplate returns fixed byte templates.
 */
#include "totals/core/CountRequests.h"

namespace totals {

std::uint8_t CalcFrameXor(const std::uint8_t* bytes, int length)
{
    std::uint8_t x = 0;
    for (int i = 0; i < length; ++i)
        x ^= bytes[i];
    return x;
}

QByteArray MakeCountFrame(std::uint8_t header1, std::uint8_t header2, const QByteArray& data1,
                          const QByteArray& data2)
{
    // Lengths are masked to their field widths, and the data are cut with left() to match, so the
    // length fields and the bytes sent stay in step.
    const int len1 = int(data1.size()) & 0xFF;
    const int len2 = int(data2.size()) & 0xFFFF;
    // The 11 is the fixed bytes: start, complement, two length bytes, two header bytes, len1, two
    // len2 bytes, end, check. A request with two data1 bytes and no data2 gives 13.
    const int total = len1 + len2 + 11;
    QByteArray frame;
    frame.reserve(total);
    frame.append(char(CountFrame::kStart));
    frame.append(char(0xFF - CountFrame::kStart));
    frame.append(char((total >> 8) & 0xFF));
    frame.append(char(total & 0xFF));
    frame.append(char(header1));
    frame.append(char(header2));
    frame.append(char(len1));
    frame.append(data1.left(len1));
    frame.append(char((len2 >> 8) & 0xFF));
    frame.append(char(len2 & 0xFF));
    frame.append(data2.left(len2));
    frame.append(char(CountFrame::kStart));
    // The checksum covers every byte appended so far, so it must come last.
    frame.append(
        char(CalcFrameXor(reinterpret_cast<const std::uint8_t*>(frame.constData()), int(frame.size()))));
    return frame;
}

QByteArray MakeCountRequest(std::uint8_t command, const QByteArray& data2)
{
    QByteArray data1;
    data1.append(char(CountFrame::kCommandGroup));
    data1.append(char(command));
    return MakeCountFrame(CountFrame::kHeader1, CountFrame::kHeader2, data1, data2);
}

QByteArray PrintRequestTemplate(int number)
{
    static const unsigned char k1[13] = {0x01, 0x02, 0x9E, 0xCA, 0x03, 0x04, 0x20,
                                         0x50, 0x08, 0x98, 0x00, 0x00, 0x00};
    static const unsigned char k2[13] = {0x01, 0x02, 0x9E, 0xCA, 0x03, 0x04, 0x20,
                                         0x50, 0x0F, 0xA0, 0x00, 0x00, 0x00};
    static const unsigned char k3[13] = {0x01, 0x02, 0x9E, 0xCA, 0x03, 0x04, 0x20,
                                         0x50, 0x0F, 0xAA, 0x00, 0x00, 0x00};
    // Any number other than 1, 2 or 3 yields an empty array.
    const unsigned char* t = number == 1 ? k1 : number == 2 ? k2 : number == 3 ? k3 : nullptr;
    return t ? QByteArray(reinterpret_cast<const char*>(t), 13) : QByteArray();
}

} // namespace totals
