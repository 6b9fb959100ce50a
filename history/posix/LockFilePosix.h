#pragma once

#include <juce_core/juce_core.h>

/// The two steps every lock file of the history's takes on its way to an flock() lock: the run
/// locks and the lock that moving a damaged file aside takes.
namespace LockFile
{
/// Opens `file` with `flags` (created for its owner alone with O_CREAT), never through a link
/// and never waiting on a FIFO; -1 when it cannot be opened or is not a regular file.
int open (const juce::File& file, int flags);

/// flock()s `descriptor` with `operation` without waiting: 0 when held, else -1 with errno
/// (EWOULDBLOCK when another open file description holds it).
int tryLock (int descriptor, int operation);
} // namespace LockFile
