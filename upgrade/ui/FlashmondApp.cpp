#include "upgrade/ui/FlashmondApp.h"

#include "upgrade/core/UpgradePackage.h"
#include "upgrade/ui/FlashmondDlg.h"
#include "widgets/MessageBoxes.h"

#include "platform/D2xx.h"

namespace flashmond {

CFlashmondApp::CFlashmondApp() : m_usb(platform::CreateFtdiD2xx()) {}
CFlashmondApp::~CFlashmondApp() = default;

int CFlashmondApp::Run()
{
    RemoveStartLeftovers();
    CFlashmondDlg dlg(*m_usb);
    // Every box belongs to the dialog, so closing it ends the program whatever is open.
    widgets::SetMainWindow(&dlg);
    dlg.exec();
    return 0;
}

} // namespace flashmond
