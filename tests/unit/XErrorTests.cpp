// Inside a host the plug-in's window code shares the process with the host's X error handler,
// and a GTK host's handler ends the process. Windows that others own can vanish between two of
// JUCE's requests about them: such errors must stay JUCE's own, while the host's own errors still
// reach the host. And the synchronisation that keeps them JUCE's own must not hold back the
// events it reads in on the way. Needs an X display (tests/scripts/real-window.sh runs this under
// Xvfb); skipped without one.

#include <gtest/gtest.h>

// JUCE's X11 function table and window system, to ask its questions directly. The X headers'
// macros clash with the engine's headers: the plug-in is reached through its factory instead.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xproto.h>

#include "EditorTestSupport.h"

#include <poll.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
using namespace spindrel::test;

juce::X11Symbols& x11() { return *juce::X11Symbols::getInstance(); }

/** Stands in for the handler a host installs at its start: it sees every X error of the process
    that nobody else handles, from whichever thread made the failing request. */
struct HostErrorHandler
{
    struct Seen { ::Display* display; int errorCode, requestCode; };
    static inline std::mutex lock;
    static inline std::vector<Seen> seen;

    static int handle (::Display* display, XErrorEvent* event)
    {
        const std::lock_guard<std::mutex> guard (lock);
        seen.push_back ({ display, event->error_code, event->request_code });
        return 0;
    }

    static std::vector<Seen> take()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return std::exchange (seen, {});
    }

    static std::string describe (const std::vector<Seen>& errors)
    {
        std::string text;

        for (const auto& e : errors)
            text += "error " + std::to_string (e.errorCode) + " for request " + std::to_string (e.requestCode) + "; ";

        return text;
    }
};

/** Whether the host's connection can still learn about a window: a request that fails there. */
bool queryTree (::Display* connection, ::Window window)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    const auto found = x11().xQueryTree (connection, window, &root, &parent, &children, &count) != 0;

    if (children != nullptr)
        x11().xFree (children);

    return found;
}

/** A window made and destroyed on the host's own connection: it no longer exists. */
::Window destroyedWindow (::Display* host)
{
    const auto window = x11().xCreateWindow (host, x11().xDefaultRootWindow (host), 0, 0, 10, 10, 0, CopyFromParent,
                                             InputOutput, nullptr, 0, nullptr);
    x11().xSync (host, False);
    x11().xDestroyWindow (host, window);
    x11().xSync (host, False);
    return window;
}

/** JUCE's window system on a real X display; the test is skipped without one. */
class RealWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs an X display (tests/scripts/real-window.sh runs this under Xvfb)";

        windowSystem = juce::XWindowSystem::getInstance(); // also loads the X11 functions
        ASSERT_NE (windowSystem->getDisplay(), nullptr) << "cannot open the X display";
    }

    juce::XWindowSystem* windowSystem = nullptr;
};

class RealWindowXErrors : public RealWindow {};
class RealWindowXEvents : public RealWindow {};

TEST_F (RealWindowXErrors, JuceKeepsItsErrorsAboutVanishedWindowsAndTheHostKeepsItsOwn)
{

    auto* host = x11().xOpenDisplay (nullptr);
    ASSERT_NE (host, nullptr);
    HostErrorHandler::seen.clear();
    const auto beforeHost = x11().xSetErrorHandler (HostErrorHandler::handle);

    // The editor open on the desktop, as a host shows it.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
    editor->setTopLeftPosition (60, 60);
    editor->setVisible (true);
    pumpMessages (300);
    ASSERT_NE (editor->getPeer(), nullptr);
    const auto editorWindow = (::Window) editor->getPeer()->getNativeHandle();

    const struct { const char* question; std::function<bool (::Window gone)> keepsItsError; } cases[] = {
        { "focus chain walk", [&] (::Window gone) { return ! windowSystem->isParentWindowOf (editorWindow, gone); } },
        { "minimised (a property read)", [&] (::Window gone) { return ! windowSystem->isMinimised (gone); } },
        { "bounds", [&] (::Window gone) { return windowSystem->getWindowBounds (gone, 0).isEmpty(); } },
        { "contains a point", [&] (::Window gone) { return ! windowSystem->contains (gone, { 1, 1 }); } },
        { "focus grab", [&] (::Window gone) { return ! windowSystem->grabFocus (gone); } },
        { "drawing", [&] (::Window gone)
          {
              const auto image = windowSystem->createImage (false, 32, 32, false);
              windowSystem->blitToWindow (gone, image, { 0, 0, 32, 32 }, { 0, 0, 32, 32 });
              return true;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.question);
        const auto gone = destroyedWindow (host);
        EXPECT_TRUE (c.keepsItsError (gone)) << "a window that has gone answered as if it were there";
        x11().xSync (windowSystem->getDisplay(), False);
        EXPECT_EQ (HostErrorHandler::describe (HostErrorHandler::take()), "") << "JUCE's error reached the host's handler";
    }

    // The same question on the host's connection still reaches the host's handler, which is the
    // process's handler again.
    EXPECT_FALSE (queryTree (host, destroyedWindow (host)));
    const auto seen = HostErrorHandler::take();
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].display, host);
    EXPECT_EQ (seen[0].errorCode, BadWindow);
    EXPECT_EQ (seen[0].requestCode, X_QueryTree);
    EXPECT_EQ (x11().xSetErrorHandler (beforeHost), &HostErrorHandler::handle);

    processor->editorBeingDeleted (editor.get());
    editor.reset();
    processor.reset();
    pumpMessages (100);
    x11().xCloseDisplay (host);
}

// The host's own requests fail on its own threads at any moment, also while JUCE's window code
// has its trap set: every one of those errors must still reach the host, and none of JUCE's.
TEST_F (RealWindowXErrors, HostErrorsReachTheHostWhileJuceAsksAboutVanishedWindows)
{
    auto* host = x11().xOpenDisplay (nullptr);
    ASSERT_NE (host, nullptr);
    const auto juceGone = destroyedWindow (host);
    const auto hostGone = destroyedWindow (host);
    HostErrorHandler::take();
    const auto beforeHost = x11().xSetErrorHandler (HostErrorHandler::handle);

    std::atomic<bool> stop { false };
    int hostFailures = 0;
    std::thread hostThread ([&]
    {
        while (! stop)
            hostFailures += queryTree (host, hostGone) ? 0 : 1;
    });

    const auto root = x11().xDefaultRootWindow (windowSystem->getDisplay());
    const auto end = juce::Time::getMillisecondCounter() + 300;
    int juceAnswersWrong = 0;

    while (juce::Time::getMillisecondCounter() < end)
        juceAnswersWrong += windowSystem->isParentWindowOf (root, juceGone) ? 1 : 0;

    stop = true;
    hostThread.join();
    x11().xSetErrorHandler (beforeHost);

    const auto seen = HostErrorHandler::take();
    const auto fromHost = std::count_if (seen.begin(), seen.end(), [&] (auto& e) { return e.display == host; });
    EXPECT_EQ (juceAnswersWrong, 0);
    EXPECT_GT (hostFailures, 0);
    EXPECT_EQ (fromHost, hostFailures) << "errors of the host's own requests went missing";
    EXPECT_EQ ((int) seen.size(), fromHost) << "JUCE's errors reached the host's handler";
    x11().xCloseDisplay (host);
}

/** Counts the presses that reach it. */
struct PressCounter : juce::Component
{
    void mouseDown (const juce::MouseEvent&) override { ++presses; }
    int presses = 0;
};

bool readable (int fd, int timeoutMs)
{
    pollfd request { fd, POLLIN, 0 };
    return ::poll (&request, 1, timeoutMs) > 0;
}

/** A left click at (x, y) in the window, sent from another connection; once this returns, the
    server has handled it and JUCE's connection has it to read. */
void sendClick (::Display* from, ::Window window, int x, int y)
{
    for (const auto type : { ButtonPress, ButtonRelease })
    {
        XEvent event {};
        auto& button = event.xbutton;
        button.type = type;
        button.window = window;
        button.root = x11().xDefaultRootWindow (from);
        button.x = button.x_root = x;
        button.y = button.y_root = y;
        button.state = type == ButtonRelease ? Button1Mask : 0;
        button.button = Button1;
        button.same_screen = True;
        x11().xSendEvent (from, window, False, NoEventMask, &event);
    }

    x11().xSync (from, False);
}

// JUCE reads its connection's events only when the connection becomes readable. The round trip
// that ends each of its guarded requests reads whatever has arrived by then into Xlib's queue:
// unless those events are dispatched at once, a click waits there until some later event arrives,
// which for a user is the next pointer motion.
TEST_F (RealWindowXEvents, EventsReadInByAGuardedRequestAreDispatchedWithoutAnotherEvent)
{
    auto* display = windowSystem->getDisplay();
    auto* sender = x11().xOpenDisplay (nullptr);
    ASSERT_NE (sender, nullptr);
    const auto connection = x11().xConnectionNumber (display);

    // A window that neither paints nor asks anything by itself, so nothing else reaches JUCE's
    // connection while a case runs.
    PressCounter target;
    target.setOpaque (true);
    target.setSize (200, 100);
    target.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    target.setTopLeftPosition (80, 80);
    target.setVisible (true);
    pumpMessages (500);
    ASSERT_NE (target.getPeer(), nullptr);
    const auto window = (::Window) target.getPeer()->getNativeHandle();
    const auto image = windowSystem->createImage (false, 32, 32, false);

    const struct { const char* request; std::function<void()> make; } cases[] = {
        { "a property read (minimised)", [&] { windowSystem->isMinimised (window); } },
        { "window geometry", [&] { windowSystem->getWindowBounds (window, 0); } },
        { "the window-tree walk", [&] { windowSystem->isParentWindowOf (x11().xDefaultRootWindow (display), window); } },
        { "drawing", [&] { windowSystem->blitToWindow (window, image, { 0, 0, 32, 32 }, { 0, 0, 32, 32 }); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        pumpMessages (300); // what the previous case set off (focus, stacking) has come and gone
        target.presses = 0;

        sendClick (sender, window, 100, 50);
        ASSERT_TRUE (readable (connection, 2000)) << "the click did not reach JUCE's connection";
        c.make(); // on the message thread, as JUCE's window code runs

        // The request has read the click in: the connection has nothing more to report.
        ASSERT_FALSE (readable (connection, 0));
        ASSERT_GT (x11().xEventsQueued (display, QueuedAlready), 0);
        ASSERT_EQ (target.presses, 0);

        EXPECT_TRUE (pumpUntil ([&] { return target.presses > 0; }, 2000))
            << "the click waited in Xlib's queue for another event";
        EXPECT_EQ (target.presses, 1);
    }

    target.removeFromDesktop();
    pumpMessages (100);
    x11().xCloseDisplay (sender);
}
} // namespace
