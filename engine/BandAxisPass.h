#pragma once

#include <juce_dsp/juce_dsp.h>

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
        const float output = coefficients[0] * x + state[0];
        state[0] = coefficients[1] * x - coefficients[3] * output + state[1];
        state[1] = coefficients[2] * x - coefficients[4] * output;
        return output;
    }

private:
    float coefficients[5];
    float state[2] {};
};
} // namespace spindrel
