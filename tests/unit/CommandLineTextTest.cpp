#include <gtest/gtest.h>

#include <CommandLine.h>

// Names, versions and error texts from devices and servers reach the terminal escaped.
TEST (CommandLineText, ControlCharactersAreEscapedAndTheRestKept)
{
    const struct
    {
        juce::String text;
        std::string printed;
    } cases[] = {
        { "FW:00000000..00100000", "FW:00000000..00100000" },
        { "1.2\x1b]0;owned\x07", "1.2\\x1B]0;owned\\x07" },
        { "a\nb\rc\td\x7f", "a\\x0Ab\\x0Dc\\x09d\\x7F" },
        { juce::String::fromUTF8 ("\xc2\x9b" "31m"), "\\x9B31m" },
        { juce::String::fromUTF8 ("版本 1.0"), "版本 1.0" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (CommandLine::printable (c.text), c.printed);
}
