#pragma once

namespace spindrel::bench
{
/** The editor's cost on the message thread: the editor open on a prepared processor while audio
    plays through it in real time on another thread, the message loop running for the given time.
    Prints the message thread's CPU time per wall time (share of one core) and the timer rate the
    editor settled on. Headless, each tick paints what a window's peer would repaint. */
void printEditorCost (double seconds);
} // namespace spindrel::bench
