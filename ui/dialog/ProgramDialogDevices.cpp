// The dialog's side of the devices: the scan and the presence check that fill its controls,
// the two programming runs on their threads, and the soundbank functions. The protocol work
// is the device engines'; this file decides what the user sees.

#include "ProgramDialog.h"

#include <components/Texts.h>

#include <DeviceText.h>
#include <DfuDownload.h>
#include <SoundbankMessages.h>

#include <algorithm>

namespace
{
constexpr int modeSwitchWaitScanMs = 1000;
constexpr int modeSwitchWaitCheckMs = 1100;
} // namespace

//==============================================================================
void ProgramDialog::releaseRpcObjects()
{
    Discovery::RpcObjects objects { enumerator, usbDevice, programmer };
    Discovery::release (objects);
    enumerator = nullptr;
    usbDevice = nullptr;
    programmer = nullptr;
}

void ProgramDialog::openRpcObjects()
{
    // Scans and checks run on the message thread: the device gets a short time-out to answer
    // them, and the full one back for whatever the user starts next.
    Discovery::RpcObjects objects;
    Discovery::openRpcDevice (usbThread.rpc, objects, presenceCheckTimeoutMs);
    enumerator = objects.enumerator;
    usbDevice = objects.usbDevice;
    programmer = objects.programmer;

    if (objects.complete())
        usbDevice->setTransferTimeoutMs (ZenorRpc::UsbDevice::defaultTransferTimeoutMs);
}

void ProgramDialog::showDfuDeviceControls()
{
    setMainControlsVisible (true);
    helpButton->setVisible (true);
    dfuProgressBar->setVisible (true);
    instructionsLabel->setVisible (false);
    usageHelpButton->setVisible (false);
    notConnectedLabel->setVisible (false);
    connectImage.setVisible (false);
    rpcProgressBar->setVisible (false);
}

void ProgramDialog::addDfuTargets()
{
    // Each target once, however often the device is found.
    if (programTargetBox->indexOfItemId (1) < 0)
        programTargetBox->addItem (zh ("固件"), 1);
    if (programTargetBox->indexOfItemId (2) < 0)
        programTargetBox->addItem (zh ("音色"), 2);
}

void ProgramDialog::scanDevices()
{
    if (usbThread.rpc == nullptr)
        usbThread.rpc = ::createInstance (ZenorRpc::interfaceVersion);

    // Held for the whole scan; a worker asked to exit gives up waiting for it.
    const juce::MessageManagerLock lock (juce::Thread::getCurrentThread());

    if (! lock.lockWasGained())
        return;

    // What was fetched or shown for the device seen before gives way to what this scan finds.
    dropFetchedImage();
    dfuSucceeded = false;

    programTargetBox->clear (juce::dontSendNotification);
    programTargetBox->setEnabled (true);
    refreshButton->setEnabled (true);
    deviceEditor->setText ({});
    currentVersionValue->setText ({}, juce::dontSendNotification);
    newVersionValue->setText ({}, juce::dontSendNotification);
    filenameEditor->setText ({});
    usbThread.range = nullptr;
    deviceKind = {};
    upgradeButton->setButtonText (zh ("升级"));
    upgradeButton->setEnabled (false);
    cancelButton->setVisible (false);
    releaseRpcObjects();

    openRpcObjects();

    if (enumerator != nullptr && usbDevice != nullptr && programmer != nullptr)
    {
        // The Brio is the device shown now: a Reed Max shown before is let go.
        Discovery::closeDfuDevice();
        dfuState = 0;
        deviceKind = "ZenorRPCDevice";
        setMainControlsVisible (true);
        helpButton->setVisible (true);
        rpcProgressBar->setVisible (true);
        notConnectedLabel->setVisible (false);
        connectImage.setVisible (false);
        dfuProgressBar->setVisible (false);
        instructionsLabel->setVisible (false);
        usageHelpButton->setVisible (false);
        statusLabel->setText ({}, juce::dontSendNotification);
        statusLabel->setBounds (150, 380, 400, 24);
        statusLabel->setVisible (true);
        deviceFamily = "Brio";
        deviceEditor->setText (deviceFamily);
        currentVersionValue->setText (DeviceText::dottedVersion (usbDevice->getDeviceRelease()), juce::dontSendNotification);
        commentEditor->setText (DeviceText::pageSizeLine (programmer->getPageSize()));

        const juce::String prefixes[] = { zh ("固件："), zh ("音色：") };

        for (uint32_t i = 0; i < programmer->getRangeCount() && i < 2; ++i)
        {
            const auto* range = programmer->getRange (static_cast<int> (i));
            programTargetBox->addItem (prefixes[i] + DeviceText::rangeLine (range->name, range->startAddress, range->endAddress),
                                       static_cast<int> (i + 1));
        }

        return;
    }

    Discovery::closeDfuDevice();
    releaseRpcObjects();

    uint16_t release = 0;
    const auto normal = Discovery::openDfuDevice (Discovery::reedMaxVendorId, Discovery::reedMaxNormalProductId, &release);

    if (normal == Discovery::OpenResult::openFailed)
        DBG ("Failed to open DFU device!");
    else if (normal == Discovery::OpenResult::noConfiguration)
        return;
    else if (normal == Discovery::OpenResult::opened)
    {
        dfuVersionText = DeviceText::dottedVersion (release);
        Discovery::sendModeSwitch();
        dfuState = 1;
    }

    // A device already in DFU mode (an update that broke off, a switch that took longer
    // than the wait) is opened as it is.
    const bool alreadyInDfuMode = dfuState != 1 && Discovery::isListed (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId);

    if (dfuState != 1 && ! alreadyInDfuMode)
    {
        // Nothing found: the first tick that finds a device scans again.
        rescanPending = 1;
        return;
    }

    if (! alreadyInDfuMode)
        juce::Thread::sleep (modeSwitchWaitScanMs);

    Discovery::closeDfuDevice();
    dfuState = 0;

    uint16_t dfuRelease = 0;
    const auto dfu = Discovery::openDfuDevice (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId, &dfuRelease);

    if (dfu == Discovery::OpenResult::openFailed)
        DBG ("Failed to open DFU device!");

    if (alreadyInDfuMode && dfu == Discovery::OpenResult::opened)
        dfuVersionText = DeviceText::dottedVersion (dfuRelease);

    if (dfu != Discovery::OpenResult::opened)
    {
        rescanPending = 1;
        return;
    }

    deviceKind = "LibUSBDevice";
    showDfuDeviceControls();
    statusLabel->setText ({}, juce::dontSendNotification);
    statusLabel->setBounds (150, 380, 400, 24);
    statusLabel->setVisible (true);
    deviceFamily = "Reed Max";
    deviceEditor->setText (deviceFamily);
    addDfuTargets();
    currentVersionValue->setText (dfuVersionText, juce::dontSendNotification);
    fetchCatalogue();
    dfuState = 2;
}

bool ProgramDialog::waitForDfuMode (int timeoutMs)
{
    constexpr int stepMs = 100;

    for (int waited = 0;; waited += stepMs)
    {
        if (Discovery::isListed (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId))
            return true;
        if (waited >= timeoutMs)
            return false;
        juce::Thread::sleep (stepMs);
    }
}

bool ProgramDialog::isShownReedMaxPresent()
{
    if (! dfuSucceeded)
        return Discovery::isListed (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId);

    // After a successful update the device restarts into its normal mode, in its own time. It
    // stays the device shown, its result readable, and it is not switched again until the
    // user asks: by refreshing, or by plugging it in again once it is back.
    auto& watch = restartWatch;
    bool here = false, present = false, another = false;

    for (const auto& listed : Discovery::listVendor (Discovery::reedMaxVendorId))
    {
        const bool reedMax = listed.productId == Discovery::reedMaxNormalProductId
                             || listed.productId == Discovery::reedMaxDfuProductId;

        if (reedMax && listed.portPath == watch.portPath)
        {
            // Still at the address it was written at, it has not left yet.
            if (listed.address == watch.runAddress)
            {
                present = true;
                continue;
            }

            // Each arrival at the port is asked for its serial number until it gives one; one
            // that cannot be read yet (its permissions not set yet, say) is taken as the device.
            if (listed.address != watch.checkedAddress)
            {
                const auto serial = Discovery::serialNumberOf (listed, Discovery::reedMaxVendorId, serialReadTimeoutMs);

                if (serial.empty() || watch.serial.empty())
                {
                    here = true;
                    continue;
                }

                watch.checkedAddress = listed.address;
                watch.checkedIsIt = serial == watch.serial;
            }

            if (watch.checkedIsIt)
            {
                here = true;
                continue;
            }
        }

        const bool wasThere = std::any_of (watch.atRunEnd.begin(), watch.atRunEnd.end(), [&] (const Discovery::Listed& before)
                                           { return before.portPath == listed.portPath && before.address == listed.address; });
        another = another || ! wasThere;
    }

    if (present && ! here)
        return true;

    if (here)
    {
        watch.back = true;
        return true;
    }

    return ! watch.back && ! another;
}

bool ProgramDialog::checkDeviceConnected()
{
    if (usbThread.rpc == nullptr)
        usbThread.rpc = ::createInstance (ZenorRpc::interfaceVersion);

    // The Reed Max the dialog shows stays its device while it is there, whatever else is
    // plugged in: the image fetched for it may go into nothing else. When it goes, the next
    // tick resets the dialog and the one after scans whatever is there.
    if (deviceKind == "LibUSBDevice" && dfuState == 2)
        return isShownReedMaxPresent();

    releaseRpcObjects();

    if (usbThread.rpc == nullptr)
        return false;

    openRpcObjects();

    if (enumerator != nullptr && usbDevice != nullptr && programmer != nullptr)
    {
        deviceKind = "ZenorRPCDevice";
        return true;
    }

    if (deviceKind == "ZenorRPCDevice")
        return false;

    releaseRpcObjects();

    if (dfuState == 0)
    {
        uint16_t release = 0;
        const auto normal = Discovery::openDfuDevice (Discovery::reedMaxVendorId, Discovery::reedMaxNormalProductId, &release);

        if (normal == Discovery::OpenResult::openFailed)
            DBG ("Failed to open DFU device!");
        else if (normal == Discovery::OpenResult::noConfiguration)
            return false;
        else if (normal == Discovery::OpenResult::opened)
        {
            dfuVersionText = DeviceText::dottedVersion (release);

            if (! dfuSucceeded)
                Discovery::sendModeSwitch();

            dfuState = 1;
        }
        else if (Discovery::isListed (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId))
        {
            // Already in DFU mode: present, and the rescan this leads to opens it.
            deviceKind = "LibUSBDevice";
            return true;
        }
    }

    if (dfuState == 1)
    {
        dfuSucceeded = false;
        Discovery::closeDfuDevice();

        // The device comes back in its DFU mode after the switch; no need to wait longer.
        waitForDfuMode (modeSwitchWaitCheckMs);

        const auto dfu = Discovery::openDfuDevice (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId, nullptr);

        if (dfu == Discovery::OpenResult::opened)
        {
            deviceKind = "LibUSBDevice";
            return true;
        }

        if (dfu == Discovery::OpenResult::openFailed)
            DBG ("Failed to open DFU device!");

        return false;
    }

    if (dfuState == 2 && Discovery::isListed (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId))
    {
        deviceKind = "LibUSBDevice";
        return true;
    }

    return false;
}

//==============================================================================
void ProgramDialog::showRunResult (bool succeeded)
{
    // A failure stays readable a while, also when it came from pulling the cable.
    holdingFailure = ! succeeded;
    goneDuringHold = false;
    failureShownMs = juce::Time::getMillisecondCounter();

    // The bars show where the run ended, also when it ended between two updates of theirs.
    usbThread.progress = rpcRunProgress.fraction;
    dfuProgress = dfuRunProgress;

    statusLabel->setText (succeeded ? zh ("升级成功！！！") : zh ("升级失败！！！"), juce::dontSendNotification);
    statusLabel->setBounds (230, 380, 200, 24);
    statusLabel->setVisible (true);
    programTargetBox->setEnabled (true);
    upgradeButton->setEnabled (true);
    refreshButton->setEnabled (true);
}

void ProgramDialog::UsbThread::run()
{
    bytesWritten = 0;
    auto* dialog = owner;

    if (dialog == nullptr)
        return;

    RpcProgramming::Options options;
    options.shouldStop = [this, dialog] { return threadShouldExit() || dialog->cancelRequested.load(); };
    options.device = dialog->usbDevice;
    options.clock = [root = rpc] { return root != nullptr ? root->getTimeSeconds() : juce::Time::getMillisecondCounterHiRes() / 1000.0; };

    UpdateRecorder::describeImage (record, image);
    const auto recorded = dialog->history.started (record);
    const auto outcome = RpcProgramming::run (range, image.getData(), image.getSize(), dialog->rpcRunProgress, options);
    const bool succeeded = outcome == RpcProgramming::Outcome::succeeded, cancelled = outcome == RpcProgramming::Outcome::cancelled;
    dialog->history.ended (recorded, History::resultOf (succeeded, cancelled),
                           static_cast<int64_t> (dialog->rpcRunProgress.fraction.load() * static_cast<double> (image.getSize())),
                           cancelled ? "" : (succeeded ? zh ("升级成功！！！") : zh ("升级失败！！！")).toStdString());
    image.reset();

    bytesWritten = dialog->rpcRunProgress.bytesWritten;
    elapsedSeconds = dialog->rpcRunProgress.elapsedSeconds;

    {
        // Gives up when this thread is asked to exit, as the dialog's destructor does.
        const juce::MessageManagerLock lock (juce::Thread::getCurrentThread());

        if (! lock.lockWasGained())
        {
            // Asked to exit (a confirmed cancel waits for this thread): a device finished after
            // every block was written still has its result shown, once the message thread is free.
            if (outcome != RpcProgramming::Outcome::cancelled)
                juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ProgramDialog> (dialog), outcome]
                                                 {
                                                     if (auto* target = safe.getComponent())
                                                         target->showRunResult (outcome == RpcProgramming::Outcome::succeeded);
                                                 });
            return;
        }

        if (outcome != RpcProgramming::Outcome::cancelled)
            dialog->showRunResult (outcome == RpcProgramming::Outcome::succeeded);

        dialog->startTimer (timerPeriodMs);
    }

    (new ThreadDoneMessage (this, dialog))->post();
}

ProgramDialog::ThreadDoneMessage::ThreadDoneMessage (UsbThread* usbThread, juce::Component::SafePointer<ProgramDialog> owner)
    : thread (usbThread), dialog (owner)
{
}

void ProgramDialog::ThreadDoneMessage::messageCallback()
{
    auto* target = dialog.getComponent();

    if (target == nullptr)
        return;

    target->runActive = false;

    const double bytes = thread->bytesWritten;
    const double seconds = thread->elapsedSeconds;
    double rate = seconds > 0.0 ? bytes / (seconds * 1048576.0) : 0.0;
    char unit = 'M';

    if (rate < 1.0)
    {
        rate *= 1024.0;
        unit = 'k';
    }

    char text[128];
    std::snprintf (text, sizeof (text), "Programmed %.2f MBytes in %.2f Seconds (%.1f %cBytes/s)", bytes / 1048576.0, seconds,
                   rate, unit);
    target->commentEditor->setText (text);
    target->upgradeButton->setButtonText (zh ("升级"));
}

//==============================================================================
void ProgramDialog::finishDfuRun (Dfu::Outcome outcome)
{
    runActive = false;

    if (outcome == Dfu::Outcome::cancelled)
    {
        dfuProgress = dfuRunProgress;
        return;
    }

    const bool succeeded = outcome == Dfu::Outcome::succeeded;
    showRunResult (succeeded);

    if (! succeeded)
        return;

    // The device now restarts into its normal mode, where it takes no image: the result stays
    // readable, and "刷新连接" or plugging it in again starts the next update.
    dfuSucceeded = true;
    restartWatch.atRunEnd = Discovery::listVendor (Discovery::reedMaxVendorId);
    restartWatch.back = false;
    restartWatch.checkedAddress = 0;
    restartWatch.checkedIsIt = false;
    programTargetBox->setEnabled (false);
    upgradeButton->setEnabled (false);
}

//==============================================================================
void ProgramDialog::askSoundbank (uint16_t command)
{
    const int id = programTargetBox->getSelectedId();

    // While a run writes, the device and its pipes are the run's alone.
    if (runActive || id == 0 || usbDevice == nullptr || programmer == nullptr)
        return;

    auto* range = programmer->getRange (id - 1);

    if (range == nullptr || ! Soundbank::ask (*usbDevice, command, range->startAddress))
        return;

    const bool verifying = command == Soundbank::verifyCommand;
    const auto message = verifying ? Soundbank::verificationMessage (usbDevice->getReplyStatus(), usbDevice->getReplyWords(),
                                                                     usbDevice->getReplyWordCount())
                                   : Soundbank::infoMessage (usbDevice->getReplyStatus(), usbDevice->getReplyWords(),
                                                             usbDevice->getReplyWordCount());

    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                            verifying ? "Verification result" : "Soundbank Info", message, "OK");
}

void ProgramDialog::verifySoundbank()
{
    askSoundbank (Soundbank::verifyCommand);
}

void ProgramDialog::showSoundbankInfo()
{
    askSoundbank (Soundbank::infoCommand);
}
