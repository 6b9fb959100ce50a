// The programming run over RPC as the dialog starts it, runs it on UsbThread and shows its end.

#include "ProgramDialog.h"

#include <components/Texts.h>

#include <algorithm>

namespace
{
// Starts a programming run on the message thread, carries it out on UsbThread and brings its end
// back to the dialog. startRpcRun must fill the thread's fields before startThread, since run
// reads them without a lock. During the run both sides share rpcRunProgress and cancelRequested.
// Afterwards run takes the message manager lock to show the result and restart the timer, and a
// posted ThreadDoneMessage clears runActive and reports the speed.
constexpr int usbThreadStopWaitMs = 2000;
} // namespace

ProgramDialog::UsbThread::UsbThread() : juce::Thread ("UsbThread") {}

ProgramDialog::UsbThread::~UsbThread()
{
    // Signals exit and waits without a limit, so the thread's fields outlive run.
    stopThread (-1);
}

std::string ProgramDialog::recordedMessage (bool succeeded, bool cancelled)
{
    // Cancelled is tested first, so a cancelled run records no text whatever succeeded says.
    if (cancelled)
        return {};

    return textIn (Language::chinese, succeeded ? TextKey::succeeded : TextKey::failed).toStdString();
}

void ProgramDialog::refuseStart()
{
    // Both values are cleared first because showRunResult copies them into the bars, which would
    // otherwise show an earlier run's progress.
    rpcRunProgress.fraction = 0.0;
    dfuRunProgress = 0.0;
    showRunResult (false);
}


void ProgramDialog::startRpcRun (bool imageFits)
{
    stopTimer();

    // A start while the thread still runs acts as a stop request: it waits up to 2000 ms and
    // begins nothing new.
    if (usbThread.isThreadRunning())
    {
        usbThread.signalThreadShouldExit();
        usbThread.waitForThreadToExit (usbThreadStopWaitMs);
        upgradeButton->setButtonText (tr (TextKey::startProgram));
        return;
    }

    const int id = programTargetBox->getSelectedId();

    // A start that cannot begin says so and gives the dialog back, timer included.
    if (usbDevice == nullptr || ! usbDevice->isOk() || id == 0 || ! imageFits || programmer == nullptr)
    {
        refuseStart();
        startTimer (timerPeriodMs);
        return;
    }

    usbThread.owner = this;
    usbThread.image = imageData;
    usbThread.record = historyStart (id);
    // Id 0 means no selection, so ids start at 1 and ranges at 0: id 2 takes range 1.
    usbThread.range = programmer->getRange (id - 1);
    // A flag left set by an earlier confirmed cancel would make shouldStop end this run too.
    cancelRequested = false;
    rpcRunProgress.fraction = 0.0;
    setRpcBarValue (0.0);
    // While this is set, timerCallback and refresh skip discovery, which could replace the device
    // in use.
    runActive = true;
    usbThread.startThread();

    char text[96];
    // An image of 1572864 bytes prints as 1.50 MBytes; a null range prints address 00000000.
    std::snprintf (text, sizeof (text), "Transferring %.2f MBytes at %08lX...", usbThread.image.getSize() / 1048576.0,
                   static_cast<unsigned long> (usbThread.range != nullptr ? usbThread.range->startAddress : 0));
    commentEditor->setText (text);
}

void ProgramDialog::showRunResult (bool succeeded)
{
    // A failure stays readable a while, also when it came from pulling the cable.
    holdingFailure = ! succeeded;
    goneDuringHold = false;
    // timerCallback counts failureHoldMs from here before a missing device may reset the screen.
    failureShownMs = juce::Time::getMillisecondCounter();

    // The bars show where the run ended, also when it ended between two updates of theirs.
    setRpcBarValue (rpcRunProgress.fraction);
    setDfuBarValue (dfuRunProgress);

    statusLabel->setText (succeeded ? tr (TextKey::succeeded) : tr (TextKey::failed), juce::dontSendNotification);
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
    // Either an exit signal to the thread or the dialog's cancel flag stops the run.
    options.shouldStop = [this, dialog] { return threadShouldExit() || dialog->cancelRequested.load(); };
    options.device = dialog->usbDevice;
    // Both branches give seconds: without an rpc root, 2500 ms becomes 2.5.
    options.clock = [root = rpc] { return root != nullptr ? root->getTimeSeconds() : juce::Time::getMillisecondCounterHiRes() / 1000.0; };

    UpdateRecorder::describeImage (record, image);
    // The returned value ties the ended call below to this same history entry.
    const auto recorded = dialog->history.started (record);
    const auto outcome = RpcProgramming::run (range, image.getData(), image.getSize(), dialog->rpcRunProgress, options);
    const bool succeeded = outcome == RpcProgramming::Outcome::succeeded, cancelled = outcome == RpcProgramming::Outcome::cancelled;
    // The count is capped at the image size: 12288 bytes counted for a 10000 byte image are
    // recorded as 10000.
    dialog->history.ended (recorded, History::resultOf (succeeded, cancelled),
                           static_cast<int64_t> (std::min<uint64_t> (dialog->rpcRunProgress.bytesWritten.load(), image.getSize())),
                           ProgramDialog::recordedMessage (succeeded, cancelled));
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
            // This skips the timer and the ThreadDoneMessage; after a confirmed cancel,
            // confirmCancel clears runActive and starts the timer itself.
            return;
        }

        // A cancelled run leaves the status text set by confirmCancel in place.
        if (outcome != RpcProgramming::Outcome::cancelled)
            dialog->showRunResult (outcome == RpcProgramming::Outcome::succeeded);

        // Ticks still return early until ThreadDoneMessage clears runActive.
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
    // The thread is a member of the dialog, so its pointer may be used only once the dialog is
    // known to exist.
    auto* target = dialog.getComponent();

    if (target == nullptr)
        return;

    target->runActive = false;

    const double bytes = thread->bytesWritten;
    const double seconds = thread->elapsedSeconds;
    double rate = seconds > 0.0 ? bytes / (seconds * 1048576.0) : 0.0;
    char unit = 'M';

    // 524288 bytes in 2 seconds give 0.25 MBytes/s, shown as 256.0 kBytes/s; zero seconds show 0.0
    // kBytes/s.
    if (rate < 1.0)
    {
        rate *= 1024.0;
        unit = 'k';
    }

    char text[128];
    std::snprintf (text, sizeof (text), "Programmed %.2f MBytes in %.2f Seconds (%.1f %cBytes/s)", bytes / 1048576.0, seconds,
                   rate, unit);
    // A failed run gets this line too, with the bytes written up to its end.
    target->commentEditor->setText (text);
    target->upgradeButton->setButtonText (tr (TextKey::upgrade));
}
