// The dialog's side of the catalogue: the choice of target, what to ask for, the waiting
// animation, and handing the results over to the message thread. The work itself is the catalogue engine's, on a worker thread that never
// touches the dialog: it fills a job, and the message thread takes the job's results over
// only while the dialog still exists.

#include "ProgramDialog.h"

#include <CatalogueSettings.h>
#include <components/GifDecoder.h>
#include <components/Texts.h>

#include <thread>

struct ProgramDialog::CatalogueJob
{
    CatalogueFetchOptions options;
    CatalogueClient client;
    CatalogueFetchResult result;
    ImageTarget target;
    std::atomic<bool> dropped { false };
};

juce::String ProgramDialog::fetchFailedText()
{
    return tr (TextKey::fetchFailed);
}

void ProgramDialog::setDownloadProgress (double fraction)
{
    if (deviceKind == dfuDeviceKind)
        setDfuBarValue (fraction);
    else
        setRpcBarValue (fraction);
}

void ProgramDialog::abandonCatalogueJob()
{
    if (activeCatalogueJob == nullptr)
        return;

    // The HTTP client's clean-up may wait (for a host-name lookup, say): it runs on a thread
    // of its own, and the job's results are dropped whenever they come.
    activeCatalogueJob->dropped = true;
    // (A plain thread: the framework's launched thread that ends at once may free its lock
    // while the launch still holds it.)
    std::thread ([job = std::move (activeCatalogueJob)] { job->client.cancel(); }).detach();
    activeCatalogueJob = nullptr;

    // An abandoned fetch gives the waiting state back like one that ended.
    endFetchWait();
    if (programTargetBox != nullptr)
        programTargetBox->setEnabled (true);
}

void ProgramDialog::endFetchWait()
{
    fetchInFlight = false;

    if (gifSpinner != nullptr)
    {
        gifSpinner->stop();
        gifSpinner->setVisible (false);
    }

    // A download's partial progress leaves the bars.
    setDfuBarValue (0.0);
    setRpcBarValue (0.0);
}

void ProgramDialog::dropFetchedImage()
{
    abandonCatalogueJob();

    // A result not yet shown belongs to what replaces it.
    catalogueDone.store (false, std::memory_order_relaxed);
    catalogueFailed.store (false, std::memory_order_relaxed);
    imageData.reset();
    imageTarget = {};
}

void ProgramDialog::fetchCatalogue()
{
    dropFetchedImage();
    catalogueRequest = CatalogueKind::none;

    const auto query = catalogueQueryFor (deviceFamily, programTargetBox->getSelectedItemIndex());

    if (query.kind == CatalogueKind::none)
        return;

    catalogueRequest = query.kind;
    fetchInFlight = true;

    auto job = std::make_shared<CatalogueJob>();
    job->options.baseUrl = catalogueBaseUrl;
    job->options.query = query;
    job->target = { deviceFamily, deviceKind, programTargetBox->getSelectedId() };

    // Progress reaches the bar through the message thread, about once per percent.
    juce::Component::SafePointer<ProgramDialog> safeDialog (this);
    auto lastShown = std::make_shared<int> (-1);
    std::weak_ptr<CatalogueJob> weakJob = job;

    job->options.onProgress = [safeDialog, lastShown, weakJob] (juce::int64 received, juce::int64 total)
    {
        if (total <= 0)
            return;

        const int percent = static_cast<int> (received * 100 / total);

        if (percent == *lastShown)
            return;

        *lastShown = percent;
        juce::MessageManager::callAsync ([safeDialog, weakJob, fraction = static_cast<double> (received) / static_cast<double> (total)]
                                         {
                                             auto live = weakJob.lock();
                                             if (auto* dialog = safeDialog.getComponent(); dialog != nullptr && live != nullptr && ! live->dropped)
                                                 dialog->setDownloadProgress (fraction);
                                         });
    };

    activeCatalogueJob = job;

    juce::Thread::launch ([job, safeDialog]
                          {
                              try
                              {
                                  job->result = job->client.fetch (job->options);
                              }
                              catch (const std::exception&)
                              {
                                  job->result = {};
                                  job->result.status = CatalogueFetchResult::Status::tooLarge;
                              }

                              juce::MessageManager::callAsync ([job, safeDialog]
                                                               {
                                                                   if (auto* dialog = safeDialog.getComponent(); dialog != nullptr && ! job->dropped)
                                                                       dialog->applyCatalogueJob (*job);
                                                               });
                          });
}

void ProgramDialog::applyCatalogueJob (CatalogueJob& job)
{
    if (activeCatalogueJob.get() != &job)
        return;

    activeCatalogueJob = nullptr;
    endFetchWait();

    auto& result = job.result;

    if (! result.ok())
    {
        catalogueFailure = result.status;
        catalogueFailed.store (true, std::memory_order_release);
        repaint();
        return;
    }

    const auto& version = result.entry.version;

    if (catalogueRequest == CatalogueKind::brioFirmware)
    {
        brioFirmwareFile = catalogueDisplayName (CatalogueKind::brioFirmware, version);
        brioFirmwareVersion = version;
    }
    else if (catalogueRequest == CatalogueKind::reedMaxFirmware)
    {
        reedMaxFirmwareFile = catalogueDisplayName (CatalogueKind::reedMaxFirmware, version);
        reedMaxFirmwareVersion = version;
    }
    else if (catalogueRequest == CatalogueKind::reedMaxSoundbank)
    {
        filenameEditor->setText (catalogueDisplayName (CatalogueKind::reedMaxSoundbank, version), true);
        newVersionValue->setText ({}, juce::dontSendNotification);
    }

    imageData.swapWith (result.image);
    imageTarget = job.target;
    imageSource = result.entry;
    catalogueDone.store (true, std::memory_order_release);
    repaint();
}

void ProgramDialog::applyCatalogueFailure()
{
    catalogueFailed.store (false, std::memory_order_relaxed);

    if (gifSpinner != nullptr)
    {
        gifSpinner->stop();
        gifSpinner->setVisible (false);
    }

    // The text asks the user to choose the item again: with the item still selected, choosing
    // it would be no change and fetch nothing.
    programTargetBox->setSelectedId (0, juce::dontSendNotification);
    programTargetBox->setEnabled (true);
    upgradeButton->setEnabled (false);
    statusLabel->setText (fetchFailedText(), juce::dontSendNotification);
}

//==============================================================================
ProgramDialog::ProgramTargetComboBoxListener::ProgramTargetComboBoxListener (ProgramDialog* d) : dialog (d) {}

void ProgramDialog::ProgramTargetComboBoxListener::comboBoxChanged (juce::ComboBox* box)
{
    if (box != dialog->programTargetBox.get())
        return;

    // Clearing the box sends a change to no item: there is nothing to fetch for it.
    if (const int id = box->getSelectedId(); id != 0)
        dialog->startWaitingForTarget (id);
}

void ProgramDialog::startWaitingForTarget (int id)
{
    // A fetch still in flight is replaced, and a result still shown gives way.
    abandonCatalogueJob();
    whenDiscoveryIdle ([this] { dfuSucceeded = false; });

    upgradeButton->setEnabled (false);
    programTargetBox->setEnabled (false);
    filenameEditor->setText ({}, true);
    statusLabel->setText ({}, juce::dontSendNotification);

    if (id == soundbankTargetId)
    {
        statusLabel->setText (tr (TextKey::fetchingSoundbank), juce::dontSendNotification);
        statusLabel->setBounds (75, 380, 450, 50);
    }
    else
    {
        statusLabel->setText (tr (TextKey::fetchingFirmware), juce::dontSendNotification);
        statusLabel->setBounds (100, 380, 400, 24);
    }

    statusLabel->setJustificationType (juce::Justification::centred);
    statusLabel->setVisible (true);

    fetchCatalogue();

    juce::Thread::launch ([safe = juce::Component::SafePointer<ProgramDialog> (this)] { loadWaitingAnimation (safe); });
}

void ProgramDialog::applyCatalogueResults()
{
    programTargetBox->setEnabled (true);
    statusLabel->setText ({}, juce::dontSendNotification);

    if (gifSpinner != nullptr)
    {
        gifSpinner->stop();
        gifSpinner->setVisible (false);
    }

    upgradeButton->setEnabled (true);

    switch (catalogueRequest)
    {
        case CatalogueKind::brioFirmware:
            filenameEditor->setText (brioFirmwareFile, true);
            newVersionValue->setText (brioFirmwareVersion, juce::dontSendNotification);
            break;
        case CatalogueKind::brioSoundbank:
            filenameEditor->setText (" TK7M_V3Sound_Reed.bin", true);
            currentVersionValue->setText ({}, juce::dontSendNotification);
            newVersionValue->setText ({}, juce::dontSendNotification);
            break;
        case CatalogueKind::reedMaxFirmware:
            filenameEditor->setText (reedMaxFirmwareFile, true);
            newVersionValue->setText (reedMaxFirmwareVersion, juce::dontSendNotification);
            break;
        case CatalogueKind::reedMaxSoundbank:
            filenameEditor->setText (" PX05_V22_withSoundband.bin", true);
            newVersionValue->setText ({}, juce::dontSendNotification);
            break;
        default:
            filenameEditor->setText ({}, true);
            break;
    }

    catalogueDone.store (false, std::memory_order_relaxed);
}

juce::File ProgramDialog::waitingAnimationFile()
{
    // Beside the executable in a build or the Windows folder; an installed Linux package keeps
    // it with the program's other data, /usr/share/zenor-updater beside /usr/bin.
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    const auto beside = folder.getChildFile ("ajax-loader.gif");
    const auto installed = folder.getSiblingFile ("share").getChildFile ("zenor-updater").getChildFile ("ajax-loader.gif");
    return beside.existsAsFile() || ! installed.existsAsFile() ? beside : installed;
}

void ProgramDialog::loadWaitingAnimation (juce::Component::SafePointer<ProgramDialog> dialog)
{
    auto decoded = loadGifFrames (waitingAnimationFile());

    juce::MessageManager::callAsync ([dialog, decoded]
                                     {
                                         if (auto* target = dialog.getComponent())
                                             showWaitingAnimation (target, decoded.frames, decoded.frameDelays);
                                     });
}

void ProgramDialog::showWaitingAnimation (ProgramDialog* dialog, const juce::Array<juce::Image>& frames,
                                          const juce::Array<int>& frameDelays)
{
    // A fetch that has already ended needs no spinner.
    if (! dialog->fetchInFlight)
        return;

    dialog->gifSpinner = std::make_unique<AnimatedGIFComponent>();
    dialog->gifSpinner->setFrames (frames, frameDelays);
    dialog->gifSpinner->start();
    dialog->addAndMakeVisible (dialog->gifSpinner.get());
    dialog->gifSpinner->toFront (false);
    dialog->gifSpinner->setBounds (dialog->getWidth() / 2 - 25, dialog->getHeight() / 2 - 25, 50, 50);
}
