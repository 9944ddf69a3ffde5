/*
 * Builds test input in the two wire layouts the tests feed. An IR picture goes out as its three
 * channels, each led by a "MARVOLT" marker with two letters and a count byte, then an end marker.
 * A CF frame is channel values fenced by five-byte runs of 0xE9, 0xEA and 0xEB. Sample data
 * depends only on the seed, so a test can rebuild what it expects.
 */
#include "ChannelStreams.h"

namespace testsupport::channelview {

namespace {
template <typename Rows>
void Fill(Rows& rows, int seed)
{
    int r = 0;
    for (auto& row : rows) {
        for (int c = 0; c < IrPicture::kCols; ++c)
            row[std::size_t(c)] = (r * 32 + c + seed) % 256;
        ++r;
    }
}

template <typename Rows>
void Append(QByteArray& out, const Rows& rows)
{
    for (const auto& row : rows)
        for (int v : row)
            out.append(char(v));
}
} // namespace

IrPicture SampleIrPicture(int seed)
{
    IrPicture p;
    Fill(p.ch0, seed);
    // Different seed offsets make the three channels differ, so a swapped channel shows in a
    // comparison.
    Fill(p.ch1, seed + 7);
    Fill(p.ch2, seed + 13);
    return p;
}

QByteArray IrMarker(const char letters[2], char count)
{
    QByteArray m("MARVOLT ");
    m.append(letters, 2).append(' ').append(count).append('\n');
    return m;
}

QByteArray IrEndMarker()
{
    return QByteArray("MARVOLT ED");
}

QByteArray IrStream(const IrPicture& picture)
{
    QByteArray out = IrMarker("FF", 0x11);
    Append(out, picture.ch0);
    out += IrMarker("FR", 0x11);
    Append(out, picture.ch1);
    out += IrMarker("TM", 0x22);
    Append(out, picture.ch2);
    // Unlike IrMarker, the end marker carries no count byte or newline.
    out += IrEndMarker();
    return out;
}

CfChannels SampleCfChannels(int seed)
{
    CfChannels ch;
    for (int c = 0; c < CfChannels::kChannels; ++c)
        for (int i = 0; i < CfChannels::kValues; ++i)
            ch.ch[std::size_t(c)][std::size_t(i)] = (c * 50 + i + seed) % 0xE0;
    return ch;
}

QByteArray ByteRun(int byte, int count)
{
    return QByteArray(count, char(byte));
}

QByteArray CfStream(const CfChannels& channels)
{
    QByteArray out = ByteRun(0xE9, 5);
    for (int c = 0; c < CfChannels::kChannels; ++c) {
        // The 0xEA run goes only between channels; the first channel follows the 0xE9 start run
        // directly.
        if (c > 0)
            out += ByteRun(0xEA, 5);
        for (int v : channels.ch[std::size_t(c)])
            out.append(char(v));
    }
    out += ByteRun(0xEB, 5);
    return out;
}

} // namespace testsupport::channelview
