/*
 * Sets up the main dialog and runs it, returning 0 after it ends, or 18 without running it when
 * OnInitDialog fails.
 */
#include "totals/SumoraApp.h"

#include "totals/SumoraDlg.h"

int CSumoraApp::InitInstance()
{
    CSumoraDlg dlg;
    if (!dlg.OnInitDialog())
        return 18;
    dlg.exec();
    return 0;
}
