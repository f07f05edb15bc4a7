// The built VST3's editor opened through JUCE's plug-in hosting in a real top-level window, the
// way a host opens and closes it. Needs an X display (tests/scripts/real-window.sh runs this under
// Xvfb); skipped without one.

// JUCE's X11 function table, to read back what the server shows: the plug-in draws into a child
// window embedded from its own copy of JUCE, which the host's component snapshot cannot see.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "tools/PluginHost.h"

#include <functional>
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

/** Every window on the server, the window manager's frames and hidden windows included. */
int countWindows (::Window window)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (x11().xQueryTree (display(), window, &root, &parent, &children, &count) == 0)
        return 0;

    int total = 1;

    for (unsigned int i = 0; i < count; ++i)
        total += countWindows (children[i]);

    if (children != nullptr)
        x11().xFree (children);

    return total;
}

int countAllWindows()
{
    x11().xSync (display(), False);
    return countWindows (x11().xDefaultRootWindow (display()));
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
} // namespace
