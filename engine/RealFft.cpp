#include "engine/RealFft.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>

namespace spindrel
{
namespace
{
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}

// Transforms alive in this binary: when the last one goes, FFTW's planner memory goes too, so a
// host that loads and unloads the plug-in does not lose it each time.
int liveTransforms = 0;
} // namespace

RealFft::RealFft (int order)
    : size (1 << order),
      timeScratch (fftwf_alloc_real ((size_t) size)),
      frequencyScratch (reinterpret_cast<float*> (fftwf_alloc_complex ((size_t) (size / 2 + 1))))
{
    std::lock_guard<std::mutex> guard (plannerLock());
    ++liveTransforms;
    auto* spectrum = reinterpret_cast<fftwf_complex*> (frequencyScratch);
    forwardPlan = fftwf_plan_dft_r2c_1d (size, timeScratch, spectrum, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d (size, spectrum, timeScratch, FFTW_ESTIMATE);
}

RealFft::~RealFft()
{
    std::lock_guard<std::mutex> guard (plannerLock());
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    fftwf_free (timeScratch);
    fftwf_free (frequencyScratch);

    if (--liveTransforms == 0)
        fftwf_cleanup();
}

void RealFft::performRealOnlyForwardTransform (float* data, bool onlyCalculateNonNegativeFrequencies) const noexcept
{
    std::copy_n (data, size, timeScratch);
    fftwf_execute (static_cast<fftwf_plan> (forwardPlan));
    std::copy_n (frequencyScratch, size + 2, data);

    if (onlyCalculateNonNegativeFrequencies)
        return;

    // The negative frequencies are the conjugates of the positive ones.
    for (int k = size / 2 + 1; k < size; ++k)
    {
        data[2 * k] = data[2 * (size - k)];
        data[2 * k + 1] = -data[2 * (size - k) + 1];
    }
}

void RealFft::performRealOnlyInverseTransform (float* data) const noexcept
{
    std::copy_n (data, size + 2, frequencyScratch);
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));
    const float scale = 1.0f / (float) size;

    for (int i = 0; i < size; ++i)
        data[i] = timeScratch[i] * scale;
}
} // namespace spindrel
