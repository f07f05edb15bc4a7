// Inside a host the plug-in's window code shares the process with the host's X error handler,
// and a GTK host's handler ends the process. Windows that others own can vanish between two of
// JUCE's requests about them: such errors must stay JUCE's own, while the host's own errors still
// reach the host. Needs an X display (tests/scripts/real-window.sh runs this under Xvfb); skipped
// without one.

#include <gtest/gtest.h>

// JUCE's X11 function table and window system, to ask its questions directly. The X headers'
// macros clash with the engine's headers: the plug-in is reached through its factory instead.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xproto.h>

#include "EditorTestSupport.h"

#include <functional>
#include <vector>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
using namespace spindrel::test;

juce::X11Symbols& x11() { return *juce::X11Symbols::getInstance(); }

/** Stands in for the handler a host installs at its start: it sees every X error of the process
    that nobody else handles. */
struct HostErrorHandler
{
    struct Seen { ::Display* display; int errorCode, requestCode; };
    static inline std::vector<Seen> seen;

    static int handle (::Display* display, XErrorEvent* event)
    {
        seen.push_back ({ display, event->error_code, event->request_code });
        return 0;
    }

    static std::string describe()
    {
        std::string text;

        for (const auto& s : seen)
            text += "error " + std::to_string (s.errorCode) + " for request " + std::to_string (s.requestCode) + "; ";

        return text;
    }
};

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

TEST (RealWindowXErrors, JuceKeepsItsErrorsAboutVanishedWindowsAndTheHostKeepsItsOwn)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (tests/scripts/real-window.sh runs this under Xvfb)";

    auto* windowSystem = juce::XWindowSystem::getInstance(); // also loads the X11 functions
    ASSERT_NE (windowSystem->getDisplay(), nullptr) << "cannot open the X display";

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
        EXPECT_EQ (HostErrorHandler::describe(), "") << "JUCE's error reached the host's handler";
        HostErrorHandler::seen.clear();
    }

    // The same question on the host's connection still reaches the host's handler, which is the
    // process's handler again.
    const auto gone = destroyedWindow (host);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    EXPECT_EQ (x11().xQueryTree (host, gone, &root, &parent, &children, &count), 0);
    ASSERT_EQ (HostErrorHandler::seen.size(), 1u);
    EXPECT_EQ (HostErrorHandler::seen[0].display, host);
    EXPECT_EQ (HostErrorHandler::seen[0].errorCode, BadWindow);
    EXPECT_EQ (HostErrorHandler::seen[0].requestCode, X_QueryTree);
    EXPECT_EQ (x11().xSetErrorHandler (beforeHost), &HostErrorHandler::handle);

    processor->editorBeingDeleted (editor.get());
    editor.reset();
    processor.reset();
    pumpMessages (100);
    x11().xCloseDisplay (host);
}
} // namespace
