#pragma once

// The update dialog on its own, as a user meets it: simulated devices on the bus, a real
// catalogue server, the dialog's timer and threads running, clicks on its controls and on its
// confirmation boxes.

#include <gtest/gtest.h>

#include <Simulator.h>
#include <components/AppLookAndFeel.h>
#include <dialog/ProgramDialog.h>

#include "MessageLoop.h"
#include "NginxCatalogue.h"
#include "TemporarySettings.h"

#include <algorithm>

namespace TestSupport
{
inline juce::MemoryBlock makeImage (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    juce::Random random (seed);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

/// The dialog, timing each of its timer ticks: a tick blocks the message thread.
struct TimedDialog : ProgramDialog
{
    using ProgramDialog::ProgramDialog;

    void timerCallback() override
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        ProgramDialog::timerCallback();
        longestTickMs = std::max (longestTickMs, juce::Time::getMillisecondCounterHiRes() - start);
    }

    double longestTickMs = 0.0;
};

struct DialogFixture : ::testing::Test
{
    void SetUp() override
    {
        setenv ("ZENOR_NETWORK_STATE", "online", 1);
        ASSERT_TRUE (server.isRunning());
        AppLookAndFeel::install();
        properties.getUserSettings()->setValue ("CatalogueBaseUrl", server.baseUrl());
    }

    void TearDown() override
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        runMessageLoopUntil ([] { return false; }, 100);
        dialog.reset();

        // libusb's default context listens to this test's simulated bus only: the next test
        // starts its own.
        Discovery::closeDfuDevice();
        Discovery::releaseDefaultContext();
        AppLookAndFeel::uninstall();
        unsetenv ("ZENOR_NETWORK_STATE");
    }

    void openDialog()
    {
        dialog = std::make_unique<TimedDialog> (properties);
        dialog->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        dialog->setVisible (true);
    }

    /// The catalogue's answer for a model: one image, served at full speed or slowly.
    void offer (const juce::String& model, const juce::String& version, const juce::MemoryBlock& image, bool slowly = false)
    {
        const auto url = slowly ? server.addSlowImage (model + ".bin", image) : server.addImage (model + ".bin", image);
        server.setAnswer (model, "[{\"version\": \"" + version + "\", \"firmware\": {\"url\": \"" + url + "\", \"size\": "
                                     + juce::String (image.getSize()) + "}}]");
    }

    /// Presses a button of the confirmation box that is showing.
    bool answerConfirmation (const juce::String& buttonText)
    {
        if (! runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 3000))
            return false;

        auto* box = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
        if (box == nullptr)
            return false;

        for (auto* child : box->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == buttonText)
            {
                button->triggerClick();
                return runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 3000);
            }

        return false;
    }

    bool waitForStatus (const juce::String& text, int timeoutMs)
    {
        return runMessageLoopUntil ([&] { return dialog->statusLabel->getText() == text; }, timeoutMs);
    }

    devsim::Simulator simulator;
    NginxCatalogue server;
    TemporarySettings settings;
    juce::ApplicationProperties& properties = settings.properties;
    std::unique_ptr<TimedDialog> dialog;
};
} // namespace TestSupport
