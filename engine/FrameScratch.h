#pragma once

#include "engine/EngineState.h"

namespace spindrel
{
/** Work rows of the frame engine. The bands that hold bins are gathered when the band table is
    built (their weights when the band limits change), and each channel's per-band values are
    packed in that order, so the stages walk short dense rows instead of the whole band table. */
struct FrameScratch
{
    int numActive = 0;
    int active[numBands] {};     // band index of each packed entry, ascending
    int firstBin[numBands] {};
    int lastBin[numBands] {};
    int binCount[numBands] {};
    float rangeWeight[numBands] {};
    bool crossfades[numBands] {}; // both neighbouring bands hold bins: the band's bins blend into theirs
    int numInactive = 0;
    int inactive[numBands] {};

    float levelDb[maxChannels][numBands] {};
    float detectorDb[maxChannels][numBands] {};
    float smoothedDetectorDb[maxChannels][numBands] {};
    float gainDb[maxChannels][numBands] {};    // weighted target, then smoothed along the bands
    float boundedGainDb[maxChannels][numBands] {}; // the final gain, bounded to what the bins can take
    float alongBands[numBands][4] {};             // the four rows smoothed along the bands, interleaved
    float binGainDb[maxNumBins + 4] {};           // per bin; the crossfade loops may run 3 past the end

    void gatherActiveBands (const FrequencyBand* bands) noexcept
    {
        numActive = 0;
        numInactive = 0;

        for (int b = 0; b < numBands; ++b)
        {
            const auto& band = bands[b];
            const int count = band.binCount;

            if (count <= 0)
            {
                inactive[numInactive++] = b;
                continue;
            }

            const int i = numActive++;
            active[i] = b;
            firstBin[i] = band.firstBin;
            lastBin[i] = band.lastBin;
            binCount[i] = count;

            // Settled by the next band: whether it is the neighbour above.
            crossfades[i] = b >= 1 && b <= numBands - 2 && count != 1 && i >= 1 && active[i - 1] == b - 1;

            if (i >= 1 && active[i - 1] != b - 1)
                crossfades[i - 1] = false;
        }

        if (numActive > 0)
            crossfades[numActive - 1] = false;

        takeRangeWeights (bands);
    }

    void takeRangeWeights (const FrequencyBand* bands) noexcept
    {
        for (int i = 0; i < numActive; ++i)
            rangeWeight[i] = bands[active[i]].rangeWeight;
    }
};
} // namespace spindrel
