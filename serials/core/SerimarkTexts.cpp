/*
 * Holds the built-in texts and two replaceable lookup sources, one for language texts and one for
 * settings, guarded by a single mutex. LangText and SettingValue copy the current source under the
 * lock and call the copy after releasing it. A running lookup therefore keeps its function alive
 * even while another thread installs a new one, and a source that installs a source itself does
 * not deadlock. SetLangTextSource and SetSettingSource swap in the new function and return the old
 * one. The InstallHook specializations route the platform's scoped overrides through these
 * setters, so an override is installed and later put back the same way.
 */
#include "serials/core/SerimarkTexts.h"

#include <array>
#include <mutex>

namespace serials {

namespace {

// Key n is entry n - 1; the array size is the upper bound DefaultLangText checks against.
const std::array<const char*, 95> kDefaults = {"Machine Serial Number",
                                               "File Path",
                                               "Com Port",
                                               "Baud Rate",
                                               "Open",
                                               "Save",
                                               "Make Excel",
                                               "Connect",
                                               "Dis Connect",
                                               "Search",
                                               "Init",
                                               "Exit",
                                               "File Name",
                                               "Loading",
                                               "SN Information from the file",
                                               "Date",
                                               "Time",
                                               "Local",
                                               "Version",
                                               "Denom",
                                               "Output",
                                               "State",
                                               "Recognition Image",
                                               "Recognition Text",
                                               "Old",
                                               "New",
                                               "Very New",
                                               "Unknown",
                                               "Pocket1",
                                               "Pocket2",
                                               "Pocket3",
                                               "Common",
                                               "ATM",
                                               "FIT",
                                               "UNFIT",
                                               "The first search result!",
                                               "The last Search result!",
                                               "Save Fail!",
                                               "Total Search",
                                               "History Search",
                                               "Index",
                                               "Reject",
                                               "Connect Setting",
                                               "Bank Name",
                                               "Manual",
                                               "Note Serial Number",
                                               "File not found!",
                                               "Finish!",
                                               "Make JPG",
                                               "Machine Info",
                                               "IP",
                                               "DateTime",
                                               "start date > end date",
                                               "Please enter recognition text",
                                               "Logo Image Load fail",
                                               "No results",
                                               "User Info",
                                               "Branch Name",
                                               "Teller ID",
                                               "Customer Name",
                                               "Setting.ini file not found!",
                                               "Please input bank name!",
                                               "Please input branch name!",
                                               "Please input teller id!",
                                               "Please input customer name!",
                                               "Set success!",
                                               "Save success!",
                                               "Exceed the number of max connect!",
                                               "Accept failed!",
                                               "Listen failed!",
                                               "Listen Socket Create Failed!",
                                               "can not fine the language file",
                                               "File version error!",
                                               "File open failed!",
                                               "File path error!",
                                               "Set",
                                               "Cancel",
                                               "Denomination Breakdown",
                                               "Number of notes",
                                               "Total Value",
                                               "PCS",
                                               "Amount",
                                               "SNI",
                                               "FILE",
                                               "Delete",
                                               "Do",
                                               "Not",
                                               "Server",
                                               "Info",
                                               "Teller",
                                               "Bank",
                                               "Port",
                                               "Options",
                                               "Excel is not installed.",
                                               "Type"};

// One lock covers both sources; it is held only long enough to copy or swap a function, never
// while a source runs.
std::mutex g_sourceLock;
std::function<QString(int)> g_langSource;
std::function<QString(const QString&)> g_settingSource;

} // namespace

QString DefaultLangText(int key)
{
    // A key of 0, the key FailureKey falls back to, or one above 95 gives an empty string.
    if (key < 1 || key > int(kDefaults.size()))
        return QString();
    // The table holds plain char strings, read as Latin-1.
    return QString::fromLatin1(kDefaults[std::size_t(key - 1)]);
}

QString LangText(int key)
{
    std::function<QString(int)> source;
    {
        std::lock_guard<std::mutex> lock(g_sourceLock);
        // The copy keeps this caller's function alive even if another thread swaps the source
        // before the call below runs.
        source = g_langSource;
    }
    // With no source installed, or after an empty one was installed, the built-in text answers.
    return source ? source(key) : DefaultLangText(key);
}

QString SettingValue(const QString& key)
{
    std::function<QString(const QString&)> source;
    {
        std::lock_guard<std::mutex> lock(g_sourceLock);
        source = g_settingSource;
    }
    // With no setting source, every key reads as empty, the default for all four settings.
    return source ? source(key) : QString();
}

LangTextSource SetLangTextSource(LangTextSource source)
{
    std::lock_guard<std::mutex> lock(g_sourceLock);
    // After the swap the parameter holds the previous source, which is returned so a caller can
    // put it back; passing an empty function clears the source.
    std::swap(g_langSource, source);
    return source;
}

SettingSource SetSettingSource(SettingSource source)
{
    std::lock_guard<std::mutex> lock(g_sourceLock);
    std::swap(g_settingSource, source);
    return source;
}

} // namespace serials

namespace platform {

// These specializations let platform::ScopedOverride install a source and restore the one it
// replaced through the setters above, under the same lock.
template <> serials::LangTextSource InstallHook<serials::LangTextSource>(serials::LangTextSource source)
{
    return serials::SetLangTextSource(std::move(source));
}

// Same routing for the setting source, which ScopedSettingSource installs and later restores.
template <> serials::SettingSource InstallHook<serials::SettingSource>(serials::SettingSource source)
{
    return serials::SetSettingSource(std::move(source));
}

} // namespace platform
