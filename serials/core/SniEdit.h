#pragma once
// The record search and the record edit of the current SNI file.
#include <QString>

#include <vector>

namespace serials {

// Upper-case per UTF-16 unit, so the length never changes ("ß" stays one unit).
QString UpperPerUnit(const QString& text);

// Searches the serial texts of `path` (read through a handle of its own) for `text`, letter
// case ignored; `hits` gets the 1-based numbers of the whole records present that match, in
// file order. False (no hits) when the file cannot be opened; a file not of `version`, or of
// a version that is not searched (250), is opened but gives no hits.
bool SearchSerials(const QString& path, int version, const QString& text, std::vector<int>& hits);

// The first record (1-based) of the page that shows hit `record`: the hit itself, but at most
// the last page's first record and at least 1.
qint64 TopForHit(qint64 record, qint64 count, int pageRows);

// The serial field of an edit: `text` upper-cased, at most 19 units, then zero units up to
// and including unit 19 (40 bytes of UTF-16LE).
QByteArray EditedSerialField(const QString& text);

// Replaces the first 40 bytes of record `record`'s (1-based) serial field in `path`, which
// must still be of `version`. The whole file is read into memory (a file larger than
// kMaxSniFileInMemory is refused), copied (header, every record, trailing bytes) to a
// temporary file beside it, synced and renamed over the path; on any failure the temporary is
// removed and the file stays as it was. False on failure (`error` says why).
bool RewriteRecordSerial(const QString& path, int version, int record, const QString& text,
                         QString* error = nullptr);

} // namespace serials
