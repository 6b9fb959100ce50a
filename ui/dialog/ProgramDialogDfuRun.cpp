// The DFU download as the dialog runs it on UpdaterThread, with its own orderly end, and
// shows its result.

#include "ProgramDialog.h"

#include <components/Texts.h>

#include <libusb/PortPath.h>

ProgramDialog::UpdaterThread::UpdaterThread (ProgramDialog* d) : juce::Thread ("UpdaterThread"), dialog (d) {}

ProgramDialog::UpdaterThread::~UpdaterThread()
{
    // The run makes its StopThread as its last step: only once the run has ended is the
    // pointer this thread's alone to delete (deleting it first raced with that step).
    stopThread (-1);
    stopper = nullptr;
}

void ProgramDialog::UpdaterThread::takeOver (libusb_device_handle* device, int interface, const juce::MemoryBlock& bytes)
{
    libusb_init (nullptr);
    handle = device;
    interfaceNumber = interface;
    image = bytes;
}

void ProgramDialog::UpdaterThread::run()
{
    if (dialog == nullptr)
        return;

    UpdateRecorder::describeImage (record, image);
    const auto recorded = dialog->history.started (record);
    const auto outcome = download();
    const bool succeeded = outcome == Dfu::Outcome::succeeded, cancelled = outcome == Dfu::Outcome::cancelled;
    dialog->history.ended (recorded, History::resultOf (succeeded, cancelled),
                           static_cast<int64_t> (dialog->dfuRunProgress.load() * static_cast<double> (record.imageSize)),
                           ProgramDialog::recordedMessage (succeeded, cancelled));

    // The dialog hears of the end only once the device is closed: until then it is the run's.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ProgramDialog> (dialog), outcome]
                                     {
                                         if (auto* target = safe.getComponent())
                                             target->finishDfuRun (outcome);
                                     });

    stopper = std::make_unique<StopThread> (this);
    stopper->startThread();
}

Dfu::Outcome ProgramDialog::UpdaterThread::download()
{
    auto outcome = Dfu::Outcome::noAnswer;

    if (handle != nullptr)
    {
        Dfu::Options options;
        options.cancelled = [this] { return threadShouldExit() || dialog->cancelRequested.load(); };
        options.diagnostics = [] (const std::string& line) { std::printf ("%s\n", line.c_str()); };

        outcome = Dfu::download (handle, interfaceNumber, static_cast<const uint8_t*> (image.getData()), image.getSize(),
                                 dialog->dfuRunProgress, options);
    }

    closeDevice();
    return outcome;
}

void ProgramDialog::UpdaterThread::closeDevice()
{
    constexpr int pauseBeforeClosingMs = 200;
    juce::Thread::sleep (pauseBeforeClosingMs);

    if (handle != nullptr)
    {
        Discovery::closeDevice (handle, interfaceNumber);
        libusb_exit (nullptr);
    }

    image.reset();
}

ProgramDialog::UpdaterThread::StopThread::StopThread (UpdaterThread* u) : juce::Thread ("StopThread"), updater (u) {}

ProgramDialog::UpdaterThread::StopThread::~StopThread()
{
    stopThread (-1);
}

void ProgramDialog::UpdaterThread::StopThread::run()
{
    if (updater != nullptr)
        updater->stopThread (-1);
}

void ProgramDialog::startDfuRun (bool imageFits)
{
    cancelRequested = false;

    if (! imageFits || updaterThread == nullptr)
    {
        refuseStart();
        return;
    }

    // The previous run's thread has ended, or ends at once after its last step.
    updaterThread->waitForThreadToExit (-1);

    // After a finished run the device has gone through its restart: open it again.
    if (Discovery::dfuDeviceHandle == nullptr
        && Discovery::openDfuDevice (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId, nullptr) != Discovery::OpenResult::opened)
        Discovery::closeDfuDevice();

    if (Discovery::dfuDeviceHandle == nullptr)
    {
        refuseStart();
        return;
    }

    // Who is written to, so that its restart is recognised however long it takes.
    restartWatch.portPath = ZenorUsb::portPathOf (libusb_get_device (Discovery::dfuDeviceHandle));
    restartWatch.serial = Discovery::serialNumberOf (Discovery::dfuDeviceHandle, serialReadTimeoutMs);
    restartWatch.runAddress = libusb_get_device_address (libusb_get_device (Discovery::dfuDeviceHandle));

    const int interfaceNumber = Discovery::dfuInterfaceNumber;
    updaterThread->record = historyStart (programTargetBox->getSelectedId());
    updaterThread->takeOver (Discovery::takeDfuDevice(), interfaceNumber, imageData);
    dfuRunProgress = 0.0;
    setDfuBarValue (0.0);
    runActive = true;
    updaterThread->startThread();
}

void ProgramDialog::finishDfuRun (Dfu::Outcome outcome)
{
    runActive = false;

    if (outcome == Dfu::Outcome::cancelled)
    {
        setDfuBarValue (dfuRunProgress);
        return;
    }

    const bool succeeded = outcome == Dfu::Outcome::succeeded;
    showRunResult (succeeded);

    if (! succeeded)
        return;

    // The device now restarts into its normal mode, where it takes no image: the result stays
    // readable, and the reconnect button (TextKey::refreshConnection) or plugging it in again starts the next update.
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
