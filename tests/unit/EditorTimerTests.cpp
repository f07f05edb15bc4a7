// The editor's timer and change callbacks: what each tick copies, answers and requests, and how
// the display's gestures and the logo area reach the parameters.

#include "EditorTestAccess.h"

#include "editor/TimerTables.h"

#include <functional>
#include <optional>

using namespace spindrel::test;
using Access = EditorTestAccess;

namespace
{
// This reads a parameter in the same units setParameter takes, as the comparisons with 80, 71 and
// 17 below show.
float parameterValue (SpindrelAudioProcessor& p, const char* id) { return rawValue (p, id); }

// Each test gets a fresh processor and an open editor whose real timer is stopped. Only
// Access::tick then advances the editor, and pumping messages just delivers asynchronous updates.
struct TimerFixture : public ::testing::Test
{
    void SetUp() override
    {
        processor = makeProcessor();
        editor = std::make_unique<OpenEditor> (*processor);
        Access::stopTimer (e());
    }

    // The editor goes first, so the processor still exists when OpenEditor's destructor calls
    // editorBeingDeleted on it.
    void TearDown() override { editor.reset(); processor.reset(); }

    SpindrelAudioProcessorEditor& e() { return **editor; }
    SpectralMeter& meter() { return Access::meter (e()); }

    std::unique_ptr<SpindrelAudioProcessor> processor;
    std::unique_ptr<OpenEditor> editor;
};
} // namespace

TEST_F (TimerFixture, FirstTickRunsEveryPeriodicStep)
{
    processor->inputLoudness = -14.24f;
    ASSERT_EQ (processor->parameterRefreshPending.load(), 0);

    Access::tick (e());

    EXPECT_EQ (meter().scaleLabel, "10dB scale (wet)");
    EXPECT_EQ (meter().frameRateHz, 60);
    EXPECT_EQ (meter().trailLength, 2) << "no paint measured yet";
    // -14.24 is shown with one decimal. The output readout is still empty, so a first tick writes
    // only the input readout.
    EXPECT_EQ (Access::inputReadout (e()).text, "-14.2");
    EXPECT_EQ (Access::outputReadout (e()).text, "");
    // The request raised on tick 0 is the first of the every-sixth-tick series checked below.
    EXPECT_EQ (processor->parameterRefreshPending.load(), 1);
    EXPECT_EQ (meter().bands, processor->bands);
    EXPECT_EQ (Access::tickCount (e()), 1);
}

TEST_F (TimerFixture, FrameRateAndTrailFollowTheDisplaysMeasurements)
{
    // Rows straddle each boundary. 0.3999 ms keeps 60 Hz while 0.4 ms gives 50, and 1.7999 ms
    // gives 20 while 1.8 ms gives 15, so a paint time equal to a boundary takes the slower rate.
    // Anything from 1.8 ms up stays at 15.
    const struct { float paintTimeMs; int rate; } rates[] = {
        { 0.0f, 60 }, { 0.3999f, 60 }, { 0.4f, 50 }, { 0.5f, 45 }, { 0.6f, 35 }, { 0.7999f, 35 },
        { 0.8f, 25 }, { 1.2f, 20 }, { 1.7999f, 20 }, { 1.8f, 15 }, { 50.0f, 15 },
    };
    // Here a measured rate equal to a boundary keeps the shorter trail: 20 fps gives 2 and 21 fps
    // gives 4, and likewise at 30, 40 and 50.
    const struct { int fps; int trail; } trails[] = {
        { 0, 2 }, { 20, 2 }, { 21, 4 }, { 30, 4 }, { 31, 8 }, { 40, 8 }, { 41, 10 }, { 50, 10 }, { 51, 15 }, { 60, 15 },
    };

    for (const auto& r : rates)
    {
        meter().paintTimeMs = r.paintTimeMs;
        // The tick count is reset before every measured tick, so each one is again tick 0, on
        // which the first test shows every periodic step runs.
        Access::tickCount (e()) = 0;
        Access::tick (e());
        EXPECT_EQ (meter().frameRateHz, r.rate) << r.paintTimeMs;
    }

    for (const auto& t : trails)
    {
        meter().measuredFps = t.fps;
        Access::tickCount (e()) = 0;
        Access::tick (e());
        EXPECT_EQ (meter().trailLength, t.trail) << t.fps;
    }
}

TEST_F (TimerFixture, ReadoutsAlternateAndTheOutputShowsNotApplicableWhileBypassed)
{
    processor->inputLoudness = -23.04f;
    processor->displayLoudness = -20.0f;

    // Twelve ticks are enough for both readouts to have been written at least once. -23.04 shows
    // as "-23.0".
    for (int i = 0; i < 12; ++i)
        Access::tick (e());

    EXPECT_EQ (Access::inputReadout (e()).text, "-23.0");
    EXPECT_EQ (Access::outputReadout (e()).text, "-20.0");

    // Bypass is set through its parameter with no audio running. The output readout must switch to
    // N/A, while the input keeps updating: -9.96 rounds to "-10.0".
    setParameter (*processor, "bypass", 1.0f);
    processor->inputLoudness = -9.96f;

    for (int i = 0; i < 12; ++i)
        Access::tick (e());

    EXPECT_EQ (Access::outputReadout (e()).text, "N/A");
    EXPECT_EQ (Access::inputReadout (e()).text, "-10.0");
}

TEST_F (TimerFixture, RefreshIsRequestedOnTheFirstFiveReadoutTicks)
{
    // The ticks are 0, 6, 12, 18 and 24: every sixth tick, five times, then none through tick 39.
    // The helper clears the flag after each tick, so a tick counts only if it raised the flag
    // itself.
    EXPECT_EQ (refreshRequestTicks (e(), *processor, 40), (std::vector<int> { 0, 6, 12, 18, 24 }));
}

TEST_F (TimerFixture, DefaultsRequestOfAnUntouchedPluginIsAnsweredOnce)
{
    const std::pair<const char*, float> changed[] = {
        { "amount", 80.0f }, { "anticlash", 70.0f }, { "attack", 30.0f }, { "release", 200.0f }, { "lowfreq", 100.0f },
        { "highfreq", 5000.0f }, { "smoothing", 50.0f }, { "contrast", -40.0f }, { "tremolo", 1.0f }, { "mix", 90.0f },
        { "bypass", 1.0f }, { "sidechain", 1.0f }, { "mid", 0.0f }, { "side", 0.0f }, { "preserveEQ", 0.0f },
    };

    // All fifteen parameters are moved away from their defaults, so resetting any of them shows in
    // the check below.
    for (auto [id, value] : changed)
        setParameter (*processor, id, value);

    // Values away from the defaults on a plug-in that counts as untouched show every value the
    // answer sets; an untouched plug-in is otherwise at its defaults already.
    pumpMessages();
    // These mimic the audio thread: the plug-in counts as untouched and a defaults request is
    // raised.
    processor->parametersTouched = false;
    processor->defaultsRequested = 1;
    Access::tick (e());
    pumpMessages();

    EXPECT_EQ (processor->defaultsRequested.load(), 0);

    // Every parameter must be back at its default. The cast treats each parameter as ranged.
    for (auto* parameter : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        EXPECT_FLOAT_EQ (ranged->getValue(), ranged->getDefaultValue()) << ranged->getParameterID();
    }

    // The request is now 0, so this tick must leave the new amount alone.
    setParameter (*processor, "amount", 80.0f);
    Access::tick (e());
    pumpMessages();
    EXPECT_FLOAT_EQ (parameterValue (*processor, "amount"), 80.0f) << "the request was answered already";
}

TEST_F (TimerFixture, DefaultsRequestIsWithdrawnByAnyChange)
{
    // Hosts prepare (which raises the request) before they restore a state or set parameters, and
    // may prepare again at any time; none of it may bring back the defaults.
    using Step = std::function<void (SpindrelAudioProcessor&)>;
    const Step prepare = [] (auto& p) { p.prepareToPlay (48000.0, 512); };
    const Step setByHost = [] (auto& p) { setParameter (p, "attack", 71.0f); setParameter (p, "mix", 17.0f); };
    // A donor processor set by the host gives a state carrying attack 71 and mix 17. Every case
    // then ends on the same two values, and one pair of checks covers them all.
    const Step restoreState = [setByHost] (auto& p)
    {
        auto donor = makeProcessor();
        setByHost (*donor);
        juce::MemoryBlock state;
        donor->getStateInformation (state);
        p.setStateInformation (state.getData(), (int) state.getSize());
    };
    const Step raiseAfterTheChange = [] (auto& p) { p.defaultsRequested = 1; };
    // The lambda captures the fixture, not the editor. e() reads the current editor on each call,
    // so the lambda stays valid after TearDown and SetUp replace it.
    const Step tick = [this] (auto&) { Access::tick (e()); pumpMessages(); };

    const struct { const char* name; std::vector<Step> steps; } cases[] = {
        { "state restored after preparing", { prepare, restoreState, tick } },
        { "parameters set by the host after preparing", { prepare, setByHost, tick } },
        { "raised by the audio thread just after a change", { setByHost, raiseAfterTheChange, tick } },
        { "prepared again after a change with the window open", { prepare, tick, setByHost, tick, prepare, tick } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The fixture sets up once per TEST_F, so each case rebuilds the processor and editor
        // itself to start untouched.
        TearDown();
        SetUp();

        for (const auto& step : c.steps)
            step (*processor);

        // A stale request stays withdrawn however often the editor ticks.
        for (int i = 0; i < 3; ++i)
            tick (*processor);

        EXPECT_EQ (processor->defaultsRequested.load(), 0);
        EXPECT_FLOAT_EQ (parameterValue (*processor, "attack"), 71.0f);
        EXPECT_FLOAT_EQ (parameterValue (*processor, "mix"), 17.0f);
    }
}

TEST_F (TimerFixture, ReenableRequestClicksTheSwitchOnlyWhileItIsOff)
{
    // A request of 2 targets the side switch and 1 targets the mid switch. Each switch is turned
    // off first, with messages pumped so its attachment catches up.
    const struct { const char* switchedOff; int request; } cases[] = { { "side", 2 }, { "mid", 1 } };

    for (const auto& c : cases)
    {
        setParameter (*processor, c.switchedOff, 0.0f);
        pumpMessages();
        processor->reenableRequest = c.request;

        // No audio runs, so the request stays raised over several ticks: the switch must stay on.
        for (int i = 0; i < 4; ++i)
        {
            Access::tick (e());
            pumpMessages (20);
        }

        // After four ticks with the request still raised, the switch must be on. Clicking it again
        // while on would turn it back off.
        EXPECT_EQ (parameterValue (*processor, c.switchedOff), 1.0f) << c.switchedOff;
    }
}

TEST_F (TimerFixture, MidIsSwitchedOnWithFewerThanTwoChannels)
{
    setParameter (*processor, "mid", 0.0f);
    pumpMessages();
    // With one channel, mid off would leave nothing to process, so one tick must turn it on and
    // pass the count to both the editor and the display.
    processor->numChannels = 1;

    Access::tick (e());

    EXPECT_EQ (Access::numChannels (e()), 1);
    EXPECT_EQ (meter().numChannels, 1);
    EXPECT_EQ (parameterValue (*processor, "mid"), 1.0f);
}

TEST_F (TimerFixture, ShownValuesFollowTheParametersWithoutAudio)
{
    // Nothing is processed: the engine's own copies are stale, the display must not be.
    setParameter (*processor, "bypass", 1.0f);
    setParameter (*processor, "mid", 0.0f);
    setParameter (*processor, "lowfreq", 100.0f);
    setParameter (*processor, "highfreq", 9000.0f);
    Access::tick (e());

    EXPECT_EQ (meter().bypassed, 1);
    EXPECT_EQ (meter().midEnabled, 0);
    // Side was never changed, so it keeps its default of on.
    EXPECT_EQ (meter().sideEnabled, 1);
    EXPECT_FLOAT_EQ (meter().lowFreq, 100.0f);
    // The display holds the value as the parameter stores it after snapping, not the raw 9000.
    EXPECT_FLOAT_EQ (meter().highFreq, snappedValue (*processor, "highfreq", 9000.0f));
}

TEST (EditorTimer, SidechainStateUnderTheAudioUnitWrapperFollowsItsParameter)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_AudioUnit);
    OpenEditor editor (*processor);
    Access::stopTimer (*editor);

    setParameter (*processor, "sidechain", 1.0f);
    Access::tick (*editor);

    EXPECT_EQ (Access::meter (*editor).sidechainActive, 1);
    // The display follows the parameter at once, but the processor's own flag stays 0 until
    // processing runs.
    EXPECT_EQ (processor->sidechainActive.load(), 0) << "the engine learns it at its next block";
}

//==================================================================================================
// Gestures

namespace
{
/** A limit whose product with the factor is exactly the other limit, searched around other / factor. */
std::optional<float> exactFactorOf (float other, float factor)
{
    // This tries the float just below other / factor, the guess itself, and the two floats above
    // it. It returns the first v for which v * factor equals other exactly in float arithmetic.
    // Rounding can leave none, and then the result is nullopt.
    const float guess = other / factor;

    for (float v = std::nextafter (guess, 0.0f), end = std::nextafter (std::nextafter (guess, 1.0e9f), 1.0e9f);
         v <= end; v = std::nextafter (v, 1.0e9f))
        if (v * factor == other)
            return v;

    return std::nullopt;
}

/** Sets a band limit near target so that, as the slider holds it, it is exactly factor times some
    other limit; returns both (the limit as held, the other), so a boundary can be hit exactly. */
std::optional<std::pair<float, float>> limitWithExactFactor (SpindrelAudioProcessor& processor, juce::Slider& slider,
                                                             const char* id, float target, float step, float factor)
{
    // The slider snaps each target, and many held values have no exact factor. Up to 100 targets,
    // each one step apart, are tried until one has. Pumping messages lets the attachment move the
    // slider first.
    for (int attempt = 0; attempt < 100; ++attempt, target += step)
    {
        setParameter (processor, id, target);
        pumpMessages (5);
        const float held = (float) slider.getValue();

        if (const auto other = exactFactorOf (held, factor))
            return std::make_pair (held, *other);
    }

    return std::nullopt;
}
} // namespace

TEST_F (TimerFixture, DraggedLowLimitKeepsTheHighOneAFactorOf1Point6Above)
{
    const auto found = limitWithExactFactor (*processor, Access::slider (e(), "highfreq"), "highfreq", 5000.0f, 1.0f, 1.6f);
    ASSERT_TRUE (found.has_value());
    const auto [highBefore, boundary] = *found;

    // Mode 2 drags the low limit. Calling changeListenerCallback directly stands in for the
    // display's change broadcast.
    meter().dragMode = 2;
    meter().dragFrequency = boundary;
    Access::changeFrom (e(), meter());
    pumpMessages();

    // Exactly at the boundary, the low limit lands within about half of its 0.1 step, and the high
    // limit is not pushed.
    EXPECT_NEAR (parameterValue (*processor, "lowfreq"), boundary, 0.051f);
    EXPECT_EQ (parameterValue (*processor, "highfreq"), highBefore);

    // Past it the high limit follows: four steps of the low limit are the first whose 1.6-fold
    // reaches the next value the high limit's interval of 1 allows.
    meter().dragFrequency = boundary + 0.4f;
    Access::changeFrom (e(), meter());
    pumpMessages();

    EXPECT_EQ (parameterValue (*processor, "highfreq"), highBefore + 1.0f);
}

TEST_F (TimerFixture, DraggedHighLimitPushesTheLowOneDown)
{
    // 0.625 is 1 / 1.6, so the boundary is the high limit that sits exactly 1.6 times above the
    // held low limit.
    const auto found = limitWithExactFactor (*processor, Access::slider (e(), "lowfreq"), "lowfreq", 1000.0f, 0.1f, 0.625f);
    ASSERT_TRUE (found.has_value());
    const auto [lowBefore, boundary] = *found;

    meter().dragMode = 3;
    meter().dragFrequency = boundary;
    Access::changeFrom (e(), meter());
    pumpMessages();
    EXPECT_EQ (parameterValue (*processor, "lowfreq"), lowBefore);
    // The tolerance of 0.5 allows for the high limit's interval of 1.
    EXPECT_NEAR (parameterValue (*processor, "highfreq"), boundary, 0.5f);

    // One hertz below the boundary crosses the 1.6 ratio, so the low limit must move down with it.
    meter().dragFrequency = boundary - 1.0f;
    Access::changeFrom (e(), meter());
    pumpMessages();
    EXPECT_LT (parameterValue (*processor, "lowfreq"), lowBefore);
}

TEST_F (TimerFixture, DisplayClicksToggleBypassAndSidechain)
{
    // Mode 1 toggles bypass and mode 4 toggles sidechain. Each flip is checked against the value
    // read just before.
    const struct { int dragMode; const char* toggled; } cases[] = { { 1, "bypass" }, { 4, "sidechain" } };

    for (const auto& c : cases)
    {
        const float before = parameterValue (*processor, c.toggled);
        meter().dragMode = c.dragMode;
        Access::changeFrom (e(), meter());
        pumpMessages();
        EXPECT_EQ (parameterValue (*processor, c.toggled), 1.0f - before) << c.dragMode;
    }

    // Mode 0 (a drag near no marker) asks for nothing.
    meter().dragMode = 0;
    Access::changeFrom (e(), meter());
    pumpMessages();
    // Both were toggled from their starting 0 to 1 above, so mode 0 must leave both at 1.
    EXPECT_EQ (parameterValue (*processor, "bypass"), 1.0f);
    EXPECT_EQ (parameterValue (*processor, "sidechain"), 1.0f);
}

TEST_F (TimerFixture, LogoTogglesBypassWhateverTheDisplayRequested)
{
    for (int dragMode : { 0, 2, 3, 4 })
    {
        const float before = parameterValue (*processor, "bypass");
        meter().dragMode = dragMode;
        meter().dragFrequency = 5000.0f;
        // A change from the logo must toggle bypass whatever drag the display last reported.
        Access::changeFrom (e(), Access::logo (e()));
        pumpMessages();
        EXPECT_EQ (parameterValue (*processor, "bypass"), 1.0f - before) << dragMode;
        // lowfreq stays at the 43 the fresh processor starts with, so the logo path never applies
        // the display's drag frequency of 5000.
        EXPECT_FLOAT_EQ (parameterValue (*processor, "lowfreq"), 43.0f);
    }
}

TEST_F (TimerFixture, PressesOnTheLogoAreaCoalesceIntoOneToggle)
{
    // A single-click press, with the logo as both event and origin component, is fed straight to
    // mouseDown.
    const juce::MouseEvent press (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                  0.0f, &Access::logo (e()), &Access::logo (e()), juce::Time::getCurrentTime(), {},
                                  juce::Time::getCurrentTime(), 1, false);
    Access::logo (e()).mouseDown (press);
    Access::logo (e()).mouseDown (press);
    Access::logo (e()).mouseDown (press);
    // All three presses happen before any message is delivered. Pumping then runs what they
    // queued.
    pumpMessages();

    EXPECT_EQ (parameterValue (*processor, "bypass"), 1.0f);
}
