// The built VST3 and LV2 binaries, loaded through JUCE's plug-in hosting as a host would load them.

#include "tools/PluginHost.h"

#include <gtest/gtest.h>

namespace
{
using namespace spindrel::host;

// Used both as the maximum block size passed to the load and as the length of the blocks the tests
// process.
constexpr int blockSize = 512;

// Loads the built bundle for the format and prepares it at the same rate and block size. On
// failure it records a non-fatal failure carrying the load error and returns null, so each caller
// still needs its own ASSERT_NE to stop.
std::unique_ptr<HostedPlugin> loadPrepared (PluginFormat format, double rate, int block = blockSize)
{
    juce::String error;
    auto plugin = HostedPlugin::load (format, builtBundle (format), rate, block, error);

    if (plugin != nullptr)
        plugin->prepare (rate, block);

    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

void setPlain (HostedPlugin& plugin, const char* id, float plain)
{
    auto* parameter = plugin.parameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    // The spec table turns the plain value into the normalised value of this format. An ASSERT
    // failure above returns only from this helper, not from the test.
    parameter->setValue (normalisedValue (plugin.format(), *findSpec (id), plain));
}

/** The latency a host knows of once the plug-in has run (LV2 reports it through an output port). */
int latencyAfterRunning (HostedPlugin& plugin)
{
    plugin.settle();
    return plugin->getLatencySamples();
}

// Has no members of its own; every TEST_P below runs once for each format listed in the
// instantiation.
class HostedPluginTest : public ::testing::TestWithParam<PluginFormat>
{
};

std::string formatLabel (const ::testing::TestParamInfo<PluginFormat>& info)
{
    return formatName (info.param);
}

// formatLabel puts the format's name into each test name instead of a numeric index.
INSTANTIATE_TEST_SUITE_P (Formats, HostedPluginTest, ::testing::Values (PluginFormat::vst3, PluginFormat::lv2), formatLabel);

TEST_P (HostedPluginTest, LoadsAsSpindrelWithFifteenParametersPlusTheHostBypass)
{
    auto plugin = loadPrepared (GetParam(), 48000.0);
    ASSERT_NE (plugin, nullptr);
    auto& instance = plugin->processor();

    EXPECT_EQ (instance.getName(), "Spindrel");

    // Both hosts add a bypass of their own: the VST3 client's bypass parameter, the LV2 "enabled" port.
    EXPECT_EQ (instance.getParameters().size(), 16);
    ASSERT_NE (plugin->hostBypass(), nullptr);
    // The 16 processor parameters minus the host's bypass.
    EXPECT_EQ (plugin->ownParameters().size(), 15);

    juce::StringArray shown;

    // 64 is the maximum length of the returned name.
    for (auto* p : plugin->ownParameters())
        shown.add (p->getName (64));

    juce::StringArray expected;

    for (auto& spec : parameterSpecs())
        expected.add (spec.name);

    // VST3 keeps the plug-in's order; the LV2 host lists its parameters sorted by URI.
    if (GetParam() == PluginFormat::lv2)
    {
        // Both lists are sorted the same way, so the comparison checks the set of names and
        // ignores their order.
        shown.sort (false);
        expected.sort (false);
    }

    EXPECT_EQ (shown, expected);
}

TEST_P (HostedPluginTest, ShowsStereoMainBusesAndASideChainOnlyUnderVst3)
{
    auto plugin = loadPrepared (GetParam(), 48000.0);
    ASSERT_NE (plugin, nullptr);
    auto& instance = plugin->processor();

    // Both formats have one stereo output bus and a stereo main input bus.
    ASSERT_EQ (instance.getBusCount (false), 1);
    EXPECT_EQ (instance.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    if (GetParam() == PluginFormat::vst3)
    {
        ASSERT_EQ (instance.getBusCount (true), 2);
        EXPECT_EQ (instance.getBus (true, 1)->getName(), "Sidechain");
        // The side-chain bus exists but starts disabled, which is why only the two main input
        // channels count.
        EXPECT_FALSE (instance.getBus (true, 1)->isEnabled());
        EXPECT_EQ (instance.getTotalNumInputChannels(), 2);
    }
    else
    {
        EXPECT_EQ (instance.getBusCount (true), 1);
    }
}

TEST_P (HostedPluginTest, ReportsItsLatencyAtTheCommonRates)
{
    // The same values expectedLatency gives without look-ahead. A fresh instance is loaded for
    // each rate.
    for (auto [rate, expected] : { std::pair { 48000.0, 1775 }, std::pair { 44100.0, 1623 } })
    {
        auto plugin = loadPrepared (GetParam(), rate);
        ASSERT_NE (plugin, nullptr);
        EXPECT_EQ (latencyAfterRunning (*plugin), expected) << rate;
    }
}

TEST_P (HostedPluginTest, ProcessesOneBlock)
{
    auto plugin = loadPrepared (GetParam(), 48000.0);
    ASSERT_NE (plugin, nullptr);

    // Two channels of 512 samples; the last argument is the seed, so the input is the same on
    // every run.
    const auto input = noise (2, blockSize, 0.5f, 7);
    const auto output = processInBlocks (plugin->processor(), input, { blockSize });

    EXPECT_EQ (output.getNumChannels(), 2);
    EXPECT_EQ (firstNonFinite (output), -1);
}

TEST_P (HostedPluginTest, MixZeroGivesTheInputDelayedByTheLatencyBitExactly)
{
    auto plugin = loadPrepared (GetParam(), 48000.0);
    ASSERT_NE (plugin, nullptr);
    setPlain (*plugin, "mix", 0.0f);

    const auto input = noise (2, 24000, 0.5f, 11);
    // The block lengths are uneven and include a 0-sample call, so the delay must carry exactly
    // across block boundaries.
    const auto output = processInBlocks (plugin->processor(), input, { blockSize, 100, 0, 333 });
    const int latency = plugin->processor().getLatencySamples();

    EXPECT_EQ (latency, 1775);
    // With mix at 0 the output must be the input shifted by the latency, with no difference at
    // all.
    EXPECT_EQ (maxDelayedDifference (output, input, latency), 0.0f);
}

TEST_P (HostedPluginTest, NoiseGivesFiniteAudibleOutput)
{
    auto plugin = loadPrepared (GetParam(), 48000.0);
    ASSERT_NE (plugin, nullptr);
    setPlain (*plugin, "amount", 80.0f);
    setPlain (*plugin, "mix", 100.0f);

    const auto input = noise (2, 48000, 0.5f, 3);
    const auto output = processInBlocks (plugin->processor(), input, { blockSize });
    const int latency = plugin->processor().getLatencySamples();

    EXPECT_EQ (firstNonFinite (output), -1);
    // Output RMS is measured from the latency onward, so the leading silence does not pull it
    // down.
    EXPECT_LT (peakDbfs (output), 24.0);
    // Compressed, but still there: within 20 dB of the input.
    EXPECT_GT (rmsDbfs (output, latency), rmsDbfs (input) - 20.0);
}

TEST_P (HostedPluginTest, SilenceGivesSilence)
{
    auto plugin = loadPrepared (GetParam(), 48000.0);
    ASSERT_NE (plugin, nullptr);

    juce::AudioBuffer<float> silence (2, 48000);
    // A JUCE AudioBuffer is not zeroed on construction.
    silence.clear();
    const auto output = processInBlocks (plugin->processor(), silence, { blockSize });

    EXPECT_EQ (firstNonFinite (output), -1);
    // The largest absolute sample over all channels must be exactly zero.
    EXPECT_EQ (output.getMagnitude (0, output.getNumSamples()), 0.0f);
}

// The same engine behind two wrappers: with the same settings both binaries render the same audio.
TEST (HostedFormats, Vst3AndLv2RenderIdenticalAudio)
{
    const auto input = noise (2, 48000, 0.5f, 5);
    // By the loop order, outputs[0] comes from the VST3 and outputs[1] from the LV2.
    juce::AudioBuffer<float> outputs[2];
    int index = 0;

    for (auto format : { PluginFormat::vst3, PluginFormat::lv2 })
    {
        auto plugin = loadPrepared (format, 48000.0);
        ASSERT_NE (plugin, nullptr);

        // Every parameter set explicitly: the two hosts start from differently rounded defaults.
        for (auto [id, plain] : { std::pair { "amount", 70.0f }, { "anticlash", 30.0f }, { "attack", 80.0f },
                                  { "release", 120.0f }, { "lowfreq", 60.0f }, { "highfreq", 10033.6f },
                                  { "smoothing", 20.0f }, { "contrast", 25.0f }, { "tremolo", 0.5f }, { "mix", 90.0f },
                                  { "bypass", 0.0f }, { "sidechain", 0.0f }, { "mid", 1.0f }, { "side", 1.0f },
                                  { "preserveEQ", 1.0f } })
            setPlain (*plugin, id, plain);

        outputs[index++] = processInBlocks (plugin->processor(), input, { blockSize });
    }

    EXPECT_EQ (firstNonFinite (outputs[0]), -1);
    // A delay of 0 is used because both binaries report the same latency at 48 kHz, so the outputs
    // must match sample for sample.
    EXPECT_EQ (maxDelayedDifference (outputs[1], outputs[0], 0), 0.0f);
}

TEST (HostedVst3, SideChainBusEnabledAddsLookAheadAndKeepsTheDryPathExact)
{
    juce::String error;
    // Loaded without loadPrepared because the bus layout has to change before preparation.
    auto plugin = HostedPlugin::load (PluginFormat::vst3, builtBundle (PluginFormat::vst3), 48000.0, blockSize, error);
    ASSERT_NE (plugin, nullptr) << error;
    auto& instance = plugin->processor();

    auto layout = instance.getBusesLayout();
    // Input bus 1 is the side chain; giving it a stereo layout enables it, which brings the input
    // to four channels.
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (instance.setBusesLayout (layout));
    plugin->prepare (48000.0, blockSize);
    ASSERT_EQ (instance.getTotalNumInputChannels(), 4);
    setPlain (*plugin, "mix", 0.0f);

    // Main input noise, key input a different noise.
    auto input = noise (4, 24000, 0.5f, 9);
    const auto output = processInBlocks (instance, input, { blockSize });
    const int latency = instance.getLatencySamples();

    // The enabled key adds look-ahead, so the latency exceeds the 1775 samples reported without a
    // key.
    EXPECT_GT (latency, 1775);
    // Refers to the first two channels of the input without copying them, so the comparison covers
    // only the main signal and ignores the key.
    juce::AudioBuffer<float> main (input.getArrayOfWritePointers(), 2, input.getNumSamples());
    EXPECT_EQ (maxDelayedDifference (output, main, latency), 0.0f);
}
} // namespace
