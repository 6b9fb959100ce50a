/*
 * Opens the real dialog on the desktop and checks the help window that its two help buttons bring
 * up: title, modality, size, position and scroll bars. The fixture installs the look and feel
 * before it builds the dialog and removes it after the dialog is gone. The test calls the dialog's
 * click handler directly for each button in turn, and Escape has to close the first window before
 * the second button is tried.
 */
#include <gtest/gtest.h>

#include <SettingsStore.h>
#include <components/AppLookAndFeel.h>
#include <components/UseHelpWindow.h>
#include <dialog/ProgramDialog.h>

#include "../support/MessageLoop.h"
#include "../support/TemporarySettings.h"

using TestSupport::zh;

namespace
{
struct OnScreenDialog : ::testing::Test
{
    OnScreenDialog()
    {
        AppLookAndFeel::install();
        dialog = std::make_unique<ProgramDialog> (settings.properties);
        dialog->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        dialog->setVisible (true);
    }

    ~OnScreenDialog() override
    {
        // Cancelling takes effect through the message loop, so the loop runs until no modal
        // component is left; only then is the dialog destroyed.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        TestSupport::runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 2000);
        dialog.reset();
        AppLookAndFeel::uninstall();
    }

    TestSupport::TemporarySettings settings;
    std::unique_ptr<ProgramDialog> dialog;
};
} // namespace

TEST_F (OnScreenDialog, BothHelpButtonsOpenTheModalHelpWindowCentredOnTheDisplay)
{
    for (auto* button : { dialog->usageHelpButton.get(), dialog->helpButton.get() })
    {
        dialog->buttonClicked (button);

        auto* window = dialog->helpWindow.getComponent();
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getName(), zh ("使用帮助指引"));
        EXPECT_TRUE (window->isCurrentlyModal());
        EXPECT_FALSE (window->isResizable());
        EXPECT_FALSE (window->isUsingNativeTitleBar());

        const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        // On a user area of 1920 by 1040, for example, this expects x = 460 and y = 235.
        EXPECT_EQ (window->getBounds(), juce::Rectangle<int> ((area.getWidth() - 1000) / 2, (area.getHeight() - 570) / 2, 1000, 570));

        auto* help = dynamic_cast<UseHelpWindow*> (window->getContentComponent());
        ASSERT_NE (help, nullptr);
        EXPECT_TRUE (help->viewport->isVerticalScrollBarShown());
        EXPECT_FALSE (help->viewport->isHorizontalScrollBarShown());
        EXPECT_EQ (help->viewport->getViewPositionY(), 0);

        // Escape closes it, and the window goes away.
        EXPECT_TRUE (static_cast<juce::Component*> (window)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        ASSERT_TRUE (TestSupport::runMessageLoopUntil ([this] { return dialog->helpWindow == nullptr; }, 3000));
    }
}
