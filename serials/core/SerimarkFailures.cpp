/*
 * Maps each Failure to its language key through one table and builds the message from the step and
 * that key's current text.
 */
#include "serials/core/SerimarkFailures.h"

#include "serials/core/SerimarkTexts.h"

namespace serials {

namespace {

struct FailureMessage
{
    Failure failure;
    int key;
};

constexpr FailureMessage kFailureMessages[] = {
    {Failure::FileOpen, 74},     {Failure::FileVersion, 73}, {Failure::Save, 38},
    {Failure::FileNotFound, 47}, {Failure::Listen, 70},      {Failure::SettingFileMissing, 61},
};

} // namespace

int FailureKey(Failure failure)
{
    // Linear search; a failure missing from the table gets key 0, and LangText's default for 0 is
    // empty.
    for (const FailureMessage& m : kFailureMessages)
        if (m.failure == failure)
            return m.key;
    return 0;
}

QString FailureText(Failure failure, const QString& step)
{
    // The step is joined to the text with no separator added, so the caller supplies any " :: ".
    return step + LangText(FailureKey(failure));
}

} // namespace serials
