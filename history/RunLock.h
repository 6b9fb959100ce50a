#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/// Tells a run that is still going from one that ended without saying so (a crash, a power
/// cut, a killed process). A run holds an exclusive lock on a file of its own for as long as
/// its process lives; the operating system drops the lock when the process ends in any way,
/// so a reused process number can never make a dead run look alive.
class RunLock
{
public:
    /// Takes the lock on `file` (created when missing); null when it cannot be taken.
    static std::unique_ptr<RunLock> acquire (const juce::File& file);

    /// True when some process holds the lock on `file` now.
    static bool isHeld (const juce::File& file);

    /// Removes `file` when its run has ended; false when a run holds it (or it stays).
    static bool removeIfEnded (const juce::File& file);

    ~RunLock();

private:
    struct Handle;
    explicit RunLock (std::unique_ptr<Handle>);
    std::unique_ptr<Handle> handle;

    JUCE_DECLARE_NON_COPYABLE (RunLock)
};
