#pragma once

namespace spindrel::bench
{
/** Paint time of the editor's spectral display at 796 x 138 and at twice that in pixels, fed from
    a processor running the benchmark programme between paints. Prints a table. */
void runDisplayBench (int paints = 1000);
} // namespace spindrel::bench
