#pragma once

// Whether a text fits the control that shows it, measured with the font the control draws it
// with, over the area the framework draws it in.

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <optional>

namespace TestSupport
{
/// Where a control draws a text, and with which font.
struct TextArea
{
    juce::Font font;
    juce::Rectangle<float> area;
};

/// A label's text area: its bounds less its border (the look and feel's drawLabel).
inline TextArea labelTextArea (juce::Label& label, juce::Rectangle<int> bounds)
{
    return { label.getLookAndFeel().getLabelFont (label),
             label.getLookAndFeel().getLabelBorderSize (label).subtractedFrom (bounds.withZeroOrigin()).toFloat() };
}

inline TextArea labelTextArea (juce::Label& label)
{
    return labelTextArea (label, label.getBounds());
}

/// A text button's text area: the indents LookAndFeel_V2::drawButtonText leaves.
inline TextArea buttonTextArea (juce::TextButton& button)
{
    const auto font = button.getLookAndFeel().getTextButtonFont (button, button.getHeight());
    const int yIndent = std::min (4, button.proportionOfHeight (0.3f));
    const int cornerSize = std::min (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = std::min (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = std::min (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    return { font, juce::Rectangle<int> (leftIndent, yIndent, button.getWidth() - leftIndent - rightIndent,
                                         button.getHeight() - 2 * yIndent)
                       .toFloat() };
}

/// The height a text with line breaks takes, wrapped at the width as the framework wraps it.
inline float wrappedHeight (const juce::Font& font, const juce::String& text, float width)
{
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (font, text, 0.0f, 0.0f, width, juce::Justification::left);
    return glyphs.getBoundingBox (0, -1, false).getHeight();
}

/// Why the text does not fit, or empty when it does. A text without a line break must fit on
/// one line without being squeezed; one with line breaks is wrapped at the area's width and
/// must take no more height than the area, or than `height` where the layout gives the text
/// other room than its control's.
inline juce::String whyItDoesNotFit (const juce::String& text, const TextArea& where, std::optional<float> height = {})
{
    if (! text.containsChar ('\n'))
    {
        const auto width = where.font.getStringWidthFloat (text.trim());
        return width <= where.area.getWidth() ? juce::String()
                                              : "\"" + text + "\" is " + juce::String (width, 1) + " px wide in "
                                                    + juce::String (where.area.getWidth(), 1);
    }

    const auto needed = wrappedHeight (where.font, text, where.area.getWidth());
    const auto room = height.value_or (where.area.getHeight()) + 1.0f;
    return needed <= room ? juce::String()
                          : "\"" + text + "\" is " + juce::String (needed, 1) + " px high in " + juce::String (room, 1);
}

/// Every visible label and text button under the component whose text does not fit it.
inline juce::StringArray textsThatDoNotFit (juce::Component& root)
{
    juce::StringArray problems;

    for (auto* child : root.getChildren())
    {
        if (! child->isVisible())
            continue;

        juce::String problem;
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText().isNotEmpty())
            problem = whyItDoesNotFit (label->getText(), labelTextArea (*label));
        else if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText().isNotEmpty())
            problem = whyItDoesNotFit (button->getButtonText(), buttonTextArea (*button));
        else
            problems.addArray (textsThatDoNotFit (*child));

        if (problem.isNotEmpty())
            problems.add (problem);
    }

    return problems;
}
} // namespace TestSupport
