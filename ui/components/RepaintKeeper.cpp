/*
 * A 40 ms timer follows the window's current peer, moves the blank listener onto it, and compares
 * the time of the last blank with the clock to decide when to paint.
 */
#include "RepaintKeeper.h"

RepaintKeeper::RepaintKeeper (juce::Component& windowToKeep) : window (windowToKeep)
{
    lastBlankMs = juce::Time::getMillisecondCounter();
    startTimer (static_cast<int> (silenceMs / 3));
}

RepaintKeeper::~RepaintKeeper()
{
    stopTimer();
    detach();
}

void RepaintKeeper::onVBlank()
{
    lastBlankMs = juce::Time::getMillisecondCounter();
}

void RepaintKeeper::detach()
{
    // The peer may be gone already (the window left the desktop): only a live one is told.
    if (attachedPeer != nullptr && juce::ComponentPeer::isValidPeer (attachedPeer))
        attachedPeer->removeVBlankListener (this);
    attachedPeer = nullptr;
}

void RepaintKeeper::timerCallback()
{
    auto* peer = window.getPeer();

    if (peer != attachedPeer)
    {
        detach();
        attachedPeer = peer;
        if (peer != nullptr)
            peer->addVBlankListener (this);
        // A new peer gets the full 120 ms to send its first blank.
        lastBlankMs = juce::Time::getMillisecondCounter();
        return;
    }

    // Unsigned subtraction gives the right gap even when the millisecond counter wraps.
    if (peer != nullptr && juce::Time::getMillisecondCounter() - lastBlankMs > silenceMs)
    {
        stoodIn = true;
        peer->performAnyPendingRepaintsNow();
    }
}
