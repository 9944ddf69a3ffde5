#pragma once
// The texts and settings the program shows or uses, looked up by key.
//
// Every text has a built-in default (the language keys 00001 to 00095). The language file
// and Setting.ini replace them once they are loaded: they install a source here, and every
// caller keeps asking through these two functions.
#include "platform/ShowMessage.h"

#include <QString>

#include <functional>

namespace serials {

// Text of language key `key` (1 to 95): the installed source's text, else the built-in one.
QString LangText(int key);

// Value of a Setting.ini key (SERVER_PORT, BANK_NAME, BRANCH_NAME, SNI_FILE_DELETE): the
// installed source's value, else the built-in default (empty for all four).
QString SettingValue(const QString& key);

using LangTextSource = std::function<QString(int)>;
using SettingSource = std::function<QString(const QString&)>;

// Installs the sources (an empty function restores the defaults) and returns the one
// replaced. Call on the GUI thread before worker threads start; lookups may then run on any
// thread.
LangTextSource SetLangTextSource(LangTextSource source);
SettingSource SetSettingSource(SettingSource source);

} // namespace serials

// The sources are hooks of the project's scoped overrides, installed as above.
namespace platform {
template <> serials::LangTextSource InstallHook<serials::LangTextSource>(serials::LangTextSource source);
template <> serials::SettingSource InstallHook<serials::SettingSource>(serials::SettingSource source);
} // namespace platform

namespace serials {

// A source installed for the override's own lifetime; the one it replaced is put back.
using ScopedSettingSource = platform::ScopedOverride<SettingSource>;
using ScopedLangTextSource = platform::ScopedOverride<LangTextSource>;

// The built-in text of a key, empty outside 1 to 95.
QString DefaultLangText(int key);

} // namespace serials
