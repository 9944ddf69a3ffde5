#pragma once
// Every failure and refusal the program tells the user about, with its key in the language
// file and the English text shown when the file has none. Callers name the failure; the
// text is looked up in the chosen language (GetLanguageText) where it is shown.
#include "totals/core/AdminTotals.h"
#include "totals/core/CountingCsv.h"

#include <QString>

#include <optional>

namespace totals {

enum class Failure
{
    // Files.
    BadPath,        // a folder of the path is missing
    FileNotFound,   // the file is missing
    CsvOpenFailed,  // the day file could not be opened
    FileOpenFailed, // a settings file could not be opened (shown after its name)
    SaveFailed,     // a file could not be written
    LoadTellersFailed,
    // Workbooks.
    ExcelUnreadable,
    ExcelSaveFailed,
    ExcelSaveFailedOnExisting, // the report worker adding to an existing workbook
    NoFolderChosen,
    NoWorkbook,
    NoItemSelected,
    // The machine.
    ConnectFailed,
    CommunicationError,
    NoMachineChosen,
    // Tellers and passwords.
    NoTellerName,
    NoPassword,
    NoSpecialPassword,
    WrongPassword,
    CommaInTellerName,
    CommaInPassword,
    CommaInSpecialPassword,
};

struct MessageText
{
    const char* key;
    const char* text;
};

// The key and the English text of `failure`.
MessageText MessageOf(Failure failure);
QString MessageKey(Failure failure);
QString MessageDefault(Failure failure);

// The failure a day file's result reports to the user; none for Ok and Missing (nothing
// to say) and for UnknownHeader (its message names the file, UnknownHeaderMessage).
std::optional<Failure> FailureOf(CsvResult result);
// The failure a folder of report workbooks reports when loaded; none when it loaded.
std::optional<Failure> FailureOf(AdminLoad::Result result);
// The message of a day file whose header is not a counting data header.
QString UnknownHeaderMessage(const QString& nativePath);

} // namespace totals
