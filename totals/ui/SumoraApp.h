#pragma once
// The application: runs the main dialog for the life of the process.

namespace totals {

class CSumoraApp
{
public:
    // Runs start-up and the main dialog; returns the process exit code: 18 when nobody
    // logged in at start-up, 0 when the dialog was closed.
    int InitInstance();
};

} // namespace totals
