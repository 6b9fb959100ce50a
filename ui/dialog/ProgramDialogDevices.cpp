// The dialog's side of the devices: the scan and the presence check that fill its controls,
// the two programming runs on their threads, and the soundbank functions. The protocol work
// is the device engines'; this file decides what the user sees.

#include "ProgramDialog.h"

#include <components/Texts.h>

#include <DeviceText.h>
#include <DfuDownload.h>
#include <SoundbankMessages.h>

namespace
{
constexpr int modeSwitchWaitScanMs = 1000;
constexpr int modeSwitchWaitCheckMs = 1100;
constexpr int pauseBeforeClosingDfuMs = 200;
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

void ProgramDialog::openRpcObjects (uint32_t transferTimeoutMs)
{
    Discovery::RpcObjects objects;
    Discovery::openRpcDevice (usbThread.rpc, objects, transferTimeoutMs);
    enumerator = objects.enumerator;
    usbDevice = objects.usbDevice;
    programmer = objects.programmer;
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

    programTargetBox->clear (juce::dontSendNotification);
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

    openRpcObjects (ZenorRpc::UsbDevice::defaultTransferTimeoutMs);

    if (enumerator != nullptr && usbDevice != nullptr && programmer != nullptr)
    {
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

bool ProgramDialog::checkDeviceConnected()
{
    if (usbThread.rpc == nullptr)
        usbThread.rpc = ::createInstance (ZenorRpc::interfaceVersion);

    releaseRpcObjects();

    if (usbThread.rpc == nullptr)
        return false;

    openRpcObjects (presenceCheckTimeoutMs);

    if (enumerator != nullptr && usbDevice != nullptr && programmer != nullptr)
    {
        // Back to the full time-out for whatever the user starts next on this device.
        usbDevice->setTransferTimeoutMs (ZenorRpc::UsbDevice::defaultTransferTimeoutMs);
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
        juce::Thread::sleep (modeSwitchWaitCheckMs);
        Discovery::closeDfuDevice();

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
    options.clock = [root = rpc] { return root != nullptr ? root->getTimeSeconds() : juce::Time::getMillisecondCounterHiRes() / 1000.0; };

    const auto outcome = RpcProgramming::run (range, dialog->imageData.getData(), dialog->imageData.getSize(),
                                              dialog->rpcRunProgress, options);

    bytesWritten = dialog->rpcRunProgress.bytesWritten;
    elapsedSeconds = dialog->rpcRunProgress.elapsedSeconds;

    {
        const juce::MessageManagerLock lock (this);

        if (! lock.lockWasGained())
            return;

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
void ProgramDialog::runDfuDownload()
{
    // After a finished run the device has gone through its restart: open it again.
    if (Discovery::dfuDeviceHandle == nullptr
        && Discovery::openDfuDevice (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId, nullptr)
               != Discovery::OpenResult::opened)
        Discovery::closeDfuDevice();

    auto outcome = Dfu::Outcome::noAnswer;

    if (Discovery::dfuDeviceHandle != nullptr)
    {
        Dfu::Options options;
        options.cancelled = [this] { return cancelRequested.load() || (updaterThread != nullptr && updaterThread->threadShouldExit()); };
        options.diagnostics = [] (const std::string& line) { std::printf ("%s\n", line.c_str()); };

        outcome = Dfu::download (Discovery::dfuDeviceHandle, Discovery::dfuInterfaceNumber,
                                 static_cast<const uint8_t*> (imageData.getData()), imageData.getSize(), dfuRunProgress, options);
    }

    if (outcome != Dfu::Outcome::cancelled)
    {
        const juce::MessageManagerLock lock (updaterThread.get());

        if (lock.lockWasGained())
        {
            showRunResult (outcome == Dfu::Outcome::succeeded);
            if (outcome == Dfu::Outcome::succeeded)
                dfuSucceeded = true;
        }
    }

    juce::Thread::sleep (pauseBeforeClosingDfuMs);
    Discovery::closeDfuDevice();
}

//==============================================================================
void ProgramDialog::askSoundbank (uint16_t command)
{
    const int id = programTargetBox->getSelectedId();

    if (id == 0 || usbDevice == nullptr || programmer == nullptr)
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
