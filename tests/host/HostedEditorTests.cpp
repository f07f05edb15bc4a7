// The built VST3's editor opened through JUCE's plug-in hosting in a real top-level window, the
// way a host opens and closes it. Needs an X display (tests/scripts/real-window.sh runs this under
// Xvfb); skipped without one.

// JUCE's X11 function table, to read back what the server shows: the plug-in draws into a child
// window embedded from its own copy of JUCE, which the host's component snapshot cannot see.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "tools/PluginHost.h"

#include <atomic>
#include <functional>
#include <thread>
#include <unordered_set>

namespace
{
using namespace spindrel::host;

juce::X11Symbols& x11() { return *juce::X11Symbols::getInstance(); }
::Display* display() { return juce::XWindowSystem::getInstance()->getDisplay(); }

/** Without a window manager, Xlib's default handler would end the process at the first BadAtom
    that JUCE's window set-up provokes; JUCE installs its own only in a JUCE application. */
extern "C" int ignoreXError (::Display*, XErrorEvent*) { return 0; }

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** The windows below one, at every depth. */
void collectDescendants (::Window window, std::vector<::Window>& found)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (x11().xQueryTree (display(), window, &root, &parent, &children, &count) == 0)
        return;

    for (unsigned int i = 0; i < count; ++i)
    {
        found.push_back (children[i]);
        collectDescendants (children[i], found);
    }

    if (children != nullptr)
        x11().xFree (children);
}

/** Every window on the server, the window manager's frames and hidden windows included. */
int countAllWindows()
{
    x11().xSync (display(), False);
    std::vector<::Window> windows;
    collectDescendants (x11().xDefaultRootWindow (display()), windows);
    return 1 + (int) windows.size();
}

/** Distinct colours of the window's pixels as the X server holds them, children included. */
int distinctColours (::Window window, int width, int height)
{
    auto* image = x11().xGetImage (display(), window, 0, 0, (unsigned int) width, (unsigned int) height, AllPlanes, ZPixmap);

    if (image == nullptr)
        return 0;

    std::unordered_set<unsigned long> colours;

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            colours.insert (image->f.get_pixel (image, x, y));

    x11().xDestroyImage (image);
    return (int) colours.size();
}

juce::Rectangle<int> windowGeometry (::Window window)
{
    XWindowAttributes attributes {};

    if (x11().xGetWindowAttributes (display(), window, &attributes) == 0)
        return {};

    return { attributes.x, attributes.y, attributes.width, attributes.height };
}

/** A host's fixed-size plug-in window. A window manager may impose a provisional size on a window
    mapped early (openbox can); the host then asks for the editor's size again. */
class HostWindow : public juce::DocumentWindow,
                   private juce::AsyncUpdater
{
public:
    explicit HostWindow (juce::Component& e)
        : juce::DocumentWindow ("Spindrel host test", juce::Colours::black, 0), editor (e)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&editor, true);
        setTopLeftPosition (60, 60);
        setVisible (true);
    }

    void closeButtonPressed() override {}

    void resized() override
    {
        juce::DocumentWindow::resized();

        if (editor.getWidth() != 850 || editor.getHeight() != 300)
            triggerAsyncUpdate();
    }

private:
    void handleAsyncUpdate() override
    {
        if (restores++ < 10)
            setContentComponentSize (850, 300);
    }

    juce::Component& editor;
    int restores = 0;
};

// The brushed-metal background and the knobs give thousands of colours; an undrawn window has one.
constexpr int drawnColours = 1000;

TEST (HostedEditor, Vst3EditorOpensDrawnAt850x300AndClosesCleanlyTenTimes)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (tests/scripts/real-window.sh runs this under Xvfb)";

    ASSERT_NE (display(), nullptr) << "cannot open the X display"; // also loads the X11 functions
    const auto previousHandler = x11().xSetErrorHandler (ignoreXError);

    juce::String error;
    auto plugin = HostedPlugin::load (PluginFormat::vst3, builtBundle (PluginFormat::vst3), 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepare (48000.0, 512);
    plugin->settle (512); // a VST3 host never passes more than the prepared block size

    int windowsWhenClosed = -1;

    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->processor().createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto window = std::make_unique<HostWindow> (*editor);
        auto* peer = window->getPeer();
        ASSERT_NE (peer, nullptr);
        const auto handle = (::Window) peer->getNativeHandle();

        // The plug-in paints from its own message handling: give it time, without asserting any.
        int colours = 0;

        auto shown = [&] { return colours > drawnColours && windowGeometry (handle).getWidth() == 850
                                  && windowGeometry (handle).getHeight() == 300; };

        for (int wait = 0; wait < 100 && ! shown(); ++wait)
        {
            pump (50);
            colours = distinctColours (handle, 850, 300);
        }

        EXPECT_EQ (editor->getWidth(), 850);
        EXPECT_EQ (editor->getHeight(), 300);
        EXPECT_EQ (windowGeometry (handle).getWidth(), 850);
        EXPECT_EQ (windowGeometry (handle).getHeight(), 300);
        EXPECT_GT (colours, drawnColours) << "the window shows no drawn editor";

        // A host deletes the editor first, then the window that held it.
        window->clearContentComponent();
        plugin->processor().editorBeingDeleted (editor.get());
        editor.reset();
        window.reset();
        EXPECT_EQ (plugin->processor().getActiveEditor(), nullptr);

        // Every window a round creates must go again (the window manager's frames go a little
        // after the windows they hold); the first round may leave JUCE's one-off windows.
        int windows = countAllWindows();

        for (int wait = 0; wait < 100 && windowsWhenClosed >= 0 && windows > windowsWhenClosed; ++wait)
        {
            pump (50);
            windows = countAllWindows();
        }

        if (round == 0)
            windowsWhenClosed = windows;
        else
            EXPECT_LE (windows, windowsWhenClosed) << "windows left behind by an editor";
    }

    // An instance whose editors have all gone still processes.
    plugin->settle (512);
    plugin.reset();
    pump (100);
    x11().xSetErrorHandler (previousHandler);
}
// Hosts prepare before they restore a session's state or set parameters of their own, and open
// the window later: its first ticks must keep every value the host gave.
TEST (HostedEditor, Vst3EditorKeepsWhatTheHostRestoredOrSet)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (tests/scripts/real-window.sh runs this under Xvfb)";

    ASSERT_NE (display(), nullptr) << "cannot open the X display";
    const auto previousHandler = x11().xSetErrorHandler (ignoreXError);

    const std::pair<const char*, float> hostValues[] = { { "attack", 71.0f }, { "mix", 17.0f } };

    const auto restoreState = [&] (HostedPlugin& plugin)
    {
        juce::String xml ("<PARAMETERS>");

        for (auto [id, value] : hostValues)
            xml << "<PARAM id=\"" << id << "\" value=\"" << value << "\"/>";

        xml << "</PARAMETERS>";
        plugin.setPluginState (juce::MemoryBlock (xml.toRawUTF8(), xml.getNumBytesAsUTF8()));
    };
    const auto setByHost = [&] (HostedPlugin& plugin)
    {
        for (auto [id, value] : hostValues)
            plugin.parameter (id)->setValueNotifyingHost (normalisedValue (plugin.format(), *findSpec (id), value));
    };

    const struct { const char* name; std::function<void (HostedPlugin&)> change; } cases[] = {
        { "state restored", restoreState },
        { "parameters set by the host", setByHost },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String error;
        auto plugin = HostedPlugin::load (PluginFormat::vst3, builtBundle (PluginFormat::vst3), 48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
        plugin->prepare (48000.0, 512);
        c.change (*plugin);
        plugin->settle (512);

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->processor().createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto window = std::make_unique<HostWindow> (*editor);

        // Many timer ticks, with the audio running between them as in a host.
        for (int wait = 0; wait < 10; ++wait)
        {
            pump (50);
            plugin->settle (512);
        }

        pump (100);

        for (auto [id, value] : hostValues)
        {
            const auto& spec = *findSpec (id);
            EXPECT_NEAR (plainValue (plugin->format(), spec, plugin->parameter (id)->getValue()), value, 0.01f) << id;
        }

        window->clearContentComponent();
        plugin->processor().editorBeingDeleted (editor.get());
        editor.reset();
        window.reset();
    }

    pump (100);
    x11().xSetErrorHandler (previousHandler);
}

/** Stands in for the handler a GTK host installs at its start: it sees every X error of the
    process that nobody else handles, and in a real host it would end the process. It counts those
    of the plug-in's own connection: any but the two the test itself opens. */
struct HostErrorHandler
{
    static inline std::atomic<int> pluginErrors { 0 };
    static inline std::atomic<::Display*> testConnections[2] {};

    static int handle (::Display* d, XErrorEvent*)
    {
        if (d != testConnections[0] && d != testConnections[1])
            ++pluginErrors;

        return 0;
    }
};

/** Keeps the input focus on windows that vanish soon after: a chain of nested windows, focused at
    its deepest and destroyed from its top, made again and again on a connection of its own. */
class VanishingFocus
{
public:
    VanishingFocus() : connection (x11().xOpenDisplay (nullptr))
    {
        HostErrorHandler::testConnections[1] = connection;
        thread = std::thread ([this] { run(); });
    }

    ~VanishingFocus()
    {
        stop = true;
        thread.join();
        x11().xCloseDisplay (connection);
    }

private:
    void run()
    {
        XSetWindowAttributes unmanaged {};
        unmanaged.override_redirect = True; // mapped at once, without the window manager
        int round = 0;

        while (! stop)
        {
            auto parent = x11().xCreateWindow (connection, x11().xDefaultRootWindow (connection), 0, 0, 40, 40, 0,
                                               CopyFromParent, InputOutput, nullptr, CWOverrideRedirect, &unmanaged);
            const auto top = parent;

            for (int depth = 0; depth < 30; ++depth)
            {
                parent = x11().xCreateWindow (connection, parent, 0, 0, 40, 40, 0, CopyFromParent, InputOutput, nullptr, 0, nullptr);
                x11().xMapWindow (connection, parent);
            }

            x11().xMapWindow (connection, top);
            x11().xSetInputFocus (connection, parent, RevertToPointerRoot, CurrentTime);
            x11().xSync (connection, False);
            std::this_thread::sleep_for (std::chrono::microseconds (200 * (round++ % 10)));
            x11().xDestroyWindow (connection, top);
            x11().xSync (connection, False);
        }
    }

    ::Display* connection;
    std::atomic<bool> stop { false };
    std::thread thread;
};

// Ardour ended when the VST3's window was closed and reopened: on a focus change the plug-in's
// window code asked for the parent chain of the focused window while a window of that chain went
// away, and the X error reached the host's handler. Here the focus keeps moving to windows that
// vanish while the plug-in's window is told, again and again, that it lost the focus.
TEST (HostedEditor, Vst3WindowKeepsItsXErrorsWhenFocusedWindowsVanish)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (tests/scripts/real-window.sh runs this under Xvfb)";

    ASSERT_NE (display(), nullptr) << "cannot open the X display";
    HostErrorHandler::testConnections[0] = display();
    HostErrorHandler::pluginErrors = 0;
    const auto previousHandler = x11().xSetErrorHandler (HostErrorHandler::handle);

    juce::String error;
    auto plugin = HostedPlugin::load (PluginFormat::vst3, builtBundle (PluginFormat::vst3), 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepare (48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->processor().createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    auto window = std::make_unique<HostWindow> (*editor);
    pump (500);

    // The plug-in's window is embedded somewhere below the host's: tell every window there.
    std::vector<::Window> targets;
    collectDescendants ((::Window) window->getPeer()->getNativeHandle(), targets);
    ASSERT_FALSE (targets.empty());

    {
        VanishingFocus vanishingFocus;
        const auto end = juce::Time::getMillisecondCounter() + 3000;

        while (juce::Time::getMillisecondCounter() < end)
        {
            for (auto target : targets)
            {
                XEvent focusOut {};
                focusOut.xfocus.type = FocusOut;
                focusOut.xfocus.window = target;
                focusOut.xfocus.mode = NotifyNormal;
                focusOut.xfocus.detail = NotifyNonlinear;
                x11().xSendEvent (display(), target, False, NoEventMask, &focusOut);
            }

            x11().xFlush (display());
            pump (5);
        }
    }

    EXPECT_EQ (HostErrorHandler::pluginErrors, 0) << "the plug-in's X errors reached the host's handler";

    window->clearContentComponent();
    plugin->processor().editorBeingDeleted (editor.get());
    editor.reset();
    window.reset();
    plugin.reset();
    pump (100);
    x11().xSetErrorHandler (previousHandler);
}
} // namespace
