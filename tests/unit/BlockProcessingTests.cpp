#include "AudioPathHelpers.h"

using namespace spindrel::test;

namespace
{
constexpr double allRates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };

/** Host block patterns: fixed sizes, and a ragged one with 0-sample calls; each prepared for its
    largest block. */
struct BlockPattern
{
    const char* name;
    int preparedSize;
    std::vector<int> lengths;
};

const BlockPattern blockPatterns[] = {
    { "Block1", 1, { 1 } },
    { "Block64", 64, { 64 } },
    { "Block512", 512, { 512 } },
    { "Ragged", 512, { 1, 37, 500, 64, 0, 512, 3, 222 } },
};

using RateAndBlocks = std::tuple<double, int>;

std::string rateAndBlocksName (const ::testing::TestParamInfo<RateAndBlocks>& info)
{
    return rateName (std::get<0> (info.param)) + "_" + blockPatterns[std::get<1> (info.param)].name;
}

const auto rateAndBlockTable = ::testing::Combine (::testing::ValuesIn (allRates), ::testing::Range (0, 4));

/** Long enough for the whole latency and some frames of steady processing after it. */
int signalLength (const SpindrelAudioProcessor& p) { return p.getLatencySamples() + 4096; }

void expectBitExactDelay (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int latency)
{
    const auto expected = delayedBy (in, latency);

    for (int ch = 0; ch < 2; ++ch)
    {
        const int i = firstDifference (out, expected, ch);
        EXPECT_EQ (i, -1) << "channel " << ch << " sample " << i << ": " << (i >= 0 ? out.getSample (ch, i) : 0.0f)
                          << " instead of " << (i >= 0 ? expected.getSample (ch, i) : 0.0f);
    }
}
} // namespace

//==================================================================================================
// The dry, bypass and wet paths against the reported latency, at every rate and block pattern.

class DelayPaths : public ::testing::TestWithParam<RateAndBlocks>
{
protected:
    double rate() const { return std::get<0> (GetParam()); }
    const BlockPattern& blocks() const { return blockPatterns[std::get<1> (GetParam())]; }
};

TEST_P (DelayPaths, MixZeroGivesTheInputDelayedByTheLatency)
{
    auto p = preparedProcessor (rate(), blocks().preparedSize, Key::none, { { "mix", 0.0f } });
    ASSERT_EQ (p->getLatencySamples(), expectedLatency (rate(), false));
    const auto in = varyingNoise (signalLength (*p), rate());
    const auto out = run (*p, in, blocks().lengths);
    expectBitExactDelay (in, out, p->getLatencySamples());
}

TEST_P (DelayPaths, BypassSwitchGivesTheDelayedInputWhileTheEngineKeepsRunning)
{
    auto bypassed = preparedProcessor (rate(), blocks().preparedSize, Key::none, { { "mix", 100.0f }, { "bypass", 1.0f } });
    auto running = preparedProcessor (rate(), blocks().preparedSize, Key::none, { { "mix", 100.0f } });
    const auto in = varyingNoise (signalLength (*bypassed), rate());
    const auto out = run (*bypassed, in, blocks().lengths);
    run (*running, in, blocks().lengths);

    expectBitExactDelay (in, out, bypassed->getLatencySamples());

    // The engine behind the bypass does exactly what it does when heard.
    EXPECT_LT (deepestGainDb (*bypassed, 0), -0.5f);
    EXPECT_EQ (bypassed->outputGainDb, running->outputGainDb);
    EXPECT_EQ (bypassed->outputLoudness, running->outputLoudness);
    EXPECT_GT (bypassed->outputLoudness, -60.0f);

    for (int b = 0; b < spindrel::numBands; ++b)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ ((float) bypassed->bands[b].gainDb[ch], (float) running->bands[b].gainDb[ch]) << b << " " << ch;
}

TEST_P (DelayPaths, HostBypassGivesTheInputDelayedByTheLatency)
{
    auto p = preparedProcessor (rate(), blocks().preparedSize, Key::none, { { "mix", 100.0f } });
    const auto in = varyingNoise (signalLength (*p), rate());
    const auto out = run (*p, in, blocks().lengths, {}, {}, true);
    expectBitExactDelay (in, out, p->getLatencySamples());
    EXPECT_LT (deepestGainDb (*p, 0), -0.5f) << "the engine keeps running behind the host's bypass";
}

// With nothing to compress and no colouring, the wet path is the overlap-add identity: the input
// delayed by the latency, up to the rounding of the transforms.
TEST_P (DelayPaths, NeutralWetPathIsTheDelayedInput)
{
    auto p = preparedProcessor (rate(), blocks().preparedSize, Key::none,
                                { { "amount", 0.0f }, { "anticlash", 0.0f }, { "contrast", 0.0f }, { "tremolo", 0.0f }, { "mix", 100.0f } });
    const auto in = varyingNoise (signalLength (*p), rate());
    const auto out = run (*p, in, blocks().lengths, holdUnityGain);
    const auto expected = delayedBy (in, p->getLatencySamples());

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LT (maxAbsDifference (out, expected, ch), 2.0e-6f) << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, DelayPaths, rateAndBlockTable, rateAndBlocksName);

//==================================================================================================
// An impulse on each channel through the neutral wet path, with and without a side-chain key.

enum class KeySignal { none, stereoSame, stereoSilent, monoSame, monoSilent };

const char* keySignalName (KeySignal k)
{
    switch (k)
    {
        case KeySignal::none:         return "NoKey";
        case KeySignal::stereoSame:   return "StereoKeySameSignal";
        case KeySignal::stereoSilent: return "StereoKeySilent";
        case KeySignal::monoSame:     return "MonoKeySameSignal";
        case KeySignal::monoSilent:   return "MonoKeySilent";
    }

    return "";
}

Key busOf (KeySignal k)
{
    return k == KeySignal::none ? Key::none : (k == KeySignal::monoSame || k == KeySignal::monoSilent) ? Key::mono : Key::stereo;
}

using RateAndKey = std::tuple<double, KeySignal>;

class WetImpulse : public ::testing::TestWithParam<RateAndKey> {};

TEST_P (WetImpulse, ReturnsAtExactlyTheReportedLatencyOnBothChannels)
{
    const auto [rate, keySignal] = GetParam();
    const Key key = busOf (keySignal);
    auto p = preparedProcessor (rate, 512, key,
                                { { "amount", 0.0f }, { "anticlash", 0.0f }, { "contrast", 0.0f }, { "tremolo", 0.0f }, { "mix", 100.0f } });
    const int latency = p->getLatencySamples();
    ASSERT_EQ (latency, expectedLatency (rate, key != Key::none));
    ASSERT_EQ (latency, p->windowLength + (key != Key::none ? 2 * p->hopSize : 0) - 1);

    // Different instants on the two channels, so a channel that skips the frame engine or its
    // look-ahead shows up at the wrong place.
    const int left = 1000, right = 1333;
    juce::AudioBuffer<float> main (2, latency + 4096);
    main.clear();
    main.setSample (0, left, 1.0f);
    main.setSample (1, right, 1.0f);

    auto in = withKeyChannels (main, keyChannelCount (key));

    if (keySignal == KeySignal::stereoSame)
        for (int ch = 0; ch < 2; ++ch)
            in.copyFrom (2 + ch, 0, main, ch, 0, main.getNumSamples());

    if (keySignal == KeySignal::monoSame)
        in.copyFrom (2, 0, main, 0, 0, main.getNumSamples());

    const auto out = run (*p, in, blockPatterns[3].lengths, holdUnityGain);

    for (int ch = 0; ch < 2; ++ch)
    {
        int peak = 0;

        for (int i = 0; i < out.getNumSamples(); ++i)
            if (std::abs (out.getSample (ch, i)) > std::abs (out.getSample (ch, peak)))
                peak = i;

        EXPECT_EQ (peak, (ch == 0 ? left : right) + latency) << "channel " << ch;
        EXPECT_NEAR (out.getSample (ch, peak), 1.0f, 1.0e-5f) << "channel " << ch;
        EXPECT_LT (maxAbsDifference (out, delayedBy (main, latency), ch), 1.0e-5f) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndKeys, WetImpulse,
                          ::testing::Combine (::testing::ValuesIn (allRates),
                                              ::testing::Values (KeySignal::none, KeySignal::stereoSame, KeySignal::stereoSilent,
                                                                 KeySignal::monoSame, KeySignal::monoSilent)),
                          [] (const ::testing::TestParamInfo<RateAndKey>& info) {
                              return rateName (std::get<0> (info.param)) + "_" + keySignalName (std::get<1> (info.param));
                          });

//==================================================================================================
// Mid/side symmetry: identical channels stay identical, opposite channels stay opposite.

class ChannelSymmetry : public ::testing::TestWithParam<double> {};

TEST_P (ChannelSymmetry, EqualChannelsStayEqualAndOppositeChannelsStayOpposite)
{
    const double rate = GetParam();
    const ParameterList settings = { { "amount", 60.0f }, { "contrast", 50.0f }, { "tremolo", 2.0f }, { "mix", 80.0f } };
    const auto source = varyingNoise ((int) (rate * 0.3), rate);

    juce::AudioBuffer<float> equal (2, source.getNumSamples()), opposite (2, source.getNumSamples());

    for (int i = 0; i < source.getNumSamples(); ++i)
    {
        const float x = source.getSample (0, i);
        equal.setSample (0, i, x);
        equal.setSample (1, i, x);
        opposite.setSample (0, i, x);
        opposite.setSample (1, i, -x);
    }

    auto p = preparedProcessor (rate, 512, Key::none, settings);
    const auto outEqual = run (*p, equal, { 512 });
    EXPECT_LT (deepestGainDb (*p, 0), -1.0f) << "the mid channel is compressed";

    for (int i = 0; i < outEqual.getNumSamples(); ++i)
        ASSERT_EQ (outEqual.getSample (0, i), outEqual.getSample (1, i)) << "sample " << i;

    auto q = preparedProcessor (rate, 512, Key::none, settings);
    const auto outOpposite = run (*q, opposite, { 512 });
    EXPECT_LT (deepestGainDb (*q, 1), -1.0f) << "the side channel is compressed";

    for (int i = 0; i < outOpposite.getNumSamples(); ++i)
        ASSERT_EQ (outOpposite.getSample (0, i), -outOpposite.getSample (1, i)) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Rates, ChannelSymmetry, ::testing::ValuesIn (allRates),
                          [] (const ::testing::TestParamInfo<double>& info) { return rateName (info.param); });

//==================================================================================================
// Block-size independence. Frames complete every hop whatever the host's blocks, so the band
// analysis and the audio path give the same bits for any split of the same input. The make-up
// gain is the one deliberate exception: it is a servo stepped once per block by an amount that
// depends on the block's duration, so it is held at unity here (see holdUnityGain).

using RateAndKeyBus = std::tuple<double, Key>;

class BlockSizeIndependence : public ::testing::TestWithParam<RateAndKeyBus> {};

TEST_P (BlockSizeIndependence, AnySplitGivesTheSameBandGainsAndOutput)
{
    const auto [rate, key] = GetParam();
    const ParameterList settings = { { "amount", 50.0f }, { "contrast", 40.0f }, { "tremolo", 1.5f }, { "mix", 100.0f } };
    auto in = withKeyChannels (varyingNoise ((int) (rate * 0.3), rate), keyChannelCount (key));

    if (key != Key::none)
    {
        const auto keySignal = varyingNoise (in.getNumSamples(), rate, 99);

        for (int ch = 0; ch < keyChannelCount (key); ++ch)
            in.copyFrom (2 + ch, 0, keySignal, ch, 0, in.getNumSamples());
    }

    auto reference = preparedProcessor (rate, 512, key, settings);
    const auto expected = run (*reference, in, { 512 }, holdUnityGain);

    for (const auto& pattern : { std::vector<int> { 1 }, std::vector<int> { 64 }, blockPatterns[3].lengths })
    {
        SCOPED_TRACE ("first block length " + std::to_string (pattern[0]));
        auto p = preparedProcessor (rate, 512, key, settings);
        const auto out = run (*p, in, pattern, holdUnityGain);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (firstDifference (out, expected, ch), -1) << "channel " << ch;

        for (int b = 0; b < spindrel::numBands; ++b)
            for (int ch = 0; ch < 2; ++ch)
            {
                ASSERT_EQ ((float) p->bands[b].gainDb[ch], (float) reference->bands[b].gainDb[ch]) << b << " " << ch;
                ASSERT_EQ (p->bands[b].levelDb[ch], reference->bands[b].levelDb[ch]) << b << " " << ch;
                ASSERT_EQ (p->bands[b].detectorLevelDb[ch], reference->bands[b].detectorLevelDb[ch]) << b << " " << ch;
                ASSERT_EQ (p->bandStates[ch][b].gainReductionDb, reference->bandStates[ch][b].gainReductionDb) << b << " " << ch;
            }

        EXPECT_EQ (p->outputLoudness, reference->outputLoudness);
    }

    EXPECT_LT (deepestGainDb (*reference, 0), -1.0f) << "the comparison covers a compressing engine";
}

INSTANTIATE_TEST_SUITE_P (RatesAndKeys, BlockSizeIndependence,
                          ::testing::Combine (::testing::ValuesIn (allRates), ::testing::Values (Key::none, Key::stereo)),
                          [] (const ::testing::TestParamInfo<RateAndKeyBus>& info) {
                              return rateName (std::get<0> (info.param)) + "_" + keyName (std::get<1> (info.param));
                          });

//==================================================================================================
// 0-sample blocks and blocks longer than the prepared size.

TEST (OddBlockLengths, ZeroSampleBlocksChangeNothingAndLeaveEverythingFinite)
{
    const double rate = 48000.0;
    const auto in = varyingNoise ((int) (rate * 0.3), rate);

    auto fresh = preparedProcessor (rate, 512);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    fresh->processBlock (empty, midi);
    EXPECT_TRUE (engineStateFinite (*fresh)) << "a 0-sample block as the very first call";

    auto reference = preparedProcessor (rate, 512);
    const auto expected = run (*reference, in, { 512 });

    // No gain hold here: an empty block must not even step the make-up servo.
    auto p = preparedProcessor (rate, 512);
    const auto out = run (*p, in, { 0, 512, 0, 0 }, {}, [] (SpindrelAudioProcessor& q, int, int length) {
        if (length == 0)
            ASSERT_TRUE (engineStateFinite (q));
    });

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (firstDifference (out, expected, ch), -1) << "channel " << ch;

    EXPECT_EQ (p->outputGainDb, reference->outputGainDb);
    EXPECT_EQ (p->inputLoudness, reference->inputLoudness);
}

// A host that prepares for no samples (or a negative count) and then sends blocks gets them
// processed as after a preparation for one sample.
TEST (OddBlockLengths, PreparationForNoSamplesStillProcessesEveryBlock)
{
    const double rate = 48000.0;
    const auto in = varyingNoise ((int) (rate * 0.2), rate);
    auto reference = preparedProcessor (rate, 1);
    const auto expected = run (*reference, in, { 0, 1, 512 });

    for (int prepared : { 0, -1 })
    {
        auto p = preparedProcessor (rate, prepared);
        const auto out = run (*p, in, { 0, 1, 512 });

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (firstDifference (out, expected, ch), -1) << "prepared for " << prepared << ", channel " << ch;
    }
}

// A block longer than the prepared size is processed as consecutive prepared-size pieces: the
// same bits as the host sending those pieces itself, make-up steps included.
class LongBlocks : public ::testing::TestWithParam<Key> {};

TEST_P (LongBlocks, AreProcessedLikeTheSamePiecesInPreparedSizeBlocks)
{
    const Key key = GetParam();
    const double rate = 48000.0;
    auto in = withKeyChannels (varyingNoise ((int) (rate * 0.25), rate), keyChannelCount (key));

    if (key != Key::none)
    {
        const auto keySignal = varyingNoise (in.getNumSamples(), rate, 5);

        for (int ch = 0; ch < keyChannelCount (key); ++ch)
            in.copyFrom (2 + ch, 0, keySignal, ch, 0, in.getNumSamples());
    }

    for (const int prepared : { 512, 64 })
    {
        SCOPED_TRACE ("prepared for " + std::to_string (prepared));
        const std::vector<int> hostBlocks = { 3 * prepared, 1000, 7, 3 * prepared + 5 };

        // The same samples in pieces of at most the prepared size, cut where the long blocks are.
        std::vector<int> pieces;

        for (int position = 0, b = 0; position < in.getNumSamples(); ++b)
        {
            int length = juce::jmin (hostBlocks[(size_t) b % hostBlocks.size()], in.getNumSamples() - position);
            position += length;

            for (; length > 0; length -= prepared)
                pieces.push_back (juce::jmin (length, prepared));
        }

        auto reference = preparedProcessor (rate, prepared, key);
        const auto expected = run (*reference, in, pieces);
        auto p = preparedProcessor (rate, prepared, key);
        const auto out = run (*p, in, hostBlocks);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (firstDifference (out, expected, ch), -1) << "channel " << ch;

        EXPECT_EQ (p->outputGainDb, reference->outputGainDb);
        EXPECT_TRUE (engineStateFinite (*p));
    }
}

INSTANTIATE_TEST_SUITE_P (Keys, LongBlocks, ::testing::Values (Key::none, Key::stereo, Key::mono),
                          [] (const ::testing::TestParamInfo<Key>& info) { return std::string (keyName (info.param)); });

//==================================================================================================
// Make-up gain: a slow servo towards equal input and output loudness.

namespace
{
void startGainAt (SpindrelAudioProcessor& p, float gainDb)
{
    p.outputGainDb = gainDb;
    p.previousOutputGain = std::exp (gainDb * 0.115129255f);
}

/** A tone in the middle of a band near 3 kHz over a noise floor 60 dB below it. The tone's band
    stands far out of its smoothed neighbourhood, so full contrast changes the output loudness by
    more than 9 dB: about +15 dB at +100 %, -11 dB at -100 %. */
juce::AudioBuffer<float> toneOverFloor (const SpindrelAudioProcessor& p, int samples, float toneLevel)
{
    const double rate = p.sampleRate;
    const int band = bandOfBin (p, (int) (3000.0 * p.fftSize / rate));
    const int bin = (p.bands[band].firstBin + p.bands[band].lastBin) / 2;
    auto buffer = sine (2, samples, rate, bin * rate / p.fftSize, toneLevel);
    const auto floor = noise (2, samples, toneLevel * 0.001f, 3);

    for (int ch = 0; ch < 2; ++ch)
        buffer.addFrom (ch, 0, floor, ch, 0, samples);

    return buffer;
}

std::vector<float> gainAfterEachBlock (SpindrelAudioProcessor& p, const juce::AudioBuffer<float>& in, int block)
{
    std::vector<float> gains;
    run (p, in, { block }, {}, [&gains] (SpindrelAudioProcessor& q, int, int) { gains.push_back (q.outputGainDb); });
    return gains;
}
} // namespace

class MakeupRate : public ::testing::TestWithParam<float> {};

// With a neutral wet path the output is the input times the gain, so a gain away from 0 dB makes
// the loudness differ by that gain and the servo walks back at its full speed.
TEST_P (MakeupRate, FollowsLoudnessAtAboutHalfADecibelPerSecond)
{
    const float startDb = GetParam();
    const double rate = 48000.0;
    const int block = 480;
    auto p = preparedProcessor (rate, block, Key::none, { { "amount", 0.0f }, { "anticlash", 0.0f }, { "mix", 100.0f } });
    startGainAt (*p, startDb);
    const auto gains = gainAfterEachBlock (*p, noise (2, (int) (rate * 2.5), 0.3f), block);

    const size_t from = 50, to = 250; // 0.5 s and 2.5 s
    const float slope = (gains[to - 1] - gains[from - 1]) / 2.0f;
    EXPECT_NEAR (slope, startDb < 0.0f ? 0.5f : -0.5f, 0.02f);

    for (size_t i = from; i < to; ++i)
        ASSERT_LE (std::abs (gains[i] - gains[i - 1]), 0.5f * 0.01f * 1.001f) << "block " << i;
}

INSTANTIATE_TEST_SUITE_P (BelowAndAbove, MakeupRate, ::testing::Values (-8.0f, 8.0f),
                          [] (const ::testing::TestParamInfo<float>& info) { return std::string (info.param < 0 ? "FromMinus8" : "FromPlus8"); });

class MakeupLimit : public ::testing::TestWithParam<float> {};

// Contrast +100 % lifts the tone far above the input level (the servo pulls down), -100 % cuts
// it far below (the servo pushes up); either way the gain stops at 9 dB.
TEST_P (MakeupLimit, StopsAtNineDecibels)
{
    const float contrast = GetParam();
    const float limit = contrast > 0.0f ? -9.0f : 9.0f;
    const double rate = 48000.0;
    const int block = 480;
    auto p = preparedProcessor (rate, block, Key::none, { { "amount", 0.0f }, { "anticlash", 0.0f }, { "contrast", contrast }, { "mix", 100.0f } });
    startGainAt (*p, limit * (8.5f / 9.0f));
    const auto gains = gainAfterEachBlock (*p, toneOverFloor (*p, (int) (rate * 2.5), 0.3f), block);

    for (size_t i = 0; i < gains.size(); ++i)
        ASSERT_LE (std::abs (gains[i]), 9.0f) << "block " << i;

    EXPECT_NEAR (gains.back(), limit, 0.01f);
}

INSTANTIATE_TEST_SUITE_P (BoostAndCut, MakeupLimit, ::testing::Values (100.0f, -100.0f),
                          [] (const ::testing::TestParamInfo<float>& info) { return std::string (info.param > 0 ? "ContrastBoost" : "ContrastCut"); });

struct QuietCase
{
    const char* name;
    float contrast;  // +100: output louder than input (servo wants down), -100: quieter (wants up)
    float startDb;
    float toneLevel;
    bool moves;
};

class MakeupQuiet : public ::testing::TestWithParam<QuietCase> {};

// Below -50 dB input loudness the gain may only return towards 0 dB; above it, it moves either way.
TEST_P (MakeupQuiet, MovesAwayFromZeroOnlyWhenTheInputIsLoud)
{
    const auto c = GetParam();
    const double rate = 48000.0;
    const int block = 480;
    auto p = preparedProcessor (rate, block, Key::none, { { "amount", 0.0f }, { "anticlash", 0.0f }, { "contrast", c.contrast }, { "mix", 100.0f } });
    const auto in = toneOverFloor (*p, (int) (rate * 1.5), c.toneLevel);

    // Half a second first: the loudness readings settle past the latency before the gain is set.
    const int warmUp = (int) (rate * 0.5);
    run (*p, slice (in, 0, warmUp), { block });
    startGainAt (*p, c.startDb);
    const auto gains = gainAfterEachBlock (*p, slice (in, warmUp, in.getNumSamples() - warmUp), block);
    const bool quiet = p->inputLoudness < -50.0f;
    EXPECT_EQ (quiet, c.toneLevel < 0.01f) << "input loudness " << (float) p->inputLoudness;

    const float wanted = c.contrast > 0.0f ? -1.0f : 1.0f;

    if (c.moves)
        EXPECT_GT ((gains.back() - c.startDb) * wanted, 0.2f) << "final gain " << gains.back();
    else
        for (size_t i = 0; i < gains.size(); ++i)
            ASSERT_EQ (gains[i], c.startDb) << "block " << i;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, MakeupQuiet,
    ::testing::Values (QuietCase { "QuietCutFromPlus3Holds", -100.0f, 3.0f, 0.0003f, false },
                       QuietCase { "QuietCutFromMinus3Returns", -100.0f, -3.0f, 0.0003f, true },
                       QuietCase { "QuietBoostFromMinus3Holds", 100.0f, -3.0f, 0.0003f, false },
                       QuietCase { "QuietBoostFromPlus3Returns", 100.0f, 3.0f, 0.0003f, true },
                       QuietCase { "LoudCutFromPlus3Rises", -100.0f, 3.0f, 0.3f, true },
                       QuietCase { "LoudBoostFromMinus3Falls", 100.0f, -3.0f, 0.3f, true }),
    [] (const ::testing::TestParamInfo<QuietCase>& info) { return std::string (info.param.name); });

//==================================================================================================
// Mid/side switches.

struct SwitchCase
{
    const char* name;
    bool mid, side;
};

class SwitchedOffChannels : public ::testing::TestWithParam<SwitchCase> {};

// A switched-off channel carries its latency-aligned dry counterpart; the other one stays processed.
TEST_P (SwitchedOffChannels, CarryTheDelayedDrySignal)
{
    const auto c = GetParam();
    const double rate = 48000.0;
    auto p = preparedProcessor (rate, 512, Key::none,
                                { { "amount", 70.0f }, { "mix", 100.0f }, { "mid", c.mid ? 1.0f : 0.0f }, { "side", c.side ? 1.0f : 0.0f } });
    const auto in = varyingNoise ((int) (rate * 0.4), rate);
    const auto out = run (*p, in, { 512 }, holdUnityGain);
    const auto dry = delayedBy (in, p->getLatencySamples());

    float worstSum = 0.0f, worstDifference = 0.0f, processedSum = 0.0f, processedDifference = 0.0f;

    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        const float l = out.getSample (0, i), r = out.getSample (1, i);
        const float dl = dry.getSample (0, i), dr = dry.getSample (1, i);
        const float sumError = std::abs ((l + r) - (dl + dr)), differenceError = std::abs ((l - r) - (dl - dr));
        worstSum = juce::jmax (worstSum, sumError);
        worstDifference = juce::jmax (worstDifference, differenceError);
        processedSum = juce::jmax (processedSum, sumError);
        processedDifference = juce::jmax (processedDifference, differenceError);
    }

    // Decoding (M + S, M - S) and re-forming the sum or difference cost a few roundings of
    // samples up to 1 in size.
    constexpr float rounding = 1.0e-6f;

    if (! c.mid)
        EXPECT_LT (worstSum, rounding) << "L + R is the delayed dry L + R";
    else
        EXPECT_GT (processedSum, 0.01f) << "the mid channel is compressed";

    if (! c.side)
        EXPECT_LT (worstDifference, rounding) << "L - R is the delayed dry L - R";
    else
        EXPECT_GT (processedDifference, 0.01f) << "the side channel is compressed";

    if (! c.mid && ! c.side)
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LT (maxAbsDifference (out, dry, ch), rounding) << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P (Switches, SwitchedOffChannels,
                          ::testing::Values (SwitchCase { "MidOff", false, true }, SwitchCase { "SideOff", true, false },
                                             SwitchCase { "BothOff", false, false }),
                          [] (const ::testing::TestParamInfo<SwitchCase>& info) { return std::string (info.param.name); });

using ChannelAndKey = std::tuple<int, Key>;

class ChannelRestart : public ::testing::TestWithParam<ChannelAndKey> {};

// Loud audio on one channel only, then that channel off while the input falls silent, then on
// again: everything still in its frames, overlap-add hop or bin look-ahead is from before the
// switch, so any of it reaching the output after the switch is stale. Fresh processing of silence
// gives exact zeros.
TEST_P (ChannelRestart, ChannelSwitchedBackOnStartsFromSilence)
{
    const int channel = std::get<0> (GetParam());
    const Key key = std::get<1> (GetParam());
    const double rate = 48000.0;
    const char* switchId = channel == 0 ? "mid" : "side";
    auto p = preparedProcessor (rate, 512, key, { { "mix", 100.0f } });

    const int loud = (int) (rate * 0.3), off = (int) (rate * 0.2), after = (int) (rate * 0.15);
    const auto source = noise (1, loud, 0.8f, 11);
    juce::AudioBuffer<float> in (2 + keyChannelCount (key), loud + off + after);
    in.clear();

    for (int i = 0; i < loud; ++i)
    {
        const float x = source.getSample (0, i);
        in.setSample (0, i, x);
        in.setSample (1, i, channel == 0 ? x : -x); // mid only or side only
    }

    float staleBeforeSwitch = 0.0f;

    const auto out = run (*p, in, { 512 }, {}, [&] (SpindrelAudioProcessor& q, int position, int length) {
        if (position < loud && position + length >= loud)
            setParameter (q, switchId, 0.0f);

        if (position + length >= loud + off && position < loud + off)
        {
            // The switched-off channel's processed frames from the loud part are still in the ring.
            for (int slot = 0; slot < q.numOverlaps; ++slot)
                for (int i = 0; i < q.windowLength; ++i)
                    staleBeforeSwitch = juce::jmax (staleBeforeSwitch, std::abs (q.frameSpectra[slot][channel][i]));

            setParameter (q, switchId, 1.0f);
        }
    });

    ASSERT_GT (staleBeforeSwitch, 0.01f) << "there is old audio that could leak";

    // The switch-on takes effect with the first block that starts at or after loud + off.
    const int switchedOn = ((loud + off + 511) / 512) * 512;
    ASSERT_GT (switchedOn - loud, p->getLatencySamples()) << "the dry tail has left the output by then";

    for (int ch = 0; ch < 2; ++ch)
    {
        float stale = 0.0f;

        for (int s = switchedOn; s < out.getNumSamples(); ++s)
            stale = juce::jmax (stale, std::abs (out.getSample (ch, s)));

        EXPECT_EQ (stale, 0.0f) << "channel " << ch << " after the switch";
    }
}

INSTANTIATE_TEST_SUITE_P (ChannelsAndKeys, ChannelRestart,
                          ::testing::Combine (::testing::Values (0, 1), ::testing::Values (Key::none, Key::stereo)),
                          [] (const ::testing::TestParamInfo<ChannelAndKey>& info) {
                              return std::string (std::get<0> (info.param) == 0 ? "Mid" : "Side") + "_" + keyName (std::get<1> (info.param));
                          });

//==================================================================================================
// Side-chain source.

// Under the Audio Unit wrapper the side-chain follows its parameter, so it can be on while the
// side-chain bus is disabled. The detector then listens to the main input: exactly what a key
// carrying the main signal gives.
TEST (SidechainSource, ActiveWithoutKeyChannelsListensToTheMainInput)
{
    const double rate = 48000.0;
    auto noKey = preparedProcessor (rate, 512, Key::none, { { "sidechain", 1.0f }, { "amount", 70.0f } },
                                    juce::AudioProcessor::wrapperType_AudioUnit);
    ASSERT_FALSE (noKey->getBus (true, 1)->isEnabled());
    ASSERT_EQ (noKey->getLatencySamples(), expectedLatency (rate, true));

    auto selfKeyed = preparedProcessor (rate, 512, Key::stereo, { { "amount", 70.0f } });
    ASSERT_EQ (selfKeyed->getLatencySamples(), expectedLatency (rate, true));

    const auto main = varyingNoise ((int) (rate * 0.5), rate);
    auto keyed = withKeyChannels (main, 2);

    for (int ch = 0; ch < 2; ++ch)
        keyed.copyFrom (2 + ch, 0, main, ch, 0, main.getNumSamples());

    const auto out = run (*noKey, main, { 512 });
    const auto expected = run (*selfKeyed, keyed, { 512 });

    EXPECT_LT (deepestGainDb (*noKey, 0), -1.0f) << "the main input is compressed";

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (firstDifference (out, expected, ch), -1) << "channel " << ch;

    // Not frozen: the last hop is not simply repeated.
    const int hop = noKey->hopSize, end = out.getNumSamples();
    float change = 0.0f;

    for (int i = end - 4 * hop; i < end - hop; ++i)
        change = juce::jmax (change, std::abs (out.getSample (0, i + hop) - out.getSample (0, i)));

    EXPECT_GT (change, 0.01f);
}

//==================================================================================================
// Non-finite and huge input.

namespace
{
/** Varying stereo noise, with a stereo key of its own after it when the key is in use. */
juce::AudioBuffer<float> signalWithKey (int samples, double rate, bool withKey)
{
    auto signal = withKeyChannels (varyingNoise (samples, rate), withKey ? 2 : 0);

    if (withKey)
    {
        const auto keySignal = varyingNoise (samples, rate, 21);
        for (int ch = 0; ch < 2; ++ch)
            signal.copyFrom (2 + ch, 0, keySignal, ch, 0, samples);
    }

    return signal;
}
} // namespace

class NonFiniteInput : public ::testing::TestWithParam<bool> {};

// A burst of NaN and infinities is silence to the engine: its state stays finite and, once the
// burst has left the dry delay, the output is exactly what the same input with silence in place of
// the burst gives. A bad key never reaches the output at all.
TEST_P (NonFiniteInput, BurstIsSilenceToTheEngineAndPassesOnlyThroughTheDryDelay)
{
    const bool inKey = GetParam();
    const double rate = 48000.0;
    const int burstStart = 9000, burstLength = 700;
    const auto clean = signalWithKey ((int) (rate * 0.5), rate, inKey);
    auto bad = clean;
    auto silenced = clean;
    const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() };
    const int first = inKey ? 2 : 0;

    for (int ch = first; ch < first + 2; ++ch)
        for (int i = burstStart; i < burstStart + burstLength; ++i)
        {
            bad.setSample (ch, i, values[(i + ch) % 3]);
            silenced.setSample (ch, i, 0.0f);
        }

    const ParameterList settings = { { "mix", 50.0f }, { "contrast", 30.0f } };
    auto p = preparedProcessor (rate, 512, inKey ? Key::stereo : Key::none, settings);
    auto reference = preparedProcessor (rate, 512, inKey ? Key::stereo : Key::none, settings);

    const auto out = run (*p, bad, { 512 }, {}, [] (SpindrelAudioProcessor& q, int, int length) {
        ASSERT_TRUE (engineStateFinite (q));
        ASSERT_TRUE (allFinite (juce::AudioBuffer<float> (q.wetBuffer.getArrayOfWritePointers(), 2, length))) << "wet output";
    });
    const auto expected = run (*reference, silenced, { 512 });

    const int latency = p->getLatencySamples();
    const int dryFrom = inKey ? out.getNumSamples() : burstStart + latency;
    const int dryTo = inKey ? out.getNumSamples() : burstStart + burstLength + latency;

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (firstDifference (out, expected, ch, 0, dryFrom), -1) << "channel " << ch << " before the burst";
        EXPECT_EQ (firstDifference (out, expected, ch, dryTo), -1) << "channel " << ch << " after the burst";
    }

    EXPECT_LT (deepestGainDb (*p, 0), -1.0f) << "the engine keeps compressing";
}

// A channel switched off carries the delayed dry input in place of the processed one: a NaN or
// infinity there reaches the output only through the dry delay, never the output meter or the
// make-up gain.
TEST (NonFiniteInputWithAChannelSwitchedOff, PassesOnlyThroughTheDryDelay)
{
    const double rate = 48000.0;
    const int burstStart = 9000, burstLength = 700;
    auto bad = signalWithKey ((int) (rate * 0.5), rate, false);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = burstStart; i < burstStart + burstLength; ++i)
            bad.setSample (ch, i, i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity());

    auto p = preparedProcessor (rate, 512, Key::none, { { "mid", 0.0f } });
    const auto out = run (*p, bad, { 512 }, {}, [] (SpindrelAudioProcessor& q, int, int) { ASSERT_TRUE (engineStateFinite (q)); });
    const int passed = burstStart + burstLength + p->getLatencySamples();

    EXPECT_TRUE (allFinite (slice (out, passed, out.getNumSamples() - passed), 2));
}

INSTANTIATE_TEST_SUITE_P (MainAndKey, NonFiniteInput, ::testing::Values (false, true),
                          [] (const ::testing::TestParamInfo<bool>& info) { return std::string (info.param ? "InKey" : "InMain"); });

/** Where a burst comes in: the main input, the key, or the main input with the mid channel
    switched off, so the dry burst stands in for the processed mid. */
enum class BurstRoute
{
    main,
    key,
    mainMidOff
};

/** A burst of huge but finite samples: its peak, its length in samples and its way in. */
using HugeBurst = std::tuple<float, int, BurstRoute>;

class HugeFiniteInput : public ::testing::TestWithParam<HugeBurst> {};

// Finite input of any size keeps the engine's state and the output finite, during the burst (the
// dry share then is as large as the input) and after it. Half a second after the burst, every
// 50 ms of output is within 3 dB of what the same input without the burst gives.
TEST_P (HugeFiniteInput, KeepsEverythingFiniteAndRecoversWithinHalfASecond)
{
    const auto [peak, burstLength, route] = GetParam();
    const bool inKey = route == BurstRoute::key;
    const double rate = 48000.0;
    const int burstStart = 48000 + 100; // the engine has settled; not on a block boundary
    const int recoveredFrom = burstStart + burstLength + 24000;
    const auto clean = signalWithKey (recoveredFrom + 48000, rate, inKey);

    auto burst = clean;
    const auto huge = noise (2, burstLength, 1.0f, 5);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < burstLength; ++i)
            burst.setSample ((inKey ? 2 : 0) + ch, burstStart + i, peak * huge.getSample (ch, i));

    const ParameterList settings = { { "mix", 50.0f }, { "contrast", 30.0f }, { "mid", route == BurstRoute::mainMidOff ? 0.0f : 1.0f } };
    auto p = preparedProcessor (rate, 512, inKey ? Key::stereo : Key::none, settings);
    auto reference = preparedProcessor (rate, 512, inKey ? Key::stereo : Key::none, settings);

    const auto out = run (*p, burst, { 512 }, {}, [] (SpindrelAudioProcessor& q, int, int) {
        ASSERT_TRUE (engineStateFinite (q));
    });
    const auto expected = run (*reference, clean, { 512 });

    ASSERT_TRUE (allFinite (out, 2));

    const int window = (int) (rate * 0.05);

    for (int start = recoveredFrom; start + window <= out.getNumSamples(); start += window)
    {
        const auto level = [&] (const juce::AudioBuffer<float>& b) {
            return juce::Decibels::gainToDecibels (juce::jmax (b.getRMSLevel (0, start, window), b.getRMSLevel (1, start, window)));
        };

        ASSERT_NEAR (level (out), level (expected), 3.0f) << "50 ms from sample " << start;
    }
}

std::string hugeBurstName (const ::testing::TestParamInfo<HugeBurst>& info)
{
    const auto [peak, length, route] = info.param;
    const auto peakName = peak == std::numeric_limits<float>::max() ? std::string ("FloatMax")
                                                                    : "1e" + std::to_string (juce::roundToInt (std::log10 (peak)));
    const char* routeName = route == BurstRoute::key ? "InKey" : route == BurstRoute::main ? "InMain" : "InMainMidOff";
    return peakName + "_" + std::to_string (length) + "Samples_" + routeName;
}

INSTANTIATE_TEST_SUITE_P (PeaksLengthsAndRoutes, HugeFiniteInput,
                          ::testing::Combine (::testing::Values (1.0e20f, 1.0e25f, 1.0e30f, std::numeric_limits<float>::max()),
                                              ::testing::Values (1, 512, 5120),
                                              ::testing::Values (BurstRoute::main, BurstRoute::key, BurstRoute::mainMidOff)),
                          hugeBurstName);
