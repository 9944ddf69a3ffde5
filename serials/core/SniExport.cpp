#include "serials/core/SniExport.h"

#include "serials/core/SerimarkTexts.h"
#include "serials/core/SniEdit.h"
#include "serials/core/SniFormat.h"

#include "platform/Files.h"
#include "platform/Logging.h"
#include "platform/TempFiles.h"
#include "platform/WorkbookWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include <cerrno>
#include <chrono>
#include <climits>
#include <vector>

namespace serials {

namespace {

// libjpeg's limit on a side, and far beyond any real note image.
constexpr int kMaxImageSide = 65500;
constexpr int kJpegQuality = 90;

// Opens the snapshot's file through a handle of its own; the count is the smaller of the
// snapshot's and the whole records present. A file that cannot be read fails `result`.
bool OpenSnapshot(const SniSnapshot& s, CSniReader& reader, qint64& count, ExportResult& result)
{
    if (s.path.isEmpty() || !reader.Open(s.path) || reader.Version() != s.version) {
        result.ok = false;
        result.error = QStringLiteral("cannot read %1").arg(s.path);
        return false;
    }
    count = std::clamp<qint64>(s.count, 0, reader.RecordCount());
    return true;
}

// Writes one file of a JPEG or RAW export whole under a temporary name and links it in under
// the first free of `path` and its numbered names, so an earlier export's file is never
// overwritten and no name stands for a file cut short. Not synced one by one: the records stay
// in their SNI file, and a sync per file makes an export of thousands many times slower.
bool WriteExportFile(const QString& path, const QByteArray& bytes, QString* created)
{
    return platform::WriteNewFile(path, bytes, platform::NewName::Numbered, created, nullptr,
                                  platform::Durability::Unsynced);
}

QByteArray Png96(const QImage& image)
{
    QImage copy = image;
    copy.setDotsPerMeterX(3780);
    copy.setDotsPerMeterY(3780);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    copy.save(&buffer, "PNG");
    return png;
}

} // namespace

QString ExcelFileName(const QString& sniPath)
{
    const QFileInfo info(sniPath);
    const QString name = info.fileName();
    QString upper = UpperPerUnit(name);
    upper.remove(QStringLiteral(".SNI"));
    if (QFileInfo(upper).suffix().isEmpty() || upper == name)
        upper += QStringLiteral(".xlsx");
    const QString folder = sniPath.left(sniPath.size() - name.size());
    return folder + upper;
}

QString JpegFolder(const QString& sniPath)
{
    if (QFileInfo(sniPath).fileName().endsWith(QStringLiteral(".SNI"), Qt::CaseInsensitive) &&
        QFileInfo(sniPath).fileName().size() > 4)
        return sniPath.left(sniPath.size() - 4);
    return sniPath + QStringLiteral("_JPG");
}

QString SafeFileName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                        u == '_' || u == '.' || u == '-';
        out += ok ? c : QChar(u'_');
    }
    if (out.isEmpty())
        return QStringLiteral("_");
    if (out.startsWith(QChar(u'.')))
        out[0] = QChar(u'_');
    return out;
}

QString RawCharFolder(const QString& serial, int k)
{
    if (k < 0 || k >= serial.size())
        return QStringLiteral("_");
    return SafeFileName(QString(serial[k]));
}

// ---- Excel ------------------------------------------------------------------------------

namespace {

// The rows go to disk as they are made, so the columns are laid out first.
void LayOutExcelColumns(platform::WorkbookWriter& book, int v)
{
    book.SetColumnWidth(2, 11);
    if (v == 250) {
        book.SetColumnWidth(6, 30);
    } else {
        book.SetColumnWidth(9, 16);
        book.SetColumnWidth(10, 30);
        book.SetColumnFormat(9, QStringLiteral("@"));
    }
}

// The machine's serial number (versions whose header holds one) and the column headings;
// returns the first record row.
int WriteExcelHeadings(platform::WorkbookWriter& book, const CSniReader& reader, int v)
{
    int row = 2;
    if (v == 2 || v == 3 || v == 5 || v == 6 || v == 7) {
        const SniLayout& l = *reader.Layout();
        book.SetCell(2, 1,
                     QStringLiteral("%1 : %2").arg(
                         LangText(1), SniText(reader.Header(), l.hdrSerialOffset, l.hdrSerialSize)));
        row = 4;
    }
    static const std::vector<int> kV250Keys = {41, 16, 17, 20, 19, 23};
    static const std::vector<int> kRecordKeys = {41, 16, 17, 18, 19, 20, 21, 22, 24, 23};
    const std::vector<int>& keys = v == 250 ? kV250Keys : kRecordKeys;
    for (std::size_t c = 0; c < keys.size(); ++c)
        book.SetCell(row, int(c) + 1, LangText(keys[c]));
    return row + 1;
}

// A version-250 record: its number, date, time, value, note version and bit image.
void WriteV250Row(platform::WorkbookWriter& book, int row, qint64 i, const SniRecordFields& f,
                  const QByteArray& record)
{
    book.SetRowHeight(row, 26);
    book.SetCell(row, 1, QString::number(i + 1));
    book.SetCell(row, 2, f.date);
    book.SetCell(row, 3, f.time);
    book.SetCell(row, 4, QString::asprintf("%d", f.value));
    book.SetCell(row, 5, f.noteVersion);
    book.InsertPicture(row, 6, Png96(RenderBitImage(record)));
}

// A record of the other versions: its fields, the serial number unless the machine hid it,
// and the serial number's image.
void WriteRecordRow(platform::WorkbookWriter& book, int row, qint64 i, int v, const SniLayout& l,
                    const SniRecordFields& f, const QByteArray& record)
{
    book.SetCell(row, 1, QString::number(i + 1));
    book.SetCell(row, 2, f.date.left(12));
    book.SetCell(row, 3, f.time.left(10));
    book.SetCell(row, 4, f.local.left(4));
    book.SetCell(row, 5, f.noteVersion);
    book.SetCell(row, 6, f.denomination.left(10));
    book.SetCell(row, 7, f.pocket);
    book.SetCell(row, 8, f.state);
    const QString serial = SniText(record, l.serialOffset, l.serialSize);
    const bool hidden = (v == 5 || v == 6 || v == 7) && serial.startsWith(QChar(0x40));
    if (!hidden && !serial.isEmpty())
        book.SetCell(row, 9, serial.left(v == 1 ? 20 : 32));
    if (!serial.isEmpty()) {
        const QSize size = RecordImageSize(v, record);
        if (size.width() > 0 && size.height() > 0 && size.width() <= kMaxImageSide)
            book.InsertPicture(row, 10, Png96(RenderRecordImage(v, record, kMaxImageSide, INT_MAX)));
    }
}

} // namespace

bool BuildExcel(const SniSnapshot& s, platform::WorkbookWriter& book, const std::atomic<bool>& stop,
                const StepFn& step, ExportResult& result)
{
    CSniReader reader;
    qint64 count = 0;
    if (!OpenSnapshot(s, reader, count, result))
        return false;
    const int v = s.version;
    const SniLayout& l = *reader.Layout();
    LayOutExcelColumns(book, v);
    int row = WriteExcelHeadings(book, reader, v);
    // One record is read, written and let go at a time.
    QByteArray record;
    for (qint64 i = 0; i < count; ++i, ++row) {
        if (stop.load()) {
            result.stopped = true;
            return true;
        }
        if (book.Failed() || !reader.ReadRecord(i, record))
            break;
        const SniRecordFields f = ReadRecordFields(v, reader.Header(), record);
        if (v == 250)
            WriteV250Row(book, row, i, f, record);
        else
            WriteRecordRow(book, row, i, v, l, f, record);
        ++result.written;
        if (step)
            step();
    }
    return true;
}

ExportResult WriteExcel(const SniSnapshot& s, const std::atomic<bool>& stop, const StepFn& step)
{
    ExportResult result;
    // The workbook is written under a temporary name as it goes and, once whole, linked in
    // under the first free of its name and the numbered ones (an earlier export's is never
    // replaced, and two exports never take one name); an export stopped or failed leaves
    // nothing.
    platform::WorkbookWriter book(ExcelFileName(s.path));
    book.SetNewName(platform::NewName::Numbered);
    if (BuildExcel(s, book, stop, step, result) && !result.stopped) {
        if (book.Finish()) {
            result.path = book.PublishedPath();
        } else {
            result.ok = false;
            result.error = book.ErrorString();
        }
    }
    return result;
}

// ---- JPEG -------------------------------------------------------------------------------

ExportResult WriteJpegs(const SniSnapshot& s, const std::atomic<bool>& stop, const StepFn& step)
{
    ExportResult result;
    CSniReader reader;
    qint64 count = 0;
    if (!OpenSnapshot(s, reader, count, result))
        return result;
    const QString folder = JpegFolder(s.path);
    QDir().mkpath(folder);
    result.path = folder;
    const SniLayout& l = *reader.Layout();
    QByteArray record;
    for (qint64 i = 0; i < count; ++i) {
        if (stop.load()) {
            result.stopped = true;
            return result;
        }
        if (!reader.ReadRecord(i, record))
            break;
        QImage image;
        if (s.version == 250) {
            image = RenderBitImage(record);
        } else {
            const SniCells c = RecordCells(s.version, record);
            const qint64 w = qint64(c.cells) * c.cellWidth;
            if (w <= 0 || c.height <= 0 || w > kMaxImageSide) {
                qCInfo(platform::Log(), "Record %lld of %s skipped: image %lld x %d", i + 1,
                       qPrintable(s.path), w, c.height);
            } else {
                image = QImage(int(w), c.height, QImage::Format_RGB32);
                for (int r = 0; r < c.height; ++r) {
                    auto* line = reinterpret_cast<QRgb*>(image.scanLine(r));
                    for (int x = 0; x < w; ++x) {
                        const int g = RecordImageByte(l, record, qint64(r) * w + x);
                        line[x] = qRgb(g, g, g);
                    }
                }
            }
        }
        if (!image.isNull()) {
            // Encoded whole in memory first and written in one piece: a stopped export (the
            // flag is looked at between records) leaves no half-written JPEG, and a failed
            // write removes its file. A JPEG already there (an earlier export) is kept and
            // this one takes the next free numbered name.
            QByteArray jpeg;
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "jpg");
            writer.setQuality(kJpegQuality);
            if (writer.write(image)) {
                QString created;
                if (WriteExportFile(folder + QString::asprintf("/SN_%07lld.jpg", i + 1), jpeg, &created))
                    ++result.written;
            }
        }
        if (step)
            step();
    }
    return result;
}

// ---- RAW --------------------------------------------------------------------------------

ExportResult WriteRaw(const SniSnapshot& s, const std::atomic<bool>& stop, const StepFn& step,
                      const std::function<QDateTime()>& clock, int cellPauseMs)
{
    ExportResult result;
    CSniReader reader;
    qint64 count = 0;
    if (!OpenSnapshot(s, reader, count, result))
        return result;
    const QString rawFolder =
        QFileInfo(s.path).absolutePath() + QLatin1Char('/') + QLatin1String(kRawFolder) + QLatin1Char('/');
    QDir().mkpath(rawFolder);
    result.path = rawFolder.chopped(1);
    const SniLayout& l = *reader.Layout();
    QByteArray record;
    for (qint64 i = 0; i < count; ++i) {
        if (!reader.ReadRecord(i, record))
            break;
        const SniCells c = RecordCells(s.version, record);
        const qint64 W = qint64(c.cells) * c.cellWidth;
        if (c.cellWidth <= 0 || c.height <= 0 || W > kMaxImageSide) {
            qCInfo(platform::Log(), "Record %lld of %s skipped: %d cells of %d x %d", i + 1,
                   qPrintable(s.path), c.cells, c.cellWidth, c.height);
        } else {
            const QString serial = SniText(record, l.serialOffset, l.serialSize);
            const int w = c.cellWidth, h = c.height;
            QByteArray block(qsizetype(w) * h, '\0');
            for (int k = 0; k < c.cells; ++k) {
                if (stop.load()) {
                    result.stopped = true;
                    return result;
                }
                for (int r = 0; r < h; ++r)
                    for (int j = 0; j < w; ++j)
                        block[qsizetype(r) * w + j] =
                            char(RecordImageByte(l, record, qint64(r) * W + qint64(k) * w + j));
                const QString folder = rawFolder + RawCharFolder(serial, k) + QChar(u'/');
                QDir().mkpath(folder);
                const QDateTime now = clock ? clock() : QDateTime::currentDateTime();
                const QDate d = now.date();
                const QTime t = now.time();
                const QString name =
                    SafeFileName(QStringLiteral("%1_%2_%3_").arg(serial).arg(w).arg(h) +
                                 QString::asprintf("%04d%02d%02d_%02d%02d%02d%02d.raw", d.year(), d.month(),
                                                   d.day(), t.hour(), t.minute(), t.second(), t.msec()));
                QString created;
                if (!WriteExportFile(folder + name, block, &created)) {
                    qCWarning(platform::Log(), "Cannot write %s", qPrintable(folder + name));
                    break;
                }
                ++result.written;
                if (cellPauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(cellPauseMs));
            }
        }
        if (step)
            step();
    }
    return result;
}

QString ExportFinishedText(int kind, const ExportResult& result)
{
    if (kind == CSniExport::Excel)
        return QStringLiteral("Make Excel finish! %1").arg(result.path);
    const char* what = kind == CSniExport::Jpeg ? "Make JPG" : "Make RAW";
    return QStringLiteral("%1 finish! %2 files in %3")
        .arg(QLatin1String(what))
        .arg(result.written)
        .arg(result.path);
}

Failure ExportFailure(int kind)
{
    return kind == CSniExport::Excel ? Failure::Save : Failure::FileOpen;
}

// ---- The worker -------------------------------------------------------------------------

// Enough steps for a run of records in one batch; an export far ahead of the window waits.
constexpr std::size_t kMaxWaitingSteps = 256;

CSniExport::CSniExport(Kind kind, QObject* parent)
    : QObject(parent), m_kind(kind), m_progress(kMaxWaitingSteps, [this](Progress& p) { Deliver(p); }, this)
{
    qRegisterMetaType<serials::ExportResult>("serials::ExportResult");
}

CSniExport::~CSniExport()
{
    Stop();
}

bool CSniExport::Start(const SniSnapshot& snapshot)
{
    if (m_bRunning)
        return false;
    m_bRunning = true;
    m_progress.StartWorker([this, snapshot] {
        const std::atomic<bool>& stop = m_progress.StopRequested();
        const StepFn step = [this] { m_progress.Post(Progress{}); };
        ExportResult result;
        switch (m_kind) {
        case Excel:
            result = WriteExcel(snapshot, stop, step);
            break;
        case Jpeg:
            result = WriteJpegs(snapshot, stop, step);
            break;
        case Raw:
            result = WriteRaw(snapshot, stop, step, m_clock, m_nCellPauseMs);
            break;
        }
        m_progress.Post(Progress{true, result});
    });
    return true;
}

void CSniExport::Deliver(Progress& progress)
{
    if (!progress.end) {
        emit Stepped();
        return;
    }
    m_bRunning = false;
    emit Finished(progress.result);
}

void CSniExport::Stop()
{
    // Steps and an end not yet delivered are dropped.
    m_progress.StopWorker();
    m_bRunning = false;
}

} // namespace serials
