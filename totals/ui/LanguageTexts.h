#pragma once
// The texts of the chosen language as the main dialog's child dialogs ask for them: each
// child's own calls (ConnectHost, ManualAddHost, AdminModeHost, TellerHost) add these.
#include "totals/core/Messages.h"

#include <QString>

class QWidget;

namespace totals {

class LanguageTexts
{
public:
    // The chosen language file; while it does not exist, controls keep their own captions.
    virtual QString LangFile() const = 0;
    // The text of `key` in the chosen language file, or `defaultText`.
    virtual QString GetLanguageText(const QString& key, const QString& defaultText) const = 0;

    // The message of `failure` in the chosen language.
    QString Text(Failure failure) const;
    // Shows the message of `failure` in a box over `parent` (an answer to the user's own action).
    void ShowFailure(Failure failure, QWidget* parent) const;

protected:
    ~LanguageTexts() = default;
};

} // namespace totals
