#include "upgrade/ui/FlashmondApp.h"

#include "upgrade/ui/FlashmondDlg.h"

bool CFlashmondApp::InitInstance()
{
    CFlashmondDlg dlg(m_usb);
    dlg.exec();
    return false;
}
