#include "platform/Workbook.h"

#include "platform/Files.h"
#include "platform/TempFiles.h"
#include "platform/WorkbookDetail.h"
#include "platform/WorkbookWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using workbook_detail::ReadResult;

namespace {

const QByteArray kLegacyMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
const QByteArray kZipMagic("PK\x03\x04", 4);

// The workbook a reader gave, or nothing with `why` in `error`.
std::optional<Workbook> FromReader(std::optional<ReadResult>&& result, const QString& why, QString* error)
{
    if (!result) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    return Workbook(std::move(result->sheets), result->active);
}

} // namespace

Workbook::Workbook() : Workbook({}, 0) {}

Workbook::Workbook(std::vector<WorkbookSheet> sheets, int activeSheet) : m_sheets(std::move(sheets))
{
    if (m_sheets.empty()) {
        m_sheets.emplace_back();
        m_sheets.back().name = QStringLiteral("Sheet1");
    }
    SetActiveSheet(activeSheet);
}

void Workbook::SetActiveSheet(int index)
{
    m_active = (index >= 0 && std::size_t(index) < m_sheets.size()) ? index : 0;
}

namespace {

// The workbook file at `path` by its first bytes: a legacy file (read through its open
// descriptor), or the bytes of an OOXML one. Empty `why` when it is one of them.
struct WorkbookFile
{
    WorkbookFile() = default;
    WorkbookFile(const WorkbookFile&) = delete;
    WorkbookFile& operator=(const WorkbookFile&) = delete;
    ~WorkbookFile()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool legacy = false;
    QByteArray bytes;
    QString why;
    int fd = -1;

    // The name under which the legacy reader's child (which inherits the descriptor) opens
    // this very file, whatever has become of its name since: the descriptor's own under
    // /proc. Empty where /proc does not show it as this file (no /proc in a container or a
    // chroot, or something else mounted there).
    QString OwnName() const
    {
        const QString name = QStringLiteral("/proc/self/fd/%1").arg(fd);
        struct stat named = {};
        struct stat opened = {};
        if (::stat(QFile::encodeName(name).constData(), &named) != 0 || ::fstat(fd, &opened) != 0 ||
            named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
            return {};
        return name;
    }
};

QString OpenFailure(OpenResult result)
{
    if (result == OpenResult::NotRegular)
        return QStringLiteral("not a regular file");
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Opens the file (a FIFO or a device under a workbook's name would block or never end) and
// reads an OOXML one into memory, by its size, within the limit.
void OpenWorkbookFile(const QString& path, WorkbookFile& out)
{
    const QString tooLarge = QStringLiteral("larger than %1 bytes").arg(Workbook::MaxFileSize);
    OpenResult opened = OpenResult::Failed;
    out.fd = OpenRegularFile(path, &opened);
    struct stat st = {};
    if (out.fd < 0 || ::fstat(out.fd, &st) != 0) {
        out.why = OpenFailure(opened);
        return;
    }
    if (st.st_size > Workbook::MaxFileSize) {
        out.why = tooLarge;
        return;
    }
    char magic[8] = {};
    const qsizetype got = ReadFullAt(out.fd, magic, sizeof magic, 0);
    const QByteArray head(magic, std::max<qsizetype>(got, 0));
    if (head == kLegacyMagic) {
        out.legacy = true;
    } else if (head.startsWith(kZipMagic)) {
        switch (ReadAll(out.fd, Workbook::MaxFileSize, &out.bytes, qsizetype(st.st_size))) {
        case ReadAllResult::Whole:
            break;
        case ReadAllResult::TooLarge:
            out.why = tooLarge;
            break;
        case ReadAllResult::Failed:
            out.why = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
    } else {
        out.why = got < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("not a workbook");
    }
}

QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Copies the bytes of the opened file `from`, from its start and at most Workbook::MaxFileSize
// of them, to `to`; the reason when it fails or the file holds more.
QString CopyWithinLimit(int from, int to)
{
    std::vector<char> buffer(1 << 16);
    qint64 copied = 0;
    for (;;) {
        const qsizetype n = ReadFullAt(from, buffer.data(), qsizetype(buffer.size()), copied);
        if (n < 0)
            return SystemError();
        if (n == 0)
            return {};
        copied += n;
        if (copied > Workbook::MaxFileSize)
            return QStringLiteral("larger than %1 bytes").arg(Workbook::MaxFileSize);
        if (!WriteAll(to, buffer.data(), n))
            return SystemError();
    }
}

// A legacy file read through a private copy of its bytes, for a system without /proc: one of
// the program's temporary files in the system's temporary folder, created exclusively under a
// fresh name with mode 0600 (no one else can reach it, let alone put a FIFO in its place),
// which goes with this call (a run killed meanwhile leaves it to the next run's clean-up).
std::optional<ReadResult> ReadLegacyCopy(const WorkbookFile& file, QString* why)
{
    TemporaryFile copy;
    if (!copy.Open(QDir::tempPath(), 0600, Durability::Unsynced)) {
        *why = SystemError();
        return std::nullopt;
    }
    if (const QString failed = CopyWithinLimit(file.fd, copy.Fd()); !failed.isEmpty()) {
        *why = failed;
        return std::nullopt;
    }
    return workbook_detail::ReadBiff(copy.Path(), why);
}

// A legacy file: FreeXL opens files by name only. The name is the opened file's own, so the
// file judged regular and within its limit is the one read, never what its path leads to
// meanwhile (a FIFO there would hang the reader); without /proc, a private copy of its bytes.
std::optional<ReadResult> ReadLegacy(const WorkbookFile& file, QString* why)
{
    const QString own = file.OwnName();
    if (!own.isEmpty())
        return workbook_detail::ReadBiff(own, why);
    return ReadLegacyCopy(file, why);
}

// The whole workbook of an opened file.
std::optional<Workbook> ReadWhole(WorkbookFile& file, QString* error)
{
    std::optional<ReadResult> result;
    if (file.why.isEmpty())
        result = file.legacy ? ReadLegacy(file, &file.why) : workbook_detail::ReadOoxml(file.bytes, &file.why);
    return FromReader(std::move(result), file.why, error);
}

} // namespace

std::optional<Workbook> Workbook::Read(const QString& path, QString* error)
{
    WorkbookFile file;
    OpenWorkbookFile(path, file);
    return ReadWhole(file, error);
}

bool Workbook::ReadRowTexts(const QString& path, const std::function<void(int, const RowTexts&)>& take,
                            const std::function<void()>& restart, QString* error)
{
    WorkbookFile file;
    OpenWorkbookFile(path, file);
    if (file.why.isEmpty() && !file.legacy) {
        workbook_detail::RowStream stream{take};
        if (workbook_detail::ReadOoxml(file.bytes, &file.why, &stream))
            return true;
        if (!stream.outOfOrder) {
            if (error)
                *error = file.why;
            return false;
        }
        restart();
    }
    // A legacy file, or cells out of order: the sheet read whole, then handed over.
    const std::optional<Workbook> book = ReadWhole(file, error);
    if (!book)
        return false;
    const auto& held = book->Active().cells;
    RowTexts cells;
    std::vector<QByteArray> texts; // a move keeps a text's bytes where they are

    for (auto it = held.begin(); it != held.end();) {
        const int row = it->first.first;
        cells.clear();
        texts.clear();
        for (; it != held.end() && it->first.first == row; ++it) {
            texts.push_back(CellText(&it->second).toUtf8());
            if (!texts.back().isEmpty())
                cells.push_back({it->first.second, {texts.back().constData(), std::size_t(texts.back().size())}});
        }
        if (!cells.empty())
            take(row, cells);
    }
    return true;
}

std::optional<Workbook> Workbook::ReadBytes(const QByteArray& bytes, QString* error)
{
    QString why;
    std::optional<ReadResult> result;
    if (bytes.size() > MaxFileSize) {
        why = QStringLiteral("larger than %1 bytes").arg(MaxFileSize);
    } else if (bytes.startsWith(kLegacyMagic)) {
        // FreeXL reads from a file only: one of the program's temporary files, which goes
        // with this call (and a run killed meanwhile leaves one the next run removes).
        TemporaryFile file;
        if (!file.Open(QDir::tempPath(), 0600, Durability::Unsynced) || !WriteAll(file.Fd(), bytes))
            why = QString::fromLocal8Bit(std::strerror(errno));
        else
            result = workbook_detail::ReadBiff(file.Path(), &why);
    } else if (bytes.startsWith(kZipMagic)) {
        result = workbook_detail::ReadOoxml(bytes, &why);
    } else {
        why = QStringLiteral("not a workbook");
    }
    return FromReader(std::move(result), why, error);
}

QString Workbook::CellText(const WorkbookCell* cell)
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

void workbook_detail::AppendNumberText(double number, std::string* out)
{
    // Whole numbers, nearly all of them, without a QString.
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9e15) {
        char digits[24];
        const auto made = std::to_chars(digits, digits + sizeof digits, qint64(number));
        out->append(digits, std::size_t(made.ptr - digits));
        return;
    }
    WorkbookCell cell;
    cell.kind = WorkbookCell::Kind::Number;
    cell.number = number;
    const QByteArray text = Workbook::CellText(&cell).toUtf8();
    out->append(text.constData(), std::size_t(text.size()));
}

void Workbook::Fail(const QString& why)
{
    if (m_operationError.isEmpty())
        m_operationError = why;
}

bool Workbook::CheckCell(int row, int column)
{
    if (row >= 1 && row <= MaxRows && column >= 1 && column <= MaxColumns)
        return true;
    Fail(QStringLiteral("row %1, column %2 is outside the sheet").arg(row).arg(column));
    return false;
}

WorkbookCell& Workbook::NewCell(int row, int column)
{
    // Rows are mostly written in order: a cell past the last one goes to the end without a
    // search.
    std::map<std::pair<int, int>, WorkbookCell>& cells = Edited().cells;
    const std::pair<int, int> at{row, column};
    if (cells.empty() || cells.rbegin()->first < at)
        return cells.emplace_hint(cells.end(), at, WorkbookCell{})->second;
    WorkbookCell& cell = cells[at];
    cell = WorkbookCell{};
    return cell;
}

void Workbook::SetCell(int row, int column, const QString& text)
{
    if (!CheckCell(row, column))
        return;
    NewCell(row, column).text = text;
}

void Workbook::SetNumber(int row, int column, double value)
{
    if (!CheckCell(row, column))
        return;
    if (!std::isfinite(value)) {
        Fail(QStringLiteral("row %1, column %2: not a finite number").arg(row).arg(column));
        return;
    }
    WorkbookCell& cell = NewCell(row, column);
    cell.kind = WorkbookCell::Kind::Number;
    cell.number = value;
}

void Workbook::SetColumnFormat(int column, const QString& format)
{
    if (CheckCell(1, column))
        Edited().columnFormats[column] = format;
}

void Workbook::SetColumnWidth(int column, double width)
{
    if (CheckCell(1, column))
        Edited().columnWidths[column] = width;
}

void Workbook::SetRowHeight(int row, double height)
{
    if (CheckCell(row, 1))
        Edited().rowHeights[row] = height;
}

void Workbook::InsertPicture(int row, int column, const QByteArray& png)
{
    if (!CheckCell(row, column))
        return;
    WorkbookPicture picture;
    if (!workbook_detail::PngDimensions(png, &picture.width, &picture.height)) {
        Fail(QStringLiteral("row %1, column %2: the picture is not a PNG").arg(row).arg(column));
        return;
    }
    picture.row = row;
    picture.column = column;
    picture.png = png;
    Edited().pictures.push_back(std::move(picture));
}

bool Workbook::SaveAs(const QString& path)
{
    return Save(path, std::nullopt, nullptr);
}

bool Workbook::SaveAsNew(const QString& path, NewName how, QString* published)
{
    return Save(path, how, published);
}

bool Workbook::Save(const QString& path, std::optional<NewName> newName, QString* published)
{
    m_error = m_operationError;
    m_nameTaken = false;
    if (!m_error.isEmpty())
        return false;
    WorkbookWriter writer(path);
    if (newName)
        writer.SetNewName(*newName);
    writer.SetActiveSheet(m_active);
    for (std::size_t i = 0; i < m_sheets.size(); ++i) {
        const WorkbookSheet& sheet = m_sheets[i];
        writer.AddSheet(sheet.name.isEmpty() ? QStringLiteral("Sheet%1").arg(i + 1) : sheet.name);
        for (const auto& [column, width] : sheet.columnWidths)
            writer.SetColumnWidth(column, width);
        for (const auto& [column, format] : sheet.columnFormats)
            writer.SetColumnFormat(column, format);
        for (const auto& [row, height] : sheet.rowHeights)
            writer.SetRowHeight(row, height);
        // The writer takes rows in order: each picture goes in before the cells of the rows
        // after its own. Pictures read from a file carry their anchor only and are left out.
        std::vector<const WorkbookPicture*> pictures;
        for (const WorkbookPicture& picture : sheet.pictures) {
            if (!picture.png.isEmpty())
                pictures.push_back(&picture);
        }
        std::stable_sort(pictures.begin(), pictures.end(),
                         [](const WorkbookPicture* a, const WorkbookPicture* b) { return a->row < b->row; });
        auto next = pictures.begin();
        const auto picturesUpTo = [&](int row) {
            for (; next != pictures.end() && (*next)->row <= row; ++next)
                writer.InsertPicture((*next)->row, (*next)->column, (*next)->png);
        };
        for (const auto& [at, cell] : sheet.cells) {
            picturesUpTo(at.first - 1);
            writer.SetValue(at.first, at.second, cell);
        }
        picturesUpTo(MaxRows);
    }
    if (writer.Finish()) {
        if (published)
            *published = writer.PublishedPath();
        return true;
    }
    m_error = writer.ErrorString();
    m_nameTaken = writer.NameTaken();
    return false;
}

bool Workbook::SaveTextRows(const QString& path, const std::vector<QString>& texts, int columns,
                            QString* error)
{
    QString why;
    if (columns < 1 || columns > MaxColumns || texts.size() % std::size_t(columns) != 0 ||
        texts.size() / std::size_t(columns) > std::size_t(MaxRows)) {
        why = QStringLiteral("%1: %2 texts do not fill rows of %3 columns inside the sheet")
                  .arg(path)
                  .arg(texts.size())
                  .arg(columns);
    } else {
        WorkbookWriter writer(path);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (!texts[i].isEmpty())
                writer.SetCell(int(i / std::size_t(columns)) + 1, int(i % std::size_t(columns)) + 1, texts[i]);
        }
        if (writer.Finish())
            return true;
        why = writer.ErrorString();
    }
    if (error)
        *error = why;
    return false;
}

} // namespace platform
