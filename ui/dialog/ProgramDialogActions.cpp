// What the user does: the buttons, the local image file (chosen or dropped, shown and
// remembered; a label only, the image written into a device always comes from the catalogue),
// the help window and the soundbank service functions.

#include "ProgramDialog.h"

#include <components/Texts.h>
#include <components/UseHelpWindow.h>

#include <DeviceText.h>
#include <SoundbankMessages.h>
#include <Utf8Text.h>

namespace
{
// Pause between raising cancelRequested and stopping the threads by force of request, so a run
// that polls the flag can end by itself first.
constexpr int cancelSettleMs = 300;

/// The framework's asynchronous OK/cancel box with the dialog's two buttons; `onConfirm`
/// runs only for TextKey::confirm.
void confirm (juce::MessageBoxIconType icon, const juce::String& message, std::function<void()> onConfirm)
{
    // The call returns at once because a callback is passed; the box reports 1 for the confirm
    // button and 0 for cancel. Whatever onConfirm needs must therefore be captured by value, since
    // the caller's stack frame has gone by then.
    juce::AlertWindow::showOkCancelBox (icon, {}, message, tr (TextKey::confirm), tr (TextKey::cancel), nullptr,
                                        juce::ModalCallbackFunction::create ([onConfirm] (int result)
                                                                             {
                                                                                 if (result == 1)
                                                                                     onConfirm();
                                                                             }));
}

bool isReadableNonEmptyFile (const juce::File& file)
{
    // existsAsFile is false for a folder, and the size test turns away an empty file.
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile() || file.getSize() <= 0)
        return false;

    // Existence and size say nothing about permission, so the file is opened once as a test; the
    // stream closes again on return.
    juce::FileInputStream probe (file);
    return probe.openedOk();
}
} // namespace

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

// Remembers the value of scansShown when the box opens and compares it twice: on confirmation and
// again when discovery is idle. If it was 3 at opening and is 4 at either point, no run starts.
void ProgramDialog::confirmUpgrade()
{
    confirm (juce::MessageBoxIconType::WarningIcon, tr (TextKey::confirmUpgrade),
             [safe = juce::Component::SafePointer<ProgramDialog> (this), seen = scansShown]
             {
                 // The box outlives this call, so the dialog may be deleted before the answer
                 // comes; the SafePointer then gives null.
                 auto* dialog = safe.getComponent();

                 // The device may have gone while the box was open: then there is nothing to
                 // start, and the not-connected screen stays as it is. A scan shown since the
                 // box opened replaced the screen the user confirmed: that one starts nothing.
                 if (dialog == nullptr || dialog->deviceKind.isEmpty() || dialog->scansShown != seen)
                     return;

                 dialog->statusLabel->setText (tr (TextKey::updating), juce::dontSendNotification);
                 dialog->statusLabel->setBounds (40, 380, 500, 24);
                 dialog->statusLabel->setVisible (true);
                 // Locked before the wait for discovery, so that the target cannot be changed or a
                 // second start requested in between.
                 dialog->programTargetBox->setEnabled (false);
                 dialog->upgradeButton->setEnabled (false);
                 dialog->refreshButton->setEnabled (false);

                 // The device objects are discovery's while it looks at the devices.
                 // A scan shown meanwhile replaced the screen: nothing starts, quietly.
                 dialog->whenDiscoveryIdle ([dialog, seen]
                                            {
                                                if (dialog->scansShown != seen)
                                                {
                                                    // Clears the text only if it is still the one set
                                                    // above; a message put there by the newer scan
                                                    // stays.
                                                    if (dialog->statusLabel->getText() == tr (TextKey::updating))
                                                        dialog->statusLabel->setText ({}, juce::dontSendNotification);
                                                    return;
                                                }

                                                dialog->startProgramming();
                                            });
             });
}

// The order matters: raise the flag, give the run time to see it, stop and join the threads, and
// only then clear runActive and enable the buttons. Enabling them earlier would let a new run
// start beside the old one.
void ProgramDialog::confirmCancel()
{
    confirm (juce::MessageBoxIconType::QuestionIcon, tr (TextKey::confirmCancel),
             [safe = juce::Component::SafePointer<ProgramDialog> (this)]
             {
                 auto* dialog = safe.getComponent();
                 if (dialog == nullptr)
                     return;

                 dialog->cancelButton->setVisible (false);
                 dialog->upgradeButton->setVisible (true);
                 dialog->programTargetBox->setEnabled (true);
                 dialog->statusLabel->setText (tr (TextKey::unfinished), juce::dontSendNotification);
                 dialog->statusLabel->setBounds (40, 380, 500, 24);
                 dialog->statusLabel->setVisible (true);
                 // UsbThread::run reads this flag in its shouldStop callback, so it has to be set
                 // before the pause below.
                 dialog->cancelRequested = true;
                 // This blocks the message thread, so results posted by a run during the pause are
                 // handled only after this callback returns.
                 juce::Thread::sleep (cancelSettleMs);

                 if (dialog->updaterThread != nullptr && dialog->updaterThread->isThreadRunning())
                     dialog->updaterThread->stopThread (-1);

                 // A time-out of -1 waits without limit and never kills the thread. The wait can
                 // end although this is the message thread, because UsbThread::run gives up its
                 // MessageManagerLock when asked to exit; a plain wait for that lock there would
                 // deadlock here.
                 if (dialog->usbThread.range != nullptr)
                     dialog->usbThread.stopThread (-1);

                 // A run stopped this way may not have reached its own end: discovery resumes here.
                 dialog->runActive = false;
                 // A run that failed to get the message lock returns without restarting the timer,
                 // so it is done here. A timer already running is left alone, because startTimer
                 // would begin its interval anew.
                 if (! dialog->isTimerRunning())
                     dialog->startTimer (timerPeriodMs);

                 // The run has stopped between blocks: the user may start again.
                 dialog->upgradeButton->setEnabled (true);
                 dialog->refreshButton->setEnabled (true);
             });
}

// Collects what is known before the write: the target, the device's port, serial and present
// version, and the origin of the image. The RPC device is asked directly; otherwise the values
// kept in restartWatch and dfuVersionText are used.
History::UpdateStart ProgramDialog::historyStart (int targetId) const
{
    History::UpdateStart start;
    start.family = deviceFamily.toStdString();
    // Any id other than firmwareTargetId is recorded as a soundbank. The item starts as the same
    // word and is replaced below when the device names the range.
    start.kind = targetId == firmwareTargetId ? "firmware" : "soundbank";
    start.item = start.kind;

    if (deviceKind == rpcDeviceKind && usbDevice != nullptr)
    {
        // A null pointer becomes an empty string before any text is built from it.
        const auto fromDevice = [] (const char* text) { return Utf8Text::repaired (text != nullptr ? text : ""); };
        start.portPath = fromDevice (usbDevice->getPortPath());
        start.serial = Utf8Text::repaired (brioSerial);
        start.versionBefore = DeviceText::dottedVersion (brioRelease).toStdString();

        // Target ids count from 1 and ranges from 0, so target 2 reads range 1. strnlen keeps the
        // read within the name field even if it has no terminating zero.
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
    // An entry without a checksum is recorded with an empty string.
    start.imageSha256 = imageSource.sha256.value_or (juce::String()).toStdString();
    return start;
}

void ProgramDialog::startProgramming()
{
    // An image goes only into the device, family and target it was fetched for.
    const ImageTarget shown { deviceFamily, deviceKind, programTargetBox->getSelectedId() };
    // An image fetched for target 1 does not fit once target 2 is selected, even on the same
    // device. dropFetchedImage empties both the data and imageTarget, so the flag is also false
    // until a new fetch has been applied.
    const bool imageFits = ! imageData.isEmpty() && imageTarget == shown;

    // The run functions receive the flag rather than being skipped on a mismatch; with neither
    // device kind set, nothing starts.
    if (deviceKind == rpcDeviceKind)
        startRpcRun (imageFits);
    else if (deviceKind == dfuDeviceKind)
        startDfuRun (imageFits);
}

void ProgramDialog::browseForImageFile()
{
    // With a remembered /data/a.bin the chooser opens in /data; with nothing remembered it gets an
    // empty File and picks its own starting place.
    const auto startingLocation = lastKnownFilename.isEmpty() ? juce::File()
                                                              : juce::File (lastKnownFilename).getParentDirectory();

    juce::FileChooser chooser ("Select File to open...", startingLocation, "*.dfu;*.bin;*.*", true);

    // Dismissing the chooser leaves the remembered file as it was.
    if (! chooser.browseForFileToOpen())
        return;

    const auto chosen = chooser.getResult();

    if (isReadableNonEmptyFile (chosen))
        rememberImageFile (chosen.getFullPathName());
}

bool ProgramDialog::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Only the count is judged while dragging; the path itself is checked on the drop.
    return files.size() == 1;
}

void ProgramDialog::filesDropped (const juce::StringArray& files, int, int)
{
    for (const auto& path : files)
    {
        // The absolute-path test comes first because juce::File expects a full path.
        if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
        {
            rememberImageFile (path);
            return;
        }
    }
}

// Shared end of choosing and dropping. It leaves imageData alone, and the editor's text may later
// be replaced by a catalogue name while lastKnownFilename keeps the path.
void ProgramDialog::rememberImageFile (const juce::String& path)
{
    lastKnownFilename = path;
    filenameEditor->setText (lastKnownFilename, true);

    // Without a settings file the path is still kept in lastKnownFilename, but not stored.
    if (auto* settings = appProperties.getUserSettings())
        settings->setValue ("LastKnownFilename", lastKnownFilename);
}

void ProgramDialog::showHelpWindow()
{
    helpWindow = UseHelpWindow::launch (helpDialogOptions, this);
}

// When discovery is busy the whole function is run again later, so the selection, runActive and
// the device objects are read afresh and not carried over from the click.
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

    // The same shift from ids to ranges as in historyStart; the range's start address tells the
    // device which soundbank is meant.
    auto* range = programmer->getRange (id - 1);

    // If the request fails, no box appears.
    if (range == nullptr || ! Soundbank::ask (*usbDevice, command, range->startAddress))
        return;

    // The reply is read back from usbDevice, where ask left it, so no other request may come
    // between the two. Any command other than verifyCommand is worded as information.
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
