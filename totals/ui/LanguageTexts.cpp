/*
 * Turns a Failure into its message through the host's language lookup, with the built-in default
 * as fallback, and shows it in an OK box.
 */
#include "totals/ui/LanguageTexts.h"

#include "platform/ShowMessage.h"

#include <QWidget>

namespace totals {

QString LanguageTexts::Text(Failure failure) const
{
    return GetLanguageText(MessageKey(failure), MessageDefault(failure));
}

void LanguageTexts::ShowFailure(Failure failure, QWidget* parent) const
{
    platform::ShowMessage(Text(failure), QString(), platform::MessageButtons::Ok, platform::MessageIcon::None,
                          parent);
}

} // namespace totals
