#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/// The memory a large download is read into, made ready a little ahead of the reads.
///
/// On Linux the system is asked to back it with large pages, and a thread of its own asks for
/// its pages up to a bounded stretch past what has arrived: on a fast link the reads then seldom
/// stop for a new page, and a server that announces far more than it sends costs no more memory
/// than what arrived and that stretch. Only pages are asked for; no byte is written. The reader
/// owns it and destroys it, which waits for the thread, before the memory moves or goes.
/// Elsewhere it does nothing.
class BodyPages
{
public:
    BodyPages (void* data, size_t bytes);
    ~BodyPages();

    /// The reads have filled this many bytes from the start.
    void filled (size_t bytes);

private:
    struct Worker;
    std::unique_ptr<Worker> worker;

    JUCE_DECLARE_NON_COPYABLE (BodyPages)
};
