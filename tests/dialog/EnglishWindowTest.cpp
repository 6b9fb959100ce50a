// The window in English through every state a user meets, from no device to a failed update
// and the help window: each text English, each inside its control, and a screenshot of each
// state in the artefacts folder (english/) for a person to look at.

#include "../support/Desktop.h"
#include "../support/DialogFixture.h"
#include "../support/TextFit.h"

#include <components/Texts.h>
#include <components/UseHelpWindow.h>

using TestSupport::makeImage;
using TestSupport::runMessageLoopUntil;

namespace
{
// Two ranges are needed: 0x2e80 to 0x9fff holds the ideographs and the ideographic punctuation,
// 0xff00 to 0xffef the full-width forms. 固 (0x56fa) is caught by the first, while the full-width
// exclamation mark (0xff01) that ends the Chinese status texts is caught only by the second.
bool hasChinese (const juce::String& text)
{
    for (auto c : text)
        if ((c >= 0x2e80 && c <= 0x9fff) || (c >= 0xff00 && c <= 0xffef))
            return true;
    return false;
}

/// Every text a visible label, button or text box under the component shows.
juce::StringArray visibleTexts (juce::Component& root)
{
    juce::StringArray texts;
    // A message box draws its title and message itself; it describes them for screen readers.
    if (dynamic_cast<juce::AlertWindow*> (&root) != nullptr)
        texts.add (root.getDescription());
    for (auto* child : root.getChildren())
    {
        // A hidden child is skipped with everything under it, so texts belonging to another state
        // of the window don't count against this one.
        if (! child->isVisible())
            continue;
        // For a combo box each item is taken, not just the selected one, so a Chinese entry shows
        // up even while the list is closed.
        if (auto* label = dynamic_cast<juce::Label*> (child))
            texts.add (label->getText());
        else if (auto* button = dynamic_cast<juce::Button*> (child))
            texts.add (button->getButtonText());
        else if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
            texts.add (editor->getText());
        else if (auto* box = dynamic_cast<juce::ComboBox*> (child))
            for (int i = 0; i < box->getNumItems(); ++i)
                texts.add (box->getItemText (i));
        // The walk goes on into the control itself, so texts of components nested inside it are
        // gathered too.
        texts.addArray (visibleTexts (*child));
    }
    texts.removeEmptyStrings();
    return texts;
}

struct EnglishWindow : TestSupport::DialogFixture
{
    void SetUp() override
    {
        // The language is set before the fixture's own set-up, so nothing created from there on
        // picks up a Chinese text.
        setLanguage (Language::english);
        DialogFixture::SetUp();
    }

    void TearDown() override
    {
        // The order mirrors SetUp: the fixture is taken down while the language is still English,
        // then Chinese is restored for the tests that run later in the same process and compare
        // Chinese texts.
        DialogFixture::TearDown();
        setLanguage (Language::chinese);
    }

    /// The component as drawn now, kept as english/NAME.png; every text in it English and
    /// inside its control.
    void expectEnglishState (juce::Component& component, const juce::String& name)
    {
        SCOPED_TRACE (name.toStdString());
        component.repaint();
        // The condition is never true, so this simply runs the message loop for 100 ms and lets
        // pending layout and paint work finish before the snapshot.
        runMessageLoopUntil ([] { return false; }, 100);

        const auto image = component.createComponentSnapshot (component.getLocalBounds());
        const auto file = TestSupport::artefactsFolder().getChildFile ("english").getChildFile (name + ".png");
        file.getParentDirectory().createDirectory();
        // A FileOutputStream on an existing file writes at its end, so a screenshot left from an
        // earlier run has to go first or the new PNG would be appended to it.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        EXPECT_TRUE (stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream)) << file.getFullPathName();

        for (const auto& text : visibleTexts (component))
            EXPECT_FALSE (hasChinese (text)) << text;

        // Comparing the joined list with an empty string makes a failure print each text that
        // doesn't fit, one to a line.
        EXPECT_EQ (TestSupport::textsThatDoNotFit (component).joinIntoString ("\n"), "");
    }

    // Waits up to 3 s because the box comes up from the message loop after a click or a timer
    // tick. Returns null if none came, so callers assert on the result; index 0 is the frontmost
    // modal component.
    juce::Component* modalBox()
    {
        if (! runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 3000))
            return nullptr;
        return juce::ModalComponentManager::getInstance()->getModalComponent (0);
    }

    // Returns false instead of asserting, as gtest's ASSERT macros work only in functions
    // returning void; the caller asserts. The expected filename includes the leading space the
    // dialog puts before it.
    bool chooseFirmware (const juce::String& filename)
    {
        if (! runMessageLoopUntil ([this] { return dialog->programTargetBox->getNumItems() == 2; }, 10000))
            return false;
        dialog->programTargetBox->setSelectedId (1, juce::sendNotificationSync);
        return runMessageLoopUntil ([&] { return dialog->filenameEditor->getText() == filename; }, 20000);
    }
};
} // namespace

TEST_F (EnglishWindow, AnUpdateFromNoDeviceToSuccess)
{
    openDialog();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->isTimerRunning() && dialog->usageHelpButton->isVisible(); }, 5000));
    EXPECT_EQ (dialog->notConnectedLabel->getText(), "No device");
    expectEnglishState (*dialog, "not-connected");

    const auto image = makeImage (300000, 51);
    offer ("TK7M", "1.2.0", image, true);
    devsim::BrioOptions options;
    // Slow page writes stretch the run so that the wait below can catch it part-way.
    options.pageWriteMs = 4;
    simulator.addBrio (options);

    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->programTargetBox->getNumItems() == 2; }, 10000));
    EXPECT_EQ (dialog->programTargetBox->getItemText (0), "Firmware: FW:00000000..00100000");
    expectEnglishState (*dialog, "device");

    dialog->programTargetBox->setSelectedId (1, juce::sendNotificationSync);
    // No waiting here: the synchronous notification has run the dialog's handler by the time
    // setSelectedId returns.
    EXPECT_EQ (dialog->statusLabel->getText(), tr (TextKey::fetchingFirmware));
    expectEnglishState (*dialog, "fetching");

    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->filenameEditor->getText() == " TK7M_1.2.0.bin"; }, 20000));
    dialog->upgradeButton->triggerClick();
    auto* box = modalBox();
    ASSERT_NE (box, nullptr);
    expectEnglishState (*box, "confirm-update");
    ASSERT_TRUE (answerConfirmation ("OK"));

    // The upper limit of 0.9 leaves some of the run for expectEnglishState, which itself spends
    // 100 ms in the message loop before its snapshot.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->usbThread.progress > 0.2 && dialog->usbThread.progress < 0.9; }, 20000));
    EXPECT_EQ (dialog->statusLabel->getText(), tr (TextKey::updating));
    expectEnglishState (*dialog, "writing");

    ASSERT_TRUE (waitForStatus ("Update succeeded!", 30000));
    expectEnglishState (*dialog, "success");
}

TEST_F (EnglishWindow, AFailureAndTheHelp)
{
    offer ("TK7M", "1.0", makeImage (100000, 52));
    devsim::BrioOptions options;
    // Refusing this one command still lets the scan and the fetch succeed; the failure comes only
    // after the update has been confirmed.
    options.refuseCommand = 0x1004;
    options.pageWriteMs = 4;
    simulator.addBrio (options);
    openDialog();

    ASSERT_TRUE (chooseFirmware (" TK7M_1.0.bin"));
    dialog->upgradeButton->triggerClick();
    ASSERT_TRUE (answerConfirmation ("OK"));
    ASSERT_TRUE (waitForStatus ("Update failed!", 30000));
    expectEnglishState (*dialog, "failure");

    dialog->buttonClicked (dialog->usageHelpButton.get());
    auto* window = dialog->helpWindow.getComponent();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "User Guide");
    auto* help = dynamic_cast<UseHelpWindow*> (window->getContentComponent());
    ASSERT_NE (help, nullptr);
    expectEnglishState (*window, "help");
    // The help is longer than its viewport, so it is scrolled to two further positions to get the
    // lower parts into screenshots.
    help->viewport->setViewPosition (0, 560);
    expectEnglishState (*window, "help-tables");
    help->viewport->setViewPosition (0, 1100);
    expectEnglishState (*window, "help-questions");
}

TEST_F (EnglishWindow, WithoutANetworkTheWarningIsEnglish)
{
    // Has to be set before the dialog opens, because the warning comes from its first tick.
    setenv ("ZENOR_NETWORK_STATE", "offline", 1);
    openDialog();

    auto* box = modalBox();
    ASSERT_NE (box, nullptr);
    expectEnglishState (*box, "no-network");
    ASSERT_TRUE (answerConfirmation ("Cancel"));
}
