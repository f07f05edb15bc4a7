// Preparation: frame geometry and latency by sample rate, the analysis window, the band table and
// the map of transform bins to bands, repeated preparations and the defaults request.

#include "EngineTestHelpers.h"

using namespace spindrel::test;

namespace
{
/** Frame geometry worked out from the design rules: a window of about 37 ms (or the whole
    transform when that is shorter), eight frames per window, two hops of look-ahead for the key. */
struct Geometry
{
    // sidechainLookahead is zero when the key input is off. latency is the window's last sample
    // index plus that look-ahead.
    int fftSize, numBins, hopSize, windowLength, sidechainLookahead, latency;
    float overlap, frameRate;
};

// Recomputes the geometry independently of the processor, so the test compares against the rules
// rather than against the processor's own output. Worked at 48 kHz: transform 2048, span 42.67 ms,
// overlap 0.1328, kept span 1775.1, hop 222, window 1776, latency 1775. The key adds round(48000 ×
// 2 / 216.2) = 444, giving 2219.
Geometry expectedGeometry (double sampleRate, bool sidechain)
{
    Geometry g {};
    // The transform order rises by one each time the rate passes 60000, 120000 or 240000 Hz. The
    // tests are strict, so 60000 stays at 2048 points while 60000.5 moves to 4096.
    const int order = sampleRate > 240000.0 ? 14 : sampleRate > 120000.0 ? 13 : sampleRate > 60000.0 ? 12 : 11;
    g.fftSize = 1 << order;
    g.numBins = g.fftSize / 2 + 1;

    const float span = (float) g.fftSize / (float) sampleRate;
    const float windowSeconds = 0.037f;
    // When the transform lasts less than the window time, nothing is cut off. At 60 kHz, 2048
    // samples last 34.1 ms, so overlap is 0, the hop is 2048 / 8 = 256 and the latency is 2047.
    g.overlap = span < windowSeconds ? 0.0f : 1.0f - windowSeconds / span;

    const float keptSpan = (1.0f - g.overlap) * (float) (g.fftSize - 1);
    // The kept span is truncated, one is added, and the sum is divided by eight with truncation.
    // At 44.1 kHz that gives (1630 + 1) / 8 = 203.
    g.hopSize = ((int) keptSpan + 1) / 8;
    g.windowLength = std::min (g.fftSize, 8 * g.hopSize);
    g.frameRate = (float) sampleRate / (float) g.hopSize;
    // Two hops in samples: rate × 2 / (rate / hop) is about 2 × hop, rounded to the nearest
    // integer. The max keeps the divisor at one or more.
    g.sidechainLookahead = sidechain ? (int) std::nearbyint ((float) sampleRate * 2.0f / std::max (g.frameRate, 1.0f)) : 0;
    g.latency = g.windowLength - 1 + g.sidechainLookahead;
    return g;
}

struct RateCase
{
    double sampleRate;
    bool sidechain;
};

// Builds names such as 60000_5_sidechain. The decimal point becomes an underscore because Google
// Test accepts only letters, digits and underscores in parameter names.
std::string rateName (const ::testing::TestParamInfo<RateCase>& info)
{
    auto name = juce::String (info.param.sampleRate, 1).replaceCharacter ('.', '_');
    return (name + (info.param.sidechain ? "_sidechain" : "")).toStdString();
}

std::vector<RateCase> allRateCases()
{
    std::vector<RateCase> cases;

    // The rates straddle each order threshold, including 60000 against 60000.5. Each rate runs
    // with and without the key input, giving 26 cases.
    for (double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 60000.0, 60000.5, 88200.0, 96000.0, 120000.0,
                         176400.0, 192000.0, 240000.0, 384000.0 })
        for (bool sidechain : { false, true })
            cases.push_back ({ rate, sidechain });

    return cases;
}
} // namespace

class PreparationByRate : public ::testing::TestWithParam<RateCase> {};

TEST_P (PreparationByRate, GeometryLatencyAndWindow)
{
    const auto [rate, sidechain] = GetParam();
    auto p = makeProcessor();

    // The key is enabled before prepareToPlay, so the preparation sees its two channels and adds
    // the two-hop look-ahead.
    if (sidechain)
        enableSidechain (*p);

    p->prepareToPlay (rate, 512);
    const auto g = expectedGeometry (rate, sidechain);

    EXPECT_EQ (p->fftSize, g.fftSize);
    EXPECT_EQ (1 << p->fftOrder, g.fftSize);
    EXPECT_EQ (p->numBins, g.numBins);
    EXPECT_EQ (p->numOverlaps, 8);
    EXPECT_FLOAT_EQ (p->overlapFraction, g.overlap);
    EXPECT_EQ (p->hopSize, g.hopSize);
    EXPECT_EQ (p->windowLength, g.windowLength);
    EXPECT_FLOAT_EQ (p->frameRate, g.frameRate);
    EXPECT_EQ (p->numSidechainChannels, sidechain ? 2 : 0);
    EXPECT_EQ (p->sidechainActive, sidechain ? 1 : 0);
    EXPECT_EQ (p->lookaheadFrames, sidechain ? 2.0f : 0.0f);
    EXPECT_EQ (p->sidechainLookahead, g.sidechainLookahead);
    EXPECT_EQ (p->latencySamples, g.latency);
    EXPECT_EQ (p->getLatencySamples(), g.latency);
    // latencyBlocks is the latency measured in 512-sample blocks, for example 1775 / 512 ≈ 3.47 at
    // 48 kHz.
    EXPECT_FLOAT_EQ (p->latencyBlocks, (float) g.latency / 512.0f);
    EXPECT_EQ (p->prepared, 1);
    EXPECT_EQ (p->needsPrepare, 0);

    // Worked values of the common rates, written out.
    struct Worked { double rate; int plain, withKey; };
    // These fixed numbers catch a slip shared by the processor and expectedGeometry. Each withKey
    // value is plain plus two hops, for example 2029 = 1623 + 2 × 203 at 44.1 kHz.
    for (const auto& w : { Worked { 44100.0, 1623, 2029 }, Worked { 48000.0, 1775, 2219 }, Worked { 60000.0, 2047, 2559 },
                           Worked { 96000.0, 3551, 4439 }, Worked { 192000.0, 7103, 8879 } })
        if (w.rate == rate)
            EXPECT_EQ (p->getLatencySamples(), sidechain ? w.withKey : w.plain);

    // A periodic Hann window of windowLength points plus its closing point.
    const int n = p->windowLength;
    // With windowLength + 1 points, index n exists and equals index 0 up to tolerance, so points 0
    // to n-1 form the periodic window.
    ASSERT_EQ (p->window.size(), n + 1);
    EXPECT_EQ (p->window[0], 0.0f);
    // The peak sits at n / 2, where the cosine term is cos(π) = −1. n is always eight hops, so it
    // is even.
    EXPECT_NEAR (p->window[n / 2], 1.0f, 1e-6f);
    EXPECT_NEAR (p->window[n], 0.0f, 1e-6f);

    for (int i = 0; i <= n; ++i)
    {
        // The reference is computed in double, so the 2e-6 tolerance measures the processor's
        // float table. The second check confirms symmetry about n / 2.
        const double expected = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / n);
        ASSERT_NEAR (p->window[i], expected, 2e-6) << "i = " << i;
        ASSERT_NEAR (p->window[i], p->window[n - i], 2e-6) << "i = " << i;
    }

    // The bins' frequencies follow the transform size.
    for (int k = 0; k < p->numBins; ++k)
        ASSERT_FLOAT_EQ (p->bins[k].frequency, (float) k * (float) rate / (float) g.fftSize) << "k = " << k;
}

INSTANTIATE_TEST_SUITE_P (Preparation, PreparationByRate, ::testing::ValuesIn (allRateCases()), rateName);

//==================================================================================================
class BandMapByRate : public ::testing::TestWithParam<double> {};

TEST_P (BandMapByRate, BandsEdgesBinsAndLinks)
{
    const double rate = GetParam();
    auto p = makePrepared (rate);
    const auto& bands = p->bands;
    constexpr int numBands = spindrel::numBands;

    // Edges: 300 log-spaced bands from 20 Hz to 22,050 Hz that meet without gaps.
    EXPECT_NEAR (bands[0].lowFrequency, 20.0f, 1e-4f);
    // The tolerance around 22050.006 accepts a float top edge just above 22050. This is what lets
    // the 44.1 kHz Nyquist bin at exactly 22050 Hz fall inside the last band.
    EXPECT_NEAR (bands[numBands - 1].highFrequency, 22050.006f, 1e-3f);
    // This is the natural-log width of one band. Band i's lower edge is 20 × e^(i × step), so the
    // edge after the last band reaches 22050 Hz.
    const double step = std::log (22050.0 / 20.0) / numBands;

    for (int i = 0; i < numBands; ++i)
    {
        SCOPED_TRACE ("band " + std::to_string (i));
        const auto& band = bands[i];
        EXPECT_NEAR (band.lowFrequency, 20.0 * std::exp (i * step), 2e-5 * band.lowFrequency);
        // Each centre is the geometric mean of its band's edges. position is that centre on
        // normalisedLogFrequency's scale.
        EXPECT_NEAR (band.centreFrequency, std::sqrt ((double) band.lowFrequency * band.highFrequency), 2e-5 * band.centreFrequency);
        EXPECT_NEAR (band.position, normalisedLogFrequency (band.centreFrequency), 2e-6);

        // Neighbouring edges are compared exactly, so adjacent bands must share one stored value.
        if (i + 1 < numBands)
            EXPECT_EQ (band.highFrequency, bands[i + 1].lowFrequency);
    }

    // Bins: each band takes the bins above its lower edge up to and including its upper edge.
    int assigned = 0;
    int active = 0;
    int previousLastBin = -1;

    for (int i = 0; i < numBands; ++i)
    {
        SCOPED_TRACE ("band " + std::to_string (i));
        const auto& band = bands[i];

        // A band narrower than the bin spacing may hold no bin. Such a band is marked with -1 in
        // both indices.
        if (band.binCount == 0)
        {
            EXPECT_EQ (band.firstBin, -1);
            EXPECT_EQ (band.lastBin, -1);
            continue;
        }

        ++active;
        assigned += band.binCount;
        // Bin 0 sits at 0 Hz, below the 20 Hz lower edge, so no band may own it. This also keeps
        // firstBin - 1 in range for the next checks.
        EXPECT_GE (band.firstBin, 1);
        EXPECT_EQ (band.lastBin - band.firstBin + 1, band.binCount);
        // Together with the next check, this places the lower edge at or above bin firstBin-1 and
        // below bin firstBin. Ownership is therefore half-open: above low, up to and including
        // high.
        EXPECT_GT (p->bins[band.firstBin].frequency, band.lowFrequency);
        EXPECT_LE (p->bins[band.firstBin - 1].frequency, band.lowFrequency);
        EXPECT_LE (p->bins[band.lastBin].frequency, band.highFrequency);

        // The bin after the last owned bin must lie above the upper edge, unless the band already
        // ends at the Nyquist bin.
        if (band.lastBin + 1 < p->numBins)
            EXPECT_GT (p->bins[band.lastBin + 1].frequency, band.highFrequency);

        // A band with bins must start right after the previous band with bins, whatever empty
        // bands lie between them.
        if (previousLastBin >= 0)
            EXPECT_EQ (band.firstBin, previousLastBin + 1) << "the bands with bins cover the spectrum without gaps";

        previousLastBin = band.lastBin;
    }

    // Counts the bins in (20 Hz, top edge] directly. If each such bin is owned exactly once, the
    // sum of binCount equals this count.
    int expectedAssigned = 0;
    for (int k = 0; k < p->numBins; ++k)
        if (p->bins[k].frequency > bands[0].lowFrequency && p->bins[k].frequency <= bands[numBands - 1].highFrequency)
            ++expectedAssigned;

    EXPECT_EQ (assigned, expectedAssigned);
    EXPECT_EQ (p->numActiveBandsForEQ, active);

    // Links to the nearest bands with bins; band 0 is only ever the fallback of the lower link.
    for (int i = 0; i < numBands; ++i)
    {
        // previousActiveBand is the nearest lower band with bins, searching down to band 1 only,
        // and falls back to 0. So band 0 is never found by the search.
        int previous = 0;
        for (int j = i - 1; j >= 1 && previous == 0; --j)
            if (bands[j].binCount > 0)
                previous = j;

        // nextActiveBand is the nearest higher band with bins, falling back to the last band. For
        // the last band itself the search starts at that band.
        int next = numBands - 1;
        for (int j = std::min (i + 1, numBands - 1); j < numBands; ++j)
            if (bands[j].binCount > 0) { next = j; break; }

        EXPECT_EQ (bands[i].previousActiveBand, previous) << "band " << i;
        EXPECT_EQ (bands[i].nextActiveBand, next) << "band " << i;
    }

    const int firstWithBins = (int) (std::find_if (std::begin (bands), std::end (bands), [] (const auto& b) { return b.binCount > 0; }) - std::begin (bands));
    EXPECT_EQ (p->firstActiveBand, firstWithBins);

    // At 44.1 kHz bins are 21.5 Hz apart. Band 3 spans about 21.45 to 21.96 Hz and is the first to
    // hold a bin, bin 1 at 21.53 Hz. At 48 kHz, bin 1 at 23.44 Hz lands in band 6.
    if (rate == 44100.0)
    {
        EXPECT_EQ (active, 178);
        EXPECT_EQ (p->firstActiveBand, 3);
        EXPECT_EQ (bands[numBands - 1].lastBin, p->numBins - 1) << "the Nyquist bin falls into the last band";
    }

    if (rate == 48000.0)
    {
        EXPECT_EQ (active, 175);
        EXPECT_EQ (p->firstActiveBand, 6);
    }

    // At 32 kHz the Nyquist bin is at 16 kHz. Bands wholly above it hold no bins, so their next
    // link falls back to the last band.
    if (rate == 32000.0)
    {
        int lastActive = 0;

        for (int i = 0; i < numBands; ++i)
        {
            if (bands[i].lowFrequency >= 16000.0f)
                EXPECT_EQ (bands[i].binCount, 0) << "band " << i;

            if (bands[i].binCount > 0)
                lastActive = i;
        }

        for (int i = lastActive; i < numBands; ++i)
            EXPECT_EQ (bands[i].nextActiveBand, numBands - 1) << "band " << i;
    }
}

// Each instance is named by its whole-number rate, such as 44100.
INSTANTIATE_TEST_SUITE_P (Preparation, BandMapByRate, ::testing::Values (22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param); });

//==================================================================================================
TEST (Preparation, RepeatedWithTheSameArgumentsChangesNothing)
{
    auto p = makePrepared (48000.0, 512);
    // makePrepared has already requested defaults once, so clearing the flag shows whether the
    // next call requests them again.
    ASSERT_EQ (p->defaultsRequested, 1);

    // Marks that a full preparation would overwrite.
    p->defaultsRequested = 0;
    // Each mark detects one part of a full preparation: the defaults request, band state,
    // reapplied parameters and the latency report.
    p->bands[100].gainDb[0] = 3.0f;
    p->tremoloRate = 7.0f;
    p->setLatencySamples (0);

    // The rate and block size are the same as before, so every mark survives: the call does no
    // preparation work.
    p->prepareToPlay (48000.0, 512);

    EXPECT_EQ (p->defaultsRequested, 0);
    EXPECT_EQ (p->bands[100].gainDb[0], 3.0f);
    EXPECT_EQ (p->tremoloRate, 7.0f) << "the parameters were applied again";
    EXPECT_EQ (p->getLatencySamples(), 0) << "the latency was reported again";
    EXPECT_EQ (p->needsPrepare, 0);

    // A block-size change alone prepares in full.
    p->prepareToPlay (48000.0, 256);

    EXPECT_EQ (p->defaultsRequested, 1);
    EXPECT_EQ (p->bands[100].gainDb[0], 0.0f);
    // 3.8 comes from the parameters and replaces the 7.0 set directly, showing they were applied
    // again.
    EXPECT_FLOAT_EQ (p->tremoloRate, 3.8f);
    EXPECT_EQ (p->getLatencySamples(), 1775);
    EXPECT_EQ (p->blockSize, 256);
    // That is 1775 / 256 ≈ 6.93 blocks.
    EXPECT_FLOAT_EQ (p->latencyBlocks, 1775.0f / 256.0f);
}

TEST (Preparation, ChangedRateOrLayoutPreparesInFull)
{
    auto p = makePrepared (48000.0, 512);
    EXPECT_EQ (p->getLatencySamples(), 1775);

    // A rate change alone re-prepares. At 44.1 kHz the hop is 203 and the latency is 1623.
    p->prepareToPlay (44100.0, 512);
    EXPECT_EQ (p->getLatencySamples(), 1623);
    EXPECT_EQ (p->hopSize, 203);

    enableSidechain (*p);
    // At the same rate and block size, enabling the key still re-prepares. The latency grows by
    // two hops, 406, to 2029.
    p->prepareToPlay (44100.0, 512);
    EXPECT_EQ (p->numSidechainChannels, 2);
    EXPECT_EQ (p->getLatencySamples(), 2029);

    // A mono layout drops the key channels, so the latency returns to 1623.
    setMonoLayout (*p);
    p->prepareToPlay (44100.0, 512);
    EXPECT_EQ (p->numChannels, 1);
    EXPECT_EQ (p->numSidechainChannels, 0);
    EXPECT_EQ (p->sidechainActive, 0);
    EXPECT_EQ (p->getLatencySamples(), 1623);
}

TEST (Preparation, DefaultsAreRequestedOnlyWhileNothingWasChangedOrRestored)
{
    // Restores a state saved by a second processor whose mix was set to 60.
    const auto restoreAState = [] (SpindrelAudioProcessor& p)
    {
        auto donor = makeProcessor();
        setParameter (*donor, "mix", 60.0f);
        juce::MemoryBlock state;
        donor->getStateInformation (state);
        p.setStateInformation (state.getData(), (int) state.getSize());
    };

    using Step = std::function<void (SpindrelAudioProcessor&)>;
    const Step prepare = [] (auto& p) { p.prepareToPlay (48000.0, 512); };
    // Clearing the flag means a later step must set it again for a case expecting 1 to pass.
    const Step clear = [] (auto& p) { p.defaultsRequested = 0; };
    const Step changeParameter = [] (auto& p) { setParameter (p, "amount", 50.0f); };
    const Step newBlockSize = [] (auto& p) { p.prepareToPlay (48000.0, 256); };
    const Step newRate = [] (auto& p) { p.prepareToPlay (44100.0, 512); };
    // Runs the work queued for the first audio block, which can renew the defaults request.
    const Step firstBlock = [] (auto& p) { applyQueuedChanges (p); };

    struct Case { const char* name; std::vector<Step> steps; int expected; };
    // The cases show that preparation or the first block requests defaults only while no parameter
    // has been set and no state restored. Once either happens, later preparations and blocks leave
    // the flag at 0.
    const Case cases[] = {
        { "fresh, first preparation", { prepare }, 1 },
        { "fresh, first block after a cleared request", { prepare, clear, firstBlock }, 1 },
        { "fresh, block-size change", { prepare, clear, newBlockSize }, 1 },
        { "parameter changed before the first preparation", { changeParameter, prepare }, 0 },
        { "state restored before the first preparation", { restoreAState, prepare }, 0 },
        { "parameter changed, then first block", { prepare, clear, changeParameter, firstBlock }, 0 },
        { "parameter changed, then block-size change", { prepare, firstBlock, clear, changeParameter, newBlockSize }, 0 },
        { "state restored, then rate change", { prepare, clear, restoreAState, newRate }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from a fresh processor, so no flag carries over between cases.
        auto p = makeProcessor();

        for (const auto& step : c.steps)
            step (*p);

        EXPECT_EQ (p->defaultsRequested, c.expected);
    }
}
