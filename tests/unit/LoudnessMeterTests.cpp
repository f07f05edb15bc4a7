#include "engine/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr float floorDb = -200.0f;

// A multichannel test signal: value of channel c at absolute sample n.
using Signal = std::function<float (int channel, long long sample)>;

Signal sineOn (std::vector<int> channels, double frequency, double sampleRate, float amplitude = 1.0f)
{
    return [=] (int channel, long long n) {
        for (auto c : channels)
            if (c == channel)
                return amplitude * (float) std::sin (twoPi * frequency * (double) n / sampleRate);

        return 0.0f;
    };
}

Signal silence()
{
    return [] (int, long long) { return 0.0f; };
}

// Feeds `numSamples` of `signal`, starting at absolute sample `start`, in calls whose lengths come
// from `nextLength`, through buffers of `bufferChannels` channels.
void feed (LoudnessMeter& meter, const Signal& signal, int bufferChannels, long long start, long long numSamples,
           const std::function<int()>& nextLength)
{
    juce::AudioBuffer<float> buffer;

    for (long long done = 0; done < numSamples;)
    {
        const auto length = (int) std::min<long long> (nextLength(), numSamples - done);
        buffer.setSize (bufferChannels, length, false, false, true);

        for (int c = 0; c < bufferChannels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, signal (c, start + done + i));

        meter.process (buffer);
        done += length;
    }
}

void feed (LoudnessMeter& meter, const Signal& signal, int bufferChannels, long long start, long long numSamples,
           int callLength = 512)
{
    feed (meter, signal, bufferChannels, start, numSamples, [callLength] { return callLength; });
}

float dB (double powerRatio)
{
    return (float) (10.0 * std::log10 (powerRatio));
}

// Power gain of the weighting at `frequency`, from the bilinear-transform designs evaluated in double
// on the unit circle: a 60 Hz first-order high-pass and the cookbook high shelf (1.5 kHz, Q 0.707,
// +4 dB), independent of the time-domain filtering under test.
double weightingPowerGain (double frequency, double sampleRate)
{
    const auto z1 = std::polar (1.0, -twoPi * frequency / sampleRate); // z^-1
    const auto k = std::tan (twoPi * 0.5 * 60.0 / sampleRate);
    const auto highPass = (1.0 - z1) / ((k + 1.0) + (k - 1.0) * z1);

    const auto a = std::sqrt (1.585);
    const auto w = twoPi * 1500.0 / sampleRate;
    const auto c = std::cos (w);
    const auto beta = std::sin (w) * std::sqrt (a) / 0.707;
    const auto shelf = (a * ((a + 1) + (a - 1) * c + beta) - 2 * a * ((a - 1) + (a + 1) * c) * z1
                        + a * ((a + 1) + (a - 1) * c - beta) * z1 * z1)
                       / (((a + 1) - (a - 1) * c + beta) + 2 * ((a - 1) - (a + 1) * c) * z1
                          + ((a + 1) - (a - 1) * c - beta) * z1 * z1);

    return std::norm (highPass * shelf);
}
} // namespace

TEST (LoudnessMeter, ReadsFloorAndIgnoresAudioBeforePrepare)
{
    LoudnessMeter meter;
    EXPECT_EQ (meter.getLoudness(), floorDb);

    feed (meter, sineOn ({ 0, 1 }, 1000.0, 48000.0), 2, 0, 48000);
    EXPECT_EQ (meter.getLoudness(), floorDb);
}

TEST (LoudnessMeter, ZeroChannelsReadFloorWithoutCrashing)
{
    LoudnessMeter meter;
    meter.prepare (0, 512, 48000.0);
    EXPECT_EQ (meter.getLoudness(), floorDb);

    feed (meter, sineOn ({ 0, 1 }, 1000.0, 48000.0), 2, 0, 48000);
    EXPECT_EQ (meter.getLoudness(), floorDb);
}

TEST (LoudnessMeter, SilenceReadsFloor)
{
    for (int channels : { 1, 2, 6 })
    {
        LoudnessMeter meter;
        meter.prepare (channels, 512, 48000.0);
        feed (meter, silence(), channels, 0, 4 * 48000);
        EXPECT_EQ (meter.getLoudness(), floorDb) << channels << " channels";
    }
}

// Full-scale sine on channel 0 of a stereo meter once the ring is full: mean square 0.5 times the
// weighting's power gain at that frequency, less 0.621 dB. Each case's period divides the 5 ms blocks
// evenly, so every block holds the same energy and the reading is exact to float rounding.
TEST (LoudnessMeter, FullRingSineReadingFollowsWeightingCurve)
{
    struct Case
    {
        double frequency;
        float approximateGainDb;
    };

    for (auto [frequency, approximateGainDb] :
         { Case { 100.0, -1.34f }, Case { 200.0, -0.37f }, Case { 1000.0, 0.65f }, Case { 3000.0, 3.77f }, Case { 10000.0, 4.0f } })
    {
        SCOPED_TRACE (frequency);
        const auto gain = weightingPowerGain (frequency, 48000.0);
        EXPECT_NEAR (dB (gain), approximateGainDb, 0.01f);

        LoudnessMeter meter;
        meter.prepare (2, 512, 48000.0);
        feed (meter, sineOn ({ 0 }, frequency, 48000.0), 2, 0, 4 * 48000);
        EXPECT_NEAR (meter.getLoudness(), dB (0.5 * gain) - 0.621f, 3e-4f);
    }
}

TEST (LoudnessMeter, OneAndTwoChannelsOfSineReadKnownLevels)
{
    struct Case
    {
        std::vector<int> channels;
        float expectedDb;
    };

    for (const auto& [channels, expected] : { Case { { 0 }, -2.98f }, Case { { 1 }, -2.98f }, Case { { 0, 1 }, 0.03f } })
    {
        LoudnessMeter meter;
        meter.prepare (2, 512, 48000.0);
        feed (meter, sineOn (channels, 1000.0, 48000.0), 2, 0, 4 * 48000);
        EXPECT_NEAR (meter.getLoudness(), expected, 0.01f) << channels.size() << " channel(s) from " << channels[0];
    }
}

// In a six-channel meter channels 4 and 5 (the surrounds) count 1.4 times, the others once.
TEST (LoudnessMeter, SurroundChannelsWeighMore)
{
    auto readingWithSineOn = [] (std::vector<int> channels) {
        LoudnessMeter meter;
        meter.prepare (6, 512, 48000.0);
        feed (meter, sineOn (channels, 1000.0, 48000.0), 6, 0, 4 * 48000);
        return meter.getLoudness();
    };

    const auto reference = readingWithSineOn ({ 0 });

    for (int channel = 0; channel < 6; ++channel)
    {
        const auto expectedOffset = channel >= 4 ? dB (1.4) : 0.0f;
        EXPECT_NEAR (readingWithSineOn ({ channel }) - reference, expectedOffset, 1e-4f) << "channel " << channel;
    }

    EXPECT_NEAR (readingWithSineOn ({ 0, 1, 2, 3, 4, 5 }) - reference, dB (6.8), 1e-4f);
}

// A reading covers complete 5 ms blocks only: the block being filled does not count until its last
// sample arrives, whether that sample comes alone or inside a larger call.
TEST (LoudnessMeter, ReadingChangesOnlyWhenABlockCompletes)
{
    struct Case
    {
        double sampleRate;
        int blockLength;
    };

    for (auto [sampleRate, blockLength] :
         { Case { 48000.0, 240 }, Case { 44100.0, 220 }, Case { 96000.0, 480 }, Case { 22050.0, 110 }, Case { 88200.0, 441 } })
    {
        SCOPED_TRACE (sampleRate);
        const auto sine = sineOn ({ 0 }, 1000.0, sampleRate);

        LoudnessMeter meter;
        meter.prepare (1, 1024, sampleRate);
        feed (meter, sine, 1, 0, blockLength - 1);
        EXPECT_EQ (meter.getLoudness(), floorDb);

        feed (meter, sine, 1, blockLength - 1, 1);
        const auto oneBlock = meter.getLoudness();
        EXPECT_GT (oneBlock, -40.0f);

        feed (meter, sine, 1, blockLength, blockLength - 1);
        EXPECT_EQ (meter.getLoudness(), oneBlock);

        // The same first block fed in one call.
        LoudnessMeter wholeBlock;
        wholeBlock.prepare (1, 1024, sampleRate);
        feed (wholeBlock, sine, 1, 0, blockLength, blockLength);
        EXPECT_EQ (wholeBlock.getLoudness(), oneBlock);
    }
}

// Until the ring has filled, empty blocks dilute the mean: k of the 599 counted blocks holding a
// steady signal read 10 log10 (k / 599) below the final level.
TEST (LoudnessMeter, SteadySignalRisesToFinalReadingAsTheRingFills)
{
    constexpr int blockLength = 240;
    const auto sine = sineOn ({ 0, 1 }, 1000.0, 48000.0);

    LoudnessMeter full;
    full.prepare (2, 512, 48000.0);
    feed (full, sine, 2, 0, 700 * blockLength);
    const auto finalReading = full.getLoudness();

    for (int completeBlocks : { 1, 60, 150, 300, 598, 599 })
    {
        LoudnessMeter meter;
        meter.prepare (2, 512, 48000.0);
        feed (meter, sine, 2, 0, (long long) completeBlocks * blockLength);
        EXPECT_NEAR (meter.getLoudness(), finalReading + dB (completeBlocks / 599.0), 0.02f) << completeBlocks;
    }

    // Once full, the ring slides: the reading holds steady.
    feed (full, sine, 2, 700 * blockLength, 3 * 48000);
    EXPECT_NEAR (full.getLoudness(), finalReading, 1e-3f);
}

TEST (LoudnessMeter, ReadingIsIndependentOfCallLengths)
{
    // A tone pair plus noise on one channel and a louder tone on the other, so both channels count.
    juce::Random random (1234);
    std::vector<float> noise (4 * 48000);

    for (auto& x : noise)
        x = random.nextFloat() * 0.4f - 0.2f;

    const Signal signal = [&noise] (int channel, long long n) {
        const auto t = (double) n / 48000.0;

        if (channel == 0)
            return (float) (0.3 * std::sin (twoPi * 440.0 * t) + 0.2 * std::sin (twoPi * 7000.0 * t)) + noise[(size_t) n];

        return (float) (0.8 * std::sin (twoPi * 90.0 * t));
    };

    // Read mid-way through filling the ring and again after it has wrapped.
    const long long firstPart = 62'417, secondPart = 4 * 48000 - firstPart;

    auto readings = [&] (int preparedBlockSize, const std::function<int()>& nextLength) {
        LoudnessMeter meter;
        meter.prepare (2, preparedBlockSize, 48000.0);
        feed (meter, signal, 2, 0, firstPart, nextLength);
        const auto first = meter.getLoudness();
        feed (meter, signal, 2, firstPart, secondPart, nextLength);
        return std::pair { first, meter.getLoudness() };
    };

    const auto reference = readings (4096, [] { return 4096; });
    EXPECT_GT (reference.first, -30.0f);
    EXPECT_LT (reference.first, reference.second - 1.0f);

    juce::Random lengths (99);

    struct Case
    {
        const char* name;
        int preparedBlockSize;
        std::function<int()> nextLength;
    };

    const Case cases[] = {
        { "1-sample calls", 1, [] { return 1; } },
        { "varying calls up to the prepared size", 512, [&lengths] { return 1 + lengths.nextInt (512); } },
        { "calls longer than the prepared size", 256, [] { return 48000; } },
    };

    for (const auto& c : cases)
    {
        const auto [first, second] = readings (c.preparedBlockSize, c.nextLength);
        EXPECT_NEAR (first, reference.first, 1e-3f) << c.name;
        EXPECT_NEAR (second, reference.second, 1e-3f) << c.name;
    }
}

// Energy that has left the ring no longer counts: once a signal and the filters' decay after it
// are over three seconds old, the meter reads as for silence.
TEST (LoudnessMeter, SignalThatHasLeftTheRingReadsFloor)
{
    for (int channels : { 1, 2, 6 })
    {
        LoudnessMeter meter;
        meter.prepare (channels, 512, 48000.0);
        feed (meter, sineOn ({ 0, channels - 1 }, 1000.0, 48000.0), channels, 0, 48000);
        EXPECT_GT (meter.getLoudness(), -10.0f) << channels << " channels";

        feed (meter, silence(), channels, 48000, 3 * 48000 + 9600);
        EXPECT_EQ (meter.getLoudness(), floorDb) << channels << " channels";
    }
}

// Finite input of any size keeps the reading finite, and once it has left the ring the meter
// reads an ordinary signal as if the burst had never been.
TEST (LoudnessMeter, HugeFiniteInputKeepsTheReadingFiniteAndLeavesWithTheRing)
{
    for (float peak : { 1.0e20f, 1.0e30f, std::numeric_limits<float>::max() })
        for (double rate : { 48000.0, 768000.0 })
        {
            LoudnessMeter meter, reference;
            meter.prepare (2, 512, rate);
            reference.prepare (2, 512, rate);
            const auto ordinary = sineOn ({ 0, 1 }, 1000.0, rate);
            const auto burst = [peak] (int channel, long long n) { return (n + channel) % 2 == 0 ? peak : -peak; };
            const auto burstLength = (long long) rate / 10;

            feed (meter, burst, 2, 0, burstLength);
            EXPECT_TRUE (std::isfinite (meter.getLoudness())) << peak << " at " << rate << " Hz";

            feed (meter, ordinary, 2, burstLength, 4 * (long long) rate);
            feed (reference, ordinary, 2, burstLength, 4 * (long long) rate);
            EXPECT_NEAR (meter.getLoudness(), reference.getLoudness(), 0.01f) << peak << " at " << rate << " Hz";
        }
}

// The high-pass removes DC: once the step's decay has left the ring only the few-ulp residue of the
// single-precision filter is left, over 100 dB below the +2.4 dB that unweighted full-scale DC on
// two channels would read.
TEST (LoudnessMeter, DcIsRemovedByTheHighPass)
{
    for (float level : { 1.0f, -0.5f, 0.1f })
    {
        LoudnessMeter meter;
        meter.prepare (2, 512, 48000.0);
        const Signal dc = [level] (int, long long) { return level; };

        feed (meter, dc, 2, 0, 240);
        EXPECT_GT (meter.getLoudness(), -60.0f) << level;

        feed (meter, dc, 2, 240, 4 * 48000);
        EXPECT_LT (meter.getLoudness(), -100.0f) << level;
    }
}

TEST (LoudnessMeter, PrepareStartsAFreshMeasurement)
{
    const auto sine = sineOn ({ 0, 1 }, 1000.0, 48000.0);

    LoudnessMeter fresh;
    fresh.prepare (2, 512, 48000.0);
    feed (fresh, sine, 2, 0, 48000);

    LoudnessMeter reused;
    reused.prepare (1, 128, 44100.0);
    feed (reused, sineOn ({ 0 }, 3000.0, 44100.0, 0.5f), 1, 0, 3 * 44100);
    reused.prepare (2, 512, 48000.0);
    EXPECT_EQ (reused.getLoudness(), floorDb);

    feed (reused, sine, 2, 0, 48000);
    EXPECT_EQ (reused.getLoudness(), fresh.getLoudness());
}

// Meter channels missing from a block read as silent; block channels beyond the meter's are ignored.
TEST (LoudnessMeter, BlockChannelCountsThatDifferFromTheMeterAreTolerated)
{
    const auto sineOnFirst = sineOn ({ 0 }, 1000.0, 48000.0);

    LoudnessMeter reference;
    reference.prepare (2, 512, 48000.0);
    feed (reference, sineOnFirst, 2, 0, 48000);

    LoudnessMeter monoBlocks;
    monoBlocks.prepare (2, 512, 48000.0);
    feed (monoBlocks, sineOnFirst, 1, 0, 48000);
    EXPECT_EQ (monoBlocks.getLoudness(), reference.getLoudness());

    LoudnessMeter wideBlocks;
    wideBlocks.prepare (2, 512, 48000.0);
    feed (wideBlocks, sineOn ({ 0, 2, 3 }, 1000.0, 48000.0), 4, 0, 48000);
    EXPECT_EQ (wideBlocks.getLoudness(), reference.getLoudness());
}
