#pragma once
// The texts and settings the program shows or uses, looked up by key.
//
// Every text has a built-in default (the language keys 00001 to 00095). The language file
// and Setting.ini replace them once they are loaded: they install a source here, and every
// caller keeps asking through these two functions.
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

// Installs a source for its own lifetime and puts back the one it replaced.
template <class Source, Source (*Install)(Source)> class ScopedSource
{
public:
    explicit ScopedSource(Source source) : m_previous(Install(std::move(source))) {}
    ~ScopedSource() { Install(std::move(m_previous)); }
    ScopedSource(const ScopedSource&) = delete;
    ScopedSource& operator=(const ScopedSource&) = delete;

private:
    Source m_previous;
};
using ScopedSettingSource = ScopedSource<SettingSource, &SetSettingSource>;
using ScopedLangTextSource = ScopedSource<LangTextSource, &SetLangTextSource>;

// The built-in text of a key, empty outside 1 to 95.
QString DefaultLangText(int key);

} // namespace serials
