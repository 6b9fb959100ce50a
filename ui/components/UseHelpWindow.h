#pragma once

#include "HelpTables.h"

/// The help page itself: how to connect, enter the update mode, update, and common problems.
class TestWindow : public juce::Component
{
public:
    TestWindow();
    ~TestWindow() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int pageWidth = 1000;
    static constexpr int pageHeight = 1600;

    std::unique_ptr<juce::Label> titleLabel, noteLabel, step1TitleLabel, step1TextLabel, step2TitleLabel,
        step2TextLabel;
    juce::TableListBox modeTable;
    MyTableModel modeModel;
    std::unique_ptr<juce::Label> step3TitleLabel, step3TextLabel;
    juce::TableListBox finishTable;
    MyTwoTableModel finishModel;
    std::unique_ptr<juce::Label> faqTitleLabel, faqTextLabel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TestWindow)
};

/// The help window's content: the page in a viewport that scrolls vertically only.
class UseHelpWindow : public juce::Component
{
public:
    UseHelpWindow();
    ~UseHelpWindow() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::unique_ptr<TestWindow> content;
    std::unique_ptr<juce::Viewport> viewport;

    /// Opens the help window as a modal dialog in the middle of the display that holds
    /// `around`, and returns it; the window deletes itself when it is closed.
    static juce::DialogWindow* launch (juce::DialogWindow::LaunchOptions& options, juce::Component* around);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UseHelpWindow)
};
