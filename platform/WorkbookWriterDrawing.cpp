// The workbook writer's pictures. Each picture is stored as its own entry when it is
// inserted; its anchor waits until the rows it covers have their final heights. Pictures are
// placed as the spreadsheet programs place them: a two-cell anchor that moves with its
// top-left cell, its far corner found from the column widths and row heights in pixels, its
// offset on the sheet in EMUs. A sheet's anchors and their relationships are spooled and go
// into the package as its drawing when the sheet ends.
#include "platform/WorkbookDetail.h"
#include "platform/WorkbookWriterImpl.h"
#include "platform/WorkbookWriterXml.h"

namespace platform {

namespace {

constexpr int kEmuPerPixel = 9525;

quint32 BigEndian32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

// The PNG without its resolution chunk: the spreadsheet programs scale a picture by its
// stored resolution, and without one it shows at its size in pixels, as it is anchored.
QByteArray WithoutResolution(const QByteArray& png)
{
    QByteArray out = png.left(8);
    qsizetype at = 8;
    while (at + 12 <= png.size()) {
        const quint32 length = BigEndian32(png.constData() + at);
        if (length > quint32(png.size() - at - 12))
            return png; // damaged past its header: kept as it is
        const qsizetype chunk = 12 + qsizetype(length);
        if (png.mid(at + 4, 4) != "pHYs")
            out.append(png.constData() + at, chunk);
        at += chunk;
    }
    out.append(png.constData() + at, png.size() - at);
    return out;
}

} // namespace

bool workbook_detail::PngDimensions(const QByteArray& png, int* width, int* height)
{
    if (png.size() < 24 || !png.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)) || png.mid(12, 4) != "IHDR")
        return false;
    const quint32 w = BigEndian32(png.constData() + 16);
    const quint32 h = BigEndian32(png.constData() + 20);
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff)
        return false;
    *width = int(w);
    *height = int(h);
    return true;
}

namespace workbook_writer {

int ColumnPixels(double width)
{
    if (width <= 0)
        return 0;
    if (width < 1)
        return int(width * 12 + 0.5);
    return int(width * 7 + 0.5) + 5;
}

int RowPixels(double height)
{
    return int(4.0 / 3.0 * height);
}

double BookWriter::SheetRowHeight(const Sheet& s, int row)
{
    const auto it = s.rowHeights.find(row);
    return it == s.rowHeights.end() ? kDefaultRowHeight : it->second;
}

int BookWriter::SheetColumnPixels(const Sheet& s, int column)
{
    const auto it = s.columnWidths.find(column);
    return ColumnPixels(it == s.columnWidths.end() ? kDefaultColumnWidth : it->second);
}

void BookWriter::InsertPicture(int row, int column, const QByteArray& png)
{
    Sheet* s = Current();
    if (!s)
        return;
    if (column < 1 || column > WorkbookLimits::MaxColumns) {
        Fail(QStringLiteral("row %1, column %2 is outside the sheet").arg(row).arg(column));
        return;
    }
    AddPicture(*s, row, column, png);
}

// A picture as its own stored entry, its anchor placed once the rows it covers are known.
void BookWriter::AddPicture(Sheet& s, int row, int column, const QByteArray& png)
{
    PendingPicture p;
    if (!workbook_detail::PngDimensions(png, &p.width, &p.height)) {
        Fail(QStringLiteral("row %1, column %2: the picture is not a PNG").arg(row).arg(column));
        return;
    }
    if (!ToRow(s, row))
        return;
    const QByteArray bytes = WithoutResolution(png);
    p.row = row;
    p.column = column;
    p.id = ++s.pictures;
    p.media = ++m_media;
    if (!m_zip.AddStored(Numbered("xl/media/image", p.media, ".png"), bytes)) {
        ZipFailed();
        return;
    }
    s.pending.push_back(p);
    PlacePictures(s, false);
}

// Writes the anchors of the waiting pictures whose rows all have their final heights (all of
// them at the end), in the order they were inserted.
void BookWriter::PlacePictures(Sheet& s, bool all)
{
    while (!s.pending.empty()) {
        const PendingPicture& p = s.pending.front();
        int endRow = p.row;
        int down = p.height;
        for (;;) {
            if ((!all && endRow > s.row) || endRow > WorkbookLimits::MaxRows) {
                if (!all)
                    return; // a row it reaches over may still get a height
                break;
            }
            const int pixels = RowPixels(SheetRowHeight(s, endRow));
            if (down < pixels)
                break;
            down -= pixels;
            ++endRow;
        }
        int endColumn = p.column;
        int across = p.width;
        while (across >= SheetColumnPixels(s, endColumn) && endColumn < WorkbookLimits::MaxColumns + 1) {
            across -= SheetColumnPixels(s, endColumn);
            ++endColumn;
        }
        quint64 left = 0;
        for (int c = 1; c < p.column; ++c)
            left += quint64(SheetColumnPixels(s, c));
        WriteAnchor(s, p, endColumn, across, endRow, down, left);
        s.pending.pop_front();
    }
}

void BookWriter::WriteAnchor(Sheet& s, const PendingPicture& p, int endColumn, int xOff, int endRow, int yOff,
                             quint64 x)
{
    std::string& a = s.drawingText;
    a += "<xdr:twoCellAnchor editAs=\"oneCell\"><xdr:from><xdr:col>";
    AppendNumber(&a, p.column - 1);
    a += "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>";
    AppendNumber(&a, p.row - 1);
    a += "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>";
    AppendNumber(&a, endColumn - 1);
    a += "</xdr:col><xdr:colOff>";
    AppendNumber(&a, qint64(xOff) * kEmuPerPixel);
    a += "</xdr:colOff><xdr:row>";
    AppendNumber(&a, endRow - 1);
    a += "</xdr:row><xdr:rowOff>";
    AppendNumber(&a, qint64(yOff) * kEmuPerPixel);
    a += "</xdr:rowOff></xdr:to><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"";
    AppendNumber(&a, qint64(p.id) + 1);
    a += "\" name=\"Picture ";
    AppendNumber(&a, qint64(p.id));
    a += "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr>"
         "<xdr:blipFill><a:blip xmlns:r=\"";
    a += kRelationships;
    a += "\" r:embed=\"rId";
    AppendNumber(&a, qint64(p.id));
    a += "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:xfrm><a:off x=\"";
    AppendNumber(&a, qint64(x) * kEmuPerPixel);
    a += "\" y=\"";
    // The place on the sheet counts the rows above at the default height, as the spreadsheet
    // programs write it; the anchor cells above are what places the picture.
    AppendNumber(&a, qint64(p.row - 1) * RowPixels(kDefaultRowHeight) * kEmuPerPixel);
    a += "\"/><a:ext cx=\"";
    AppendNumber(&a, qint64(p.width) * kEmuPerPixel);
    a += "\" cy=\"";
    AppendNumber(&a, qint64(p.height) * kEmuPerPixel);
    a += "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>"
         "<xdr:clientData/></xdr:twoCellAnchor>";
    SpoolText(s.drawing, s.drawingText);

    s.relsText += Relationship(p.id, "image", Numbered("../media/image", p.media, ".png"));
    SpoolText(s.drawingRels, s.relsText);
}

// The ended sheet's drawing, its relationships and the sheet's relationship to it, into the
// package.
bool BookWriter::AddDrawing(Sheet& s)
{
    const quint64 d = ++m_drawingCount;
    std::string drawingHead = kXmlDeclaration;
    drawingHead += "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
                   "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">";
    return m_zip.AddSpooled(Numbered("xl/drawings/drawing", d, ".xml"), drawingHead, s.drawing, s.drawingText,
                            "</xdr:wsDr>") &&
           m_zip.AddSpooled(Numbered("xl/drawings/_rels/drawing", d, ".xml.rels"), RelationshipsHead(), s.drawingRels,
                            s.relsText, "</Relationships>") &&
           m_zip.AddDeflated(Numbered("xl/worksheets/_rels/sheet", quint64(s.index), ".xml.rels"),
                             Relationships(Relationship(1, "drawing", Numbered("../drawings/drawing", d, ".xml"))));
}

} // namespace workbook_writer

} // namespace platform
