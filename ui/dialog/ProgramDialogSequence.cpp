// The dialog over time: the timer that watches the network and the device, the worker
// threads, the choice of target, the start of a run and the button actions.

#include "ProgramDialog.h"

#include <components/Texts.h>

#include <DeviceText.h>
#include <NetworkCheck.h>
#include <Utf8Text.h>

#include <libusb/PortPath.h>

namespace
{
constexpr int usbThreadStopWaitMs = 2000;
constexpr int cancelSettleMs = 300;
constexpr int progressPumpPeriodMs = 50;

void quitApplication()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

/// The framework's asynchronous OK/cancel box with the dialog's two buttons; `onConfirm`
/// runs only for "确认".
void confirm (juce::MessageBoxIconType icon, const juce::String& message, std::function<void()> onConfirm)
{
    juce::AlertWindow::showOkCancelBox (icon, {}, message, zh ("确认"), zh ("取消"), nullptr,
                                        juce::ModalCallbackFunction::create ([onConfirm] (int result)
                                                                             {
                                                                                 if (result == 1)
                                                                                     onConfirm();
                                                                             }));
}
} // namespace

//==============================================================================
ProgramDialog::RefreshThread::RefreshThread (ProgramDialog* d) : juce::Thread ("RefreshThread"), dialog (d) {}

ProgramDialog::RefreshThread::~RefreshThread()
{
    stopThread (-1);
}

void ProgramDialog::RefreshThread::run()
{
    if (dialog != nullptr)
        dialog->scanDevices();
}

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
                           cancelled ? "" : (succeeded ? zh ("升级成功！！！") : zh ("升级失败！！！")).toStdString());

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

ProgramDialog::ProgramTargetComboBoxListener::ProgramTargetComboBoxListener (ProgramDialog* d) : dialog (d) {}

void ProgramDialog::ProgramTargetComboBoxListener::comboBoxChanged (juce::ComboBox* box)
{
    if (box != dialog->programTargetBox.get())
        return;

    // Clearing the box sends a change to no item: there is nothing to fetch for it.
    if (const int id = box->getSelectedId(); id != 0)
        dialog->startWaitingForTarget (id);
}

void ProgramDialog::ProgressPump::timerCallback()
{
    if (dialog.usbThread.isThreadRunning())
        dialog.usbThread.progress = dialog.rpcRunProgress.fraction;

    if (dialog.updaterThread != nullptr && dialog.updaterThread->isThreadRunning())
        dialog.dfuProgress = dialog.dfuRunProgress;
}

//==============================================================================
void ProgramDialog::startWaitingForTarget (int id)
{
    // A fetch still in flight is replaced, and a result still shown gives way.
    abandonCatalogueJob();
    dfuSucceeded = false;

    upgradeButton->setEnabled (false);
    programTargetBox->setEnabled (false);
    filenameEditor->setText ({}, true);
    statusLabel->setText ({}, juce::dontSendNotification);

    if (id == 2)
    {
        statusLabel->setText (zh ("请稍等，音色包获取中...\n（此步骤受网络波动影响可能需要1-5分钟）"), juce::dontSendNotification);
        statusLabel->setBounds (75, 380, 450, 50);
    }
    else
    {
        statusLabel->setText (zh ("请稍等，固件文件获取中..."), juce::dontSendNotification);
        statusLabel->setBounds (100, 380, 400, 24);
    }

    statusLabel->setJustificationType (juce::Justification::centred);
    statusLabel->setVisible (true);

    fetchCatalogue();

    juce::Thread::launch ([safe = juce::Component::SafePointer<ProgramDialog> (this)] { loadWaitingAnimation (safe); });
}

void ProgramDialog::timerCallback()
{
    if (firstTick)
    {
        firstTick = false;
        setMainControlsVisible (false);

        if (isNetworkAvailable())
        {
            refreshThread = std::make_unique<RefreshThread> (this);
            refreshThread->startThread();
            updaterThread = std::make_unique<UpdaterThread> (this);
            return;
        }

        for (juce::Component* control : { static_cast<juce::Component*> (&connectImage), static_cast<juce::Component*> (notConnectedLabel.get()),
                                          static_cast<juce::Component*> (statusLabel.get()), static_cast<juce::Component*> (instructionsLabel.get()),
                                          static_cast<juce::Component*> (usageHelpButton.get()), static_cast<juce::Component*> (helpButton.get()) })
            control->setVisible (false);

        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, {}, zh ("网络没有连接，请进行连接！！！"), zh ("确认"),
                                            zh ("取消"), nullptr,
                                            juce::ModalCallbackFunction::create ([] (int) { quitApplication(); }));
        return;
    }

    // Discovery waits until a run has ended: it would close or replace what the run uses.
    if (runActive)
        return;

    // A tick that waited for a device lets the message thread serve the window before the
    // next: when a callback outlasts 300 ms, the framework's timer posts its call again, and
    // back-to-back ticks would keep the queue from ever emptying, starving paints and clicks.
    const auto tickStart = juce::Time::getMillisecondCounter();
    if (tickStart - lastTickEndMs < timerPeriodMs / 2)
        return;

    const struct TickEnd
    {
        juce::uint32& end;
        ~TickEnd() { end = juce::Time::getMillisecondCounter(); }
    } tickEnd { lastTickEndMs };

    if (! isNetworkAvailable())
        return;

    if (! checkDeviceConnected())
    {
        // A failure (the cable pulled mid-update, say) stays readable a while.
        if (holdingFailure && tickStart - failureShownMs < failureHoldMs)
        {
            goneDuringHold = true;
            return;
        }

        holdingFailure = goneDuringHold = false;
        resetToNotConnected();
        return;
    }

    // The device that went during a held failure, or another, is here: it is looked at afresh
    // (the next tick scans), never taken for the device shown before.
    if (goneDuringHold)
    {
        holdingFailure = goneDuringHold = false;
        resetToNotConnected();
        return;
    }

    if (checkDeviceConnected() && rescanPending == 1)
    {
        rescanPending = 0;
        scanDevices();
    }
}

void ProgramDialog::resetToNotConnected()
{
    // The device has gone: its fetch is of no use, and its result gives way.
    dropFetchedImage();
    dfuSucceeded = false;

    setMainControlsVisible (false);
    cancelButton->setVisible (false);
    helpButton->setVisible (false);
    usageHelpButton->setVisible (true);
    notConnectedLabel->setVisible (true);
    connectImage.setVisible (true);
    dfuProgressBar->setVisible (false);
    rpcProgressBar->setVisible (false);
    currentVersionValue->setText ({}, juce::dontSendNotification);
    newVersionValue->setText ({}, juce::dontSendNotification);
    dfuProgress = 0.0;
    usbThread.progress = 0.0;
    statusLabel->setVisible (false);
    upgradeButton->setButtonText (zh ("升级"));
    upgradeButton->setEnabled (false);
    rescanPending = 1;
    dfuState = 0;

    // Not connected means no device is known: whichever family appears next is looked for.
    deviceKind = {};
    Discovery::closeDfuDevice();
    Discovery::releaseDefaultContext();
}

//==============================================================================
void ProgramDialog::refuseStart()
{
    rpcRunProgress.fraction = 0.0;
    dfuRunProgress = 0.0;
    showRunResult (false);
}

History::UpdateStart ProgramDialog::historyStart (int targetId) const
{
    History::UpdateStart start;
    start.family = deviceFamily.toStdString();
    start.kind = targetId == 1 ? "firmware" : "soundbank";
    start.item = start.kind;

    if (deviceKind == "ZenorRPCDevice" && usbDevice != nullptr)
    {
        const auto fromDevice = [] (const char* text) { return Utf8Text::repaired (text != nullptr ? text : ""); };
        start.portPath = fromDevice (usbDevice->getPortPath());
        start.serial = fromDevice (usbDevice->getSerialNumber());
        start.versionBefore = DeviceText::dottedVersion (usbDevice->getDeviceRelease()).toStdString();

        if (const auto* range = programmer != nullptr ? programmer->getRange (targetId - 1) : nullptr)
            start.item = Utf8Text::repaired ({ range->name, strnlen (range->name, sizeof (range->name)) });
    }
    else
    {
        start.portPath = restartWatch.portPath;
        start.serial = restartWatch.serial;
        start.versionBefore = dfuVersionText.toStdString();
    }

    start.sourceUrl = imageSource.url.toStdString();
    start.imageVersion = imageSource.version.toStdString();
    start.imageSha256 = imageSource.sha256.value_or (juce::String()).toStdString();
    return start;
}

void ProgramDialog::startProgramming()
{
    // An image goes only into the device, family and target it was fetched for.
    const ImageTarget shown { deviceFamily, deviceKind, programTargetBox->getSelectedId() };
    const bool imageFits = ! imageData.isEmpty() && imageTarget == shown;

    if (deviceKind == "ZenorRPCDevice")
    {
        stopTimer();

        if (usbThread.isThreadRunning())
        {
            usbThread.signalThreadShouldExit();
            usbThread.waitForThreadToExit (usbThreadStopWaitMs);
            upgradeButton->setButtonText (zh ("启动程序"));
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
        usbThread.range = programmer->getRange (id - 1);
        cancelRequested = false;
        rpcRunProgress.fraction = 0.0;
        usbThread.progress = 0.0;
        runActive = true;
        usbThread.startThread();

        char text[96];
        std::snprintf (text, sizeof (text), "Transferring %.2f MBytes at %08lX...", usbThread.image.getSize() / 1048576.0,
                       static_cast<unsigned long> (usbThread.range != nullptr ? usbThread.range->startAddress : 0));
        commentEditor->setText (text);
        return;
    }

    if (deviceKind == "LibUSBDevice")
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
        dfuProgress = 0.0;
        runActive = true;
        updaterThread->startThread();
    }
}

//==============================================================================
void ProgramDialog::buttonClicked (juce::Button* button)
{
    if (button == fileButton.get())
        browseForImageFile();
    else if (button == refreshButton.get())
        refresh();
    else if (button == upgradeButton.get())
        confirmUpgrade();
    else if (button == cancelButton.get())
        confirmCancel();
    else if (button == customFunctionButton.get())
        return;
    else if (button == usageHelpButton.get() || button == helpButton.get())
        showHelpWindow();
    else if (button == verifySoundbankButton.get())
        verifySoundbank();
    else if (button == soundbankInfoButton.get())
        showSoundbankInfo();
}

void ProgramDialog::refresh()
{
    if (runActive)
        return;

    scanDevices();

    if (dfuState != 2)
        return;

    Discovery::closeDfuDevice();
    const auto dfu = Discovery::openDfuDevice (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId, nullptr);

    if (dfu == Discovery::OpenResult::openFailed)
        DBG ("Failed to open DFU device!");

    if (dfu != Discovery::OpenResult::opened)
        return;

    deviceKind = "LibUSBDevice";
    showDfuDeviceControls();
    statusLabel->setText (zh ("请等待文件名显示再点击升级！！"), juce::dontSendNotification);
    statusLabel->setBounds (150, 380, 400, 24);
    statusLabel->setVisible (true);
    deviceFamily = "Reed Max";
    deviceEditor->setText (deviceFamily, true);
    addDfuTargets();
    currentVersionValue->setText (dfuVersionText, juce::dontSendNotification);
    fetchCatalogue();
}

void ProgramDialog::confirmUpgrade()
{
    confirm (juce::MessageBoxIconType::WarningIcon,
             zh ("升级过程中请勿操作设备，请勿断开设备连接或关闭电源，\n\n否则可能会导致升级失败！"),
             [safe = juce::Component::SafePointer<ProgramDialog> (this)]
             {
                 auto* dialog = safe.getComponent();

                 // The device may have gone while the box was open: then there is nothing to
                 // start, and the not-connected screen stays as it is.
                 if (dialog == nullptr || dialog->deviceKind.isEmpty())
                     return;

                 dialog->statusLabel->setText (zh ("升级过程中，请不要随意切换项目或者取消升级！"), juce::dontSendNotification);
                 dialog->statusLabel->setBounds (40, 380, 500, 24);
                 dialog->statusLabel->setVisible (true);
                 dialog->programTargetBox->setEnabled (false);
                 dialog->upgradeButton->setEnabled (false);
                 dialog->refreshButton->setEnabled (false);
                 dialog->startProgramming();
             });
}

void ProgramDialog::confirmCancel()
{
    confirm (juce::MessageBoxIconType::QuestionIcon, zh ("是否取消，升级未完成，设备部分功能异常无法正常使用"),
             [safe = juce::Component::SafePointer<ProgramDialog> (this)]
             {
                 auto* dialog = safe.getComponent();
                 if (dialog == nullptr)
                     return;

                 dialog->cancelButton->setVisible (false);
                 dialog->upgradeButton->setVisible (true);
                 dialog->programTargetBox->setEnabled (true);
                 dialog->statusLabel->setText (zh ("升级未完成，设备部分功能异常无法正常使用，请重新升级"), juce::dontSendNotification);
                 dialog->statusLabel->setBounds (40, 380, 500, 24);
                 dialog->statusLabel->setVisible (true);
                 dialog->cancelRequested = true;
                 juce::Thread::sleep (cancelSettleMs);

                 if (dialog->updaterThread != nullptr && dialog->updaterThread->isThreadRunning())
                     dialog->updaterThread->stopThread (-1);

                 if (dialog->usbThread.range != nullptr)
                     dialog->usbThread.stopThread (-1);

                 // A run stopped this way may not have reached its own end: discovery resumes here.
                 dialog->runActive = false;
                 if (! dialog->isTimerRunning())
                     dialog->startTimer (timerPeriodMs);

                 // The run has stopped between blocks: the user may start again.
                 dialog->upgradeButton->setEnabled (true);
                 dialog->refreshButton->setEnabled (true);
             });
}
