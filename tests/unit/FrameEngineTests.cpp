#include "AudioPathHelpers.h"

using namespace spindrel::test;

namespace
{
constexpr double allRates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };

std::string rateParamName (const ::testing::TestParamInfo<double>& info) { return rateName (info.param); }

/** A sine exactly on a bin of the prepared transform, the same on both channels. */
juce::AudioBuffer<float> binSine (const SpindrelAudioProcessor& p, int bin, float amplitude, int samples)
{
    return sine (2, samples, p.sampleRate, bin * p.sampleRate / p.fftSize, amplitude);
}

float silenceLevelDb (const SpindrelAudioProcessor::FrequencyBand& band)
{
    return 10.0f * std::log10 (1.0e-21f) + band.levelOffsetDb;
}

/** Runs silence or a signal in blocks of one hop, so `each` sees the state after every frame. */
void runFrameByFrame (SpindrelAudioProcessor& p, const juce::AudioBuffer<float>& in, const std::function<void (int frame)>& each)
{
    int frame = 0;
    run (p, in, { p.hopSize }, {}, [&] (SpindrelAudioProcessor&, int, int length) {
        if (length == p.hopSize)
            each (frame++);
    });
}
} // namespace

//==================================================================================================
// Band levels of known signals.

class BandLevels : public ::testing::TestWithParam<double> {};

// Two bin-centred sines. In a band of one bin the level is the sine's own bin: the positive-frequency
// half of the amplitude, A/2, times the analysis scale 1/3 times the sum of the Hann window, L/2,
// gives |X| = A L / 12, read as |X|^2 * 16 / N^2. A band of many bins around the other sine holds
// the whole tone, so by Parseval its summed power is A^2 L / (6 N) (the windowed tone's energy
// A^2 L / 48, N/2 times over the positive frequencies), divided by the bin count for the mean.
// Identical channels leave the side channel silent: every band with bins then reads the 1e-21 floor.
TEST_P (BandLevels, BinCentredSinesAndSilenceReadTheirLevels)
{
    const double rate = GetParam();
    auto p = preparedProcessor (rate, 512);
    const float n = (float) p->fftSize, l = (float) p->windowLength;

    // A band of exactly one bin near 500 Hz.
    int narrowBin = -1;

    for (int k = (int) (500.0 * p->fftSize / rate); k > 1 && narrowBin < 0; --k)
        if (const int b = bandOfBin (*p, k); b >= 0 && p->bands[b].binCount == 1)
            narrowBin = k;

    // The first band with at least 15 bins; its middle bin carries the second sine.
    int wideBand = -1;

    for (int b = 0; b < spindrel::numBands && wideBand < 0; ++b)
        if (p->bands[b].binCount >= 15)
            wideBand = b;

    ASSERT_GT (narrowBin, 0);
    ASSERT_GE (wideBand, 0);
    const int wideBin = (p->bands[wideBand].firstBin + p->bands[wideBand].lastBin) / 2;
    const float narrowAmplitude = 0.5f, wideAmplitude = 0.25f;

    auto in = binSine (*p, narrowBin, narrowAmplitude, p->windowLength * 3);
    const auto second = binSine (*p, wideBin, wideAmplitude, in.getNumSamples());

    for (int ch = 0; ch < 2; ++ch)
        in.addFrom (ch, 0, second, ch, 0, in.getNumSamples());

    run (*p, in, { 512 });

    const auto& narrow = p->bands[bandOfBin (*p, narrowBin)];
    const auto& wide = p->bands[wideBand];
    const float narrowExpected = 20.0f * std::log10 (narrowAmplitude * l / (3.0f * n)) + narrow.levelOffsetDb;
    const float wideExpected = 10.0f * std::log10 (wideAmplitude * wideAmplitude * l / (6.0f * n) / (float) (int) wide.binCount)
                               + wide.levelOffsetDb;

    EXPECT_NEAR (narrow.levelDb[0], narrowExpected, 0.05f) << "bin " << narrowBin;
    EXPECT_NEAR (wide.levelDb[0], wideExpected, 0.02f) << "band " << wideBand << " of " << (int) wide.binCount << " bins";

    for (int b = 0; b < spindrel::numBands; ++b)
    {
        const auto& band = p->bands[b];

        EXPECT_EQ (band.detectorLevelDb[0], band.levelDb[0]) << "without a key the detector is the signal, band " << b;

        if (band.binCount > 0)
            EXPECT_NEAR (band.levelDb[1], silenceLevelDb (band), 1.0e-3f) << "silent side channel, band " << b;
        else
            EXPECT_EQ (band.levelDb[1], -200.0f) << "band without bins " << b;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, BandLevels, ::testing::ValuesIn (allRates), rateParamName);

//==================================================================================================
// Band gains.

class RangeWeight : public ::testing::TestWithParam<double> {};

TEST_P (RangeWeight, BandsOutsideTheRangeGetExactlyZeroDecibels)
{
    const double rate = GetParam();
    auto p = preparedProcessor (rate, 512, Key::none, { { "amount", 80.0f }, { "contrast", 60.0f }, { "tremolo", 2.0f }, { "highfreq", 5000.0f } });
    run (*p, varyingNoise ((int) (rate * 0.3), rate), { 512 });

    int outside = 0;
    float deepestInside = 0.0f;

    for (int b = 0; b < spindrel::numBands; ++b)
    {
        const auto& band = p->bands[b];

        if (band.binCount <= 0)
            continue;

        for (int ch = 0; ch < 2; ++ch)
        {
            if (band.rangeWeight == 0.0f)
                EXPECT_EQ ((float) band.gainDb[ch], 0.0f) << "band " << b << " channel " << ch;
            else if (band.rangeWeight == 1.0f)
                deepestInside = juce::jmin (deepestInside, (float) band.gainDb[ch]);
        }

        outside += band.rangeWeight == 0.0f ? 1 : 0;
    }

    EXPECT_GT (outside, 10);
    EXPECT_LT (deepestInside, -1.0f) << "bands inside the range are processed";
}

INSTANTIATE_TEST_SUITE_P (Rates, RangeWeight, ::testing::ValuesIn (allRates), rateParamName);

struct Drive
{
    float amount, anticlash; // percent
};

class SteadyTone : public ::testing::TestWithParam<Drive> {};

// A steady tone is the loudest band in both the detector and the signal, so its overshoot over the
// adaptive threshold settles at amount + anticlash dB and the ceiling holds the reduction at that
// overshoot times (1 - 1/ratio). Whenever the smoothed reduction passes the ceiling the excess is
// taken out about ten times over and the threshold lifted, so the reduction saws below the ceiling:
// it never exceeds it, keeps climbing back to it, and on average stays within about half of it (the
// deeper dips come when anti-clash, which the lifted threshold does not hold back, dominates; the
// depth of the saw is sensitive to rounding, so the bound on the mean is loose).
TEST_P (SteadyTone, ReductionSettlesAtTheCeilingOfAmountPlusAnticlash)
{
    const auto drive = GetParam();
    const double rate = 48000.0;
    auto p = preparedProcessor (rate, 512, Key::none,
                                { { "amount", drive.amount }, { "anticlash", drive.anticlash }, { "preserveEQ", 0.0f }, { "mix", 100.0f } });
    const int bin = (int) (1000.0 * p->fftSize / rate);
    const int band = bandOfBin (*p, bin);
    ASSERT_GE (band, 0);

    const auto& state = p->bandStates[0][band];
    const float ceiling = (drive.amount * 0.16f + drive.anticlash * 0.16f) * (1.0f - 1.0f / state.ratio);
    const int frames = (int) (1.5 * p->frameRate), lastHalfSecond = (int) (0.5 * p->frameRate);
    double sum = 0.0;
    int counted = 0;
    float worst = 0.0f, highestLate = 0.0f;

    runFrameByFrame (*p, binSine (*p, bin, 0.5f, frames * p->hopSize), [&] (int frame) {
        const float reduction = -p->bands[band].targetGainDb[0];
        worst = juce::jmax (worst, reduction);

        if (frame >= frames - lastHalfSecond)
        {
            highestLate = juce::jmax (highestLate, reduction);
            sum += reduction;
            ++counted;
        }
    });

    const float mean = (float) (sum / counted);
    EXPECT_LE (worst, ceiling * 1.0001f);
    EXPECT_GT (highestLate, ceiling * 0.98f) << "ceiling " << ceiling;
    EXPECT_GT (mean, ceiling * 0.45f) << "ceiling " << ceiling;
    EXPECT_EQ (p->bands[band].targetGainDb[0], -state.gainReductionDb) << "no EQ compensation while it is off";
}

INSTANTIATE_TEST_SUITE_P (Drives, SteadyTone,
                          ::testing::Values (Drive { 50.0f, 0.0f }, Drive { 25.0f, 25.0f }, Drive { 100.0f, 50.0f }, Drive { 0.0f, 50.0f }),
                          [] (const ::testing::TestParamInfo<Drive>& info) {
                              return "Amount" + std::to_string ((int) info.param.amount) + "_Anticlash" + std::to_string ((int) info.param.anticlash);
                          });

class Tremolo : public ::testing::TestWithParam<double> {};

// On silence the only band gain is the tremolo: depth times a sine that advances about 3.8 cycles
// per second of audio, the side channel a quarter cycle away from the mid channel.
TEST_P (Tremolo, RunsAtAboutThreePointEightHertzInQuadrature)
{
    const double rate = GetParam();
    const float depth = 2.0f;
    auto p = preparedProcessor (rate, 4096, Key::none, { { "tremolo", depth } });
    const int band = bandOfBin (*p, (int) (1000.0 * p->fftSize / rate));
    ASSERT_GE (band, 0);
    ASSERT_EQ (p->bands[band].rangeWeight, 1.0f);

    const int frames = (int) (2.0 * p->frameRate);
    std::vector<float> crossings; // in seconds, rising zero crossings of the mid channel's gain
    float previous = 0.0f, peak = 0.0f, worstQuadrature = 0.0f;

    juce::AudioBuffer<float> silence (2, frames * p->hopSize);
    silence.clear();

    runFrameByFrame (*p, silence, [&] (int frame) {
        const float mid = p->bands[band].gainDb[0], side = p->bands[band].gainDb[1];

        if (frame > 0 && previous < 0.0f && mid >= 0.0f)
            crossings.push_back ((float) (frame - 1 + previous / (previous - mid)) / p->frameRate);

        previous = mid;
        peak = juce::jmax (peak, std::abs (mid));
        worstQuadrature = juce::jmax (worstQuadrature, std::abs (std::sqrt (mid * mid + side * side) - depth));
    });

    ASSERT_GE (crossings.size(), 5u);
    const float hz = (float) (crossings.size() - 1) / (crossings.back() - crossings.front());
    EXPECT_NEAR (hz, 3.8f, 0.04f);
    EXPECT_NEAR (peak, depth, 0.01f);
    EXPECT_LT (worstQuadrature, 1.0e-4f);
}

INSTANTIATE_TEST_SUITE_P (Rates, Tremolo, ::testing::ValuesIn (allRates), rateParamName);

//==================================================================================================
// Side-chain key.

class KeyedCompression : public ::testing::TestWithParam<Key> {};

// A loud tone in the key turns the main signal down around the tone's frequency only. A stereo key
// carries the tone on its left channel, so its mid and side both hold it; a mono key drives the
// detectors of both channels. Far bands are not compressed; what reaches them is the tail of the
// band-axis smoothing, a low-pass whose cut-off sits just below the band axis's Nyquist at zero
// smoothing: an alternating ripple of about 2 % of the tone band's gain, bounded here at 5 %.
TEST_P (KeyedCompression, LoudKeyToneLowersOnlyItsBandOnBothChannels)
{
    const Key key = GetParam();
    const double rate = 48000.0;
    auto p = preparedProcessor (rate, 512, key, { { "amount", 60.0f }, { "mix", 100.0f } });
    const int bin = (int) (1000.0 * p->fftSize / rate);
    const int toneBand = bandOfBin (*p, bin);

    auto in = withKeyChannels (noise (2, (int) rate, 0.25f, 4), keyChannelCount (key));
    const auto tone = binSine (*p, bin, 0.8f, in.getNumSamples());
    in.copyFrom (2, 0, tone, 0, 0, in.getNumSamples());
    run (*p, in, { 512 });

    for (int ch = 0; ch < 2; ++ch)
    {
        const float toneGain = p->bands[toneBand].gainDb[ch];
        EXPECT_LT (toneGain, -3.0f) << "tone band, channel " << ch;
        float farthest = 0.0f;

        // Bands more than an octave and a half away, inside the range.
        for (const auto& band : p->bands)
            if (band.binCount > 0 && band.rangeWeight == 1.0f
                && std::abs (std::log2 (band.centreFrequency / p->bands[toneBand].centreFrequency)) > 1.5f)
                farthest = juce::jmax (farthest, std::abs ((float) band.gainDb[ch]));

        EXPECT_LT (farthest, 0.05f * std::abs (toneGain)) << "far bands, channel " << ch;
    }
}

// A silent key leaves the main signal untouched however loud it is: no band is reduced and the
// output is the delayed input.
TEST_P (KeyedCompression, SilentKeyLetsTheSignalThrough)
{
    const Key key = GetParam();
    const double rate = 48000.0;
    auto p = preparedProcessor (rate, 512, key, { { "amount", 80.0f }, { "mix", 100.0f } });
    const auto main = varyingNoise ((int) (rate * 0.5), rate);
    const auto out = run (*p, withKeyChannels (main, keyChannelCount (key)), { 512 }, holdUnityGain);

    for (int b = 0; b < spindrel::numBands; ++b)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ ((float) p->bands[b].gainDb[ch], 0.0f) << "band " << b << " channel " << ch;

    const auto expected = delayedBy (main, p->getLatencySamples());

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LT (maxAbsDifference (out, expected, ch), 2.0e-6f) << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P (Keys, KeyedCompression, ::testing::Values (Key::stereo, Key::mono),
                          [] (const ::testing::TestParamInfo<Key>& info) { return std::string (keyName (info.param)); });
