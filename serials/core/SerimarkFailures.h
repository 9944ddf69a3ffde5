#pragma once
// What the program tells the user when something fails: one table from each failure to its
// language key (whose text the language file may replace), used by every caller. A message
// may name the step that failed before the text, as "DataBindListCtrl() :: File open failed!".
#include <QString>

namespace serials {

enum class Failure
{
    FileOpen,          // 00074 "File open failed!": a file cannot be opened, read or created
    FileVersion,       // 00073 "File version error!": a file or recording of a version not known
    Save,              // 00038 "Save Fail!": a file cannot be written
    FileNotFound,      // 00047 "File not found!"
    Listen,            // 00070 "Listen failed!": the server port cannot be listened on
    SettingFileMissing // 00061 "Setting.ini file not found!"
};

// The language key of `failure`.
int FailureKey(Failure failure);
// The text of `failure`'s key, after `step` (empty: the text alone).
QString FailureText(Failure failure, const QString& step = QString());

} // namespace serials
