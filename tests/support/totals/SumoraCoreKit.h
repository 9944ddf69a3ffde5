#pragma once
// What the Sumora core tests share: files in the working folder, the teller file's cipher
// and a way to prove that queued work has run. No widgets.
#include "TempFolder.h"
#include "totals/core/TellerFile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace sumoratest {

using namespace totals;

void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);
QByteArray Utf16WithBom(const QString& text);

// The cells of a report or totals workbook as openpyxl reads it. Such a workbook holds one
// sheet, "Sheet1"; anything else is a failure (and no cells).
QJsonObject CellsOfOnlySheet(const QString& path);
// Every cell is a text cell ("str") with the number format `formatOf` gives its name.
void ExpectTextCells(const QJsonObject& cells, const std::function<QString(const QString& cell)>& formatOf);

const TellerCipher& DefaultCipher();
// Writes Config/TLData.conf with these tellers.
void WriteTellers(const testsupport::TempWorkFolder& folder, const std::vector<TellerRecord>& tellers);

// Waits until everything queued to `receiver` before this call has been handled (a queued
// marker call runs after them); the way to prove that a path ran before checking that it
// left nothing behind.
bool DrainQueued(QObject* receiver);

} // namespace sumoratest
