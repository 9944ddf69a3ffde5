#include "upgrade/ui/FlashmondApp.h"

#include "upgrade/ui/FlashmondDlg.h"
#include "widgets/MessageBoxes.h"

namespace flashmond {

bool CFlashmondApp::InitInstance()
{
    CFlashmondDlg dlg(m_usb);
    // Every box belongs to the dialog, so closing it ends the program whatever is open.
    widgets::SetMainWindow(&dlg);
    dlg.exec();
    return false;
}

} // namespace flashmond
