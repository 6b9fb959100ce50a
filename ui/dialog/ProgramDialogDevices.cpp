// The dialog's side of the devices: the two programming runs on their threads, and the
// soundbank functions. The protocol work is the device engines'; this file decides what the
// user sees.

#include "ProgramDialog.h"

#include <components/Texts.h>

#include <DeviceText.h>
#include <DfuDownload.h>
#include <SoundbankMessages.h>

#include <algorithm>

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

    const auto outcome = RpcProgramming::run (range, image.getData(), image.getSize(), dialog->rpcRunProgress, options);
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
    whenDiscoveryIdle ([this]
                       {
                           dfuSucceeded = true;
                           restartWatch.atRunEnd = Discovery::listVendor (Discovery::reedMaxVendorId);
                           restartWatch.back = false;
                           restartWatch.checkedAddress = 0;
                           restartWatch.checkedIsIt = false;
                       });
    programTargetBox->setEnabled (false);
    upgradeButton->setEnabled (false);
}

//==============================================================================
void ProgramDialog::askSoundbank (uint16_t command)
{
    // The device objects are discovery's while it looks at the devices.
    if (discoveryBusy())
    {
        whenDiscoveryIdle ([this, command] { askSoundbank (command); });
        return;
    }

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
