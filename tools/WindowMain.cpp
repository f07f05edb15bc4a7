// spindrel-window: the editor on a processor of its own, either in a real top-level window (for
// people and for the real-window test, which drives it with real pointer events) or headless,
// painted at the editor's own rate into an image (the README picture).
//
// Prints "window 0x<id>" once the window is up, "param <id> <value>" for every parameter change,
// "snapshot <file>" for every picture written, and "quit" when it leaves. Commands on stdin, one a
// line: "snapshot FILE.png" and "quit". SIGTERM and SIGINT quit cleanly.

#include "benchmarks/BenchSignal.h"
#include "tools/EditorHarness.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>

namespace
{
// The signal handler only stores this flag; timerCallback polls it every 20 ms and does the
// quitting on the message thread.
std::atomic<bool> quitSignalled { false };

extern "C" void onQuitSignal (int) { quitSignalled = true; }

std::mutex outputLock;

// Called from the message thread and from parameter listeners on whichever thread changes a value.
// The lock keeps lines whole, and the flush lets a process reading the pipe see each line at once.
void say (const juce::String& line)
{
    const std::lock_guard<std::mutex> lock (outputLock);
    std::fputs ((line + "\n").toRawUTF8(), stdout);
    std::fflush (stdout);
}

const char* const usage =
    "usage: spindrel-window [--headless] [--play FILE.wav|generated] [--seconds N] [--snapshot FILE.png]\n"
    "                       [--position X,Y]\n"
    "  --headless        no window and no display needed: the editor is painted into an image at its\n"
    "                    own timer rate, as a window would paint it\n"
    "  --play SOURCE     loop a WAV file (the processor runs at its rate) or a generated programme of\n"
    "                    pink noise and drums through the processor in real time (default: silence)\n"
    "  --seconds N       quit after N seconds (default: run until told)\n"
    "  --snapshot FILE   write the editor's picture here when quitting\n"
    "  --position X,Y    the window's top-left corner on screen (default 100,100)\n";

struct Options
{
    bool headless = false;
    juce::String play;
    double seconds = 0.0;
    juce::File snapshot;
    juce::Point<int> position { 100, 100 };
};

// Returns false on any unknown argument or on a flag given as the last argument without its value;
// initialise then prints the usage and exits with code 2.
bool parseOptions (const juce::StringArray& args, Options& options)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        const auto cwd = juce::File::getCurrentWorkingDirectory();

        if (arg == "--headless")                    options.headless = true;
        else if (arg == "--play" && hasValue)       options.play = args[++i];
        else if (arg == "--seconds" && hasValue)    options.seconds = args[++i].getDoubleValue();
        else if (arg == "--snapshot" && hasValue)   options.snapshot = cwd.getChildFile (args[++i]);
        else if (arg == "--position" && hasValue)
        {
            // "--position 10,20" gives (10, 20). "10" or "1,2,3" is refused, and a part that is
            // not a number becomes 0.
            const auto xy = juce::StringArray::fromTokens (args[++i], ",", "");
            if (xy.size() != 2)
                return false;
            options.position = { xy[0].getIntValue(), xy[1].getIntValue() };
        }
        else
            return false;
    }

    return true;
}

/** The signal to loop: a WAV file, a generated programme, or nothing (silence). */
bool loadSignal (const juce::String& source, juce::AudioBuffer<float>& signal, double& rate, juce::String& error)
{
    // With no source the buffer stays empty and the caller's rate of 48000 is kept.
    if (source.isEmpty())
        return true;

    if (source == "generated")
    {
        spindrel::bench::DrumsAndPinkNoise programme (rate, 1);
        // At 120 BPM a beat lasts 0.5 s, so four bars of four beats last 8 s; at 48000 Hz that is
        // 384000 samples.
        signal.setSize (2, (int) (8.0 * rate)); // four bars at 120 BPM, so the loop keeps the beat
        programme.generate (signal.getWritePointer (0), signal.getWritePointer (1), signal.getNumSamples());
        return true;
    }

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (source);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->lengthInSamples <= 0)
    {
        error = "cannot read audio from " + file.getFullPathName();
        return false;
    }

    // The file's own rate replaces the caller's, so the processor is prepared at the rate the file
    // was recorded at.
    rate = reader->sampleRate;
    signal.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&signal, 0, signal.getNumSamples(), 0, true, true);
    return true;
}

/** Reads command lines from stdin without blocking shutdown, handing each to the message thread. */
class CommandReader : private juce::Thread
{
public:
    explicit CommandReader (std::function<void (juce::String)> handler)
        : juce::Thread ("spindrel-window commands"), onCommand (std::move (handler))
    {
        startThread();
    }

    ~CommandReader() override { stopThread (1000); }

private:
    // poll waits at most 100 ms, so threadShouldExit is seen within 100 ms and stopThread (1000)
    // in the destructor is not left waiting on a blocked read.
    void run() override
    {
        std::string pending;

        while (! threadShouldExit())
        {
            pollfd input { STDIN_FILENO, POLLIN, 0 };

            if (::poll (&input, 1, 100) <= 0)
                continue;

            char chunk[256];
            const auto got = ::read (STDIN_FILENO, chunk, sizeof (chunk));

            // A partial line with no newline still in pending is dropped here.
            if (got <= 0)
                return; // end of input: keep running until another reason to quit

            pending.append (chunk, (size_t) got);

            // A chunk can hold several lines or part of one: each complete line is posted on its
            // own, and the unfinished tail stays in pending for the next read.
            for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
            {
                const juce::String line (pending.substr (0, end).c_str());
                pending.erase (0, end + 1);
                // The handler is copied into the message so it runs on the message thread; trim
                // also drops a trailing carriage return.
                juce::MessageManager::callAsync ([handler = onCommand, line] { handler (line.trim()); });
            }
        }
    }

    std::function<void (juce::String)> onCommand;
};

bool writePng (const juce::Image& image, const juce::File& file)
{
    // juce::FileOutputStream writes at the end of an existing file, so the old picture is deleted
    // first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

const char* const parameterIds[] = { "amount", "anticlash", "attack", "release", "lowfreq", "highfreq", "smoothing",
                                     "contrast", "tremolo", "mix", "bypass", "sidechain", "mid", "side", "preserveEQ" };

/** Prints every parameter change, from whichever thread makes it. */
class ParameterPrinter : private juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit ParameterPrinter (juce::AudioProcessorValueTreeState& t) : tree (t)
    {
        for (auto* id : parameterIds)
            tree.addParameterListener (id, this);
    }

    ~ParameterPrinter() override
    {
        for (auto* id : parameterIds)
            tree.removeParameterListener (id, this);
    }

private:
    // Values are printed with three decimals; say's lock keeps lines from different threads from
    // mixing.
    void parameterChanged (const juce::String& id, float value) override
    {
        say ("param " + id + " " + juce::String (value, 3));
    }

    juce::AudioProcessorValueTreeState& tree;
};

/** A fixed-size window, as a host gives a plug-in editor: when a window manager imposes another size
    (openbox can, for a window mapped at a provisional size), the editor's own size is asked back. */
class EditorWindow : public juce::DocumentWindow,
                     private juce::AsyncUpdater
{
public:
    EditorWindow (juce::Component& e, std::function<void()> onClose)
        : juce::DocumentWindow ("Spindrel", juce::Colours::black, juce::DocumentWindow::closeButton),
          editor (e), editorSize (e.getWidth(), e.getHeight()), closed (std::move (onClose))
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&editor, true);
        setResizable (false, false);
    }

    void closeButtonPressed() override { closed(); }

    // The editor is compared with the size captured at construction; the correction is deferred to
    // an async update so it does not resize the window from inside its own resize callback.
    void resized() override
    {
        juce::DocumentWindow::resized();

        if (editor.getWidth() != editorSize.x || editor.getHeight() != editorSize.y)
            triggerAsyncUpdate();
    }

private:
    void handleAsyncUpdate() override
    {
        const bool imposed = editor.getWidth() != editorSize.x || editor.getHeight() != editorSize.y;

        // At most 10 corrections are asked for, so a window manager that keeps imposing its size
        // cannot make this loop forever.
        if (! imposed || restores++ >= 10)
            return;

        std::fprintf (stderr, "note: the window was given %d x %d; asking for the editor's %d x %d again\n",
                      editor.getWidth(), editor.getHeight(), editorSize.x, editorSize.y);
        setContentComponentSize (editorSize.x, editorSize.y);
    }

    juce::Component& editor;
    const juce::Point<int> editorSize;
    std::function<void()> closed;
    int restores = 0;
};

class WindowApplication : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "spindrel-window"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    // Order matters: the signal is loaded first because it can change the rate, then the processor
    // is prepared at that rate before its editor, the picture source and the audio feed are made.
    void initialise (const juce::String&) override
    {
        if (! parseOptions (getCommandLineParameterArray(), options))
            return fail (usage);

        double rate = 48000.0;
        juce::String error;

        if (! loadSignal (options.play, signal, rate, error))
            return fail (error);

        // Only a real window needs a display; headless painting works without one.
        if (! options.headless && juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            return fail ("no display: set DISPLAY, or use --headless");

        processor = std::make_unique<SpindrelAudioProcessor>(); // megabytes of fixed arrays: on the heap
        // Prepared with the same rate and block size that the feed later uses.
        processor->prepareToPlay (rate, blockSize);
        printer = std::make_unique<ParameterPrinter> (processor->valueTreeState);
        editor.reset (processor->createEditorIfNeeded());

        if (options.headless)
            painter = std::make_unique<spindrel::harness::HeadlessPeer> (*editor);
        else
            openWindow();

        feed = std::make_unique<spindrel::harness::RealTimeFeed> (*processor, signal, rate, blockSize);
        commands = std::make_unique<CommandReader> ([this] (juce::String line) { command (line); });

        // The handlers are installed only once everything they could end is set up.
        std::signal (SIGTERM, onQuitSignal);
        std::signal (SIGINT, onQuitSignal);
        startedAt = juce::Time::getMillisecondCounterHiRes();
        startTimer (20);
    }

    // Teardown runs from users to owners: the timer and command reader stop first so no new
    // command arrives, the feed stops before the processor goes, the window and painter go before
    // the editor they hold, and the printer removes its listeners before the tree is destroyed.
    void shutdown() override
    {
        stopTimer();
        commands.reset();
        feed.reset();
        window.reset();
        painter.reset();

        // editor is null when initialise failed before creating it; it is only set after
        // processor, so processor is valid here.
        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get());

        editor.reset();
        printer.reset();
        processor.reset();
    }

    void systemRequestedQuit() override { leave(); }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    static constexpr int blockSize = 512;

    // Exit code 2 marks a usage or setup error; quit() lets shutdown clean up whatever was already
    // made.
    void fail (const juce::String& message)
    {
        std::fprintf (stderr, "%s\n", message.toRawUTF8());
        setApplicationReturnValue (2);
        quit();
    }

    void openWindow()
    {
        window = std::make_unique<EditorWindow> (*editor, [this] { leave(); });
        window->setTopLeftPosition (options.position);
        window->setVisible (true);
        window->toFront (true);

        // The real-window test reads this hexadecimal native handle from stdout; no line is
        // printed if the window has no peer yet.
        if (auto* peer = window->getPeer())
            say ("window 0x" + juce::String::toHexString ((juce::pointer_sized_int) peer->getNativeHandle()));
    }

    void timerCallback() override
    {
        // With --seconds 0 (the default) or a negative value, time never runs out and only a
        // signal, "quit" or closing the window ends the run.
        const bool timeUp = options.seconds > 0.0
                            && juce::Time::getMillisecondCounterHiRes() - startedAt >= 1000.0 * options.seconds;

        if (quitSignalled || timeUp)
            leave();
    }

    void command (const juce::String& line)
    {
        if (line == "quit")
            leave();
        else if (line.startsWith ("snapshot "))
            snapshot (juce::File::getCurrentWorkingDirectory().getChildFile (line.fromFirstOccurrenceOf (" ", false, false).trim()));
        else if (line.isNotEmpty())
            std::fprintf (stderr, "unknown command: %s\n", line.toRawUTF8());
    }

    juce::Image picture()
    {
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }

    void snapshot (const juce::File& file)
    {
        if (writePng (picture(), file))
            say ("snapshot " + file.getFullPathName());
        else
            std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
    }

    void leave()
    {
        // The timer, a "quit" command, the close button and the system can all call this; the flag
        // makes every call after the first do nothing, so the final snapshot and the "quit" line
        // happen once.
        if (leaving)
            return;

        leaving = true;
        stopTimer();

        // The closing picture is written only when --snapshot was given and the editor exists.
        if (editor != nullptr && options.snapshot != juce::File())
            snapshot (options.snapshot);

        say ("quit");
        quit();
    }

    Options options;
    juce::AudioBuffer<float> signal;
    std::unique_ptr<SpindrelAudioProcessor> processor;
    std::unique_ptr<ParameterPrinter> printer;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<EditorWindow> window;
    std::unique_ptr<spindrel::harness::HeadlessPeer> painter;
    std::unique_ptr<spindrel::harness::RealTimeFeed> feed;
    std::unique_ptr<CommandReader> commands;
    double startedAt = 0.0;
    bool leaving = false;
};

juce::JUCEApplicationBase* createApplication() { return new WindowApplication(); }
} // namespace

// The plug-in's shared code is built for a standalone format, which keeps START_JUCE_APPLICATION
// for JUCE's own standalone wrapper: the application is started by hand.
int main (int argc, char* argv[])
{
    // JUCEApplicationBase::main creates the application through this factory, runs initialise, the
    // message loop and shutdown, and returns the value fail may have set.
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
