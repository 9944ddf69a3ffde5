#pragma once
// Reads a workbook with openpyxl, a reader we did not write (scripts/install-deps installs it
// with PIL, which it needs for pictures), and gives what it found as JSON:
//   {"active": index, "sheets": [{"title": name,
//     "cells": {"A1": {"type": "str" | "int" | "float" | "bool" | "datetime", "value": ..., "format": code}},
//     "widths": {"J": characters}, "heights": {"5": points},
//     "images": [{"row": 1-based, "column": 1-based}]}]}
// A missing reader is a failure, not a skip: the workbook tests run wherever the tests run.
#include "Python.h"
#include "ReaderProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

namespace testsupport {

inline QJsonObject ReadWithOpenpyxl(const QString& path)
{
    static const QString python = PythonWith(QStringLiteral("openpyxl, PIL"));
    if (python.isEmpty()) {
        ADD_FAILURE() << "no python3 imports openpyxl and PIL: run scripts/install-deps";
        return {};
    }
    static const char* const script = R"(
import sys, json, datetime, openpyxl
# Opened as a file: openpyxl refuses names that do not end in .xlsx, such as the reports' .xls.
wb = openpyxl.load_workbook(open(sys.argv[1], "rb"))
out = {"active": wb.index(wb.active), "sheets": []}
for ws in wb.worksheets:
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None:
                continue
            v = c.value
            if isinstance(v, (datetime.datetime, datetime.date, datetime.time)):
                v = v.isoformat()
            cells[c.coordinate] = {"type": type(c.value).__name__, "value": v, "format": c.number_format}
    out["sheets"].append({
        "title": ws.title,
        "cells": cells,
        "widths": {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth},
        "heights": {str(k): d.height for k, d in ws.row_dimensions.items() if d.height is not None},
        "images": [{"row": i.anchor._from.row + 1, "column": i.anchor._from.col + 1} for i in ws._images],
    })
json.dump(out, sys.stdout)
)";
    const ReaderRun run =
        RunReader(python, {QStringLiteral("-c"), QString::fromLatin1(script), path}, std::chrono::minutes(10));
    if (!run.exited || run.exitCode != 0) {
        ADD_FAILURE() << "openpyxl cannot read " << path.toStdString() << ": " << run.err.toStdString();
        return {};
    }
    return QJsonDocument::fromJson(run.out).object();
}

} // namespace testsupport
