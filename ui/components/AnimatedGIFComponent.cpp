/*
 * A timer steps an index through the stored frames and repaints after each step; stopping rewinds
 * to frame 0.
 */
#include "AnimatedGIFComponent.h"

AnimatedGIFComponent::~AnimatedGIFComponent()
{
    stopTimer();
}

void AnimatedGIFComponent::setFrames (const juce::Array<juce::Image>& newFrames, const juce::Array<int>& newFrameDelays)
{
    frames = newFrames;
    frameDelays = newFrameDelays;
    // The old index could lie past the end of a shorter list.
    currentFrame = 0;
    repaint();
}

void AnimatedGIFComponent::start()
{
    startTimer (framePeriodMs);
}

void AnimatedGIFComponent::stop()
{
    stopTimer();
    currentFrame = 0;
    repaint();
}

void AnimatedGIFComponent::timerCallback()
{
    // With fewer than two frames there is nothing to step, so the timer ends itself; frames set
    // later need another start().
    if (frames.size() < 2)
    {
        currentFrame = 0;
        stopTimer();
        return;
    }

    if (++currentFrame >= frames.size())
        currentFrame = 0;

    repaint();
}

void AnimatedGIFComponent::paint (juce::Graphics& g)
{
    if (frames.isEmpty() || currentFrame >= frames.size())
        return;

    const auto& first = frames.getReference (0);
    g.drawImage (frames.getReference (currentFrame),
                 0, 0, getWidth(), getHeight(),
                 0, 0, first.getWidth(), first.getHeight());
}
