// The engine's fast building blocks against the JUCE and libm pieces they stand in for: the
// results must agree bit for bit, or within one rounding step where a libm call is replaced.

#include "engine/BandAxisPass.h"
#include "engine/FrameScratch.h"
#include "engine/FrameDelay.h"
#include "engine/LoudnessMeter.h"
#include "engine/RealFft.h"
#include "engine/SampleDelay.h"
#include "engine/SpectralGainRow.h"
#include "engine/SpectrumDelay.h"
#include "engine/VectorExp.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
using JuceDelay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None>;

// Counts the float steps between two values by comparing their bit patterns as integers. For
// finite floats of the same sign, neighbouring values differ by exactly 1, so 1.0f (0x3F800000)
// and the next float up (0x3F800001) are 1 apart.
int ulpDistance (float a, float b)
{
    std::int32_t ia, ib;
    // memcpy copies the bits without breaking the aliasing rules that a pointer cast would.
    std::memcpy (&ia, &a, sizeof (a));
    std::memcpy (&ib, &b, sizeof (b));
    return std::abs (ia - ib);
}
} // namespace

TEST (OptimisedPath, VectorExpWithinOneUlpOfStdExp)
{
    // Zero is checked exactly on its own, since a one-step error there would still pass the sweep
    // below.
    EXPECT_EQ (spindrel::vectorExp (0.0f), 1.0f);

    int worst = 0;

    // The sweep stays where exp gives finite normal floats. exp(88) is about 1.65e38, below the
    // float maximum near 3.4e38. exp(-87) is about 1.6e-38, above the smallest normal near
    // 1.18e-38. The step gives about 239,000 points.
    for (float x = -87.0f; x <= 88.0f; x += 0.000731f)
        worst = std::max (worst, ulpDistance (spindrel::vectorExp (x), std::exp (x)));

    // The bound is on the worst distance over the whole sweep, not on an average.
    EXPECT_LE (worst, 1);
}

// Drives the engine's delay and JUCE's non-interpolating line with the same random blocks and
// requires identical output. The delays run from none up to one below the shared maximum of 2205.
TEST (OptimisedPath, SampleDelayMatchesJuceDelayLineForAnyBlocking)
{
    // A fixed seed makes the block lengths and samples, and so any failure, repeat from run to
    // run.
    std::mt19937 random (7);

    for (const int delay : { 0, 1, 17, 431, 1775, 2204 })
    {
        SCOPED_TRACE (delay);
        spindrel::SampleDelay fast (9000);
        JuceDelay reference (9000);
        const juce::dsp::ProcessSpec spec { 48000.0, 4096, 2 };

        fast.prepare (spec);
        // Both lines get the same maximum of 2205, which the largest tested delay of 2204 stays
        // below.
        fast.setMaximumDelayInSamples (2205);
        fast.setDelay ((float) delay);

        reference.prepare (spec);
        reference.setMaximumDelayInSamples (2205);
        reference.setDelay ((float) delay);

        // Lengths from 0 to 3000 include empty calls, and a call may be shorter or longer than the
        // delay.
        std::uniform_int_distribution<int> length (0, 3000);
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);

        for (int block = 0; block < 40; ++block)
        {
            const int n = length (random);
            // jmax keeps the buffer at least one sample long when n is 0, while process is still
            // called with n = 0.
            juce::AudioBuffer<float> a (2, juce::jmax (1, n));

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    a.setSample (ch, i, sample (random));

            // The copy gives the reference the same input, because the fast line overwrites a in
            // place.
            juce::AudioBuffer<float> b (a);
            fast.process (a, n);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    // Each sample is pushed before it is popped. With delay 0 the pop returns the
                    // sample just pushed; with delay d it returns the one pushed d samples
                    // earlier, possibly in an earlier block.
                    reference.pushSample (ch, b.getSample (ch, i));
                    b.setSample (ch, i, reference.popSample (ch));
                }

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "block " << block << " sample " << i;
        }
    }
}

// Delays 0 to 3 cover every delay below the reference's maximum of 4. The reference is prepared
// for two channels, the same numbers as the template arguments.
TEST (OptimisedPath, FrameDelayMatchesJuceDelayLine)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);

    for (const int delay : { 0, 1, 2, 3 })
    {
        spindrel::FrameDelay<4, 2> fast;
        // Both lines start from zeros before the first push.
        fast.reset();
        JuceDelay reference (4);
        reference.prepare ({ 216.0, 16, 2 });

        for (int step = 0; step < 50; ++step)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float x = sample (random);
                fast.pushSample (ch, x);
                reference.pushSample (ch, x);
                // The delay is given with each pop. Each push is followed at once by its pop, so
                // delay 0 returns the value just pushed.
                ASSERT_EQ (fast.popSample (ch, delay), reference.popSample (ch, (float) delay)) << delay << " " << step;
            }
    }
}

// The pass is built from a JUCE filter and must reproduce its processSample output exactly for the
// same inputs.
TEST (OptimisedPath, BandAxisPassMatchesJuceFilterBitForBit)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> level (-200.0f, 0.0f);

    for (const float cutoff : { 0.495f, 0.13f, 0.015f })
    {
        SCOPED_TRACE (cutoff);
        juce::dsp::IIR::Filter<float> filter;
        // These are the bilinear second-order low-pass coefficients with Q = 1/sqrt(2), and the
        // cutoff is a fraction of the sample rate. At 0.495, just under Nyquist, k is about 0.0157
        // and b0 about 0.978. At 0.015, k is about 21 and b0 about 0.002. This covers a nearly
        // open filter and a narrow one.
        const float k = 1.0f / std::tan (juce::MathConstants<float>::pi * cutoff);
        const float b0 = 1.0f / ((1.0f + k * k) + 1.4142135f * k);
        filter.coefficients = new juce::dsp::IIR::Coefficients<float> (b0, 2.0f * b0, b0, 1.0f, (1.0f - k * k) * (2.0f * b0),
                                                                       ((1.0f - 1.4142135f * k) + k * k) * b0);
        filter.reset();
        // The pass is made after the reset, and the loop then feeds both the same value in
        // lockstep.
        spindrel::BandAxisPass pass (filter);

        for (int band = 0; band < 300; ++band)
        {
            const float x = level (random);
            ASSERT_EQ (pass.process (x), filter.processSample (x)) << band;
        }
    }
}

TEST (OptimisedPath, RealFftMatchesJuceFftWithinRounding)
{
    std::mt19937 random (5);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);

    for (int order = 11; order <= 14; ++order)
    {
        SCOPED_TRACE (order);
        // Orders 11 to 14 give sizes from 2048 to 16384.
        const int size = 1 << order;
        spindrel::RealFft fast (order);
        juce::dsp::FFT reference (order);
        // JUCE's real-only transform works in a buffer of twice the size. Only the first size
        // entries are filled with signal; the rest start at zero.
        std::vector<float> a ((size_t) (2 * size), 0.0f), b;

        for (int i = 0; i < size; ++i)
            a[(size_t) i] = sample (random);

        b = a;
        // With true, only the non-negative frequencies are computed. That is size / 2 + 1 complex
        // bins, which is size + 2 floats and the span the next loop compares.
        fast.performRealOnlyForwardTransform (a.data(), true);
        reference.performRealOnlyForwardTransform (b.data(), true);

        // Errors of a float FFT grow with log2(size) times the signal's overall magnitude.
        const float spectrumTolerance = 1e-6f * (float) order * std::sqrt ((float) size);

        // At order 11 the tolerance is 1e-6 * 11 * sqrt(2048), about 5.0e-4. At order 14 it is
        // 1e-6 * 14 * 128, about 1.8e-3.
        for (int i = 0; i < size + 2; ++i)
            ASSERT_NEAR (a[(size_t) i], b[(size_t) i], spectrumTolerance) << i;

        // Each inverse starts from its own transform's spectrum, so any difference left by the
        // forward step carries into this comparison as well.
        fast.performRealOnlyInverseTransform (a.data());
        reference.performRealOnlyInverseTransform (b.data());

        // Time samples are compared with a fixed bound that grows only with the order: 1.1e-5 at
        // order 11 and 1.4e-5 at order 14, for inputs within -1 to 1.
        for (int i = 0; i < size; ++i)
            ASSERT_NEAR (a[(size_t) i], b[(size_t) i], 1e-6f * (float) order) << i;
    }
}

// One ring holding a row of values per channel must delay each value exactly as a separate
// FrameDelay per value would. This must hold through delay changes, clears and resets.
TEST (OptimisedPath, SpectrumRingMatchesAFrameDelayPerValue)
{
    constexpr int capacity = 64;
    // The ring is made on the heap and reset before use, like each reference line below.
    auto ring = std::make_unique<spindrel::SpectrumDelay<4, 2, capacity>>();
    std::vector<spindrel::FrameDelay<4, 2>> reference (capacity);
    ring->reset();

    for (auto& line : reference)
        line.reset();

    std::mt19937 random (9);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    std::uniform_int_distribution<int> event (0, 19);

    // Delays as the engine uses them (0 or 2) and the others, and the clear and reset the engine
    // applies when a channel restarts or the look-ahead changes. As in the engine, the number of
    // values only changes with a reset (a new transform size comes with a new preparation).
    int numValues = capacity;

    for (int frame = 0; frame < 400; ++frame)
    {
        // The delay steps through 0, 1, 2 and 3 and then starts over, changing every 50 frames.
        // Frames 0 to 49 use 0, frames 50 to 99 use 1, and frame 200 starts over at 0. A change
        // mid-run checks that the new delay reads the right older values.
        const int delay = (frame / 50) % 4;
        // Out of 20 outcomes, 0 resets everything, 1 and 2 clear channel 0 or 1, and the other 17
        // leave the state alone.
        const int e = event (random);

        if (e == 0)
        {
            ring->reset();
            for (auto& line : reference)
                line.reset();

            // After a reset the value count moves within 8 to 63. At frame 10 it is 8 + 70 % 56 =
            // 22.
            numValues = 8 + (frame * 7) % (capacity - 8);
        }
        else if (e == 1 || e == 2)
        {
            ring->clear (e - 1);
            for (auto& line : reference)
                line.clear (e - 1);
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            // advance gives this channel's slots for the next frame. New values go into write, and
            // delayed is read for the values from delay frames back.
            const auto slots = ring->advance (ch, numValues, delay);

            for (int i = 0; i < numValues; ++i)
            {
                const float x = sample (random);
                // The write comes before the read because of delay 0. There the delayed value must
                // be the one just written, just as the reference's push then pop returns it.
                slots.write[i] = x;
                const float fromRing = slots.delayed[i];
                reference[(size_t) i].pushSample (ch, x);
                // Both sides only move values, so they must match exactly.
                ASSERT_EQ (fromRing, reference[(size_t) i].popSample (ch, delay)) << "frame " << frame << " channel " << ch << " value " << i;
            }
        }
    }
}

// Four passes run together, one per lane of each 4-float row. They must give exactly what each
// pass gives alone, in either direction along the entries.
TEST (OptimisedPath, BandAxisPassesInLanesMatchSinglePassesBitForBit)
{
    std::mt19937 random (13);
    std::uniform_real_distribution<float> level (-200.0f, 20.0f);
    std::uniform_real_distribution<float> cutoff (0.01f, 0.49f);

    // Lengths 0, 1 and 2 cover an empty run and runs shorter than the four lanes; 175 and 300
    // cover long runs.
    for (const int length : { 0, 1, 2, 175, 300 })
    {
        for (const bool downwards : { false, true })
        {
            SCOPED_TRACE (testing::Message() << length << (downwards ? " down" : " up"));
            juce::dsp::IIR::Filter<float> filters[4];

            for (auto& filter : filters)
                filter.coefficients = juce::dsp::IIR::Coefficients<float>::makeLowPass (1.0, cutoff (random));

            const spindrel::BandAxisPass passes[4] = { spindrel::BandAxisPass (filters[0]), spindrel::BandAxisPass (filters[1]),
                                                       spindrel::BandAxisPass (filters[2]), spindrel::BandAxisPass (filters[3]) };
            // At least one row is made, so rows.data() points into an allocation even at length 0.
            std::vector<std::array<float, 4>> rows ((size_t) std::max (length, 1));
            std::vector<std::array<float, 4>> expected (rows.size());

            for (int i = 0; i < length; ++i)
                for (int r = 0; r < 4; ++r)
                    rows[(size_t) i][(size_t) r] = level (random);

            for (int r = 0; r < 4; ++r)
            {
                // Each single run works on a copy, so every entry of passes keeps its starting
                // state for the lane run below.
                auto single = passes[r];

                for (int n = 0; n < length; ++n)
                {
                    // Downwards, the entries are visited from the last to the first, so a filter's
                    // state carries from higher entries to lower ones.
                    const int i = downwards ? length - 1 - n : n;
                    expected[(size_t) i][(size_t) r] = single.process (rows[(size_t) i][(size_t) r]);
                }
            }

            // The rows are handed over as float[4] arrays and processed in place, with lane r
            // going through passes[r].
            spindrel::BandAxisPass::runFourInLanes (passes, reinterpret_cast<float (*)[4]> (rows.data()), length, downwards);

            for (int i = 0; i < length; ++i)
                for (int r = 0; r < 4; ++r)
                    ASSERT_EQ (rows[(size_t) i][(size_t) r], expected[(size_t) i][(size_t) r]) << "entry " << i << " row " << r;
        }
    }
}

// The gain-row helpers must match plain scalar loops bit for bit, so they must round in the same
// order as the expressions below.
TEST (OptimisedPath, GainRowLoopsMatchPlainLoopsBitForBit)
{
    std::mt19937 random (17);
    std::uniform_real_distribution<float> gainDb (-60.0f, 12.0f);

    // Crossfades over band spans as they occur (1 to 40 bins), into a padded row.
    for (int binSpan = 1; binSpan <= 40; ++binSpan)
    {
        // Draws one centre gain and the gains at the lower and upper edges, in dB from -60 to 12.
        const float g = gainDb (random), lower = gainDb (random), upper = gainDb (random);
        const float span = (float) binSpan;
        // firstUpperHalf splits the span at its middle. Span 4 gives 2, so bins 0-1 are lower and
        // bins 2-4 upper. Span 5 gives 3. Span 1 gives 1, leaving bin 0 lower and bin 1 upper.
        const int firstUpperHalf = (binSpan + 1) / 2;
        // fast has 8 spare floats past the span, but only bins 0 to binSpan are compared.
        std::vector<float> fast ((size_t) binSpan + 8, 0.0f), plain ((size_t) binSpan + 1);

        spindrel::gainrow::crossfadeLowerHalf (fast.data(), firstUpperHalf, span, lower, g);
        spindrel::gainrow::crossfadeUpperHalf (fast.data(), firstUpperHalf, binSpan, span, g, upper);

        for (int m = 0; m < firstUpperHalf; ++m)
            plain[(size_t) m] = lower + (float) m / span * 2.0f * (g - lower);

        for (int m = firstUpperHalf; m <= binSpan; ++m)
            plain[(size_t) m] = g + (2.0f * ((float) m / span) - 1.0f) * (upper - g);

        for (int m = 0; m <= binSpan; ++m)
            ASSERT_EQ (fast[(size_t) m], plain[(size_t) m]) << "span " << binSpan << " bin " << m;
    }

    // Gains on interleaved spectra, in place and through a delay slot (also the same slot).
    std::uniform_real_distribution<float> value (-4.0f, 4.0f);

    // The bin counts are zero, counts below, at and past four, and a large odd count.
    for (const int numBins : { 0, 1, 3, 4, 7, 1025 })
    {
        // Spectra are interleaved real and imaginary pairs, two floats per bin, and each bin's
        // single gain scales both.
        std::vector<float> spectrum ((size_t) (2 * numBins)), gains ((size_t) numBins), older ((size_t) (2 * numBins));

        for (auto& x : spectrum) x = value (random);
        for (auto& x : gains) x = value (random);
        for (auto& x : older) x = value (random);

        const auto plainGains = [&] (const std::vector<float>& source)
        {
            std::vector<float> out ((size_t) (2 * numBins));
            for (int k = 0; k < numBins; ++k)
            {
                out[(size_t) (2 * k)] = source[(size_t) (2 * k)] * gains[(size_t) k];
                out[(size_t) (2 * k + 1)] = source[(size_t) (2 * k + 1)] * gains[(size_t) k];
            }
            return out;
        };

        auto inPlace = spectrum;
        // Output and source are the same and there is no store, so this is the plain in-place
        // gain.
        spindrel::gainrow::applyGains (inPlace.data(), inPlace.data(), nullptr, gains.data(), numBins);
        EXPECT_EQ (inPlace, plainGains (spectrum)) << numBins;

        auto delayed = spectrum;
        auto slot = older;
        auto store = std::vector<float> ((size_t) (2 * numBins));
        // With a separate slot and store, the output is the slot's older spectrum times the gains.
        // The store receives the incoming spectrum unchanged, which is one frame of delay.
        spindrel::gainrow::applyGains (delayed.data(), slot.data(), store.data(), gains.data(), numBins);
        EXPECT_EQ (delayed, plainGains (older)) << numBins;
        EXPECT_EQ (store, spectrum) << numBins;

        auto sameSlot = spectrum;
        auto ownSlot = std::vector<float> ((size_t) (2 * numBins));
        // With slot and store the same, the checks require the incoming spectrum to come straight
        // through with the gains, as if there were no delay.
        spindrel::gainrow::applyGains (sameSlot.data(), ownSlot.data(), ownSlot.data(), gains.data(), numBins);
        EXPECT_EQ (sameSlot, plainGains (spectrum)) << numBins;

        // Bins without a band only pass the look-ahead.
        auto passed = spectrum;
        auto passSlot = older;
        auto passStore = std::vector<float> ((size_t) (2 * numBins));
        // passOn does the same exchange without gains: the slot's older spectrum comes out and the
        // incoming one is stored.
        spindrel::gainrow::passOn (passed.data(), passSlot.data(), passStore.data(), numBins);
        EXPECT_EQ (passed, older) << numBins;
        EXPECT_EQ (passStore, spectrum) << numBins;

        auto passedSame = spectrum;
        // ownSlot serves as both slot and store here, and the input must come back unchanged.
        spindrel::gainrow::passOn (passedSame.data(), ownSlot.data(), ownSlot.data(), numBins);
        EXPECT_EQ (passedSame, spectrum) << numBins;
    }
}

namespace
{
/** The meter as written plainly: JUCE's filters over a work copy, each squared sample added to
    its 5 ms block, and the reading summed over the whole ring on every call. */
class ReferenceMeter
{
public:
    // blockLength is sampleRate / 200 samples, i.e. 5 ms: 240 at 48 kHz, 220 at 44.1 kHz and 960
    // at 192 kHz. With 600 blocks per channel the ring spans 3 s.
    ReferenceMeter (int numChannels, int blockSize, double sampleRate)
        : channels (numChannels), capacity (blockSize), blockLength ((int) sampleRate / 200),
          work (numChannels, blockSize), energy ((size_t) numChannels, std::vector<float> (600, 0.0f))
    {
        using Design = juce::dsp::IIR::ArrayCoefficients<float>;
        *highPass.state = Design::makeFirstOrderHighPass (sampleRate, 60.0f);
        *highShelf.state = Design::makeHighShelf (sampleRate, 1500.0f, 0.707f, 1.585f);
        // The filters are prepared for the block size, which is the largest piece process hands
        // them.
        const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels };
        highPass.prepare (spec);
        highShelf.prepare (spec);
    }

    void process (const juce::AudioBuffer<float>& block)
    {
        // Long calls are cut into pieces of at most the prepared size. For example, 1000 samples
        // with capacity 333 become 333, 333, 333 and 1.
        for (int start = 0; start < block.getNumSamples(); start += capacity)
        {
            const int length = std::min (capacity, block.getNumSamples() - start);

            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < length; ++i)
                    work.setSample (c, i, c < block.getNumChannels() && ! block.hasBeenCleared() ? block.getSample (c, start + i) : 0.0f);

            // The sub-block limits filtering to the samples copied for this piece.
            auto view = juce::dsp::AudioBlock<float> (work).getSubBlock (0, (size_t) length);
            highPass.process (juce::dsp::ProcessContextReplacing<float> (view));
            highShelf.process (juce::dsp::ProcessContextReplacing<float> (view));

            for (int i = 0; i < length; ++i)
            {
                for (int c = 0; c < channels; ++c)
                    energy[(size_t) c][(size_t) current] += work.getSample (c, i) * work.getSample (c, i);

                // After blockLength samples, the next ring slot becomes current and is zeroed so
                // it starts from nothing. This is how the oldest block is dropped.
                if (++count == blockLength)
                {
                    current = (current + 1) % 600;
                    count = 0;

                    for (auto& e : energy)
                        e[(size_t) current] = 0.0f;
                }
            }
        }
    }

    float reading() const
    {
        // The reading leaves out the current, still-filling block and averages the other 599. At
        // 48 kHz the norm is 1 / (599 * 240) = 1 / 143760.
        const float norm = 1.0f / (float) (599 * blockLength);
        float total = 0.0f;

        for (int c = 0; c < channels; ++c)
        {
            float sum = 0.0f;

            for (int j = 0; j < 600; ++j)
                if (j != current)
                    sum += energy[(size_t) c][(size_t) j];

            // Each channel's mean square has a floor of 1e-21, and channels 4 and 5 count 1.4
            // times.
            total += std::max (sum * norm, 1e-21f) * ((c == 4 || c == 5) ? 1.4f : 1.0f);
        }

        // A single silent channel gives 10 * -21 - 0.621 = -210.621, which the floor turns into
        // -200.
        return std::max (10.0f * std::log10 (total) - 0.621f, -200.0f);
    }

private:
    using Stage = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
    // current is the ring slot being filled, and count is the number of samples already in it.
    int channels, capacity, blockLength, current = 0, count = 0;
    juce::AudioBuffer<float> work;
    std::vector<std::vector<float>> energy;
    Stage highPass, highShelf;
};
} // namespace

// The engine meter must give the exact same reading as the reference after every call.
TEST (OptimisedPath, LoudnessMeterMatchesPlainMeterBitForBit)
{
    struct Case
    {
        int channels;
        int blockSize;
        double sampleRate;
    };

    // The cases cover 1 to 6 channels, with the weighted channels 4 and 5 only in the 6-channel
    // case. Block sizes go down to 64 and include an odd 333, at four sample rates.
    for (const auto [channels, blockSize, sampleRate] : { Case { 1, 512, 48000.0 }, Case { 2, 512, 48000.0 }, Case { 2, 64, 192000.0 },
                                                          Case { 3, 333, 44100.0 }, Case { 6, 256, 96000.0 } })
    {
        SCOPED_TRACE (testing::Message() << channels << " channels, " << blockSize << " at " << sampleRate);
        LoudnessMeter meter;
        meter.prepare (channels, blockSize, sampleRate);
        ReferenceMeter reference (channels, blockSize, sampleRate);

        // Seeding with the channel count keeps each case repeatable but different from the others.
        std::mt19937 random ((unsigned) channels);
        // Calls hold from zero samples up to three prepared blocks.
        std::uniform_int_distribution<int> length (0, 3 * blockSize);
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
        juce::AudioBuffer<float> block;

        // Calls of any length (also longer than prepared and empty), fewer channels than the meter,
        // cleared buffers, and a quiet stretch longer than the ring, where the filters' denormal
        // guard (applied once per prepared-size piece) decides the low bits of the reading.
        const double seconds = 8.0;
        long long position = 0;

        for (int call = 0; position < (long long) (seconds * sampleRate); ++call)
        {
            const int n = length (random);
            // Every seventh call (call % 7 == 3) has one channel fewer, but never none.
            const int bufferChannels = call % 7 == 3 ? std::max (1, channels - 1) : channels;
            // The last argument asks setSize to avoid reallocating, so the same buffer serves all
            // calls.
            block.setSize (bufferChannels, n, false, false, true);
            const double t = (double) position / sampleRate;
            // From 2 s to 6 s the signal drops to 3e-8 of full scale. That 4 s stretch outlasts
            // the 3 s ring.
            const float level = t >= 2.0 && t < 6.0 ? 3.0e-8f : 1.0f;

            for (int c = 0; c < bufferChannels; ++c)
                for (int i = 0; i < n; ++i)
                    block.setSample (c, i, level * sample (random));

            // Every eleventh call (call % 11 == 5) is cleared after filling, so both meters see a
            // block flagged as cleared.
            if (call % 11 == 5)
                block.clear();

            meter.process (block);
            reference.process (block);
            position += n;
            // Readings are compared exactly after every call, not just at the end.
            ASSERT_EQ (meter.getLoudness(), reference.reading()) << "call " << call << " at " << t << " s";
        }
    }
}

// The frame engine runs the channels' band stages side by side (two channels in the lanes of one
// vector): what one channel gets must not depend on whether the other is processed.
TEST (OptimisedPath, ChannelResultsDoNotDependOnTheOtherChannel)
{
    // With key on, the processor also gets a side-chain, so the key path runs alongside.
    for (const bool key : { false, true })
    {
        SCOPED_TRACE (key ? "stereo key" : "no key");
        // The key run gets four input channels; the other run gets two.
        const auto input = spindrel::test::noise (key ? 4 : 2, 48000, 0.5f, 21);

        // Each call builds and runs a fresh processor on the same input, with mid and side
        // switched as given.
        const auto bandValues = [&] (bool midOn, bool sideOn)
        {
            auto p = spindrel::test::makeProcessor();

            if (key)
                spindrel::test::enableSidechain (*p);

            spindrel::test::setParameter (*p, "mid", midOn ? 1.0f : 0.0f);
            spindrel::test::setParameter (*p, "side", sideOn ? 1.0f : 0.0f);
            spindrel::test::setParameter (*p, "contrast", 40.0f);
            spindrel::test::setParameter (*p, "tremolo", 1.0f);
            p->prepareToPlay (48000.0, 512);
            spindrel::test::processInBlocks (*p, input, { 512 });

            std::vector<float> values[2];

            // Four values are collected per band and channel, in band order, so the vectors line
            // up between runs.
            for (auto& band : p->bands)
                for (int ch = 0; ch < 2; ++ch)
                    for (const float v : { (float) band.gainDb[ch], band.smoothedDetectorDb[ch], band.contrastDb[ch], band.levelDb[ch] })
                        values[ch].push_back (v);

            return std::pair { values[0], values[1] };
        };

        const auto both = bandValues (true, true);
        // Mid alone must reproduce channel 0 of the run with both on, and side alone must
        // reproduce channel 1.
        EXPECT_EQ (bandValues (true, false).first, both.first);
        EXPECT_EQ (bandValues (false, true).second, both.second);
    }
}

// The packed band list the frame engine works on: every band that holds bins, in order, and the
// crossfade rule of the band table (inner band, more than one bin, both neighbours hold bins).
TEST (OptimisedPath, GatheredBandsFollowTheBandTable)
{
    std::mt19937 random (23);
    // Counts from -1 to 3 are clamped to 0, so a band is empty two times in five and gaps are
    // common.
    std::uniform_int_distribution<int> count (-1, 3);
    auto bands = std::make_unique<spindrel::FrequencyBand[]> (spindrel::numBands);
    auto scratch = std::make_unique<spindrel::FrameScratch>();

    for (int layout = 0; layout < 50; ++layout)
    {
        int bin = 0;

        for (int b = 0; b < spindrel::numBands; ++b)
        {
            const int n = layout == 0 ? 2 : std::max (0, count (random)); // also a table without gaps
            bands[(size_t) b].binCount = n;
            // Empty bands get -1 for both ends.
            bands[(size_t) b].firstBin = n > 0 ? bin : -1;
            bands[(size_t) b].lastBin = n > 0 ? bin + n - 1 : -1;
            // rangeWeight is the band index, so a packed entry taken from the wrong band shows.
            bands[(size_t) b].rangeWeight = (float) b;
            bin += n;
        }

        // Packs the bands that hold bins into scratch's arrays, which are read back against the
        // table below.
        scratch->gatherActiveBands (bands.get());
        int packed = 0;

        for (int b = 0; b < spindrel::numBands; ++b)
        {
            const auto& band = bands[(size_t) b];

            if (band.binCount <= 0)
                continue;

            ASSERT_LT (packed, scratch->numActive);
            EXPECT_EQ (scratch->active[packed], b);
            EXPECT_EQ (scratch->firstBin[packed], band.firstBin);
            EXPECT_EQ (scratch->lastBin[packed], band.lastBin);
            EXPECT_EQ (scratch->binCount[packed], band.binCount);
            EXPECT_EQ (scratch->rangeWeight[packed], band.rangeWeight);

            // In the first layout every band has two bins, so every band but the first and the
            // last crossfades.
            const bool crossfades = b >= 1 && b <= spindrel::numBands - 2 && band.binCount != 1
                                    && bands[(size_t) b - 1].binCount > 0 && bands[(size_t) b + 1].binCount > 0;
            EXPECT_EQ (scratch->crossfades[packed], crossfades) << "layout " << layout << " band " << b;
            ++packed;
        }

        EXPECT_EQ (scratch->numActive, packed);
        // Every band counts once, as either active or inactive.
        EXPECT_EQ (scratch->numInactive, spindrel::numBands - packed);
    }
}
