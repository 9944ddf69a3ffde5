#pragma once
// Views of the upgrade procedure and the boot loader that show nothing, for tests, benches
// and fuzz targets that drive the core without a window; each overrides what it watches.
// Header-only, so fuzz targets can use it without the test support library.
#include "upgrade/core/BootLoader.h"
#include "upgrade/core/UpgradeRun.h"

#include <QString>

namespace upgradetest {

class SilentRunView : public flashmond::UpgradeRunView
{
public:
    void ResetProgress() override {}
    void SetProgress(int, int) override {}
    void ShowVerifyRow(bool) override {}
    void SetPartResult(const QString&, const QString&) override {}
    void RunStarted() override {}
    void RunEnded() override {}
    void Message(const QString&) override {}
    void Notice(const QString&) override {}
};

// The views the upgrade session drives: the procedure's and the boot loader's.
class SilentSessionView : public SilentRunView, public flashmond::BootView
{
public:
    void SetBootProgress(int, int) override {}
    void ShowProgramRows(bool) override {}
    void SetConnectButton(const QString&, bool) override {}
    void ResetDialog() override {}
    void BootNotice(const QString&) override {}
};

} // namespace upgradetest
