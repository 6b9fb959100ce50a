// The update dialog on its own, as a user meets it: simulated devices on the bus, a real
// catalogue server, the dialog's timer and threads running, clicks on its controls and
// on its confirmation boxes; checked through its controls and through what the devices hold.

#include "../support/DialogFixture.h"

#include <HistoryStore.h>

#include <juce_cryptography/juce_cryptography.h>

using TestSupport::makeImage;
using TestSupport::runMessageLoopUntil;
using TestSupport::zh;

namespace
{
// Adds nothing to the fixture; it gives these tests their suite name and TwoBrios its base.
struct UpdateFlow : TestSupport::DialogFixture
{
};

/// The newest update in the history the window records into (the tests' own).
History::Entry lastRecorded()
{
    // Asks for one row at most. An empty history gives a default Entry, so the comparisons in
    // expectRecorded fail with a message where front() on an empty list would be undefined.
    const auto rows = HistoryStore (HistoryStore::defaultFile()).entries ({}, 1);
    return rows.empty() ? History::Entry {} : rows.front();
}

/// What the window's update left in the history, beyond what every row has.
void expectRecorded (const char* family, const char* item, const char* imageName, const char* versionBefore, const char* serial,
                     const juce::MemoryBlock& image)
{
    // Uses EXPECT throughout, so one run reports every field that differs. The row is the newest
    // one, so call this right after the update it describes.
    const auto row = lastRecorded();
    EXPECT_EQ (row.state, "updated");
    EXPECT_EQ (row.frontEnd, "window");
    EXPECT_EQ (row.family, family);
    EXPECT_EQ (row.kind, "firmware");
    EXPECT_EQ (row.item, item);
    EXPECT_EQ (row.imageName, imageName);
    EXPECT_EQ (row.versionBefore, versionBefore);
    EXPECT_EQ (row.serial, serial);
    EXPECT_EQ (row.imageSize, static_cast<int64_t> (image.getSize()));
    // Equal to the image size as well: the history must say that the whole image was written, not
    // just how large it was.
    EXPECT_EQ (row.bytesWritten, static_cast<int64_t> (image.getSize()));
    // Hashed from the image the test offered, which ties the row to those exact bytes.
    EXPECT_EQ (row.imageSha256, juce::SHA256 (image).toHexString());
    EXPECT_EQ (row.message, zh ("升级成功！！！"));
    EXPECT_TRUE (row.portPath.isNotEmpty());
}
} // namespace

TEST_F (UpdateFlow, ABrioFirmwareUpdateFromStartToFinish)
{
    const auto image = makeImage (300000, 1);
    offer ("TK7M", "1.2.0", image);
    devsim::BrioOptions options;
    // Range bounds count in steps of 0x10000 addresses: 0x0010 is shown as 00100000 and 0x0200 as
    // 02000000, as the item texts below expect.
    options.ranges = { { "FW", 0x0000, 0x0010 }, { "SB", 0x0010, 0x0200 } };
    auto brio = simulator.addBrio (options);

    openDialog();
    // One item per range, so two items mean that the scan has finished and its results are on
    // screen.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->programTargetBox->getNumItems() == 2; }, 10000));
    EXPECT_EQ (dialog->deviceKind, "ZenorRPCDevice");
    EXPECT_EQ (dialog->deviceEditor->getText(), "Brio");
    EXPECT_EQ (dialog->currentVersionValue->getText(), "0.1.0.2");
    EXPECT_EQ (dialog->commentEditor->getText(), "PageSize: 256 WORDs");
    EXPECT_EQ (dialog->programTargetBox->getItemText (0), zh ("固件：FW:00000000..00100000"));
    EXPECT_EQ (dialog->programTargetBox->getItemText (1), zh ("音色：SB:00100000..02000000"));
    EXPECT_FALSE (dialog->upgradeButton->isEnabled());
    EXPECT_FALSE (dialog->notConnectedLabel->isVisible());

    // Item ids start at 1 while getItemText counts from 0, so id 1 is the FW range. The
    // notification is synchronous, and the checks that follow see the fetching state before the
    // message loop can deliver the file.
    dialog->programTargetBox->setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (dialog->statusLabel->getText(), zh ("请稍等，固件文件获取中..."));
    EXPECT_EQ (dialog->statusLabel->getBounds(), juce::Rectangle<int> (100, 380, 400, 24));
    EXPECT_EQ (dialog->statusLabel->getJustificationType(), juce::Justification::centred);
    EXPECT_FALSE (dialog->programTargetBox->isEnabled());

    // The name shown is a space, the catalogue key, an underscore and the version. The history
    // keeps the plain name TK7M.bin, as checked at the end.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->filenameEditor->getText() == " TK7M_1.2.0.bin"; }, 10000));
    EXPECT_EQ (dialog->newVersionValue->getText(), "1.2.0");
    EXPECT_TRUE (dialog->upgradeButton->isEnabled());
    EXPECT_TRUE (dialog->programTargetBox->isEnabled());

    dialog->upgradeButton->triggerClick();
    ASSERT_TRUE (answerConfirmation (zh ("确认")));
    // Refreshing is blocked from the moment the update is confirmed until it ends, when the button
    // is checked to be enabled again.
    EXPECT_FALSE (dialog->refreshButton->isEnabled());

    ASSERT_TRUE (waitForStatus (zh ("升级成功！！！"), 30000));
    EXPECT_EQ (dialog->statusLabel->getBounds(), juce::Rectangle<int> (230, 380, 200, 24));
    EXPECT_TRUE (dialog->upgradeButton->isEnabled());
    EXPECT_TRUE (dialog->refreshButton->isEnabled());

    const auto memory = brio->rangeContents (0);
    // The range may hold more than the image, so only the first 300000 bytes are compared. The
    // size has to be asserted first, or memcmp could read past the end of the memory.
    ASSERT_GE (memory.size(), image.getSize());
    EXPECT_EQ (std::memcmp (memory.data(), image.getData(), image.getSize()), 0);

    // Waited for separately, as the comment may change only after the success text. 300000 /
    // 1048576 is 0.286, hence 0.29 MBytes.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->commentEditor->getText().startsWith ("Programmed 0.29 MBytes in "); }, 5000))
        << dialog->commentEditor->getText();
    EXPECT_TRUE (dialog->isTimerRunning());
    expectRecorded ("Brio", "FW", "TK7M.bin", "0.1.0.2", "BRIO0001", image);
}

TEST_F (UpdateFlow, CancellingTheConfirmationChangesNothing)
{
    offer ("TK7M", "1.0", makeImage (5000, 2));
    auto brio = simulator.addBrio();

    openDialog();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->programTargetBox->getNumItems() == 2; }, 10000));
    dialog->programTargetBox->setSelectedId (1, juce::sendNotificationSync);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->upgradeButton->isEnabled(); }, 10000));

    // Kept from before the click, so the check proves that cancelling leaves the text as it was,
    // whatever it says.
    const auto status = dialog->statusLabel->getText();
    dialog->upgradeButton->triggerClick();
    ASSERT_TRUE (answerConfirmation (zh ("取消")));

    EXPECT_EQ (dialog->statusLabel->getText(), status);
    EXPECT_TRUE (dialog->upgradeButton->isEnabled());
    EXPECT_TRUE (dialog->refreshButton->isEnabled());
    // An empty range means that not a single block reached the device.
    EXPECT_TRUE (brio->rangeContents (0).empty());
}

TEST_F (UpdateFlow, AReedMaxFirmwareUpdateFromStartToFinish)
{
    const auto image = makeImage (50000, 3);
    offer ("PX05", "2.2", image);
    devsim::ReedMaxOptions options;
    // The device stays off the bus for 300 ms while it changes mode, so the dialog has to get
    // through a gap without a device.
    options.reenumerateDelayMs = 300;
    auto reedMax = simulator.addReedMax (options);

    openDialog();
    // The dialog gets to state 2 once the Reed Max is in DFU mode and has been found there; the
    // device fields are filled by then.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->dfuState == 2; }, 15000));
    EXPECT_EQ (dialog->deviceKind, "LibUSBDevice");
    EXPECT_EQ (dialog->deviceEditor->getText(), "Reed Max");
    EXPECT_EQ (dialog->currentVersionValue->getText(), "0.2.0.3");
    ASSERT_EQ (dialog->programTargetBox->getNumItems(), 2);
    EXPECT_EQ (dialog->programTargetBox->getItemText (0), zh ("固件"));
    EXPECT_TRUE (dialog->dfuProgressBar->isVisible());

    dialog->programTargetBox->setSelectedId (1, juce::sendNotificationSync);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->filenameEditor->getText() == " PX05_2.2.bin"; }, 10000));

    dialog->upgradeButton->triggerClick();
    ASSERT_TRUE (answerConfirmation (zh ("确认")));
    ASSERT_TRUE (waitForStatus (zh ("升级成功！！！"), 30000));

    const auto received = reedMax->image();
    // The size must match exactly here, unlike the Brio's range, which may be larger than the
    // image.
    ASSERT_EQ (received.size(), image.getSize());
    EXPECT_EQ (std::memcmp (received.data(), image.getData(), image.getSize()), 0);
    EXPECT_TRUE (dialog->dfuSucceeded);
    expectRecorded ("Reed Max", "firmware", "PX05.bin", "0.2.0.3", "REEDMAX0001", image);
}

TEST_F (UpdateFlow, UnpluggingResetsTheDialogAndPluggingInScansAgain)
{
    simulator.addBrio();
    openDialog();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->programTargetBox->getNumItems() == 2; }, 10000));

    simulator.unplugAll();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->notConnectedLabel->isVisible(); }, 5000));
    EXPECT_TRUE (dialog->connectImage.isVisible());
    EXPECT_FALSE (dialog->upgradeButton->isVisible());
    // Unplugging leaves a rescan pending; the scan after plugging in again clears it, as the last
    // check shows.
    EXPECT_EQ (dialog->rescanPending, 1);

    simulator.plugAll();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! dialog->notConnectedLabel->isVisible() && dialog->programTargetBox->getNumItems() == 2; }, 10000));
    EXPECT_EQ (dialog->rescanPending, 0);
}

namespace
{
/// Two Brios on the bus: the one plugged in first sorts first; the second is told apart by its
/// serial number and version.
struct TwoBrios : UpdateFlow
{
    // Runs after the members are initialised, so image already holds its bytes when it is offered.
    // The order of the two addBrio calls matters: it decides which one the dialog shows first.
    void SetUp() override
    {
        UpdateFlow::SetUp();
        offer ("TK7M", "1.2.0", image);
        devsim::BrioOptions secondOptions;
        secondOptions.serial = "BRIO0002";
        secondOptions.release = 0x0304;
        first = simulator.addBrio();
        second = simulator.addBrio (secondOptions);
    }

    bool targetsShown()
    {
        return runMessageLoopUntil ([this] { return dialog->programTargetBox->getNumItems() == 2; }, 10000);
    }

    /// Chooses the firmware for the Brio on screen and waits until it can be written.
    bool firmwareFetched()
    {
        // Both Brios offer the same file, so its name can't tell which device it was fetched for;
        // the enabled upgrade button is what says it can be written.
        dialog->programTargetBox->setSelectedId (1, juce::sendNotificationSync);
        return runMessageLoopUntil ([this] { return dialog->upgradeButton->isEnabled(); }, 10000);
    }

    /// Confirms the update; it goes into the second Brio alone.
    void expectUpdateOfTheSecondAlone()
    {
        // A failed ASSERT returns only from this helper and not from the test, so the tests call
        // it as their last step.
        dialog->upgradeButton->triggerClick();
        ASSERT_TRUE (answerConfirmation (zh ("确认")));
        ASSERT_TRUE (waitForStatus (zh ("升级成功！！！"), 30000));

        // Checked along with the second Brio's memory: a success text alone wouldn't show which of
        // the two was written.
        EXPECT_TRUE (first->rangeContents (0).empty()) << "nothing goes into the other Brio";
        const auto memory = second->rangeContents (0);
        ASSERT_GE (memory.size(), image.getSize());
        EXPECT_EQ (std::memcmp (memory.data(), image.getData(), image.getSize()), 0);
        expectRecorded ("Brio", "FW", "TK7M.bin", "0.3.0.4", "BRIO0002", image);
    }

    // One image serves as both the offered file and the expected memory, so the two can't drift
    // apart.
    const juce::MemoryBlock image = makeImage (4000, 8);
    std::shared_ptr<devsim::BrioDevice> first, second;
};
} // namespace

TEST_F (TwoBrios, TheShownOneUnpluggedTheOtherIsLookedAtAfresh)
{
    openDialog();
    ASSERT_TRUE (targetsShown());
    EXPECT_EQ (dialog->currentVersionValue->getText(), "0.1.0.2");
    ASSERT_TRUE (firmwareFetched());

    // The file was fetched for the Brio on screen: the one left is never taken for it.
    const int scans = dialog->scansShown;
    simulator.unplug (first);
    // The item count is already 2 from the first Brio and would satisfy the wait at once, so a
    // newer scan is required as well.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return dialog->scansShown > scans && dialog->programTargetBox->getNumItems() == 2; }, 10000));
    EXPECT_EQ (dialog->currentVersionValue->getText(), "0.3.0.4");
    // The file fetched earlier is dropped with the device it was for, so the firmware has to be
    // chosen again.
    EXPECT_FALSE (dialog->upgradeButton->isEnabled());

    ASSERT_TRUE (firmwareFetched());
    expectUpdateOfTheSecondAlone();
}

TEST_F (TwoBrios, OnePluggedInAheadOfTheShownOneGetsNothing)
{
    // Takes the first Brio off the bus before the dialog opens, which leaves the second as the one
    // it shows.
    simulator.unplug (first);
    openDialog();
    ASSERT_TRUE (targetsShown());
    EXPECT_EQ (dialog->currentVersionValue->getText(), "0.3.0.4");
    ASSERT_TRUE (firmwareFetched());

    // Back in the lower socket, the other Brio is the first on the bus; the dialog keeps to its own.
    const int scans = dialog->scansShown;
    simulator.plug (first);
    // Nothing is expected to happen, so there is no condition to wait for: the loop runs for 1.5 s
    // of ticks, and the scan count must not have moved.
    runMessageLoopUntil ([] { return false; }, 1500);
    EXPECT_EQ (dialog->scansShown, scans);
    EXPECT_EQ (dialog->currentVersionValue->getText(), "0.3.0.4");

    expectUpdateOfTheSecondAlone();
}

TEST_F (UpdateFlow, AFailedFetchLetsTheUserChooseAgain)
{
    // The catalogue answers properly but points to an image the server doesn't have, so it is the
    // download that fails and not the lookup.
    server.setAnswer ("TK7M", "[{\"version\": \"1\", \"firmware\": {\"url\": \"" + server.baseUrl() + "/images/missing.bin\"}}]");
    simulator.addBrio();
    openDialog();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->programTargetBox->getNumItems() == 2; }, 10000));

    dialog->programTargetBox->setSelectedId (1, juce::sendNotificationSync);
    ASSERT_TRUE (waitForStatus (ProgramDialog::fetchFailedText(), 10000));
    EXPECT_TRUE (dialog->programTargetBox->isEnabled());
    EXPECT_FALSE (dialog->upgradeButton->isEnabled());
    // Either outcome will do: a spinner that doesn't exist or one that is hidden.
    EXPECT_TRUE (dialog->gifSpinner == nullptr || ! dialog->gifSpinner->isVisible());
}

TEST_F (UpdateFlow, WithoutANetworkTheFirstTickWarns)
{
    setenv ("ZENOR_NETWORK_STATE", "offline", 1);
    openDialog();

    ASSERT_TRUE (runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 5000));
    auto* box = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (box, nullptr);
    juce::StringArray buttons;
    // Collects the buttons in child order, so the comparison checks their order as well as their
    // texts.
    for (auto* child : box->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            buttons.add (button->getButtonText());
    EXPECT_EQ (buttons, juce::StringArray (zh ("确认"), zh ("取消")));
    EXPECT_FALSE (dialog->connectImage.isVisible());
    EXPECT_FALSE (dialog->usageHelpButton->isVisible());
}

TEST_F (UpdateFlow, AReedMaxAlreadyInDfuModeIsFound)
{
    devsim::ReedMaxOptions options;
    // No mode switch is needed here: the dialog has to recognise a device that is in DFU mode from
    // the start and still show the same name and version.
    options.startInDfuMode = true;
    simulator.addReedMax (options);

    openDialog();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->dfuState == 2; }, 15000));
    EXPECT_EQ (dialog->deviceEditor->getText(), "Reed Max");
    EXPECT_EQ (dialog->currentVersionValue->getText(), "0.2.0.3");
    EXPECT_EQ (dialog->programTargetBox->getNumItems(), 2);
}

TEST_F (UpdateFlow, ChoosingTheSoundbankShowsTheTwoLineWaitText)
{
    offer ("TK7M_Sound", "3", makeImage (1000, 5));
    simulator.addBrio();
    openDialog();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->programTargetBox->getNumItems() == 2; }, 10000));

    // Id 2 is the second range, the soundbank, whose catalogue key is TK7M_Sound.
    dialog->programTargetBox->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (dialog->statusLabel->getText(), zh ("请稍等，音色包获取中...\n（此步骤受网络波动影响可能需要1-5分钟）"));
    // Wider and taller than the firmware's wait text (450 by 50 against 400 by 24) to hold the
    // second line.
    EXPECT_EQ (dialog->statusLabel->getBounds(), juce::Rectangle<int> (75, 380, 450, 50));
    EXPECT_EQ (dialog->statusLabel->getJustificationType(), juce::Justification::centred);

    // A soundbank is named differently from a firmware: version 3 under TK7M_Sound becomes
    // TK7M_V3Sound_Reed.bin, again after a space.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->filenameEditor->getText() == " TK7M_V3Sound_Reed.bin"; }, 10000));
    EXPECT_EQ (dialog->newVersionValue->getText(), "");
    EXPECT_EQ (dialog->currentVersionValue->getText(), "");
}

TEST_F (UpdateFlow, ClosingTheWindowDuringARunStopsItBetweenBlocks)
{
    offer ("TK7M", "1.0", makeImage (4 * 1024 * 1024, 6));
    devsim::BrioOptions options;
    // A single range, hence the single item waited for below. It ends at address 01000000, which
    // leaves ample room for the 4 MB image.
    options.ranges = { { "FW", 0x0000, 0x0100 } };
    auto brio = simulator.addBrio (options);
    openDialog();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->programTargetBox->getNumItems() == 1; }, 10000));
    dialog->programTargetBox->setSelectedId (1, juce::sendNotificationSync);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->upgradeButton->isEnabled(); }, 20000));

    dialog->upgradeButton->triggerClick();
    ASSERT_TRUE (answerConfirmation (zh ("确认")));
    // Closing has to fall inside the run, so this waits until the thread is running and has
    // written something. Without it the lower bound at the end might not hold.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return dialog->usbThread.isThreadRunning() && dialog->rpcRunProgress.bytesWritten > 0; }, 10000));

    const auto start = juce::Time::getMillisecondCounter();
    // Destroying the dialog has to end its update thread. The time limit catches a destructor that
    // waits for the whole image to be written.
    dialog.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3000u);

    // The test's own pointer keeps the simulated Brio alive after the dialog is gone. More than
    // nothing and less than the whole image shows that the run had begun and was cut short.
    const auto written = brio->rangeContents (0).size();
    EXPECT_GT (written, 0u);
    EXPECT_LT (written, 4u * 1024 * 1024) << "the run stopped before the end";
}
