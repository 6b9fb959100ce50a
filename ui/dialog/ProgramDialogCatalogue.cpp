// The dialog's side of the catalogue: what to ask for, and handing the results over to the
// message thread. The work itself is the catalogue engine's, on a worker thread that never
// touches the dialog: it fills a job, and the message thread takes the job's results over
// only while the dialog still exists.

#include "ProgramDialog.h"

#include <CatalogueSettings.h>
#include <components/Texts.h>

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
    return zh ("文件获取失败，请检查网络连接后重新选择项目");
}

double& ProgramDialog::progressOfDeviceKind()
{
    return deviceKind == "LibUSBDevice" ? dfuProgress : usbThread.progress;
}

void ProgramDialog::setDownloadProgress (double fraction)
{
    progressOfDeviceKind() = fraction;
}

void ProgramDialog::abandonCatalogueJob()
{
    if (activeCatalogueJob == nullptr)
        return;

    activeCatalogueJob->dropped = true;
    activeCatalogueJob->client.cancel();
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
    dfuProgress = 0.0;
    usbThread.progress = 0.0;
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
    catalogueRequest = 0;

    const auto query = catalogueQueryFor (deviceFamily, programTargetBox->getSelectedItemIndex());

    if (query.kind == 0)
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

    if (catalogueRequest == 1)
    {
        brioFirmwareFile = catalogueDisplayName (1, version);
        brioFirmwareVersion = version;
    }
    else if (catalogueRequest == 3)
    {
        reedMaxFirmwareFile = catalogueDisplayName (3, version);
        reedMaxFirmwareVersion = version;
    }
    else if (catalogueRequest == 4)
    {
        filenameEditor->setText (catalogueDisplayName (4, version), true);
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
