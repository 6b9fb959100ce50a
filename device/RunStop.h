#pragma once

// How a run ends when it is asked to stop. While it writes, it stops between blocks, and a
// transfer in flight gets a short grace before it is ended (a device that answers finishes
// its block; one that stopped answering is not waited for). Once every block is written, the
// closing steps still go out, so that the device is left finished, but within a bounded time
// from the stop request.

#include <chrono>
#include <functional>
#include <optional>

class RunStop
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds writingGrace { 1000 };
    static constexpr std::chrono::milliseconds closingGrace { 2000 };

    explicit RunStop (std::function<bool()> stopRequested) : asked (std::move (stopRequested)) {}

    /// True once a stop has been asked for; remembers when it was first seen.
    bool requested()
    {
        if (! seenAt && asked && asked())
            seenAt = Clock::now();
        return seenAt.has_value();
    }

    /// From here on, a stop lets the run finish its closing steps.
    void enterClosing() { closing = true; }
    bool isClosing() const { return closing; }

    /// True when the transfer in flight is to be ended now.
    bool abortTransfer()
    {
        return requested() && Clock::now() - *seenAt >= (closing ? closingGrace : writingGrace);
    }

    /// The time a closing step may still take: `wanted`, or what is left of the grace after a
    /// stop (0 once it has run out).
    int closingTimeLeftMs (int wanted)
    {
        if (! requested())
            return wanted;

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (*seenAt + closingGrace - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<int> (left < wanted ? left : wanted);
    }

    std::function<bool()> abortCheck()
    {
        return [this] { return abortTransfer(); };
    }

private:
    std::function<bool()> asked;
    std::optional<Clock::time_point> seenAt;
    bool closing = false;
};
