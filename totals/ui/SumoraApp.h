#pragma once
// The application: runs the main dialog for the life of the process.
#include "totals/ui/SumoraDlg.h"

namespace totals {

class CSumoraApp
{
public:
    explicit CSumoraApp(SumoraServices services = {}) : m_services(std::move(services)) {}

    // Runs start-up and the main dialog; returns the process exit code: 18 when nobody
    // logged in at start-up, 0 when the dialog was closed.
    int Run();

private:
    SumoraServices m_services;
};

} // namespace totals
