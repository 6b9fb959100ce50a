/*
 * Tests how the program dialog uses the catalogue: a target is chosen, the dialog starts a fetch
 * in the background, and the message loop runs until one of its flags reports the end. The
 * dialog's widgets are then read after an off-screen paint. The server's address comes from the
 * settings, so it is stored before the dialog is built, and a test that needs another server
 * builds a new dialog. The last two tests cover a fetch that is dropped halfway, by a changed
 * selection or by the dialog's end.
 */
#include <gtest/gtest.h>

#include <SettingsStore.h>
#include <dialog/ProgramDialog.h>

#include "../support/MessageLoop.h"
#include "../support/NginxCatalogue.h"
#include "../support/TemporarySettings.h"

using TestSupport::zh;

namespace
{
// The order of the members matters: properties refers into settings, and the dialog, which is
// built on them, comes last and so would be destroyed first.
struct DialogWithCatalogue : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning());
        properties.getUserSettings()->setValue ("CatalogueBaseUrl", server.baseUrl());
        dialog = std::make_unique<ProgramDialog> (properties);
    }

    void TearDown() override
    {
        dialog.reset();
    }

    // Draws the dialog into an image, so no window or screen is needed. The tests call it between
    // the end of a fetch and their look at the texts and buttons.
    void paint()
    {
        juce::Image image (juce::Image::ARGB, 600, 440, true);
        juce::Graphics g (image);
        dialog->paintEntireComponent (g, false);
    }

    // Fills the box and selects without notifications, so that fetchCatalogue() below is the one
    // call that starts a fetch. Id 1 is the firmware and id 2 the sound, one above the index of
    // the catalogue query, because JUCE keeps id 0 for "nothing selected".
    void chooseTarget (const juce::String& family, int id)
    {
        dialog->deviceFamily = family;
        dialog->programTargetBox->clear (juce::dontSendNotification);
        dialog->programTargetBox->addItem (zh ("固件"), 1);
        dialog->programTargetBox->addItem (zh ("音色"), 2);
        dialog->programTargetBox->setSelectedId (id, juce::dontSendNotification);
        dialog->fetchCatalogue();
    }

    TestSupport::NginxCatalogue server;
    TestSupport::TemporarySettings settings;
    juce::ApplicationProperties& properties = settings.properties;
    std::unique_ptr<ProgramDialog> dialog;
};
} // namespace

TEST_F (DialogWithCatalogue, AFetchedFirmwareShowsItsNameAndVersionAndBecomesTheImage)
{
    juce::MemoryBlock image ("firmware bytes", 14);
    server.setAnswer ("TK7M", "[{\"version\": \"1.2\", \"firmware\": {\"url\": \"" + server.addImage ("fw.bin", image) + "\"}}]");

    chooseTarget ("Brio", 1);
    EXPECT_EQ (dialog->catalogueRequest, 1);
    // The end of the fetch reaches the dialog while the loop runs; a plain sleep here would not
    // do.
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([this] { return dialog->catalogueDone.load(); }, 10000));
    EXPECT_EQ (dialog->imageData, image);

    paint();
    EXPECT_EQ (dialog->filenameEditor->getText(), " TK7M_1.2.bin");
    EXPECT_EQ (dialog->newVersionValue->getText(), "1.2");
    EXPECT_TRUE (dialog->upgradeButton->isEnabled());
}

TEST_F (DialogWithCatalogue, ASoundbankOfTheSecondFamilyShowsItsFixedName)
{
    juce::MemoryBlock image ("soundbank", 9);
    server.setAnswer ("PX05_Sound", "[{\"version\": \"22\", \"firmware\": {\"url\": \"" + server.addImage ("sb.bin", image) + "\"}}]");

    chooseTarget ("Reed Max", 2);
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([this] { return dialog->catalogueDone.load(); }, 10000));
    paint();
    EXPECT_EQ (dialog->catalogueRequest, 4);
    EXPECT_EQ (dialog->filenameEditor->getText(), " PX05_V22_withSoundband.bin");
    // Unlike a firmware, a soundbank leaves the version field empty, although the catalogue gave a
    // version.
    EXPECT_EQ (dialog->newVersionValue->getText(), "");
    EXPECT_EQ (dialog->imageData, image);
}

TEST_F (DialogWithCatalogue, AFailedFetchStopsWaitingAndLetsTheUserChooseAgain)
{
    server.setAnswer ("TK7M", "[{\"version\": \"1\", \"firmware\": {\"url\": \"" + server.baseUrl() + "/images/missing.bin\"}}]");
    // Both start disabled, so the checks below prove that the failure itself enables the box again
    // and leaves the button off, as there is no image to write.
    dialog->upgradeButton->setEnabled (false);
    dialog->programTargetBox->setEnabled (false);

    chooseTarget ("Brio", 1);
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([this] { return dialog->catalogueFailed.load(); }, 10000));
    paint();

    EXPECT_FALSE (dialog->catalogueDone.load());
    EXPECT_TRUE (dialog->imageData.isEmpty());
    EXPECT_EQ (dialog->statusLabel->getText(), ProgramDialog::fetchFailedText());
    EXPECT_TRUE (dialog->programTargetBox->isEnabled());
    EXPECT_FALSE (dialog->upgradeButton->isEnabled());
    EXPECT_EQ (dialog->catalogueFailure, CatalogueFetchResult::Status::httpError);
}

TEST_F (DialogWithCatalogue, NothingSelectedAsksNothingAndCancelsAFetchInFlight)
{
    // This peer accepts and stays silent, which keeps the fetch in flight for as long as the test
    // needs it.
    TestSupport::RawHttpPeer silent ({}, false);
    properties.getUserSettings()->setValue ("CatalogueBaseUrl", silent.baseUrl());
    dialog = std::make_unique<ProgramDialog> (properties);

    chooseTarget ("Brio", 1);
    EXPECT_TRUE (dialog->fetchInFlight);

    dialog->programTargetBox->setSelectedId (0, juce::dontSendNotification);
    dialog->fetchCatalogue();
    EXPECT_FALSE (dialog->fetchInFlight);
    EXPECT_EQ (dialog->catalogueRequest, 0);

    // The condition is false on purpose: the loop runs its full 500 ms, giving a late result the
    // time to arrive and set a flag it must not set.
    TestSupport::runMessageLoopUntil ([] { return false; }, 500);
    EXPECT_FALSE (dialog->catalogueDone.load());
    EXPECT_FALSE (dialog->catalogueFailed.load()) << "the cancelled fetch's end is dropped";
}

TEST_F (DialogWithCatalogue, DestroyingTheDialogDuringAFetchAbandonsIt)
{
    TestSupport::RawHttpPeer silent ({}, false);
    properties.getUserSettings()->setValue ("CatalogueBaseUrl", silent.baseUrl());
    dialog = std::make_unique<ProgramDialog> (properties);
    chooseTarget ("Brio", 1);

    const auto start = juce::Time::getMillisecondCounter();
    dialog.reset();
    // Runs whatever the abandoned fetch may still have posted, now that the dialog is gone. These
    // 300 ms count towards the 2 s limit, which mainly shows that the destructor does not wait for
    // the silent server.
    TestSupport::runMessageLoopUntil ([] { return false; }, 300);
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u);
}
