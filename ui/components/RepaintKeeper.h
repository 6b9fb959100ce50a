#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/// Keeps a window painting where the display's refresh signal does not arrive.
///
/// On Windows the framework holds every repaint of a window until the next vertical blank of
/// the window's monitor, which it waits for through DXGI. Where no DXGI output serves that
/// monitor (indirect and virtual displays, a monitor switched off or taken away, wine) no blank
/// ever comes, and the window keeps showing its first picture: a progress bar that stands
/// still during an update, which users take for a hang. When no blank has come for a while,
/// the keeper hands the waiting repaints to the window itself. Where blanks come it does
/// nothing.
class RepaintKeeper : private juce::Timer, private juce::ComponentPeer::VBlankListener
{
public:
    explicit RepaintKeeper (juce::Component& window);
    ~RepaintKeeper() override;

    /// How long without a blank before the keeper paints; a display refreshes 24 times a
    /// second or more.
    static constexpr juce::uint32 silenceMs = 120;

    /// True once the keeper has painted for want of a blank.
    bool hasStoodIn() const noexcept { return stoodIn; }

private:
    void onVBlank() override;
    void timerCallback() override;
    void detach();

    juce::Component& window;
    juce::ComponentPeer* attachedPeer = nullptr;
    juce::uint32 lastBlankMs = 0;
    bool stoodIn = false;
};
