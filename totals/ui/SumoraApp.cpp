/*
 * Builds the main dialog, runs its start-up and login, then shows it until closed.
 */
#include "totals/ui/SumoraApp.h"

namespace totals {

int CSumoraApp::Run()
{
    CSumoraDlg dlg(m_services);
    if (!dlg.OnInitDialog())
        return 18;
    dlg.exec();
    return 0;
}

} // namespace totals
