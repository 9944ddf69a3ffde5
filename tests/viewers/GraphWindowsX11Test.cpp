// The graph windows on a real X server without a window manager (Xvfb): the pointer and the
// keyboard are the server's, worked through its XTEST extension as a user's hands would, so a
// key goes to whichever window the server gives the keyboard to.
#include "ChildProgram.h"
#include "XServer.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>
#include <sys/uio.h>

using namespace std::chrono_literals;

namespace {

// An X client that moves the pointer, presses buttons and keys through XTEST.
class XHands
{
public:
    explicit XHands(const QString& display) : m_connection(xcb_connect(display.toLatin1().constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(m_connection, &XTestExtension());
        m_ok = xtest && xtest->present;
    }
    ~XHands() { xcb_disconnect(m_connection); }
    XHands(const XHands&) = delete;
    XHands& operator=(const XHands&) = delete;

    bool Ok() const { return m_ok; }

    void Click(int x, int y, std::uint8_t button)
    {
        FakeInput(XCB_MOTION_NOTIFY, 0, x, y);
        FakeInput(XCB_BUTTON_PRESS, button);
        FakeInput(XCB_BUTTON_RELEASE, button);
        Sync();
    }

    // Presses and releases the key that types `keysym`; false when the keyboard has none.
    bool Key(std::uint32_t keysym)
    {
        const std::uint8_t code = KeyCode(keysym);
        if (code == 0)
            return false;
        FakeInput(XCB_KEY_PRESS, code);
        FakeInput(XCB_KEY_RELEASE, code);
        Sync();
        return true;
    }

private:
    static xcb_extension_t& XTestExtension()
    {
        static xcb_extension_t id = {"XTEST", 0};
        return id;
    }

    // XTEST FakeInput: an event as if the device had made it.
    void FakeInput(std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0)
    {
        struct
        {
            std::uint8_t major = 0, minor = 0;
            std::uint16_t length = 0;
            std::uint8_t type, detail;
            std::uint8_t pad0[2] = {};
            std::uint32_t time = XCB_CURRENT_TIME;
            xcb_window_t root;
            std::uint8_t pad1[8] = {};
            std::int16_t rootX, rootY;
            std::uint8_t pad2[7] = {};
            std::uint8_t deviceId = 0;
        } request{};
        static_assert(sizeof request == 36);
        request.type = type;
        request.detail = detail;
        request.root = m_root;
        request.rootX = std::int16_t(x);
        request.rootY = std::int16_t(y);
        const xcb_protocol_request_t info = {1, &XTestExtension(), 2 /* FakeInput */, 1};
        iovec parts[2] = {{&request, sizeof request}, {nullptr, 0}};
        xcb_send_request(m_connection, 0, parts, &info);
    }

    void Sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    std::uint8_t KeyCode(std::uint32_t keysym)
    {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, std::uint8_t(count)),
            nullptr);
        std::uint8_t found = 0;
        if (map) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
            for (int i = 0; i < count * map->keysyms_per_keycode && !found; ++i)
                if (syms[i] == keysym)
                    found = std::uint8_t(setup->min_keycode + i / map->keysyms_per_keycode);
        }
        free(map);
        return found;
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    bool m_ok = false;
};

constexpr std::uint32_t kEscapeKeysym = 0xff1b;
constexpr std::uint8_t kRightButton = 3;

} // namespace

// Escape pressed while the expansion window is up hides it, and only it: the graph window
// stays open with its frames. The expansion takes the keyboard when it shows; without a
// window manager nobody else gives it, and the key went to the graph window, which closed.
TEST(GraphWindowsOnX, EscapeInTheExpansionLeavesTheGraphWindowOpen)
{
    testsupport::XServer server;
    if (!server.Start())
        GTEST_SKIP() << "Xvfb is not installed";
    XHands hands(server.display);
    ASSERT_TRUE(hands.Ok()) << "the X server has no XTEST";

    testsupport::ChildProgram child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), server.display);
    // Under the thread checker the child's X connection threads are Qt's own, uninstrumented
    // code; reports from them are no finding of this test.
    env.insert(QStringLiteral("TSAN_OPTIONS"), QStringLiteral("report_bugs=0"));
    child.process.setProcessEnvironment(env);
    child.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.process.start(QStringLiteral(GRAPH_X11_CHILD_PATH), {});
    const QStringList ready = child.WaitFor(QStringLiteral("ready ")).split(' ');
    ASSERT_EQ(ready.size(), 3) << child.Said();

    hands.Click(ready[1].toInt(), ready[2].toInt(), kRightButton);
    ASSERT_FALSE(child.WaitFor(QStringLiteral("expansion shown")).isEmpty()) << child.Said();
    // The keyboard is the expansion's once it is active; should it never be, Escape shows
    // where the key goes instead.
    EXPECT_FALSE(child.WaitFor(QStringLiteral("expansion active"), 60s).isEmpty()) << child.Said();
    ASSERT_TRUE(hands.Key(kEscapeKeysym));
    ASSERT_FALSE(child.WaitFor(QStringLiteral("expansion hidden")).isEmpty()) << child.Said();

    child.process.write("state\n");
    EXPECT_EQ(child.WaitFor(QStringLiteral("state ")), QStringLiteral("state open=1 frames=2 expansion=0"))
        << child.Said();
    EXPECT_FALSE(child.lines.join('\n').contains(QStringLiteral("closed"))) << child.Said();
}
