#include "totals/ui/SumoraApp.h"

#include "totals/ui/SumoraDlg.h"

namespace totals {

int CSumoraApp::InitInstance()
{
    CSumoraDlg dlg;
    if (!dlg.OnInitDialog())
        return 18;
    dlg.exec();
    return 0;
}

} // namespace totals
