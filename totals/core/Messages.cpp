/*
 * Maps each Failure to its language key and English default through a table indexed by the enum's
 * value, and turns day-file and workbook-folder results into the failure shown, if any. MessageKey
 * and MessageDefault widen the table's Latin-1 strings that MessageOf returns. A compile-time
 * check keeps table and enum in step.
 */
#include "totals/core/Messages.h"

#include <array>
#include <cstddef>

namespace totals {

namespace {

// The failure field is read only by InOrder to check positions; lookups index the table directly.
struct Entry
{
    Failure failure;
    MessageText message;
};

// In the order of Failure: MessageOf checks the order once.
constexpr Entry kMessages[] = {
    {Failure::BadPath, {"MESSAGE_BAD_PATH_FILE_EXCEPTION", "All or part of the path is invalid!"}},
    {Failure::FileNotFound, {"MESSAGE_NO_EXIST_FILE_EXCEPTION", "The file could not be located!"}},
    {Failure::CsvOpenFailed, {"MESSAGE_FILE_OPEN_FAIL", "File Open Failed!"}},
    {Failure::FileOpenFailed, {"MESSAGE_FILE_OPEN_FAIL", "File open failed!"}},
    {Failure::SaveFailed, {"MESSAGE_SAVE_FAIL", "Save failed!"}},
    {Failure::LoadTellersFailed, {"MESSAGE_LOAD_USERINFO_FAIL", "Load UserInfo failed!"}},
    {Failure::ExcelUnreadable, {"MESSAGE_OPEN_XL_AUTO", "Can not load Excel file!"}},
    {Failure::ExcelSaveFailed, {"MESSAGE_EXCEL_SAVE_FAIL", "Excel save failed!"}},
    {Failure::ExcelSaveFailedOnExisting, {"MESSAGE_EXCEL_SAVE_FAIL", "Excel Save Failed!"}},
    {Failure::NoFolderChosen, {"MESSAGE_NONE_SELECT_DIR", "No directory selected!"}},
    {Failure::NoWorkbook, {"MESSAGE_NOT_EXSIT_EXCEL", "Excel file does not exist in selected folder!"}},
    {Failure::NoItemSelected, {"MESSAGE_NONE_SELECT_ITEM", "First, select an item from the list!"}},
    {Failure::ConnectFailed, {"MESSAGE_FAIL_CONNECT", "Fail Connect!"}},
    {Failure::CommunicationError,
     {"MESSAGE_ERROR_COMMUNICATION", "There was a communication error between the device and the program."}},
    {Failure::NoMachineChosen, {"MESSAGE_SELECT_CONNECT_MACHINE", "Please select a connection machine!"}},
    {Failure::NoTellerName, {"MESSAGE_INPUT_TELLER_NAME", "Please Input Teller Name!"}},
    {Failure::NoPassword, {"MESSAGE_INPUT_PASSWORD", "Please Input Password!"}},
    {Failure::NoSpecialPassword, {"MESSAGE_INPUT_SPECIALPASSWORD", "Please Input Special Password!"}},
    {Failure::WrongPassword, {"MESSAGE_WRONG_PASSWORD", "Wrong password!"}},
    {Failure::CommaInTellerName,
     {"MESSAGE_ERROR_TELLER_NAME", "You should not use the comma character in teller name!"}},
    {Failure::CommaInPassword,
     {"MESSAGE_ERROR_PASSWORD", "You should not use the comma character in password!"}},
    {Failure::CommaInSpecialPassword,
     {"MESSAGE_ERROR_SPECIALPASSWORD", "You should not use the comma character in special password!"}},
};

// Every entry's failure must equal its index and the table must end at CommaInSpecialPassword, the
// enum's last value; a new or reordered Failure without a matching entry stops compilation.
constexpr bool InOrder()
{
    for (std::size_t i = 0; i < std::size(kMessages); ++i)
        if (std::size_t(kMessages[i].failure) != i)
            return false;
    return std::size(kMessages) == std::size_t(Failure::CommaInSpecialPassword) + 1;
}
static_assert(InOrder(), "kMessages lists every failure in the order of Failure");

} // namespace

MessageText MessageOf(Failure failure)
{
    // A direct index by the enum's value, which InOrder proves matches the table position.
    return kMessages[std::size_t(failure)].message;
}

QString MessageKey(Failure failure)
{
    return QString::fromLatin1(MessageOf(failure).key);
}

QString MessageDefault(Failure failure)
{
    return QString::fromLatin1(MessageOf(failure).text);
}

// Ok, Missing and UnknownHeader give no failure; NoMatch and Failed are both reported as
// SaveFailed.
std::optional<Failure> FailureOf(CsvResult result)
{
    switch (result) {
    case CsvResult::Ok:
    case CsvResult::Missing:
    case CsvResult::UnknownHeader:
        return std::nullopt;
    case CsvResult::OpenFailed:
        return Failure::CsvOpenFailed;
    case CsvResult::BadPath:
        return Failure::BadPath;
    case CsvResult::FileNotFound:
        return Failure::FileNotFound;
    case CsvResult::NoMatch:
    case CsvResult::Failed:
        return Failure::SaveFailed;
    }
    // Reached only for a value outside the listed enumerators; it is reported as SaveFailed.
    return Failure::SaveFailed;
}

std::optional<Failure> FailureOf(AdminLoad::Result result)
{
    if (result == AdminLoad::Loaded)
        return std::nullopt;
    // Any result other than Loaded and Unreadable is reported as NoWorkbook.
    return result == AdminLoad::Unreadable ? Failure::ExcelUnreadable : Failure::NoWorkbook;
}

QString UnknownHeaderMessage(const QString& nativePath)
{
    // The path stands on the first line, the fixed English sentence follows; this message has no
    // language key.
    return QStringLiteral(
               "%1\nThe header of this file is not a counting data header; the file is left unchanged.")
        .arg(nativePath);
}

} // namespace totals
