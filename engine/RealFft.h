#pragma once

namespace spindrel
{
/** A real FFT of one size on FFTW, with the layout and scaling of JUCE's real-only transforms:
    the forward transform writes bin k as (real, imaginary) at 2k and 2k + 1 of the buffer
    (2 * size floats) and does not scale; the inverse reads that layout, writes size samples and
    scales by 1 / size.

    JUCE's binding plans FFTW in place, which makes FFTW allocate a scratch buffer on every call;
    these plans are out of place on aligned arrays the object owns, so a transform never
    allocates, never locks and never waits. Only construction plans (under a process-wide lock,
    as FFTW's planner is not thread-safe). */
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int getSize() const noexcept { return size; }

    void performRealOnlyForwardTransform (float* data, bool onlyCalculateNonNegativeFrequencies = true) const noexcept;
    void performRealOnlyInverseTransform (float* data) const noexcept;

private:
    int size;
    float* timeScratch;
    float* frequencyScratch; // size / 2 + 1 complex values
    void* forwardPlan;
    void* inversePlan;
};
} // namespace spindrel
