#pragma once
// SNI files of versions 1, 2, 6, 7 and 250 built field by field for the search, edit and
// export tests.
#include "SniTestSupport.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace snitest {

struct RecordSpec
{
    QString serial;
    int cells = 10;
    int cellWidth = 16;
    int height = 20;
    int mode = 1;
    int fill = -1; // image byte i = (i + fill) & 0xFF; -1: i * 7 & 0x7F
};

// Offsets of the record fields per version (the layouts of the SNI format).
struct FixtureLayout
{
    int header, count, record, mode, cells, cellWidth, cellWidthSize, height, serial, serialSize, image,
        imageSize, hdrSerial;
};

inline FixtureLayout FixtureLayoutFor(int version)
{
    switch (version) {
    case 1:
        return {80, 76, 4404, -1, 8, 9, 1, 10, 38, 46, 84, 4320, -1};
    case 2:
        return {84, 80, 4432, 4, 12, 13, 2, 15, 44, 68, 112, 4320, 2};
    case 6:
        return {360, 164, 5388, 1, 8, 9, 2, 11, 40, 66, 106, 5282, 86};
    case 7:
        return {136, 132, 5400, 1, 8, 9, 2, 11, 52, 66, 118, 5282, 106};
    default:
        return {};
    }
}

inline QByteArray MakeRecord(int version, const RecordSpec& r)
{
    const FixtureLayout l = FixtureLayoutFor(version);
    QByteArray rec(l.record, '\0');
    if (l.mode >= 0)
        rec[l.mode] = char(r.mode);
    rec[l.cells] = char(r.cells);
    if (l.cellWidthSize == 1)
        rec[l.cellWidth] = char(r.cellWidth);
    else
        PutBe16(rec, l.cellWidth, r.cellWidth);
    rec[l.height] = char(r.height);
    PutText(rec, l.serial, r.serial);
    for (int i = 0; i < l.imageSize; ++i)
        rec[l.image + i] = char(r.fill < 0 ? (i * 7) & 0x7F : (i + r.fill) & 0xFF);
    return rec;
}

// A whole file: header (version, machine serial, count) and the records.
inline QByteArray MakeSni(int version, const std::vector<RecordSpec>& records,
                          const QString& machine = "KV-77", int countField = -1)
{
    const FixtureLayout l = FixtureLayoutFor(version);
    QByteArray file(l.header, '\0');
    file[0] = char(version);
    if (l.hdrSerial >= 0)
        PutText(file, l.hdrSerial, machine);
    PutLe(file, l.count, std::uint32_t(countField < 0 ? int(records.size()) : countField), 4);
    for (const RecordSpec& r : records)
        file += MakeRecord(version, r);
    return file;
}

// A version-2 header as a machine sends it with a recording's start: the version byte and
// the machine's serial.
inline QByteArray V2Header(const QString& machine = "KV-77")
{
    QByteArray h(FixtureLayoutFor(2).header, '\0');
    h[0] = 2;
    PutText(h, FixtureLayoutFor(2).hdrSerial, machine);
    return h;
}

// A record of `size` bytes (at least 2) that differs for every seed from 0 to 16383: the
// seed in its first two bytes, seven bits each, then a pattern. Every byte stays below 0x80.
inline QByteArray PatternRecord(int size, int seed)
{
    QByteArray r(size, '\0');
    for (int i = 0; i < size; ++i)
        r[i] = char((i * 7 + seed) & 0x7F);
    r[0] = char((seed >> 7) & 0x7F);
    r[1] = char(seed & 0x7F);
    return r;
}

// The version-2 file a recording of PatternRecord(4432, seed) records makes: the machine's
// header (V2Header) with the count written, then the records in order.
inline QByteArray RecordedV2File(const QList<int>& seeds)
{
    QByteArray file = V2Header();
    PutLe(file, FixtureLayoutFor(2).count, std::uint32_t(seeds.size()), 4);
    for (int seed : seeds)
        file += PatternRecord(4432, seed);
    return file;
}

// A version-250 file: records whose bit block has bit (row, column) set where `set` says.
inline QByteArray MakeV250(int records, const std::function<bool(int, int)>& set, int value = 1000)
{
    QByteArray file(8, '\0');
    file[0] = char(250);
    PutLe(file, 4, std::uint32_t(records), 4);
    for (int n = 0; n < records; ++n) {
        QByteArray rec(1396, '\0');
        PutText(rec, 0, "2024/01/02");
        PutText(rec, 22, "03:04:05");
        PutLe(rec, 44, std::uint32_t(value), 4);
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 336; ++c)
                if (set(r, c))
                    rec[49 + r * 42 + c / 8] = char(rec[49 + r * 42 + c / 8] | (0x80 >> (c % 8)));
        file += rec;
    }
    return file;
}

} // namespace snitest
