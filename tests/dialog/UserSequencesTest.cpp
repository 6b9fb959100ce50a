// What users do to the update dialog besides the happy path: refreshing and replugging while a
// file downloads, retrying, closing the window at the end of an update, plugging in a second
// device. Each row is a sequence of steps through the dialog's controls and what must hold
// afterwards: the controls, the texts, the bars and what each simulated device holds.

#include "../support/DialogFixture.h"

using TestSupport::makeImage;
using TestSupport::runMessageLoopUntil;
using TestSupport::zh;

namespace
{
// Declared ahead because the two types need each other: a Sequence points to a function that takes
// the fixture, and the fixture names Sequence as its parameter type.
struct UserSequences;

// A row of the table below. GoogleTest builds a new fixture for each row, so no dialog or
// simulated device carries over from one row to the next.
struct Sequence
{
    // Becomes the end of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    // A plain function pointer, which only a lambda without captures converts to: whatever the
    // steps need has to come through the fixture reference.
    void (*steps) (UserSequences&);
};

// A struct, so that its helpers are public: the steps are free lambdas, not members, and could not
// reach them otherwise.
struct UserSequences : TestSupport::DialogFixture, ::testing::WithParamInterface<Sequence>
{
    // Serves the message loop until the condition holds, and returns false when the time runs out
    // first. The dialog's timers and posted clicks go on working in the meantime.
    bool until (const std::function<bool()>& condition, int timeoutMs = 15000) { return runMessageLoopUntil (condition, timeoutMs); }
    // Waits on a condition that never holds, so the loop runs for the whole time. A sleep would
    // hold the message thread and the dialog could not do the wrong thing the step is looking for.
    void idle (int milliseconds) { runMessageLoopUntil ([] { return false; }, milliseconds); }

    // Looks at this moment only. The name alone is not enough: the target box must also hold its
    // two items and be enabled, so that a choice can follow at once.
    bool brioShown() const
    {
        return dialog->deviceEditor->getText() == "Brio" && dialog->programTargetBox->getNumItems() == 2
               && dialog->programTargetBox->isEnabled();
    }

    // The same check as for the Brio, with dfuState added: the right texts do not count while the
    // dialog is in another state.
    bool reedMaxShown() const
    {
        return dialog->dfuState == 2 && dialog->deviceEditor->getText() == "Reed Max" && dialog->programTargetBox->getNumItems() == 2
               && dialog->programTargetBox->isEnabled();
    }

    // These two wait for the screen, where the checks above only look at it once.
    bool brioReady() { return until ([this] { return brioShown(); }); }
    bool reedMaxReady() { return until ([this] { return reedMaxShown(); }); }

    bool notConnected() { return until ([this] { return dialog->notConnectedLabel->isVisible(); }); }

    /// Chooses an item of the target box as the user does: a change of its selection.
    void choose (int id) { dialog->programTargetBox->setSelectedId (id, juce::sendNotificationSync); }

    // The name is compared whole, including the space it begins with, as in " TK7M_1.0.bin". The
    // button is part of the condition because the next step is usually a click on it.
    bool fetched (const juce::String& fileName)
    {
        return until ([&] { return dialog->filenameEditor->getText() == fileName && dialog->upgradeButton->isEnabled(); });
    }

    /// Clicks "刷新连接" and waits until its scan is shown.
    bool refresh()
    {
        // Read before the click: the wait is for a scan applied after this point, and one applied
        // earlier must not satisfy it.
        const int before = dialog->refreshesApplied;
        // triggerClick only posts the click. It is handled once the loop runs in the wait below.
        dialog->refreshButton->triggerClick();
        return until ([&] { return dialog->refreshesApplied > before; });
    }

    // True means that the confirmation was answered, not that the update went well or even
    // started. Callers wait for the status text or the run's progress next.
    bool upgrade()
    {
        dialog->upgradeButton->triggerClick();
        return answerConfirmation (zh ("确认"));
    }

    bool spinnerShowing() const { return dialog->gifSpinner != nullptr && dialog->gifSpinner->isVisible(); }

    /// Neither waiting for a file nor showing a part of one.
    void expectNoWait()
    {
        // Expectations rather than assertions, so that one failure still lets the others report.
        // Both bars are checked whichever device is shown: usbThread.progress moves for a Brio
        // fetch, dfuProgress for a Reed Max fetch.
        EXPECT_FALSE (spinnerShowing());
        EXPECT_TRUE (dialog->programTargetBox->isEnabled());
        EXPECT_EQ (dialog->usbThread.progress, 0.0);
        EXPECT_EQ (dialog->dfuProgress, 0.0);
    }

    /// Closes the window; how long the dialog took to go.
    juce::uint32 closeMs()
    {
        const auto start = juce::Time::getMillisecondCounter();
        // Destroying the dialog is the close, and it runs on this thread, so the time includes
        // whatever the destructor waits for. The dialog is null afterwards, and a row that goes on
        // has to open a new one.
        dialog.reset();
        // Unsigned subtraction gives the right span even when the millisecond counter wraps around
        // in between.
        return juce::Time::getMillisecondCounter() - start;
    }

    /// How many requests of the device's log hold the text.
    static int requests (devsim::ReedMaxDevice& device, const std::string& text)
    {
        // Counts lines, not occurrences: a line that holds the text twice adds one.
        int count = 0;
        for (const auto& line : device.requestLog())
            count += line.find (text) != std::string::npos ? 1 : 0;
        return count;
    }

    // Counts the logged lines that begin with the prefix. rfind with position 0 can match only at
    // the start, so the same text further along a line is not counted.
    static int commands (devsim::BrioDevice& device, const std::string& prefix)
    {
        int count = 0;
        for (const auto& line : device.commandLog())
            count += line.rfind (prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    // Counts the switches into DFU mode. Rows use it to tell an update the user asked for from a
    // switch the dialog made by itself.
    static int modeSwitches (devsim::ReedMaxDevice& device) { return requests (device, "bRequest=0xF2"); }

    /// Opens the dialog on the device plugged in, chooses the item and waits for its file.
    bool openAndFetch (int id, const juce::String& fileName)
    {
        // The image must be on offer and the device plugged in before this call. It takes
        // whichever device appears, so a row that used another device before has to unplug that
        // one first.
        openDialog();
        if (! until ([this] { return brioShown() || reedMaxShown(); }))
            return false;
        choose (id);
        return fetched (fileName);
    }

    /// A Reed Max updated through the dialog that restarts this long after its update; null
    /// when the update did not end in success.
    std::shared_ptr<devsim::ReedMaxDevice> updatedReedMax (int restartDelayMs, int seed)
    {
        offer ("PX05", "2.2", makeImage (4120, seed));
        devsim::ReedMaxOptions options;
        options.restartDelayMs = restartDelayMs;
        auto reedMax = simulator.addReedMax (options);
        // The chain stops at the first step that fails, so a missing file is not followed by a
        // click on the upgrade button.
        const bool updated = openAndFetch (1, " PX05_2.2.bin") && upgrade() && waitForStatus (zh ("升级成功！！！"), 20000);
        return updated ? reedMax : nullptr;
    }

    /// Large enough that its download at the test server's slow rate takes about 3 s.
    static juce::MemoryBlock slowImage (int seed) { return makeImage (3 * TestSupport::NginxCatalogue::slowBytesPerSecond, seed); }
};

// The steps of each row run in order, and a failed ASSERT returns from the lambda and so ends the
// row. That is why the lambdas return nothing and why an ASSERT guards what later steps build on,
// while an EXPECT lets the row go on.
const Sequence sequences[] = {
    { "CloseDuringTheDfuClosingPhase",
      [] (UserSequences& t)
      {
          t.offer ("PX05", "2.2", makeImage (4120, 1));
          auto reedMax = t.simulator.addReedMax();
          ASSERT_TRUE (t.openAndFetch (1, " PX05_2.2.bin"));
          ASSERT_TRUE (t.upgrade());
          // The close has to fall between the last block and the end of the run. Waiting for the
          // success text instead would be too late to catch this phase.
          ASSERT_TRUE (t.until ([&] { return t.dialog->dfuRunProgress.load() == 1.0; }));
          EXPECT_LT (t.closeMs(), 3000u) << "every block is sent: the run is in its closing pause";
          // In DFU a download request of length zero tells the device that the image is complete.
          // Exactly one means that the close neither dropped it nor sent it again.
          EXPECT_EQ (UserSequences::requests (*reedMax, "bRequest=0x01 wValue=0 wIndex=0 wLength=0"), 1) << "the end of the download";
          EXPECT_EQ (UserSequences::requests (*reedMax, "bRequest=0xF3"), 1) << "the device is left finished";
      } },

    { "CloseAfterTheLastBrioBlockFinishesTheDevice",
      [] (UserSequences& t)
      {
          const auto image = makeImage (300000, 11);
          t.offer ("TK7M", "1.0", image);
          devsim::BrioOptions options;
          options.pageWriteMs = 1;
          auto brio = t.simulator.addBrio (options);
          ASSERT_TRUE (t.openAndFetch (1, " TK7M_1.0.bin"));
          ASSERT_TRUE (t.upgrade());
          // The bytes are all written here, but the two closing commands may still be due. Closing
          // now must let them go out, once each, or the device would be left with an unfinished
          // image.
          ASSERT_TRUE (t.until ([&] { return t.dialog->rpcRunProgress.bytesWritten.load() >= image.getSize(); }));
          EXPECT_LT (t.closeMs(), 3000u);
          EXPECT_EQ (UserSequences::commands (*brio, "command=0x1002"), 1) << "the range is finished";
          EXPECT_EQ (UserSequences::commands (*brio, "command=0x1004"), 1) << "and the programming";
      } },

    { "CloseWhileTheDeviceHasStoppedAnswering",
      [] (UserSequences& t)
      {
          t.offer ("TK7M", "1.0", makeImage (300000, 12));
          t.offer ("PX05", "2.2", makeImage (30000, 13));

          devsim::BrioOptions brioOptions;
          brioOptions.hangCommand = 0x1003;
          // The wait below ends at the third 0x1003 in the log: two writes go ahead of the one
          // that stays without an answer.
          brioOptions.hangFrom = 2;
          auto brio = t.simulator.addBrio (brioOptions);
          ASSERT_TRUE (t.openAndFetch (1, " TK7M_1.0.bin"));
          ASSERT_TRUE (t.upgrade());
          ASSERT_TRUE (t.until ([&] { return UserSequences::commands (*brio, "command=0x1003") == 3; }));
          // Gives the run time to settle into its wait for the answer, so that the close meets a
          // blocked run and not one between two commands.
          t.idle (300);
          EXPECT_LT (t.closeMs(), 3000u) << "a Brio write that is never answered";

          // Only the Reed Max may be found by the second dialog, since openAndFetch is content
          // with either device.
          t.simulator.unplug (brio);
          devsim::ReedMaxOptions reedMaxOptions;
          reedMaxOptions.hangAtBlock = 3;
          auto reedMax = t.simulator.addReedMax (reedMaxOptions);
          ASSERT_TRUE (t.openAndFetch (1, " PX05_2.2.bin"));
          ASSERT_TRUE (t.upgrade());
          ASSERT_TRUE (t.until ([&] { return UserSequences::requests (*reedMax, "no answer") > 0; }));
          t.idle (300);
          EXPECT_LT (t.closeMs(), 3000u) << "a DFU block that is never answered";
      } },

    { "ADeviceRefusalAtTheEndIsAFailure",
      [] (UserSequences& t)
      {
          t.offer ("PX05", "2.2", makeImage (5000, 14));
          devsim::ReedMaxOptions reedMaxOptions;
          // The blocks themselves are accepted and the refusal comes only at the end, so a dialog
          // that judged by the last block sent would report success.
          reedMaxOptions.manifestStatus = 7;   // errVERIFY
          auto reedMax = t.simulator.addReedMax (reedMaxOptions);
          ASSERT_TRUE (t.openAndFetch (1, " PX05_2.2.bin"));
          ASSERT_TRUE (t.upgrade());
          EXPECT_TRUE (t.waitForStatus (zh ("升级失败！！！"), 20000)) << "a Reed Max that refuses its image";
          // The request that follows a good end, as in the first row, must not follow a refused
          // one.
          EXPECT_EQ (UserSequences::requests (*reedMax, "bRequest=0xF3"), 0);
          t.dialog.reset();
          t.simulator.unplug (reedMax);

          t.offer ("TK7M", "1.0", makeImage (5000, 15));
          devsim::BrioOptions brioOptions;
          // The Brio's counterpart: its writes go through and only the command that ends the
          // programming is refused.
          brioOptions.refuseCommand = 0x1004;
          t.simulator.addBrio (brioOptions);
          ASSERT_TRUE (t.openAndFetch (1, " TK7M_1.0.bin"));
          ASSERT_TRUE (t.upgrade());
          EXPECT_TRUE (t.waitForStatus (zh ("升级失败！！！"), 20000)) << "a Brio that refuses the end of the programming";
      } },

    { "AReedMaxThatRestartsSlowlyKeepsItsResult",
      [] (UserSequences& t)
      {
          // The device stays away for 17 s after its update. The wait below allows 25 s, so it
          // outlasts the restart.
          auto reedMax = t.updatedReedMax (17000, 16);
          ASSERT_NE (reedMax, nullptr);

          // Longer away than any fixed grace would allow, and then back in its normal mode.
          ASSERT_TRUE (t.until ([&] { return ! reedMax->inDfuMode() && t.simulator.isPlugged (reedMax); }, 25000));
          // Time for the dialog to notice the returned device, and to switch it again if it
          // wrongly would.
          t.idle (1500);
          EXPECT_EQ (t.dialog->statusLabel->getText(), zh ("升级成功！！！"));
          EXPECT_TRUE (t.dialog->statusLabel->isVisible());
          EXPECT_FALSE (t.dialog->notConnectedLabel->isVisible());
          EXPECT_EQ (UserSequences::modeSwitches (*reedMax), 1) << "not switched again by itself";

          // Unplugged now that it is back, and plugged in again: the user asks for the next update.
          t.simulator.unplug (reedMax);
          ASSERT_TRUE (t.notConnected());
          t.simulator.plug (reedMax);
          EXPECT_TRUE (t.reedMaxReady());
          // One switch for the update above and one for the replug. Still 1 would mean that the
          // replug was taken for the end of the restart.
          EXPECT_EQ (UserSequences::modeSwitches (*reedMax), 2);
      } },

    { "ConfirmAfterTheDeviceWasUnplugged",
      [] (UserSequences& t)
      {
          t.offer ("TK7M", "1.0", makeImage (5000, 17));
          auto brio = t.simulator.addBrio();
          ASSERT_TRUE (t.openAndFetch (1, " TK7M_1.0.bin"));
          // Clicked directly rather than through upgrade(), which would answer the box at once:
          // here the cable has to come out before the answer.
          t.dialog->upgradeButton->triggerClick();
          t.simulator.unplug (brio);
          ASSERT_TRUE (t.notConnected());
          ASSERT_TRUE (t.answerConfirmation (zh ("确认")));
          t.idle (500);

          EXPECT_TRUE (t.dialog->notConnectedLabel->isVisible());
          // No status text at all: a start that was tried and refused would show a failure here.
          EXPECT_FALSE (t.dialog->statusLabel->isVisible()) << t.dialog->statusLabel->getText();
          EXPECT_TRUE (t.dialog->refreshButton->isEnabled());
          EXPECT_TRUE (brio->rangeContents (0).empty());
      } },

    { "APulledCableLeavesTheFailureReadable",
      [] (UserSequences& t)
      {
          t.offer ("TK7M", "1.0", makeImage (300000, 18));
          devsim::BrioOptions options;
          // Slows the writing of the 300000 bytes, so that the unplug below lands in the middle of
          // the run.
          options.pageWriteMs = 10;
          auto brio = t.simulator.addBrio (options);
          ASSERT_TRUE (t.openAndFetch (1, " TK7M_1.0.bin"));
          ASSERT_TRUE (t.upgrade());
          ASSERT_TRUE (t.until ([&] { return t.dialog->rpcRunProgress.bytesWritten.load() > 0; }));
          t.simulator.unplug (brio);
          ASSERT_TRUE (t.waitForStatus (zh ("升级失败！！！"), 40000));
          const auto failedAt = juce::Time::getMillisecondCounter();

          // The failure text has to last through these 4 s, and the change to the unconnected
          // screen may come only after that. Seen at 4.4 s it fails the last check, at 5.1 s it
          // passes.
          t.idle (4000);
          EXPECT_TRUE (t.dialog->statusLabel->isVisible());
          EXPECT_FALSE (t.dialog->notConnectedLabel->isVisible()) << "still readable after 4 s";
          ASSERT_TRUE (t.notConnected());
          // The failure was set a little before this test saw it: allow for the seeing.
          EXPECT_GE (juce::Time::getMillisecondCounter() - failedAt, 4500u);
      } },

    { "RefreshWithAReedMaxShownAndABrioPluggedIn",
      [] (UserSequences& t)
      {
          t.offer ("PX05", "2.2", makeImage (5000, 19));
          t.simulator.addReedMax();
          t.openDialog();
          ASSERT_TRUE (t.reedMaxReady());
          t.simulator.addBrio();
          // It takes the user's refresh to move on to the Brio. Without one the dialog keeps the
          // Reed Max, as AReedMaxSelectedThenABrioPluggedIn checks.
          t.refresh();

          ASSERT_TRUE (t.brioReady());
          EXPECT_EQ (t.dialog->deviceKind, "ZenorRPCDevice");
          EXPECT_TRUE (t.dialog->programTargetBox->getItemText (0).startsWith (zh ("固件：")));
          // The handle belongs to Discovery, not to the dialog, so a changed screen does not prove
          // that it was released.
          EXPECT_EQ (Discovery::dfuDeviceHandle, nullptr) << "the Reed Max is let go";
          // Later scans still find both devices plugged in, and must not swing the dialog back to
          // the Reed Max.
          t.idle (1500);
          EXPECT_EQ (t.dialog->deviceEditor->getText(), "Brio") << "and stays so";
      } },

    { "RefreshDuringABrioFirmwareFetch",
      [] (UserSequences& t)
      {
          t.offer ("TK7M", "1.2.0", UserSequences::slowImage (2), true);
          auto brio = t.simulator.addBrio();
          t.openDialog();
          ASSERT_TRUE (t.brioReady());
          t.choose (1);
          // Proves that there is a download to abandon: a refresh before the first byte would test
          // nothing.
          ASSERT_TRUE (t.until ([&] { return t.dialog->usbThread.progress > 0.0; })) << "the download shows in the bar: " << t.dialog->statusLabel->getText() << " " << t.server.requests().joinIntoString (",");

          t.refresh();
          ASSERT_TRUE (t.brioReady());
          t.expectNoWait();
          // Zero is a combo box without a selection. It has to be cleared, or choosing item 1
          // again further down would be no change and start no fetch.
          EXPECT_EQ (t.dialog->programTargetBox->getSelectedId(), 0);

          // Longer than the 3 s the slow download takes, so a result that was still on its way
          // would have arrived by now.
          t.idle (4000);
          EXPECT_EQ (t.dialog->filenameEditor->getText(), "") << "the abandoned download's result never lands";
          EXPECT_FALSE (t.dialog->upgradeButton->isEnabled());

          t.choose (1);
          EXPECT_TRUE (t.fetched (" TK7M_1.2.0.bin"));
      } },

    { "RefreshDuringAReedMaxFirmwareFetch",
      [] (UserSequences& t)
      {
          t.offer ("PX05", "2.2", UserSequences::slowImage (3), true);
          t.simulator.addReedMax();
          t.openDialog();
          ASSERT_TRUE (t.reedMaxReady());
          t.choose (1);
          ASSERT_TRUE (t.until ([&] { return t.dialog->dfuProgress > 0.0; }));

          t.refresh();
          ASSERT_TRUE (t.until ([&] { return t.dialog->statusLabel->getText() == zh ("请等待文件名显示再点击升级！！"); }));
          t.expectNoWait();
          EXPECT_EQ (t.dialog->programTargetBox->getNumItems(), 2);

          // As in the Brio row, 4 s outlasts the 3 s download.
          t.idle (4000);
          EXPECT_EQ (t.dialog->filenameEditor->getText(), "");
          EXPECT_FALSE (t.dialog->upgradeButton->isEnabled());

          t.choose (1);
          EXPECT_TRUE (t.fetched (" PX05_2.2.bin"));
      } },

    { "ReplugDuringASoundbankFetch",
      [] (UserSequences& t)
      {
          t.offer ("PX05_Sound", "22", UserSequences::slowImage (4), true);
          auto reedMax = t.simulator.addReedMax();
          t.openDialog();
          ASSERT_TRUE (t.reedMaxReady());
          t.choose (2);
          // Both signs of the wait have to be seen first, or the checks that they are gone after
          // the unplug would pass without meaning anything.
          ASSERT_TRUE (t.until ([&] { return t.dialog->dfuProgress > 0.0 && t.spinnerShowing(); }));

          t.simulator.unplug (reedMax);
          ASSERT_TRUE (t.notConnected());
          EXPECT_FALSE (t.spinnerShowing());
          EXPECT_EQ (t.dialog->dfuProgress, 0.0);

          t.simulator.plug (reedMax);
          ASSERT_TRUE (t.reedMaxReady()) << "the target box is given back";
          t.expectNoWait();

          t.choose (2);
          // The expected name is what the dialog builds for this item from version "22". It is
          // matched letter by letter, spelling included.
          EXPECT_TRUE (t.fetched (" PX05_V22_withSoundband.bin"));
      } },

    { "AFailedFetchThenTheSameItemAgain",
      [] (UserSequences& t)
      {
          // The catalogue answers properly but names an image that is not there, so the lookup
          // succeeds and it is the download that fails.
          t.server.setAnswer ("TK7M", "[{\"version\": \"1\", \"firmware\": {\"url\": \"" + t.server.baseUrl() + "/images/missing.bin\"}}]");
          t.simulator.addBrio();
          t.openDialog();
          ASSERT_TRUE (t.brioReady());
          t.choose (1);
          ASSERT_TRUE (t.waitForStatus (ProgramDialog::fetchFailedText(), 10000));

          t.offer ("TK7M", "1.3", makeImage (3000, 5));
          // A combo box reports only a change of its selection. This starts a second fetch only if
          // the failure cleared the first choice.
          t.choose (1);
          EXPECT_TRUE (t.fetched (" TK7M_1.3.bin"));
      } },

    { "BrioThenReedMax",
      [] (UserSequences& t)
      {
          auto brio = t.simulator.addBrio();
          t.openDialog();
          ASSERT_TRUE (t.brioReady());

          // The Brio leaves before the other device comes, so nothing of its screen may stand in
          // the way of the Reed Max.
          t.simulator.unplug (brio);
          ASSERT_TRUE (t.notConnected());

          t.simulator.addReedMax();
          EXPECT_TRUE (t.reedMaxReady());
          EXPECT_FALSE (t.dialog->notConnectedLabel->isVisible());
      } },

    { "AReedMaxSelectedThenABrioPluggedIn",
      [] (UserSequences& t)
      {
          const auto image = makeImage (5000, 6);
          t.offer ("PX05", "2.2", image);
          // The Brio has an image on offer too, with a version of its own, so a dialog that
          // wrongly moved over would show a different file name.
          t.offer ("TK7M", "9.9", makeImage (5000, 7));
          auto reedMax = t.simulator.addReedMax();
          ASSERT_TRUE (t.openAndFetch (1, " PX05_2.2.bin"));

          auto brio = t.simulator.addBrio();
          t.idle (2000);
          EXPECT_EQ (t.dialog->deviceEditor->getText(), "Reed Max") << "the dialog keeps to the device it shows";
          EXPECT_EQ (t.dialog->filenameEditor->getText(), " PX05_2.2.bin");

          ASSERT_TRUE (t.upgrade());
          ASSERT_TRUE (t.waitForStatus (zh ("升级成功！！！"), 20000));
          EXPECT_TRUE (brio->rangeContents (0).empty()) << "nothing goes into the Brio";
          const auto received = reedMax->image();
          // The size is compared first, so that memcmp never reads past the end of a shorter
          // image.
          EXPECT_TRUE (received.size() == image.getSize() && std::memcmp (received.data(), image.getData(), image.getSize()) == 0);
      } },

    { "ReplugDuringADfuRun",
      [] (UserSequences& t)
      {
          const auto image = makeImage (300000, 8);
          t.offer ("PX05", "2.2", image);
          devsim::ReedMaxOptions options;
          // This and the poll timeout stretch the run, so that the wait below can catch it a
          // little past a fifth of the way.
          options.busyPolls = 1;
          options.pollTimeoutMs = 10;
          auto reedMax = t.simulator.addReedMax (options);
          ASSERT_TRUE (t.openAndFetch (1, " PX05_2.2.bin"));
          ASSERT_TRUE (t.upgrade());
          ASSERT_TRUE (t.until ([&] { return t.dialog->dfuRunProgress.load() > 0.2; }));

          // The cable is pulled: the run fails and says so, then the dialog sees no device.
          t.simulator.unplug (reedMax);
          ASSERT_TRUE (t.notConnected());
          // The text is read after the dialog has moved on to the unconnected screen: the label
          // still holds the failure, which shows that the run ended in one.
          EXPECT_EQ (t.dialog->statusLabel->getText(), zh ("升级失败！！！"));

          // Plugged in again, it is found again, and the image goes in whole.
          t.simulator.plug (reedMax);
          ASSERT_TRUE (t.reedMaxReady());
          t.choose (1);
          ASSERT_TRUE (t.fetched (" PX05_2.2.bin"));
          ASSERT_TRUE (t.upgrade());
          ASSERT_TRUE (t.waitForStatus (zh ("升级成功！！！"), 30000));
          const auto received = reedMax->image();
          // Equal size and bytes also show that nothing of the interrupted first run is left in
          // the received image.
          EXPECT_TRUE (received.size() == image.getSize() && std::memcmp (received.data(), image.getData(), image.getSize()) == 0);
      } },

    { "TheResultStaysReadableAfterAReedMaxUpdate",
      [] (UserSequences& t)
      {
          // Back after 0.3 s, well within the 4 s below, so the dialog has ample time to see the
          // restarted device and must still leave it and the result alone.
          auto reedMax = t.updatedReedMax (300, 9);
          ASSERT_NE (reedMax, nullptr);

          t.idle (4000);
          EXPECT_EQ (t.dialog->statusLabel->getText(), zh ("升级成功！！！"));
          EXPECT_TRUE (t.dialog->statusLabel->isVisible());
          EXPECT_FALSE (t.dialog->notConnectedLabel->isVisible());
          EXPECT_EQ (t.dialog->deviceEditor->getText(), "Reed Max");
          EXPECT_FALSE (reedMax->inDfuMode()) << "the restarted device is not switched again by itself";
          EXPECT_EQ (UserSequences::modeSwitches (*reedMax), 1);

          // The refresh is what allows the next switch. The count goes from 1 to 2 only here.
          t.refresh();
          EXPECT_TRUE (t.until ([&] { return t.dialog->statusLabel->getText() == zh ("请等待文件名显示再点击升级！！"); }));
          EXPECT_EQ (UserSequences::modeSwitches (*reedMax), 2) << "the user asked for the next update";
      } },

    { "ARefusedStartShowsABarAtZero",
      [] (UserSequences& t)
      {
          t.offer ("TK7M", "1.0", makeImage (5000, 10));
          t.simulator.addBrio();
          ASSERT_TRUE (t.openAndFetch (1, " TK7M_1.0.bin"));
          ASSERT_TRUE (t.upgrade());
          ASSERT_TRUE (t.waitForStatus (zh ("升级成功！！！"), 20000));
          ASSERT_TRUE (t.until ([&] { return t.dialog->commentEditor->getText().startsWith ("Programmed"); }));
          // The bar stands full after the first update, so the zero expected after the refused
          // start cannot simply be left over.
          EXPECT_EQ (t.dialog->usbThread.progress, 1.0);

          // Takes the image away while the button stays enabled, so the confirmed start finds
          // nothing to send.
          t.dialog->imageData.reset();
          ASSERT_TRUE (t.upgrade());
          // Read without a wait: the refusal has to be on the screen by the time upgrade()
          // returns.
          EXPECT_EQ (t.dialog->statusLabel->getText(), zh ("升级失败！！！"));
          EXPECT_EQ (t.dialog->usbThread.progress, 0.0);
          // A start that never became a run must not leave the dialog's timer stopped.
          EXPECT_TRUE (t.dialog->isTimerRunning());
      } },

    { "AConfirmationOverAScreenThatAScanReplaced",
      [] (UserSequences& t)
      {
          t.offer ("TK7M", "1.0", makeImage (5000, 22));
          auto brio = t.simulator.addBrio();
          ASSERT_TRUE (t.openAndFetch (1, " TK7M_1.0.bin"));

          // "刷新连接" takes the screen down at once: nothing can be started over it.
          const int refreshes = t.dialog->refreshesApplied;
          t.dialog->refreshButton->triggerClick();
          ASSERT_TRUE (t.until ([&] { return ! t.dialog->upgradeButton->isEnabled(); }));
          // The scan may already have been applied during the wait above and filled the screen
          // again. The emptiness can be checked only while the counter has not moved.
          if (t.dialog->refreshesApplied == refreshes)
          {
              EXPECT_EQ (t.dialog->programTargetBox->getNumItems(), 0);
              EXPECT_EQ (t.dialog->filenameEditor->getText(), "");
          }
          ASSERT_TRUE (t.until ([&] { return t.dialog->refreshesApplied > refreshes; }));
          ASSERT_TRUE (t.brioReady());
          // The Brio is shown again but no file has been chosen on the new screen, so there is
          // nothing to upgrade with.
          EXPECT_FALSE (t.dialog->upgradeButton->isEnabled());

          // The device goes and comes back while the box is open: the screen confirmed is gone.
          t.choose (1);
          ASSERT_TRUE (t.fetched (" TK7M_1.0.bin"));
          t.dialog->upgradeButton->triggerClick();
          // The box has to be open before the cable is pulled: the click was only posted, and the
          // row is about a screen replaced underneath an open box.
          ASSERT_TRUE (t.until ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
          t.simulator.unplug (brio);
          ASSERT_TRUE (t.notConnected());
          t.simulator.plug (brio);
          // The same device gives a screen that looks the same as the confirmed one, except that
          // no file is chosen. The old answer must not count for it.
          ASSERT_TRUE (t.brioReady());
          ASSERT_TRUE (t.answerConfirmation (zh ("确认")));
          t.idle (1500);
          EXPECT_TRUE (t.brioShown());
          EXPECT_EQ (t.dialog->statusLabel->getText(), "") << "nothing started, nothing failed";
          EXPECT_FALSE (t.dialog->runActive);
          EXPECT_EQ (UserSequences::commands (*brio, "command=0x1003"), 0) << "nothing written";
      } },

    { "RefreshClickedAgainWhileItsScanRuns",
      [] (UserSequences& t)
      {
          devsim::BrioOptions options;
          // Delays each answer, so that the scan of the first click is still running when the
          // other clicks are handled.
          options.replyDelayMs = 300;
          t.simulator.addBrio (options);
          t.openDialog();
          ASSERT_TRUE (t.brioReady());

          const int refreshes = t.dialog->refreshesApplied;
          for (int click = 0; click < 4; ++click)
              t.dialog->refreshButton->triggerClick();
          ASSERT_TRUE (t.until ([&] { return t.dialog->refreshesApplied > refreshes; }));
          t.idle (4000);
          // With the counter at 1 before the clicks it may reach 3 at most. Four clicks that each
          // ran a scan would take it to 5.
          EXPECT_LE (t.dialog->refreshesApplied, refreshes + 2) << "one refresh runs, at most one more waits";
          EXPECT_TRUE (t.brioShown());
      } },

    { "CloseWhileDiscoveryWaitsOnASlowDevice",
      [] (UserSequences& t)
      {
          // Each answer comes just before the check would give up on it.
          devsim::BrioOptions options;
          options.replyDelayMs = 1300;
          auto brio = t.simulator.addBrio (options);
          t.openDialog();
          // A logged command means that discovery has asked and is now waiting for its answer.
          ASSERT_TRUE (t.until ([&] { return ! brio->commandLog().empty(); }));
          t.idle (200);
          const auto ms = t.closeMs();
          std::printf ("closed in %u ms\n", static_cast<unsigned> (ms));
          // About 200 ms of the 1300 have passed at the close, so some 1100 remain for this
          // answer. Waiting for one more would bring it to about 2400 and break the limit.
          EXPECT_LT (ms, 1500u) << "the close waits for the answer under way, not for the rest of the job";
      } },

    { "ADeviceThatStopsAnsweringWhileIdle",
      [] (UserSequences& t)
      {
          auto brio = t.simulator.addBrio();
          t.openDialog();
          ASSERT_TRUE (t.brioReady());
          // Cleared once the Brio is shown, so that the slower ticks of opening and finding the
          // device do not count.
          t.dialog->longestTickMs = 0.0;

          // The device stops answering its commands: each check waits for it, never for long.
          {
              // The simulated device shares its options with other threads, hence its mutex. The
              // inner block releases it before the wait below, during which the device needs it
              // again.
              const std::lock_guard<std::mutex> lock (brio->mutex());
              brio->options().hangCommand = 0x1000;
          }

          ASSERT_TRUE (t.notConnected());

          // The message thread keeps serving events: the test's own loop gets control back.
          auto last = juce::Time::getMillisecondCounter();
          juce::uint32 longestStall = 0;
          // The condition serves as a probe. It never holds, so it is called again and again for 4
          // s, and the gap between two calls is how long the loop was kept away. Calls at 100, 110
          // and 2700 ms give a longest stall of 2590, over the limit.
          t.until ([&]
                   {
                       const auto now = juce::Time::getMillisecondCounter();
                       longestStall = std::max (longestStall, now - last);
                       last = now;
                       return false;
                   },
                   4000);
          EXPECT_LT (longestStall, 2500u) << "the message thread was held";
          // The stall above is measured from outside the dialog and this from inside its tick,
          // which tells whether a long hold came from the tick or from something else.
          EXPECT_LT (t.dialog->longestTickMs, 2500.0) << "no tick holds the message thread for long";
          EXPECT_LT (t.closeMs(), 3000u);
      } },
};
} // namespace

// One body for all rows: what is checked lies in the table, and a new case needs only a new row.
TEST_P (UserSequences, HoldUp)
{
    GetParam().steps (*this);
}

// The generator puts the row's name in place of a number, so a single row can be run by a filter
// such as Dialog/UserSequences.HoldUp/BrioThenReedMax.
INSTANTIATE_TEST_SUITE_P (Dialog, UserSequences, ::testing::ValuesIn (sequences),
                          [] (const ::testing::TestParamInfo<Sequence>& info) { return std::string (info.param.name); });
