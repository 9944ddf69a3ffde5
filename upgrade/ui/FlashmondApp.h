#pragma once
// Flashmond's application: runs the main dialog modally and ends with it.
namespace platform {
class D2xx;
}

namespace flashmond {

class CFlashmondApp
{
public:
    explicit CFlashmondApp(platform::D2xx& usb) : m_usb(usb) {}
    // Runs the dialog; the program ends when it closes (always false, as a dialog program).
    bool InitInstance();

private:
    platform::D2xx& m_usb;
};

} // namespace flashmond
