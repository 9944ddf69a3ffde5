/*
 * Shows the upgrade dialog modally, then returns false once it closes.
 */
#include "upgrade/FlashmondApp.h"

#include "upgrade/FlashmondDlg.h"

bool CFlashmondApp::InitInstance()
{
    CFlashmondDlg dlg(m_usb);
    dlg.exec();
    return false;
}
