#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/// Plays a list of frames in an endless loop, one frame every 50 ms whatever delays the
/// file asked for, each frame stretched over the component from frame 0's size.
class AnimatedGIFComponent : public juce::Component, public juce::Timer
{
public:
    AnimatedGIFComponent() = default;
    ~AnimatedGIFComponent() override;

    void setFrames (const juce::Array<juce::Image>& newFrames, const juce::Array<int>& newFrameDelays);
    void start();
    void stop();

    int getCurrentFrame() const noexcept { return currentFrame; }
    bool isPlaying() const noexcept { return isTimerRunning(); }
    const juce::Array<juce::Image>& getFrames() const noexcept { return frames; }
    const juce::Array<int>& getFrameDelays() const noexcept { return frameDelays; }

    void paint (juce::Graphics& g) override;
    void resized() override {}

    void timerCallback() override;

    static constexpr int framePeriodMs = 50;

private:
    int currentFrame = 0;
    juce::Array<juce::Image> frames;
    juce::Array<int> frameDelays;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnimatedGIFComponent)
};
