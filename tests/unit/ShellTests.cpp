// The processor as the host sees it before any audio: buses, layouts, host queries, the parameter
// set, the constructed engine state, the project state and the separation of instances.

#include "EngineTestHelpers.h"

#include <map>

using namespace spindrel::test;
using Set = juce::AudioChannelSet;

//==================================================================================================
TEST (Shell, NewProcessorHasThreeStereoBusesWithTheSidechainInactive)
{
    auto p = makeProcessor();

    // There are two inputs, main then sidechain, and one output. The bus indices used below rely
    // on this order.
    ASSERT_EQ (p->getBusCount (true), 2);
    ASSERT_EQ (p->getBusCount (false), 1);

    // Each row names a bus by direction and index. Its enabled flag is checked both as the current
    // state and as the default.
    struct Expected { bool isInput; int index; const char* name; bool enabled; };
    for (const auto& e : { Expected { true, 0, "Input", true }, Expected { false, 0, "Output", true },
                           Expected { true, 1, "Sidechain", false } })
    {
        SCOPED_TRACE (e.name);
        auto* bus = p->getBus (e.isInput, e.index);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), e.name);
        EXPECT_EQ (bus->getDefaultLayout(), Set::stereo());
        EXPECT_EQ (bus->getLastEnabledLayout(), Set::stereo());
        EXPECT_EQ (bus->isEnabled(), e.enabled);
        EXPECT_EQ (bus->isEnabledByDefault(), e.enabled);
    }

    // The channel totals count only enabled buses, so the disabled stereo sidechain adds nothing
    // and each total is the main bus's 2.
    EXPECT_EQ (p->getTotalNumInputChannels(), 2);
    EXPECT_EQ (p->getTotalNumOutputChannels(), 2);
}

TEST (Shell, HostQueriesBeforePreparation)
{
    auto p = makeProcessor();

    EXPECT_EQ (p->getName(), "Spindrel");
    EXPECT_EQ (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    // There is a single program with an empty name. Renaming it leaves the name empty, so program
    // names are not stored.
    EXPECT_EQ (p->getProgramName (0), "");
    p->setCurrentProgram (0);
    p->changeProgramName (0, "renamed");
    EXPECT_EQ (p->getProgramName (0), "");
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_FALSE (p->isMidiEffect());
    EXPECT_TRUE (p->hasEditor());
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p->getLatencySamples(), 0);
    // No bypass parameter is reported to the host, even though the parameter list holds a "bypass"
    // switch.
    EXPECT_EQ (p->getBypassParameter(), nullptr);
    EXPECT_FALSE (p->supportsDoublePrecisionProcessing());
}

//==================================================================================================
struct LayoutCase
{
    // name becomes the test's suffix through the lambda at the end of the instantiation. Each name
    // must therefore be unique and use only letters and digits, as GoogleTest requires of test
    // names.
    const char* name;
    Set input, output, sidechain;
    bool accepted;
};

class BusLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P (BusLayouts, AreAcceptedOrRefused)
{
    const auto& c = GetParam();
    auto p = makeProcessor();

    // Buses are added in the processor's own order: main input at index 0, sidechain at index 1,
    // then the single output.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (c.input);
    layout.inputBuses.add (c.sidechain);
    layout.outputBuses.add (c.output);

    // Each case gets a fresh processor, so acceptance depends on the layout alone.
    EXPECT_EQ (p->checkBusesLayoutSupported (layout), c.accepted);
}

// The accepted rows share one shape: main input and output both mono or both stereo, with any
// sidechain (disabled, mono, stereo, quadraphonic or three discrete channels). The refused rows
// have mismatched or disabled main buses, or main sets other than mono and stereo. Two discrete
// channels are refused even though they hold two channels, like stereo.
INSTANTIATE_TEST_SUITE_P (
    Shell, BusLayouts,
    ::testing::Values (
        LayoutCase { "MonoMonoSidechainDisabled", Set::mono(), Set::mono(), Set::disabled(), true },
        LayoutCase { "MonoMonoSidechainMono", Set::mono(), Set::mono(), Set::mono(), true },
        LayoutCase { "MonoMonoSidechainStereo", Set::mono(), Set::mono(), Set::stereo(), true },
        LayoutCase { "MonoMonoSidechainQuadraphonic", Set::mono(), Set::mono(), Set::quadraphonic(), true },
        LayoutCase { "StereoStereoSidechainDisabled", Set::stereo(), Set::stereo(), Set::disabled(), true },
        LayoutCase { "StereoStereoSidechainMono", Set::stereo(), Set::stereo(), Set::mono(), true },
        LayoutCase { "StereoStereoSidechainStereo", Set::stereo(), Set::stereo(), Set::stereo(), true },
        LayoutCase { "StereoStereoSidechainDiscrete3", Set::stereo(), Set::stereo(), Set::discreteChannels (3), true },
        LayoutCase { "MonoToStereo", Set::mono(), Set::stereo(), Set::disabled(), false },
        LayoutCase { "StereoToMono", Set::stereo(), Set::mono(), Set::disabled(), false },
        LayoutCase { "DisabledInputStereoOutput", Set::disabled(), Set::stereo(), Set::disabled(), false },
        LayoutCase { "DisabledInputMonoOutput", Set::disabled(), Set::mono(), Set::disabled(), false },
        LayoutCase { "StereoInputDisabledOutput", Set::stereo(), Set::disabled(), Set::disabled(), false },
        LayoutCase { "BothDisabled", Set::disabled(), Set::disabled(), Set::disabled(), false },
        LayoutCase { "ThreeChannels", Set::createLCR(), Set::createLCR(), Set::disabled(), false },
        LayoutCase { "Quadraphonic", Set::quadraphonic(), Set::quadraphonic(), Set::disabled(), false },
        LayoutCase { "TwoDiscreteChannels", Set::discreteChannels (2), Set::discreteChannels (2), Set::disabled(), false },
        LayoutCase { "StereoInTwoDiscreteOut", Set::stereo(), Set::discreteChannels (2), Set::disabled(), false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==================================================================================================
namespace
{
// There is one row per float parameter, in host order. start, end, interval and skew are compared
// with the range's own fields, while the reported values are what the parameter returns after
// snapping.
struct FloatParameterSpec
{
    const char* id;
    const char* name;
    float start, end, interval, skew;
    float reportedDefault; // after JUCE's snapping to the interval
    // This is the value at normalised 1.0. For highfreq it lies below end, at the grid point 33.6
    // + 21166 = 21199.6.
    float reportedMaximum;
};

// Release's default of 52.4 sits on its 0.1 grid. Highfreq's 13999.6 is 33.6 + 13966, the grid
// point nearest 14000 on a step of 1.
const FloatParameterSpec floatParameters[] = {
    { "amount", "Amount", 0.0f, 100.0f, 1.0f, 1.0f, 22.0f, 100.0f },
    { "anticlash", "Anti-clashing", 0.0f, 100.0f, 1.0f, 1.0f, 13.0f, 100.0f },
    { "attack", "Attack", 0.0f, 120.0f, 1.0f, 1.0f, 100.0f, 120.0f },
    { "release", "Release", 10.0f, 300.0f, 0.1f, 0.6f, 52.4f, 300.0f },
    { "lowfreq", "Low Freq", 21.0f, 13250.0f, 0.1f, 0.25f, 43.0f, 13250.0f },
    { "highfreq", "High Freq", 33.600002f, 21200.0f, 1.0f, 0.4f, 13999.6f, 21199.6f },
    { "smoothing", "Smoothing", 0.0f, 100.0f, 1.0f, 1.0f, 0.0f, 100.0f },
    { "contrast", "Contrast", -100.0f, 100.0f, 1.0f, 1.0f, 0.0f, 100.0f },
    { "tremolo", "Tremolo", 0.0f, 2.0f, 0.01f, 1.0f, 0.0f, 2.0f },
    { "mix", "Dry/wet mix", 0.0f, 100.0f, 1.0f, 1.0f, 33.0f, 100.0f },
};

struct SwitchSpec
{
    const char* id;
    const char* name;
    bool defaultOn;
};

// Switch defaults are given as booleans; the test compares them as the values 0 and 1.
const SwitchSpec switches[] = {
    { "bypass", "Bypass", false }, { "sidechain", "Sidechain", false }, { "mid", "Mid", true },
    { "side", "Side", true },      { "preserveEQ", "Preserve EQ", true },
};
} // namespace

TEST (Parameters, FifteenInHostOrderWithTheirRangesAndDefaults)
{
    auto p = makeProcessor();
    const auto& parameters = p->getParameters();
    // There are ten float parameters, then five switches. index runs across both loops below, so
    // the order of the two tables must match the host order.
    ASSERT_EQ (parameters.size(), 15);

    int index = 0;

    for (const auto& spec : floatParameters)
    {
        SCOPED_TRACE (spec.id);
        // A parameter of another type casts to null and stops this spec at the ASSERT.
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (parameters[index++]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), spec.id);
        EXPECT_EQ (parameter->getVersionHint(), 0);
        // getName is given 100 characters, more than any name here needs, so the full name is
        // compared.
        EXPECT_EQ (parameter->getName (100), spec.name);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);

        // range is the parameter's NormalisableRange. symmetricSkew must be off, so the skew bends
        // the whole range one way rather than around its centre.
        const auto& range = parameter->range;
        EXPECT_FLOAT_EQ (range.start, spec.start);
        EXPECT_FLOAT_EQ (range.end, spec.end);
        EXPECT_FLOAT_EQ (range.interval, spec.interval);
        EXPECT_FLOAT_EQ (range.skew, spec.skew);
        EXPECT_FALSE (range.symmetricSkew);

        // highfreq's grid is 33.600002 + k, so its reported values are not the round literals.
        EXPECT_NEAR (parameter->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (parameter)->getDefaultValue()), spec.reportedDefault, 1e-3f);
        // The stored default value must also match the snapped default, within 0.001.
        EXPECT_NEAR (rawValue (*p, spec.id), spec.reportedDefault, 1e-3f);
        // Normalised 1.0 maps to reportedMaximum, and 0.0 maps exactly to start, because start is
        // itself a grid point.
        EXPECT_NEAR (parameter->convertFrom0to1 (1.0f), spec.reportedMaximum, 1e-3f);
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (0.0f), spec.start);
    }

    for (const auto& spec : switches)
    {
        SCOPED_TRACE (spec.id);
        auto* parameter = dynamic_cast<juce::AudioParameterBool*> (parameters[index++]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), spec.id);
        EXPECT_EQ (parameter->getVersionHint(), 0);
        EXPECT_EQ (parameter->getName (100), spec.name);
        EXPECT_TRUE (parameter->isAutomatable());
        // getDefaultValue is again called through the base class. A switch's normalised default is
        // exactly 0 or 1.
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (parameter)->getDefaultValue(), spec.defaultOn ? 1.0f : 0.0f);
        EXPECT_EQ (rawValue (*p, spec.id), spec.defaultOn ? 1.0f : 0.0f);
    }

    // The tree knows the parameters by the same IDs.
    for (auto* parameter : parameters)
    {
        // Every parameter must be ranged, so that it has an ID to look up.
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (withId, nullptr);
        // The tree must return the very same object, not an equal one.
        EXPECT_EQ (p->valueTreeState.getParameter (withId->getParameterID()), withId);
    }
}

TEST (Parameters, ValueTexts)
{
    auto p = makeProcessor();

    // value is a plain value, not a normalised one.
    struct Case { const char* id; float value; const char* text; };
    const Case cases[] = {
        { "amount", 22.0f, "22%" },          { "amount", 0.0f, "0%" },            { "anticlash", 100.0f, "100%" },
        { "attack", 120.0f, "120%" },        { "release", 52.4f, "52.4ms" },      { "release", 300.0f, "300.0ms" },
        { "release", 10.0f, "10.0ms" },      { "lowfreq", 43.5f, "43.5Hz" },      { "lowfreq", 13250.0f, "13250Hz" },
        // JUCE snaps highfreq to its grid 33.600002 + k before formatting: 14000 is held and shown as 13999.6.
        { "highfreq", 14000.0f, "13999.6Hz" }, { "highfreq", 21200.0f, "21199.6Hz" }, { "highfreq", 33.6f, "33.6Hz" },
        { "smoothing", 40.0f, "40%" },       { "contrast", -50.0f, "-50%" },
        { "contrast", 100.0f, "100%" },      { "tremolo", 1.0f, "1.0dB" },        { "tremolo", 0.0f, "0.0dB" },
        { "tremolo", 1.26f, "1.3dB" },       { "mix", 33.0f, "33%" },             { "bypass", 1.0f, "On" },
        { "bypass", 0.0f, "Off" },           { "preserveEQ", 1.0f, "On" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.value));
        auto* parameter = p->valueTreeState.getParameter (c.id);
        // The text is produced the way a host gets it: the plain value is normalised, then passed
        // to getText with room for 100 characters. So tremolo 1.26 prints with one decimal as
        // 1.3dB, and release keeps its decimal even at 300.0ms.
        EXPECT_EQ (parameter->getText (parameter->convertTo0to1 (c.value), 100), c.text);
    }
}

//==================================================================================================
TEST (EngineState, ConstructionValues)
{
    auto p = makeProcessor();

    // These fields are read from a processor that has not been prepared, so they show the values
    // before prepareToPlay ever runs.
    EXPECT_EQ (p->numBins, 8193);
    EXPECT_EQ (p->fftSize, 2048);
    EXPECT_EQ (p->fftOrder, 11);
    EXPECT_EQ (p->hopSize, 256);
    EXPECT_EQ (p->windowLength, 2048);
    // hopSize 256 is fftSize 2048 divided by numOverlaps 8.
    EXPECT_EQ (p->numOverlaps, 8);
    EXPECT_EQ (p->frameRate, 10.0f);
    EXPECT_EQ (p->sampleRate, 44100.0);
    EXPECT_EQ (p->blockSize, 4096);
    EXPECT_EQ (p->numChannels, 2);
    EXPECT_EQ (p->numSidechainChannels, 0);
    EXPECT_EQ (p->sidechainActive, 0);
    EXPECT_EQ (p->amountFactor, 3.5f);
    EXPECT_EQ (p->anticlashFactor, 2.0f);
    EXPECT_EQ (p->attackFactor, 1.0f);
    EXPECT_EQ (p->wetMix, 1.0f);
    EXPECT_EQ (p->lowFreq, 20.0f);
    EXPECT_EQ (p->highFreq, 22050.0f);
    EXPECT_EQ (p->inputLoudness, -20.0f);
    EXPECT_EQ (p->outputLoudness, -20.0f);
    EXPECT_EQ (p->displayLoudness, -20.0f);
    EXPECT_EQ (p->outputGainDb, 0.0f);
    EXPECT_EQ (p->previousOutputGain, 1.0f);
    EXPECT_EQ (p->contrastFactor, 0.0f);
    EXPECT_EQ (p->contrastGain, 1.0f);
    EXPECT_EQ (p->contrastBlend, 0.0f);
    EXPECT_EQ (p->smoothingFactor, 0.0f);
    EXPECT_EQ (p->tremoloDepthDb, 0.0f);
    EXPECT_EQ (p->currentPresetName, "1. Default");
    // needsPrepare is set and prepared is clear until prepareToPlay runs.
    EXPECT_EQ (p->needsPrepare, 1);
    EXPECT_EQ (p->prepared, 0);
    EXPECT_EQ (p->firstBlockDone, 0);
    EXPECT_EQ (p->defaultsRequested, 0);
    EXPECT_EQ (p->parameterRefreshPending, 0);
    EXPECT_EQ (p->reenableRequest, 0);
    EXPECT_EQ (p->bypassed, 0);
    EXPECT_EQ (p->firstActiveBand, 0);
    EXPECT_EQ (p->latencySamples, 0);
    EXPECT_EQ (p->lookaheadFrames, 0.0f);
    EXPECT_EQ (p->sidechainLookahead, 0);
    EXPECT_EQ (p->numActiveBandsForEQ, 0);
    EXPECT_EQ (p->frameIndex, 0);
    EXPECT_EQ (p->hopCounter, 0);
    EXPECT_EQ (p->preserveEQEnabled, 1);

    // Starting values the editor may read before the first application of the parameters.
    EXPECT_EQ (p->midEnabled, 1);
    EXPECT_EQ (p->sideEnabled, 1);
}

TEST (EngineState, ConstructedBandTableAndBandStates)
{
    auto p = makeProcessor();

    // Every band in the table is checked, and for each band every channel's state, up to
    // maxChannels rather than numChannels.
    for (int b = 0; b < spindrel::numBands; ++b)
    {
        SCOPED_TRACE ("band " + std::to_string (b));
        const auto& band = p->bands[b];
        EXPECT_EQ (band.lowFrequency, 20.0f);
        EXPECT_EQ (band.highFrequency, 22050.0f);
        EXPECT_EQ (band.centreFrequency, 20.0f);
        EXPECT_EQ (band.binCount, 0);
        EXPECT_EQ (band.firstBin, 0);
        EXPECT_EQ (band.lastBin, 0);
        EXPECT_EQ (band.rangeWeight, 1.0f);
        EXPECT_EQ (band.edgeWeight, 1.0f);
        EXPECT_EQ (band.contrastCoefficient, 0.0f);
        EXPECT_EQ (band.gainDb[0], 0.0f);
        EXPECT_EQ (band.gainDb[1], 0.0f);

        for (int ch = 0; ch < spindrel::maxChannels; ++ch)
        {
            SCOPED_TRACE ("channel " + std::to_string (ch));
            const auto& s = p->bandStates[ch][b];
            EXPECT_EQ (s.peakDb, -75.0f);
            EXPECT_EQ (s.envelopeDb, -75.0f);
            EXPECT_EQ (s.gainReductionDb, 0.0f);
            EXPECT_EQ (s.amountDb, 7.5f);
            EXPECT_EQ (s.lookaheadFraction, 0.05f);
            EXPECT_EQ (s.lookaheadMs, 0.0f);
            EXPECT_EQ (s.fastReleaseThresholdDb, 5.0f);
            EXPECT_EQ (s.peakFloorDb, -75.0f);
            EXPECT_EQ (s.attackCoefficient, 0.1f);
            EXPECT_EQ (s.eqCompensationDb, 0.0f);
            EXPECT_EQ (s.eqCompensationRate, 0.1f);
            EXPECT_EQ (s.eqCompensationMaxStep, 0.001f);
            EXPECT_EQ (s.eqCompensationSlope, 1000.0f);
            EXPECT_EQ (s.ratio, 4.0f);
            EXPECT_EQ (s.kneeHalfWidthDb, 2.0f);
            EXPECT_EQ (s.kneeFactor, 0.125f);
            EXPECT_EQ (s.detectorDelayFrames, 0.0f);
            EXPECT_EQ (s.attackTimeMs, 55.0f);
            EXPECT_EQ (s.releaseCoefficient, 1.0f);
            EXPECT_EQ (s.envelopeCoefficient, 0.1f);
            EXPECT_EQ (s.stage2OffsetDb, 0.0f);
            EXPECT_EQ (s.stage3OffsetDb, 0.0f);
            // Defined starting values: a constructed band behaves as one at a frame rate of 10 Hz.
            EXPECT_EQ (s.bandFrameRate, 10.0f);
            EXPECT_FLOAT_EQ (s.peakReleaseDb, 0.2f);
            EXPECT_FLOAT_EQ (s.ceilingFeedback, 220.5f);
            // ceilingDb only has to be finite; no particular value is required.
            EXPECT_TRUE (std::isfinite (s.ceilingDb));
        }
    }
}

TEST (EngineState, TremoloShapeIsSetByTheFirstApplicationOfTheParameters)
{
    // Two tremolo depths are tried, to show that the values after preparation do not depend on the
    // tremolo parameter.
    for (const float depth : { 0.0f, 2.0f }) // whatever the parameter values
    {
        SCOPED_TRACE ("tremolo " + std::to_string (depth));
        auto p = makeProcessor();
        // Setting the parameter alone does not reach these engine fields; they keep their
        // constructed values until the parameters are applied.
        setParameter (*p, "tremolo", depth);
        EXPECT_EQ (p->tremoloRate, 0.0f);
        EXPECT_EQ (p->tremoloPeriod, 1.0f);
        EXPECT_EQ (p->contrastBlend, 0.0f);

        // prepareToPlay applies the parameters for the first time, which sets the rate, the period
        // and contrastBlend.
        p->prepareToPlay (48000.0, 512);
        EXPECT_FLOAT_EQ (p->tremoloRate, 3.8f);
        EXPECT_FLOAT_EQ (p->tremoloPeriod, 0.32f);
        EXPECT_FLOAT_EQ (p->contrastBlend, 0.7596578f);
        // The depth itself is carried across unchanged.
        EXPECT_EQ (p->tremoloDepthDb, depth);

        // The first block applies everything once more, to the same values.
        p->tremoloRate = 0.0f;
        // The fields are overwritten by hand so that applyQueuedChanges has to compute them again,
        // and it must arrive at the same values.
        p->tremoloPeriod = 1.0f;
        applyQueuedChanges (*p);
        EXPECT_FLOAT_EQ (p->tremoloRate, 3.8f);
        EXPECT_FLOAT_EQ (p->tremoloPeriod, 0.32f);
    }
}

//==================================================================================================
namespace
{
struct ParameterSetting
{
    const char* id;
    float value;
};

// Every parameter away from its default.
const ParameterSetting nonDefaultSettings[] = {
    { "amount", 80.0f },   { "anticlash", 41.0f }, { "attack", 60.0f },   { "release", 123.4f }, { "lowfreq", 250.3f },
    { "highfreq", 9000.0f }, { "smoothing", 30.0f }, { "contrast", -40.0f }, { "tremolo", 1.37f }, { "mix", 71.0f },
    { "bypass", 1.0f },    { "sidechain", 1.0f },  { "mid", 0.0f },       { "side", 0.0f },      { "preserveEQ", 0.0f },
};

std::map<juce::String, float> allValues (const SpindrelAudioProcessor& p)
{
    std::map<juce::String, float> values;

    // Only RangedAudioParameter entries have IDs. The map is keyed by ID, so two maps compare
    // equal only when every ID and every raw value match.
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->getParameterID()] = rawValue (p, ranged->getParameterID().toRawUTF8());

    return values;
}

juce::MemoryBlock stateOf (SpindrelAudioProcessor& p)
{
    juce::MemoryBlock block;
    // getStateInformation fills the block; the round-trip test parses it as XML.
    p.getStateInformation (block);
    return block;
}

void setState (SpindrelAudioProcessor& p, const juce::String& text)
{
    // Passes the UTF-8 bytes without a terminating zero, together with the byte count rather than
    // the character count.
    p.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
}
} // namespace

TEST (State, RoundTripRestoresEveryParameterAsJuceSnapsIt)
{
    auto source = makeProcessor();

    for (const auto& s : nonDefaultSettings)
        setParameter (*source, s.id, s.value);

    const auto state = stateOf (*source);
    // A non-empty state is required before it is parsed and restored.
    ASSERT_GT (state.getSize(), 0u);

    auto xml = juce::parseXML (state.toString());
    ASSERT_NE (xml, nullptr);
    // The root tag must be PARAMETERS; the invalid-data test shows that a different root tag is
    // ignored.
    EXPECT_TRUE (xml->hasTagName ("PARAMETERS"));

    auto restored = makeProcessor();
    restored->setStateInformation (state.getData(), (int) state.getSize());

    for (const auto& s : nonDefaultSettings)
    {
        SCOPED_TRACE (s.id);
        // Each value must match the source and equal the requested value as JUCE snaps it. For
        // example, highfreq 9000 on the grid 33.6 + k is held as 8999.6.
        EXPECT_EQ (rawValue (*restored, s.id), rawValue (*source, s.id));
        EXPECT_FLOAT_EQ (rawValue (*restored, s.id), snappedValue (*restored, s.id, s.value));
    }

    // The restored values reach the engine.
    restored->prepareToPlay (48000.0, 512);
    // These are the engine fields after prepareToPlay: mix 71 gives a wetMix of 0.71, attack 60
    // gives 0.6, and amount 80 gives 80 * 0.16 = 12.8.
    EXPECT_FLOAT_EQ (restored->wetMix, 0.71f);
    EXPECT_FLOAT_EQ (restored->attackFactor, 0.6f);
    EXPECT_FLOAT_EQ (restored->amountFactor, 80.0f * 0.16f);
    EXPECT_EQ (restored->bypassed, 1);
    EXPECT_EQ (restored->preserveEQEnabled, 0);
    EXPECT_EQ (restored->midEnabled, 0);
    EXPECT_EQ (restored->sideEnabled, 0);
    EXPECT_FLOAT_EQ (restored->lowFreq, rawValue (*source, "lowfreq"));
    EXPECT_FLOAT_EQ (restored->highFreq, rawValue (*source, "highfreq"));
    EXPECT_EQ (restored->defaultsRequested, 0) << "a restored state must not be reset to the defaults";

    // And a state taken from the restored processor is the same state again.
    auto again = makeProcessor();
    const auto secondState = stateOf (*restored);
    again->setStateInformation (secondState.getData(), (int) secondState.getSize());
    // A second round trip leaves every value as it was set on the source, so a state saved from a
    // restored processor restores the same values.
    EXPECT_EQ (allValues (*again), allValues (*source));
}

TEST (State, DataThatIsNotAValidStateChangesNothing)
{
    auto donor = makeProcessor();
    setParameter (*donor, "amount", 5.0f);
    setParameter (*donor, "mix", 90.0f);
    const auto validState = stateOf (*donor).toString();

    // The fixed seed 7 gives the same 512 bytes on every run, so any failure repeats.
    std::mt19937 random (7);
    juce::MemoryBlock randomBytes (512);
    for (size_t i = 0; i < randomBytes.getSize(); ++i)
        randomBytes[i] = (char) (random() & 0xff);

    struct Case { const char* name; juce::MemoryBlock data; };
    // No case carries a usable parameter value. The data is unreadable or truncated XML, has a
    // wrong root tag, holds only non-finite or non-numeric values (1e999 overflows a float), or
    // has entries with an unknown ID, an ID differing in case, no ID or no value.
    const Case cases[] = {
        { "empty", {} },
        { "not XML", juce::MemoryBlock ("this is not a state", 19) },
        { "random bytes", randomBytes },
        { "truncated XML", juce::MemoryBlock (validState.toRawUTF8(), validState.getNumBytesAsUTF8() / 2) },
        { "another root tag", [&] { auto s = validState.replace ("PARAMETERS", "SETTINGS"); return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); }() },
        { "non-finite values", [] { juce::String s ("<PARAMETERS><PARAM id=\"amount\" value=\"nan\"/><PARAM id=\"mix\" value=\"inf\"/>"
                                                   "<PARAM id=\"attack\" value=\"-inf\"/><PARAM id=\"bypass\" value=\"NaN\"/></PARAMETERS>");
                                    return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); }() },
        { "values that are not numbers", [] { juce::String s ("<PARAMETERS><PARAM id=\"mix\" value=\"abc\"/><PARAM id=\"amount\" value=\"\"/>"
                                                             "<PARAM id=\"attack\" value=\"5x\"/><PARAM id=\"bypass\" value=\"1e999\"/></PARAMETERS>");
                                              return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); }() },
        { "unknown IDs", [] { juce::String s ("<PARAMETERS><PARAM id=\"volume\" value=\"3\"/><PARAM id=\"Amount\" value=\"50\"/>"
                                             "<PARAM value=\"50\"/><PARAM id=\"mix\"/></PARAMETERS>");
                              return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); }() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // A processor away from its defaults keeps its values (nothing is reset either) ...
        auto p = makeProcessor();
        for (const auto& s : nonDefaultSettings)
            setParameter (*p, s.id, s.value);

        const auto before = allValues (*p);
        p->setStateInformation (c.data.getData(), (int) c.data.getSize());
        // Every ID and raw value must match exactly what it was before the call.
        EXPECT_EQ (allValues (*p), before);

        // ... and a fresh processor does not count ignored data as a restored state.
        auto fresh = makeProcessor();
        const auto defaults = allValues (*fresh);
        fresh->setStateInformation (c.data.getData(), (int) c.data.getSize());
        EXPECT_EQ (allValues (*fresh), defaults);
        fresh->prepareToPlay (48000.0, 512);
        // A defaultsRequested of 1 after preparation means the processor still goes on to its
        // defaults, unlike the 0 seen after a real restore in the round-trip test.
        EXPECT_EQ (fresh->defaultsRequested, 1);
    }

    auto p = makeProcessor();
    const auto before = allValues (*p);
    // A null pointer with size 0, and valid data passed with size 0, both leave every value as it
    // was.
    p->setStateInformation (nullptr, 0);
    p->setStateInformation (validState.toRawUTF8(), 0);
    EXPECT_EQ (allValues (*p), before);
}

TEST (State, ValidValuesAreRestoredBesideNonFiniteOnes)
{
    auto p = makeProcessor();
    setParameter (*p, "amount", 70.0f);

    // Each entry is taken or skipped on its own, so valid values in the same data still apply.
    setState (*p, "<PARAMETERS><PARAM id=\"amount\" value=\"nan\"/><PARAM id=\"mix\" value=\"80\"/>"
                  "<PARAM id=\"release\" value=\"inf\"/><PARAM id=\"unknown\" value=\"1\"/><PARAM id=\"side\" value=\"0\"/></PARAMETERS>");

    // amount keeps the 70 set before, because nan is skipped. release keeps its default of 52.4,
    // because inf is skipped. mix and side take the new values, and the unknown ID is ignored.
    EXPECT_EQ (rawValue (*p, "amount"), 70.0f);
    EXPECT_EQ (rawValue (*p, "mix"), 80.0f);
    EXPECT_FLOAT_EQ (rawValue (*p, "release"), 52.4f);
    EXPECT_EQ (rawValue (*p, "side"), 0.0f);
    // Parameters the data leaves out keep their values.
    EXPECT_FLOAT_EQ (rawValue (*p, "attack"), 100.0f);
}

//==================================================================================================
TEST (Instances, PreserveEqSwitchBelongsToOneProcessor)
{
    // Both processors are prepared at the same rate and fed the same noise, so any difference
    // between them comes from their own parameters.
    auto first = makePrepared (48000.0);
    auto second = makePrepared (48000.0);
    const auto input = noise (2, 2048);

    run (*first, input);
    run (*second, input);
    ASSERT_EQ (first->preserveEQEnabled, 1);
    ASSERT_EQ (second->preserveEQEnabled, 1);

    // setParameter changes only the parameter value; the next run applies it to the engine field.
    setParameter (*first, "preserveEQ", 0.0f);
    run (*first, input);
    EXPECT_EQ (first->preserveEQEnabled, 0);
    EXPECT_EQ (second->preserveEQEnabled, 1);

    run (*second, input);
    second->prepareToPlay (44100.0, 256); // a full preparation re-applies its own parameters
    EXPECT_EQ (second->preserveEQEnabled, 1);
    EXPECT_EQ (first->preserveEQEnabled, 0);

    setParameter (*second, "preserveEQ", 0.0f);
    setParameter (*first, "preserveEQ", 1.0f);
    // applyQueuedChanges applies pending values without running audio. Each processor takes its
    // own value, here set in opposite directions.
    applyQueuedChanges (*second);
    applyQueuedChanges (*first);
    EXPECT_EQ (first->preserveEQEnabled, 1);
    EXPECT_EQ (second->preserveEQEnabled, 0);
}
