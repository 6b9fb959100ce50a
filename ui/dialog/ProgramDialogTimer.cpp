// The dialog over time: the 500 ms timer that watches the network and hands the device checks
// to the discovery thread, and the pump that shows the runs' progress.

#include "ProgramDialog.h"

#include <components/Texts.h>

#include <NetworkCheck.h>

namespace
{
void quitApplication()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
} // namespace

ProgramDialog::onConnectThread::onConnectThread (ProgramDialog* d) : juce::Thread ("onConnectThread"), dialog (d) {}

ProgramDialog::onConnectThread::~onConnectThread()
{
    stopThread (-1);
}

void ProgramDialog::onConnectThread::run()
{
    if (dialog != nullptr)
        dialog->startTimer (timerPeriodMs);
}

void ProgramDialog::ProgressPump::timerCallback()
{
    if (dialog.usbThread.isThreadRunning())
        dialog.setRpcBarValue (dialog.rpcRunProgress.fraction);

    if (dialog.updaterThread != nullptr && dialog.updaterThread->isThreadRunning())
        dialog.setDfuBarValue (dialog.dfuRunProgress);
}

void ProgramDialog::timerCallback()
{
    if (firstTick)
    {
        firstTick = false;
        setMainControlsVisible (false);

        if (isNetworkAvailable())
        {
            scanDevices();
            updaterThread = std::make_unique<UpdaterThread> (this);
            return;
        }

        for (juce::Component* control : { static_cast<juce::Component*> (&connectImage), static_cast<juce::Component*> (notConnectedLabel.get()),
                                          static_cast<juce::Component*> (statusLabel.get()), static_cast<juce::Component*> (instructionsLabel.get()),
                                          static_cast<juce::Component*> (usageHelpButton.get()), static_cast<juce::Component*> (helpButton.get()) })
            control->setVisible (false);

        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, {}, tr (TextKey::noNetwork), tr (TextKey::confirm),
                                            tr (TextKey::cancel), nullptr,
                                            juce::ModalCallbackFunction::create ([] (int) { quitApplication(); }));
        return;
    }

    // Discovery waits until a run has ended: it would close or replace what the run uses. A
    // tick while the previous one's checks are still under way has nothing to add.
    if (runActive || discoveryBusy())
        return;

    if (! isNetworkAvailable())
        return;

    auto job = std::make_shared<DiscoveryJob>();
    job->kind = DiscoveryJob::Kind::tick;
    job->tickStartMs = juce::Time::getMillisecondCounter();
    job->checkTwice = ! goneDuringHold;
    job->scanIfPresent = rescanPending == 1 && ! goneDuringHold;
    startDiscovery (job);
}
