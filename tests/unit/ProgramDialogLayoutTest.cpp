/*
 * Builds the real dialog on temporary settings and checks its controls, its switching between
 * groups of controls and what its paint method does with finished background work. A fresh dialog
 * is made by the fixture for each test, so changes to its public fields do not leak into the next
 * one. Painting matters here beyond drawing: paint is where a finished request is taken over into
 * the controls, so the tests trigger it through an off-screen image. The timer test is the one
 * that has to run the message loop.
 */
#include <gtest/gtest.h>

#include <SettingsStore.h>
#include <components/AppLookAndFeel.h>
#include <dialog/ProgramDialog.h>

#include "../support/MessageLoop.h"
#include "../support/TemporarySettings.h"

using TestSupport::zh;

namespace
{
// Order matters at both ends. The look and feel is installed before the dialog is built, and the
// dialog is reset by hand before the look is uninstalled; left to the member destructors, it would
// go only after the destructor body and so outlive the look.
struct DialogFixture : ::testing::Test
{
    DialogFixture()
    {
        AppLookAndFeel::install();
        dialog = std::make_unique<ProgramDialog> (properties);
    }

    ~DialogFixture() override
    {
        dialog.reset();
        AppLookAndFeel::uninstall();
    }

    // Has to stay above the two members below: properties is bound to a part of this object, and
    // members are destroyed in reverse order, so the settings outlive the dialog that was built on
    // them.
    TestSupport::TemporarySettings settings;
    juce::ApplicationProperties& properties = settings.properties;
    std::unique_ptr<ProgramDialog> dialog;
};

// Gives the text of a label, button or text editor, and an empty string for anything else,
// including null. That is why the combo box, the progress bars and the image have empty texts in
// the table below.
juce::String textOf (juce::Component* component)
{
    if (auto* label = dynamic_cast<juce::Label*> (component))
        return label->getText();
    if (auto* button = dynamic_cast<juce::Button*> (component))
        return button->getButtonText();
    if (auto* editor = dynamic_cast<juce::TextEditor*> (component))
        return editor->getText();
    return {};
}

// Runs the paint methods of the component and its visible children at once, in the calling thread.
// The picture is thrown away; only the side effects of painting are of interest.
void paintOnce (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
}
} // namespace

TEST_F (DialogFixture, ControlsAreCreatedInOrderWithTheirNamesTextsAndBounds)
{
    struct Expected
    {
        juce::Component* control;
        const char* name;
        const char* text;
        juce::Rectangle<int> bounds;
        bool visible;
    };

    auto& d = *dialog;
    // The position of a row is the child index, so a control added to the dialog needs its row at
    // the same place. Two pairs share their bounds, the two progress bars and the upgrade and
    // cancel buttons, so only one of each pair can usefully be shown at a time. Three rows start
    // out visible: the connect image, the label under it and the usage help button.
    const Expected table[] = {
        { d.currentVersionLabel.get(), "CurrentVersion", "当前版本：", { 30, 250, 80, 24 }, false },
        { d.currentVersionValue.get(), "", "", { 110, 250, 80, 24 }, false },
        { d.newVersionLabel.get(), "NewVersion", "最新版本：", { 280, 250, 80, 24 }, false },
        { d.newVersionValue.get(), "", "", { 360, 250, 80, 24 }, false },
        { d.fileButton.get(), "选择文件", "选择文件", { 416, 190, 150, 24 }, false },
        { d.filenameEditor.get(), "Filename", "", { 32, 190, 368, 24 }, false },
        { d.helpButton.get(), "帮助", "帮助", { 540, 5, 50, 24 }, false },
        { d.refreshButton.get(), "刷新连接", "刷新连接", { 416, 50, 150, 24 }, false },
        { d.deviceEditor.get(), "Device", "", { 32, 50, 368, 24 }, false },
        { d.deviceLabel.get(), "Device", "设备：", { 30, 20, 150, 24 }, false },
        { d.filenameLabel.get(), "Filename", "文件名：", { 30, 160, 150, 24 }, false },
        { d.rpcProgressBar.get(), "6", "", { 32, 340, 544, 24 }, false },
        { d.dfuProgressBar.get(), "6", "", { 32, 340, 544, 24 }, false },
        { d.commentEditor.get(), "Comment", "", { 32, 220, 544, 56 }, false },
        { d.programTargetBox.get(), "ProgramTarget", "", { 32, 120, 366, 24 }, false },
        { d.programTargetLabel.get(), "ProgrammingTarget", "选择项目：", { 30, 92, 150, 24 }, false },
        { d.upgradeButton.get(), "升级", "升级", { 416, 300, 150, 24 }, false },
        { d.cancelButton.get(), "取消升级", "取消升级", { 416, 300, 150, 24 }, false },
        { d.customFunctionButton.get(), "Custom Function", "Custom Function", { 32, 300, 112, 24 }, false },
        { d.verifySoundbankButton.get(), "Verify Soundbank", "Verify Soundbank", { 280, 300, 120, 24 }, false },
        { d.soundbankInfoButton.get(), "Soundbank Info", "Soundbank Info", { 152, 300, 120, 24 }, false },
        { &d.connectImage, "", "", { 170, 50, 250, 250 }, true },
        { d.notConnectedLabel.get(), "", "设备未连接", { 230, 320, 120, 24 }, true },
        { d.statusLabel.get(), "", "升级成功！", { 190, 380, 300, 24 }, false },
        { d.instructionsLabel.get(), "", "请在设备关机状态下，Brio设备是按住设置键并开机进入升级模式，\n而Reed Max 设备是按住电源键开机进入升级模式", { 30, 350, 560, 60 }, false },
        { d.usageHelpButton.get(), "使用帮助", "使用帮助", { 230, 370, 120, 35 }, true },
    };

    // Stops the test on a different count, since one missing or extra child would shift the rows
    // after it and bury the cause under follow-up failures.
    ASSERT_EQ (d.getNumChildComponents(), static_cast<int> (std::size (table)));

    for (int i = 0; i < static_cast<int> (std::size (table)); ++i)
    {
        const auto& expected = table[i];
        SCOPED_TRACE (juce::String (i) + ": " + zh (expected.name));
        EXPECT_EQ (d.getChildComponent (i), expected.control);
        EXPECT_EQ (expected.control->getName(), zh (expected.name));
        EXPECT_EQ (textOf (expected.control), zh (expected.text));
        EXPECT_EQ (expected.control->getBounds(), expected.bounds);
        // isVisible reads the control's own flag, so it works although the dialog is never put on
        // the screen.
        EXPECT_EQ (expected.control->isVisible(), expected.visible);
    }

    EXPECT_EQ (d.getWidth(), 600);
    EXPECT_EQ (d.getHeight(), 440);
    EXPECT_FALSE (d.fileButton->isEnabled());
    EXPECT_EQ (d.programTargetBox->getTextWhenNoChoicesAvailable(), "(no chioces)");
    EXPECT_TRUE (d.firstTick);
}

TEST_F (DialogFixture, MainGroupIsShownAndHiddenTogether)
{
    auto& d = *dialog;
    juce::Component* mainGroup[] = { d.fileButton.get(), d.filenameEditor.get(), d.refreshButton.get(),
                                     d.deviceEditor.get(), d.deviceLabel.get(), d.filenameLabel.get(),
                                     d.rpcProgressBar.get(), d.programTargetBox.get(), d.programTargetLabel.get(),
                                     d.upgradeButton.get(), d.currentVersionLabel.get(), d.newVersionLabel.get(),
                                     d.currentVersionValue.get(), d.newVersionValue.get() };

    d.setMainControlsVisible (true);

    for (auto* control : mainGroup)
        EXPECT_TRUE (control->isVisible()) << control->getName();

    int visibleChildren = 0;
    for (auto* child : d.getChildren())
        visibleChildren += child->isVisible() ? 1 : 0;
    // The 14 controls of the group plus the 3 that are visible from the start, which
    // setMainControlsVisible leaves alone. Counting all children also catches a control outside
    // the list that is shown by mistake, such as the cancel button.
    EXPECT_EQ (visibleChildren, 14 + 3);

    d.setMainControlsVisible (false);

    for (auto* control : mainGroup)
        EXPECT_FALSE (control->isVisible()) << control->getName();
}

TEST_F (DialogFixture, PaintHandsOverTheCatalogueResults)
{
    struct Case
    {
        int request;
        const char* filename;
        const char* newVersion;
        const char* currentVersion;
    };

    // Requests 1 and 3 take file name and version from the fields set below, for example 3 gives "
    // PX05_4.5.bin" and "4.5". Requests 2 and 4 give a fixed file name and an empty new version,
    // and 2 clears the current version too. Request 0 empties the file name but leaves the new
    // version as it was. The leading space is part of the expected file name.
    const Case cases[] = {
        { 1, " TK7M_1.2.3.bin", "1.2.3", "0.1.0.2" },
        { 2, " TK7M_V3Sound_Reed.bin", "", "" },
        { 3, " PX05_4.5.bin", "4.5", "0.1.0.2" },
        { 4, " PX05_V22_withSoundband.bin", "", "0.1.0.2" },
        { 0, "", "previous", "0.1.0.2" },
    };

    auto& d = *dialog;
    d.brioFirmwareFile = " TK7M_1.2.3.bin";
    d.brioFirmwareVersion = "1.2.3";
    d.reedMaxFirmwareFile = " PX05_4.5.bin";
    d.reedMaxFirmwareVersion = "4.5";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        // Every control is given a value that differs from the common result, so that neither a
        // skipped update nor a leftover from the previous case can pass unnoticed.
        d.currentVersionValue->setText ("0.1.0.2", juce::dontSendNotification);
        d.newVersionValue->setText ("previous", juce::dontSendNotification);
        d.filenameEditor->setText ("stale");
        d.statusLabel->setText ("waiting", juce::dontSendNotification);
        d.programTargetBox->setEnabled (false);
        d.upgradeButton->setEnabled (false);
        d.catalogueRequest = c.request;

        paintOnce (d);
        EXPECT_EQ (d.filenameEditor->getText(), "stale") << "nothing to hand over yet";

        // The flag is set last, after the request it announces; the release order makes the
        // earlier writes visible to a thread that acquires the flag. Paint must clear it again, or
        // the next round would hand over a result too early.
        d.catalogueDone.store (true, std::memory_order_release);
        paintOnce (d);

        EXPECT_FALSE (d.catalogueDone.load());
        EXPECT_EQ (d.filenameEditor->getText(), c.filename);
        EXPECT_EQ (d.newVersionValue->getText(), c.newVersion);
        EXPECT_EQ (d.currentVersionValue->getText(), c.currentVersion);
        EXPECT_EQ (d.statusLabel->getText(), "");
        EXPECT_TRUE (d.programTargetBox->isEnabled());
        EXPECT_TRUE (d.upgradeButton->isEnabled());
    }
}

TEST_F (DialogFixture, TheTimerStartsFromTheConnectThread)
{
    // The loop has to run for up to two seconds because the timer need not be running yet when the
    // constructor returns. The interval is read only afterwards, as a stopped timer reports 0.
    EXPECT_TRUE (TestSupport::runMessageLoopUntil ([this] { return dialog->isTimerRunning(); }, 2000));
    EXPECT_EQ (dialog->getTimerInterval(), 500);
}

TEST_F (DialogFixture, TheLastKnownFilenameIsReadFromTheSettings)
{
    properties.getUserSettings()->setValue ("LASTKNOWNFILENAME", "/images/fw.bin");
    // The fixture's dialog was built before the value was stored, so a second one on the same
    // properties is needed to see the constructor read it. The path is remembered but not shown in
    // the editor.
    ProgramDialog second (properties);

    EXPECT_EQ (second.lastKnownFilename, "/images/fw.bin");
    EXPECT_EQ (second.filenameEditor->getText(), "");
}
