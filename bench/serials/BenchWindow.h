#pragma once
// What the window benchmarks share: version-2 files written record by record, and the main
// window started in a folder with a file open in its list.
#include "serials/core/SerimarkTexts.h"
#include "serials/ui/SerimarkDlg.h"

#include <QApplication>
#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>

namespace benchserials {

constexpr int kV2HeaderSize = 84;
constexpr int kV2RecordSize = 4432;

// Writes a version-2 file of `count` records, record i being what `record(i)` returns
// (kV2RecordSize bytes), in blocks of about 4 MiB.
inline bool WriteV2File(const QString& path, qint64 count, const std::function<QByteArray(qint64)>& record)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(kV2HeaderSize, '\0');
    block[0] = 2;
    for (int i = 0; i < 4; ++i)
        block[80 + i] = char((std::uint64_t(count) >> (8 * i)) & 0xFF);
    for (qint64 i = 0; i < count; ++i) {
        block += record(i);
        if (block.size() >= (4 << 20)) {
            if (f.write(block) != block.size())
                return false;
            block.clear();
        }
    }
    return f.write(block) == block.size() && f.flush();
}

// A version-2 record of mode 1 with ten cells of 16 x 20 pixels and the serial "AB<i>" (eight
// digits); its image bytes are left to the caller.
inline QByteArray SerialRecord(qint64 i)
{
    QByteArray record(kV2RecordSize, '\0');
    record[4] = 1;   // mode
    record[12] = 10; // cells
    record[14] = 16; // cell width (big-endian word at 13)
    record[15] = 20; // height
    const QByteArray serial = QString::asprintf("AB%08lld", i).toLatin1();
    for (int c = 0; c < serial.size(); ++c)
        record[44 + 2 * c] = serial[c];
    return record;
}

// The main window started in `folder` (with only SERVER_PORT set, to `serverPort`), shown at
// 1400 x 900.
struct BenchWindow
{
    explicit BenchWindow(const QString& folder, const QString& serverPort = QString())
        : settings([serverPort](const QString& key) { return key == "SERVER_PORT" ? serverPort : QString(); }),
          dlg(Options(folder))
    {
        dlg.OnInitDialog();
        dlg.resize(1400, 900);
        dlg.show();
        QApplication::processEvents();
    }
    static serials::SerimarkDlgOptions Options(const QString& folder)
    {
        serials::SerimarkDlgOptions options;
        options.startFolder = folder;
        return options;
    }

    serials::ScopedSettingSource settings;
    serials::CSerimarkDlg dlg;
};

} // namespace benchserials
