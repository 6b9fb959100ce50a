/*
 * Drives a real ProgramDialog through dropped files and through the arrival of its waiting
 * animation. The fixture gives the dialog a settings store in a temporary folder, so what one test
 * remembers reaches neither the user's settings nor another test. The drop tests run entirely on
 * the calling thread. The animation tests load on a second thread and then run the message loop,
 * because the loaded animation is handed to the dialog there.
 */
#include <gtest/gtest.h>

#include <SettingsStore.h>
#include <dialog/ProgramDialog.h>

#include "../support/MessageLoop.h"

namespace
{
// Builds the temporary folder, then the settings, then the dialog, and takes them down in reverse.
struct FileSelection : ::testing::Test
{
    FileSelection()
    {
        folder.createDirectory();
        options = makeSettingsOptions();
        // Has to be set before the dialog is created, so that the dialog already finds its
        // settings in the temporary folder.
        options.folderName = folder.getChildFile ("settings").getFullPathName();
        properties.setStorageParameters (options);
        dialog = std::make_unique<ProgramDialog> (properties);
    }

    ~FileSelection() override
    {
        // The dialog goes first because it was built on these properties; closing the files then
        // writes out what is pending, and the folder can be deleted without a later save
        // recreating it.
        dialog.reset();
        properties.closeFiles();
        folder.deleteRecursively();
    }

    juce::File makeFile (const juce::String& name, const juce::String& content)
    {
        auto file = folder.getChildFile (name);
        file.replaceWithText (content);
        return file;
    }

    juce::File folder { juce::File::createTempFile ("files") };
    juce::PropertiesFile::Options options;
    juce::ApplicationProperties properties;
    std::unique_ptr<ProgramDialog> dialog;
};
} // namespace

TEST_F (FileSelection, OnlyASingleDraggedItemIsTaken)
{
    EXPECT_TRUE (dialog->isInterestedInFileDrag ({ "/a.bin" }));
    EXPECT_FALSE (dialog->isInterestedInFileDrag ({ "/a.bin", "/b.bin" }));
    EXPECT_FALSE (dialog->isInterestedInFileDrag ({}));
}

TEST_F (FileSelection, ADroppedFileIsShownAndRememberedAcrossRestarts)
{
    // An empty file with an unknown extension is enough: neither content nor name is examined at
    // the drop.
    auto empty = makeFile ("empty.anything", {});
    dialog->filesDropped ({ empty.getFullPathName() }, 10, 10);

    EXPECT_EQ (dialog->lastKnownFilename, empty.getFullPathName());
    EXPECT_EQ (dialog->filenameEditor->getText(), empty.getFullPathName());
    EXPECT_TRUE (dialog->imageData.isEmpty()) << "the path is a label, never the image";

    // Closing saves the settings to disk. The second ApplicationProperties shares no memory with
    // the first, so the name it finds must have come from the file.
    dialog.reset();
    properties.closeFiles();

    juce::ApplicationProperties restarted;
    restarted.setStorageParameters (options);
    ProgramDialog again (restarted);
    EXPECT_EQ (again.lastKnownFilename, empty.getFullPathName());
    restarted.closeFiles();
}

TEST_F (FileSelection, DropsWithoutAnExistingFileChangeNothing)
{
    // A good drop comes first, so that "nothing changed" can be told from "nothing was ever set".
    auto image = makeFile ("fw.bin", "data");
    dialog->filesDropped ({ image.getFullPathName() }, 0, 0);

    // A folder, a missing file and an empty path, checked against the field, the editor and the
    // stored setting.
    for (const auto& path : { folder.getFullPathName(), folder.getChildFile ("missing.bin").getFullPathName(), juce::String() })
    {
        dialog->filesDropped ({ path }, 0, 0);
        EXPECT_EQ (dialog->lastKnownFilename, image.getFullPathName()) << path;
        EXPECT_EQ (dialog->filenameEditor->getText(), image.getFullPathName()) << path;
        EXPECT_EQ (properties.getUserSettings()->getValue ("LastKnownFilename"), image.getFullPathName()) << path;
    }
}

TEST_F (FileSelection, TheWaitingAnimationIsInstalledInTheMiddleWhileAFetchRuns)
{
    // Stands in for a running download; the next test shows that without it the animation is
    // dropped.
    dialog->fetchInFlight = true;
    // The SafePointer is made here, before the thread starts, and turns null when the dialog is
    // deleted, so the thread never holds a bare pointer to it.
    juce::Thread::launch ([dialog = juce::Component::SafePointer<ProgramDialog> (dialog.get())]
                          { ProgramDialog::loadWaitingAnimation (dialog); });

    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([this] { return dialog->gifSpinner != nullptr; }, 5000));
    // A 50 x 50 square at (275, 195) has its centre at (300, 220).
    EXPECT_EQ (dialog->gifSpinner->getBounds(), juce::Rectangle<int> (275, 195, 50, 50));
    EXPECT_EQ (dialog->gifSpinner->getFrames().size(), 12);
    EXPECT_TRUE (dialog->gifSpinner->isPlaying());
    // The last child is drawn on top in JUCE, so nothing in the dialog covers the animation.
    EXPECT_EQ (dialog->getChildComponent (dialog->getNumChildComponents() - 1), dialog->gifSpinner.get());
}

TEST_F (FileSelection, AWaitingAnimationArrivingAfterItsFetchEndedIsNotShown)
{
    dialog->fetchInFlight = false;
    juce::WaitableEvent loaded;
    juce::Thread::launch ([&loaded, dialog = juce::Component::SafePointer<ProgramDialog> (dialog.get())]
                          {
                              ProgramDialog::loadWaitingAnimation (dialog);
                              loaded.signal();
                          });
    // The signal says that loading has returned, not that the hand-over has run; that is still
    // queued, and the 200 ms of message loop below give it the chance to do so.
    ASSERT_TRUE (loaded.wait (5000));
    TestSupport::runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_EQ (dialog->gifSpinner, nullptr);
}

TEST_F (FileSelection, TheWaitingAnimationNeverReachesADestroyedDialog)
{
    juce::WaitableEvent loaded;
    juce::Thread::launch ([&loaded, dialog = juce::Component::SafePointer<ProgramDialog> (dialog.get())]
                          {
                              ProgramDialog::loadWaitingAnimation (dialog);
                              loaded.signal();
                          });

    // Deletes the dialog while the loading may still be under way, and before the message loop has
    // run.
    dialog.reset();
    ASSERT_TRUE (loaded.wait (5000));

    // The hand-over is queued now; running it must find no dialog and do nothing.
    TestSupport::runMessageLoopUntil ([] { return false; }, 200);
    SUCCEED();
}
