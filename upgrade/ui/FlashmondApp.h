#pragma once
// Flashmond's application: runs the main dialog modally and ends with it.
#include <memory>

namespace platform {
class D2xx;
}

namespace flashmond {

class CFlashmondApp
{
public:
    // Over the machine's FTDI bridge.
    CFlashmondApp();
    ~CFlashmondApp();
    // Runs the dialog; the program ends when it closes, with exit code 0.
    int Run();

private:
    std::unique_ptr<platform::D2xx> m_usb;
};

} // namespace flashmond
