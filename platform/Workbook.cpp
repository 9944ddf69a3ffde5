#include "platform/Workbook.h"

#include "platform/WorkbookDetail.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using workbook_detail::ReadResult;

namespace {

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

quint32 BigEndian32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

// Width and height of a PNG from its header chunk; false when the bytes are no PNG.
bool PngSize(const QByteArray& png, int* width, int* height)
{
    if (png.size() < 24 || !png.startsWith(QByteArray(kPngSignature, 8)) || png.mid(12, 4) != "IHDR")
        return false;
    const quint32 w = BigEndian32(png.constData() + 16);
    const quint32 h = BigEndian32(png.constData() + 20);
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff)
        return false;
    *width = int(w);
    *height = int(h);
    return true;
}

// The PNG without its resolution chunk. libxlsxwriter scales a picture by its stored
// resolution; without one it takes 96 dpi, so the picture shows at its size in pixels.
QByteArray WithoutResolution(const QByteArray& png)
{
    QByteArray out = png.left(8);
    qsizetype at = 8;
    while (at + 12 <= png.size()) {
        const quint32 length = BigEndian32(png.constData() + at);
        if (length > quint32(png.size() - at - 12))
            return png; // damaged: left for libxlsxwriter to refuse
        const qsizetype chunk = 12 + qsizetype(length);
        if (png.mid(at + 4, 4) != "pHYs")
            out.append(png.constData() + at, chunk);
        at += chunk;
    }
    out.append(png.constData() + at, png.size() - at);
    return out;
}

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A new empty file in `folder` whose name is free and holds no "xls" (the admin totals
// read every file whose name contains it): ".workbook-<16 hex digits>.tmp".
QString CreateTemporaryFile(const QString& folder, QString* error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QStringLiteral(".workbook-%1.tmp")
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        const QString path = QDir(folder).filePath(name);
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            *error = SystemError(errno);
            return {};
        }
    }
    *error = QStringLiteral("no free temporary name");
    return {};
}

bool SyncFile(const QString& path, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        *error = SystemError(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

void SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes the sheets to `path` with libxlsxwriter. Every call is checked; the first error
// stops the writing and is returned as the library's text.
class XlsxWriter
{
public:
    explicit XlsxWriter(const QString& path)
    {
        lxw_workbook_options options{};
        m_path = QFile::encodeName(path);
        m_workbook = workbook_new_opt(m_path.constData(), &options);
    }
    ~XlsxWriter()
    {
        if (m_workbook)
            lxw_workbook_free(m_workbook);
    }
    XlsxWriter(const XlsxWriter&) = delete;
    XlsxWriter& operator=(const XlsxWriter&) = delete;

    bool write(const std::vector<WorkbookSheet>& sheets, int active, QString* error)
    {
        if (!m_workbook) {
            *error = QStringLiteral("libxlsxwriter: cannot create a workbook");
            return false;
        }
        int index = 0;
        for (const WorkbookSheet& sheet : sheets) {
            ++index;
            if (!writeSheet(sheet, index, index - 1 == active, error))
                return false;
        }
        lxw_workbook* workbook = m_workbook;
        m_workbook = nullptr; // workbook_close frees it, whatever it returns
        return check(workbook_close(workbook), error);
    }

private:
    static bool check(lxw_error result, QString* error)
    {
        if (result == LXW_NO_ERROR)
            return true;
        *error = QStringLiteral("libxlsxwriter: %1").arg(QString::fromUtf8(lxw_strerror(result)));
        return false;
    }

    lxw_format* format(const QString& code)
    {
        if (code.isEmpty())
            return nullptr;
        auto it = m_formats.find(code);
        if (it != m_formats.end())
            return it.value();
        lxw_format* f = workbook_add_format(m_workbook);
        const int id = workbook_detail::BuiltinFormatId(code);
        if (id > 0)
            format_set_num_format_index(f, std::uint8_t(id));
        else
            format_set_num_format(f, code.toUtf8().constData());
        m_formats.insert(code, f);
        return f;
    }

    bool writeSheet(const WorkbookSheet& sheet, int index, bool active, QString* error)
    {
        const QByteArray name =
            sheet.name.isEmpty() ? QByteArray("Sheet") + QByteArray::number(index) : sheet.name.toUtf8();
        if (!check(workbook_validate_sheet_name(m_workbook, name.constData()), error))
            return false;
        lxw_worksheet* ws = workbook_add_worksheet(m_workbook, name.constData());
        if (!ws) {
            *error =
                QStringLiteral("libxlsxwriter: cannot add the worksheet \"%1\"").arg(QString::fromUtf8(name));
            return false;
        }

        std::set<int> columns;
        for (const auto& [column, width] : sheet.columnWidths)
            columns.insert(column);
        for (const auto& [column, code] : sheet.columnFormats)
            columns.insert(column);
        for (int column : columns) {
            const auto width = sheet.columnWidths.find(column);
            const auto code = sheet.columnFormats.find(column);
            const double w = width != sheet.columnWidths.end() ? width->second : LXW_DEF_COL_WIDTH;
            lxw_format* f = code != sheet.columnFormats.end() ? format(code->second) : nullptr;
            if (!check(worksheet_set_column(ws, lxw_col_t(column - 1), lxw_col_t(column - 1), w, f), error))
                return false;
        }
        for (const auto& [row, height] : sheet.rowHeights) {
            if (!check(worksheet_set_row(ws, lxw_row_t(row - 1), height, nullptr), error))
                return false;
        }

        for (const auto& [at, cell] : sheet.cells) {
            const lxw_row_t row = lxw_row_t(at.first - 1);
            const lxw_col_t col = lxw_col_t(at.second - 1);
            // A cell without a format of its own takes its column's, so a text in the "@"
            // column is marked as text in the cell as well.
            QString code = cell.numberFormat;
            if (code.isEmpty()) {
                const auto columnFormat = sheet.columnFormats.find(at.second);
                if (columnFormat != sheet.columnFormats.end())
                    code = columnFormat->second;
            }
            lxw_format* f = format(code);
            lxw_error result = LXW_NO_ERROR;
            switch (cell.kind) {
            case WorkbookCell::Kind::Text:
            case WorkbookCell::Kind::Error:
                result = worksheet_write_string(ws, row, col, cell.text.toUtf8().constData(), f);
                break;
            case WorkbookCell::Kind::Number:
            case WorkbookCell::Kind::Date:
                result = worksheet_write_number(ws, row, col, cell.number, f);
                break;
            case WorkbookCell::Kind::Bool:
                result = worksheet_write_boolean(ws, row, col, cell.number != 0, f);
                break;
            }
            if (!check(result, error))
                return false;
        }

        for (const WorkbookPicture& picture : sheet.pictures) {
            if (picture.png.isEmpty())
                continue; // read from a file: anchor and size only
            m_pictures.push_back(WithoutResolution(picture.png));
            const QByteArray& png = m_pictures.back();
            lxw_image_options options{};
            options.x_scale = 1;
            options.y_scale = 1;
            if (!check(worksheet_insert_image_buffer_opt(
                           ws, lxw_row_t(picture.row - 1), lxw_col_t(picture.column - 1),
                           reinterpret_cast<const unsigned char*>(png.constData()), std::size_t(png.size()),
                           &options),
                       error))
                return false;
        }

        if (active)
            worksheet_activate(ws);
        return true;
    }

    QByteArray m_path;
    lxw_workbook* m_workbook = nullptr;
    QHash<QString, lxw_format*> m_formats;
    std::vector<QByteArray> m_pictures; // kept until the workbook is written
};

} // namespace

namespace workbook_detail {

QString NewTemporaryFile(const QString& folder, QString* error)
{
    return CreateTemporaryFile(folder, error);
}

bool SyncPath(const QString& path, QString* error)
{
    return SyncFile(path, error);
}

void SyncDirectory(const QString& folder)
{
    SyncFolder(folder);
}

bool PngDimensions(const QByteArray& png, int* width, int* height)
{
    return PngSize(png, width, height);
}

QByteArray PngWithoutResolution(const QByteArray& png)
{
    return WithoutResolution(png);
}

} // namespace workbook_detail

const WorkbookCell* WorkbookSheet::cell(int row, int column) const
{
    const auto it = cells.find({row, column});
    return it == cells.end() ? nullptr : &it->second;
}

int WorkbookSheet::lastRow() const
{
    return cells.empty() ? 0 : cells.rbegin()->first.first;
}

Workbook::Workbook() : Workbook({}, 0) {}

Workbook::Workbook(std::vector<WorkbookSheet> sheets, int activeSheet) : m_sheets(std::move(sheets))
{
    if (m_sheets.empty()) {
        m_sheets.emplace_back();
        m_sheets.back().name = QStringLiteral("Sheet1");
    }
    setActiveSheet(activeSheet);
}

void Workbook::setActiveSheet(int index)
{
    m_active = (index >= 0 && std::size_t(index) < m_sheets.size()) ? index : 0;
}

std::optional<Workbook> Workbook::read(const QString& path, QString* error)
{
    QString why;
    std::optional<ReadResult> result;
    // A FIFO or a device under a workbook's name would block or never end.
    const QFileInfo info(path);
    if (!info.isFile()) {
        why = QStringLiteral("not a regular file");
    } else if (info.size() > MaxFileSize) {
        why = QStringLiteral("larger than %1 bytes").arg(MaxFileSize);
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            why = file.errorString();
        } else {
            const QByteArray magic = file.peek(8);
            if (magic == QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
                file.close();
                result = workbook_detail::ReadBiff(path, &why);
            } else if (magic.startsWith(QByteArray("PK\x03\x04", 4))) {
                const QByteArray bytes = file.read(MaxFileSize + 1);
                if (bytes.size() > MaxFileSize)
                    why = QStringLiteral("larger than %1 bytes").arg(MaxFileSize);
                else
                    result = workbook_detail::ReadOoxml(bytes, &why);
            } else {
                why = QStringLiteral("not a workbook");
            }
        }
    }
    if (!result) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    return Workbook(std::move(result->sheets), result->active);
}

std::optional<Workbook> Workbook::readBytes(const QByteArray& bytes, QString* error)
{
    QString why;
    std::optional<ReadResult> result;
    if (bytes.size() > MaxFileSize) {
        why = QStringLiteral("larger than %1 bytes").arg(MaxFileSize);
    } else if (bytes.startsWith(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) {
        // FreeXL reads from a file only.
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/workbook-XXXXXX.tmp"));
        if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
            why = file.errorString();
        else
            result = workbook_detail::ReadBiff(file.fileName(), &why);
    } else if (bytes.startsWith(QByteArray("PK\x03\x04", 4))) {
        result = workbook_detail::ReadOoxml(bytes, &why);
    } else {
        why = QStringLiteral("not a workbook");
    }
    if (!result) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    return Workbook(std::move(result->sheets), result->active);
}

QString Workbook::cellText(const WorkbookCell* cell)
{
    if (!cell)
        return {};
    switch (cell->kind) {
    case WorkbookCell::Kind::Text:
        return cell->text;
    case WorkbookCell::Kind::Number: {
        const double x = cell->number;
        if (!std::isfinite(x))
            return {};
        if (std::trunc(x) == x) {
            if (std::fabs(x) < 9e15)
                return QString::number(qint64(x));
            return QString::number(x, 'f', 0);
        }
        return QString::asprintf("%f", x);
    }
    case WorkbookCell::Kind::Date:
    case WorkbookCell::Kind::Bool:
    case WorkbookCell::Kind::Error:
        return {};
    }
    return {};
}

void Workbook::fail(const QString& why)
{
    if (m_operationError.isEmpty())
        m_operationError = why;
}

bool Workbook::checkCell(int row, int column)
{
    if (row >= 1 && row <= MaxRows && column >= 1 && column <= MaxColumns)
        return true;
    fail(QStringLiteral("row %1, column %2 is outside the sheet").arg(row).arg(column));
    return false;
}

WorkbookCell& Workbook::newCell(int row, int column)
{
    // Rows are mostly written in order: a cell past the last one goes to the end without a
    // search.
    std::map<std::pair<int, int>, WorkbookCell>& cells = sheet().cells;
    const std::pair<int, int> at{row, column};
    if (cells.empty() || cells.rbegin()->first < at)
        return cells.emplace_hint(cells.end(), at, WorkbookCell{})->second;
    WorkbookCell& cell = cells[at];
    cell = WorkbookCell{};
    return cell;
}

void Workbook::setCell(int row, int column, const QString& text)
{
    if (!checkCell(row, column))
        return;
    newCell(row, column).text = text;
}

void Workbook::setNumber(int row, int column, double value)
{
    if (!checkCell(row, column))
        return;
    if (!std::isfinite(value)) {
        fail(QStringLiteral("row %1, column %2: not a finite number").arg(row).arg(column));
        return;
    }
    WorkbookCell& cell = newCell(row, column);
    cell.kind = WorkbookCell::Kind::Number;
    cell.number = value;
}

void Workbook::setColumnFormat(int column, const QString& format)
{
    if (checkCell(1, column))
        sheet().columnFormats[column] = format;
}

void Workbook::setColumnWidth(int column, double width)
{
    if (checkCell(1, column))
        sheet().columnWidths[column] = width;
}

void Workbook::setRowHeight(int row, double height)
{
    if (checkCell(row, 1))
        sheet().rowHeights[row] = height;
}

void Workbook::insertPicture(int row, int column, const QByteArray& png)
{
    if (!checkCell(row, column))
        return;
    WorkbookPicture picture;
    if (!PngSize(png, &picture.width, &picture.height)) {
        fail(QStringLiteral("row %1, column %2: the picture is not a PNG").arg(row).arg(column));
        return;
    }
    picture.row = row;
    picture.column = column;
    picture.png = png;
    sheet().pictures.push_back(std::move(picture));
}

bool Workbook::replaceFile(const QString& path, const std::function<bool(const QString&, QString*)>& write,
                           QString* error)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    QString why;
    const QString temporary = CreateTemporaryFile(folder, &why);
    if (temporary.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(folder, why);
        return false;
    }
    const QByteArray temporaryName = QFile::encodeName(temporary);

    bool written = write(temporary, &why) && SyncFile(temporary, &why);
    if (written) {
        // A replaced file keeps who may read it.
        struct stat old
        {
        };
        if (::stat(QFile::encodeName(target.absoluteFilePath()).constData(), &old) == 0 &&
            S_ISREG(old.st_mode))
            ::chmod(temporaryName.constData(), old.st_mode & 07777);
        if (::rename(temporaryName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) !=
            0) {
            why = SystemError(errno);
            written = false;
        }
    }
    if (!written) {
        ::unlink(temporaryName.constData());
        *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    SyncFolder(folder);
    return true;
}

bool Workbook::saveAs(const QString& path)
{
    m_error = m_operationError;
    if (!m_error.isEmpty())
        return false;
    // Pictures go through libxlsxwriter; every other workbook through our own writer, which
    // writes a large sheet several times faster.
    const bool pictures = std::any_of(m_sheets.begin(), m_sheets.end(), [](const WorkbookSheet& s) {
        return std::any_of(s.pictures.begin(), s.pictures.end(),
                           [](const WorkbookPicture& p) { return !p.png.isEmpty(); });
    });
    return replaceFile(
        path,
        [&](const QString& temporary, QString* error) {
            return pictures ? XlsxWriter(temporary).write(m_sheets, m_active, error)
                            : workbook_detail::WriteOoxml(temporary, m_sheets, m_active, error);
        },
        &m_error);
}

bool Workbook::saveTextRows(const QString& path, const std::vector<QString>& texts, int columns,
                            QString* error)
{
    QString why;
    if (columns < 1 || columns > MaxColumns || texts.size() % std::size_t(columns) != 0 ||
        texts.size() / std::size_t(columns) > std::size_t(MaxRows))
        why = QStringLiteral("%1: %2 texts do not fill rows of %3 columns inside the sheet")
                  .arg(path)
                  .arg(texts.size())
                  .arg(columns);
    else if (replaceFile(
                 path,
                 [&](const QString& temporary, QString* e) {
                     return workbook_detail::WriteOoxmlTextRows(temporary, texts, columns, e);
                 },
                 &why))
        return true;
    if (error)
        *error = why;
    return false;
}

} // namespace platform
