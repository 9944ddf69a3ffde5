#include "widgets/Startup.h"

#include "platform/Logging.h"
#include "platform/ShowMessage.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>

namespace widgets {

QString SuiteOrganisationName()
{
    return QStringLiteral("BanknoteSuite");
}

int RunProgram(int argc, char** argv, const ProgramInfo& info, const std::function<int()>& run)
{
    platform::SetLogCategory(info.logCategory);
    // Fractional scale factors are used as the screen gives them, so every program scales
    // its fixed layouts alike.
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setApplicationName(info.name);
    QApplication::setOrganizationName(SuiteOrganisationName());
    platform::SetMessageCaption(info.name);
    InstallMessageBoxes();
    return run();
}

} // namespace widgets
