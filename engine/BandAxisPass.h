#pragma once

#include <juce_dsp/juce_dsp.h>

#include "engine/FloatQuad.h"

namespace spindrel
{
/** Runs a band-axis filter's coefficients from a zero state, in the same transposed direct form
    and operation order as JUCE's IIR filter, without its per-sample indirections. */
class BandAxisPass
{
public:
    explicit BandAxisPass (const juce::dsp::IIR::Filter<float>& filter)
    {
        const float* c = filter.coefficients->getRawCoefficients();
        std::copy_n (c, 5, coefficients);
    }

    float process (float x) noexcept
    {
        return step (coefficients, state[0], state[1], x);
    }

    /** Runs four passes side by side, in place over interleaved rows (rows[i][r] is entry i of
        row r), upwards or downwards, each from its current state; the passes themselves are left
        as they were. Each pass is a latency-bound recurrence: as the four lanes of one vector
        they run together, and every row gets exactly what its pass alone would give. */
    static void runFourInLanes (const BandAxisPass (&passes)[4], float (*rows)[4], int length, bool downwards) noexcept
    {
        FloatQuad c[5];

        for (int k = 0; k < 5; ++k)
            c[k] = FloatQuad::of (passes[0].coefficients[k], passes[1].coefficients[k],
                                  passes[2].coefficients[k], passes[3].coefficients[k]);

        auto s0 = FloatQuad::of (passes[0].state[0], passes[1].state[0], passes[2].state[0], passes[3].state[0]);
        auto s1 = FloatQuad::of (passes[0].state[1], passes[1].state[1], passes[2].state[1], passes[3].state[1]);

        const auto stepAt = [&] (int i)
        {
            const auto x = FloatQuad::load (rows[i]);
            step (c, s0, s1, x).store (rows[i]);
        };

        if (downwards)
            for (int i = length - 1; i >= 0; --i)
                stepAt (i);
        else
            for (int i = 0; i < length; ++i)
                stepAt (i);
    }

private:
    template <typename Value>
    static Value step (const Value* c, Value& s0, Value& s1, Value x) noexcept
    {
        const Value output = c[0] * x + s0;
        s0 = c[1] * x - c[3] * output + s1;
        s1 = c[2] * x - c[4] * output;
        return output;
    }

    float coefficients[5];
    float state[2] {};
};
} // namespace spindrel
