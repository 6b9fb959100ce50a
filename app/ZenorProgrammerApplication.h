#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <components/RepaintKeeper.h>

#include <ZenorRpc.h>

/// The process-level frame around the update dialog: typeface, settings store, the device
/// library root held for the whole run, and the one main window.
class ZENORProgrammerApplication : public juce::JUCEApplication
{
public:
    ZENORProgrammerApplication() = default;
    ~ZENORProgrammerApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override;
    void memoryWarningReceived() override {}
    bool backButtonPressed() override { return false; }

    class MainWindow : public juce::DocumentWindow
    {
    public:
        MainWindow (const juce::String& name, juce::ApplicationProperties& properties);
        void closeButtonPressed() override;

    private:
        RepaintKeeper repaintKeeper { *this };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    /// --language, else the setting, else the system's language: before the window opens.
    void chooseLanguage();

    ZenorRpc* libraryInstance = nullptr;
    juce::ApplicationProperties appProperties;
    std::unique_ptr<MainWindow> mainWindow;
};
