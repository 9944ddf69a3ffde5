#pragma once
// Sensipad's application: the main frame for the life of the process.

namespace sensipad {

class CSensipadApp
{
public:
    // Creates the save folders, shows the main frame, offers the two document kinds as at
    // every start and runs the event loop until the frame closes; returns the exit code.
    int Run();
};

} // namespace sensipad
