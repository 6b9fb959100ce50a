// Discovery: which device is connected, found on the discovery thread so that a device that is
// slow, silent or gone never holds up the window, and shown on the message thread once known.

#include "ProgramDialog.h"

#include <components/Texts.h>

#include <DeviceText.h>

#include <algorithm>

namespace
{
constexpr int modeSwitchWaitScanMs = 1000;
constexpr int modeSwitchWaitCheckMs = 1100;

/// Waits on the discovery thread, giving up when the thread is asked to exit.
bool pause (int milliseconds)
{
    constexpr int stepMs = 20;

    for (int waited = 0; waited < milliseconds; waited += stepMs)
    {
        if (juce::Thread::currentThreadShouldExit())
            return false;
        juce::Thread::sleep (std::min (stepMs, milliseconds - waited));
    }

    return ! juce::Thread::currentThreadShouldExit();
}

bool waitForDfuMode (int timeoutMs)
{
    constexpr int stepMs = 100;

    for (int waited = 0;; waited += stepMs)
    {
        if (Discovery::isListed (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId))
            return true;
        if (waited >= timeoutMs || ! pause (stepMs))
            return false;
    }
}

void releaseRpcObjects (ProgramDialog::DiscoveryState& state)
{
    Discovery::release (state.objects);
}

/// Opens the RPC device (the one at this port, when one is given) with a short time-out for
/// each transfer, unless it is the one that did not answer on this very bus; then gives it the
/// full time-out back for whatever the user starts next. A scan reads its descriptors before that.
bool openRpcObjects (ProgramDialog::DiscoveryState& state, bool readIdentity, const std::string& only = {})
{
    if (state.rpc == nullptr)
        return false;

    const auto bus = Discovery::listBus();

    if (state.silentBus && *state.silentBus == bus)
        return false;

    state.silentBus.reset();

    // The window is closing: no device is opened for a result nobody will see.
    if (juce::Thread::currentThreadShouldExit())
        return false;

    if (only.empty())
        Discovery::openRpcDevice (state.rpc, state.objects, ProgramDialog::presenceCheckTimeoutMs);
    else
        Discovery::openRpcDeviceWithId (state.rpc, state.objects, ProgramDialog::presenceCheckTimeoutMs, only);

    if (! state.objects.complete())
    {
        if (state.objects.enumerator != nullptr && state.objects.enumerator->isValid())
            state.silentBus = bus;
        return false;
    }

    if (readIdentity && ! juce::Thread::currentThreadShouldExit())
        state.objects.usbDevice->getDeviceRelease();

    state.objects.usbDevice->setTransferTimeoutMs (ZenorRpc::UsbDevice::defaultTransferTimeoutMs);
    return true;
}

/// Opens the normal-mode Reed Max, unless it was sent the mode switch already and is still at
/// the address it had then: it is not asked again until it comes back or the user refreshes.
Discovery::OpenResult openNormalReedMax (ProgramDialog::DiscoveryState& state, uint16_t& release)
{
    std::optional<Discovery::Listed> normal;

    for (const auto& listed : Discovery::listVendor (Discovery::reedMaxVendorId))
        if (listed.productId == Discovery::reedMaxNormalProductId)
        {
            normal = listed;
            break;
        }

    if (! normal)
    {
        state.switchedDevice.reset();
        return Discovery::OpenResult::notFound;
    }

    if (state.switchedDevice == normal || juce::Thread::currentThreadShouldExit())
        return Discovery::OpenResult::notFound;

    const auto result = Discovery::openDfuDevice (Discovery::reedMaxVendorId, Discovery::reedMaxNormalProductId, &release);

    if (result == Discovery::OpenResult::opened)
        state.switchedDevice = normal;

    return result;
}

bool isShownReedMaxPresent (ProgramDialog::DiscoveryState& state)
{
    if (! state.dfuSucceeded)
        return Discovery::isListed (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId);

    // After a successful update the device restarts into its normal mode, in its own time. It
    // stays the device shown, its result readable, and it is not switched again until the
    // user asks: by refreshing, or by plugging it in again once it is back.
    auto& watch = state.restartWatch;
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
                const auto serial = Discovery::serialNumberOf (listed, Discovery::reedMaxVendorId, ProgramDialog::serialReadTimeoutMs);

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
} // namespace

//==============================================================================
bool ProgramDialog::checkDeviceConnected (DiscoveryState& state)
{
    if (state.rpc == nullptr)
        state.rpc = ::createInstance (ZenorRpc::interfaceVersion);

    // The Reed Max the dialog shows stays its device while it is there, whatever else is
    // plugged in: the image fetched for it may go into nothing else. When it goes, the next
    // tick resets the dialog and the one after scans whatever is there.
    if (state.deviceKind == dfuDeviceKind && state.dfuState == dfuDeviceOpened)
        return isShownReedMaxPresent (state);

    releaseRpcObjects (state);

    if (state.rpc == nullptr)
        return false;

    if (openRpcObjects (state, false, state.deviceKind == rpcDeviceKind ? state.shownBrio : std::string()))
    {
        state.deviceKind = rpcDeviceKind;
        return true;
    }

    if (state.deviceKind == rpcDeviceKind)
        return false;

    releaseRpcObjects (state);

    if (state.dfuState == dfuIdle)
    {
        uint16_t release = 0;
        const auto normal = openNormalReedMax (state, release);

        if (normal == Discovery::OpenResult::openFailed)
            DBG ("Failed to open DFU device!");
        else if (normal == Discovery::OpenResult::noConfiguration)
            return false;
        else if (normal == Discovery::OpenResult::opened)
        {
            state.dfuVersionText = DeviceText::dottedVersion (release);

            if (! state.dfuSucceeded)
                Discovery::sendModeSwitch();

            state.dfuState = dfuSwitchSent;
        }
        else if (Discovery::isListed (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId))
        {
            // Already in DFU mode: present, and the rescan this leads to opens it.
            state.deviceKind = dfuDeviceKind;
            return true;
        }
    }

    if (state.dfuState == dfuSwitchSent)
    {
        state.dfuSucceeded = false;
        Discovery::closeDfuDevice();

        // The device comes back in its DFU mode after the switch; no need to wait longer.
        if (! waitForDfuMode (modeSwitchWaitCheckMs) && juce::Thread::currentThreadShouldExit())
            return false;

        const auto dfu = Discovery::openDfuDevice (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId, nullptr);

        if (dfu == Discovery::OpenResult::opened)
        {
            state.deviceKind = dfuDeviceKind;
            return true;
        }

        if (dfu == Discovery::OpenResult::openFailed)
            DBG ("Failed to open DFU device!");

        return false;
    }

    if (state.dfuState == dfuDeviceOpened && Discovery::isListed (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId))
    {
        state.deviceKind = dfuDeviceKind;
        return true;
    }

    return false;
}

void ProgramDialog::scanDevices (DiscoveryState& state, DeviceScan& found)
{
    found = {};

    if (state.rpc == nullptr)
        state.rpc = ::createInstance (ZenorRpc::interfaceVersion);

    state.dfuSucceeded = false;
    state.deviceKind = {};
    releaseRpcObjects (state);

    if (openRpcObjects (state, true))
    {
        // A window closing meanwhile skipped the descriptors: reading them now would take the
        // full time-out of a device that does not answer, for a result nobody sees.
        if (juce::Thread::currentThreadShouldExit())
            return;

        // The Brio is the device shown now: a Reed Max shown before is let go.
        Discovery::closeDfuDevice();
        state.dfuState = dfuIdle;
        state.deviceKind = rpcDeviceKind;

        auto* programmer = state.objects.programmer;
        found.found = DeviceScan::Found::rpcDevice;
        found.release = state.objects.usbDevice->getDeviceRelease();

        if (const char* serial = state.objects.usbDevice->getSerialNumber())
            found.serial = serial;

        // A presence check looks for it where it is plugged in. Where the system gives no port
        // (Windows), it takes the first Brio listed, as before: a serial number read on every
        // tick would cost a device that does not answer its descriptors a time-out each time.
        found.brioPort = state.objects.usbDevice->getPortPath();
        found.pageSize = programmer->getPageSize();

        for (uint32_t i = 0; i < programmer->getRangeCount() && i < 2; ++i)
        {
            const auto* range = programmer->getRange (static_cast<int> (i));
            found.rangeLines.add (DeviceText::rangeLine (range->name, range->startAddress, range->endAddress));
        }

        return;
    }

    Discovery::closeDfuDevice();
    releaseRpcObjects (state);

    uint16_t release = 0;
    const auto normal = openNormalReedMax (state, release);

    if (normal == Discovery::OpenResult::openFailed)
        DBG ("Failed to open DFU device!");
    else if (normal == Discovery::OpenResult::noConfiguration)
    {
        found.found = DeviceScan::Found::stopped;
        return;
    }
    else if (normal == Discovery::OpenResult::opened)
    {
        state.dfuVersionText = DeviceText::dottedVersion (release);
        Discovery::sendModeSwitch();
        state.dfuState = dfuSwitchSent;
    }

    // A device already in DFU mode (an update that broke off, a switch that took longer
    // than the wait) is opened as it is.
    const bool alreadyInDfuMode = state.dfuState != dfuSwitchSent && Discovery::isListed (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId);

    if (state.dfuState != dfuSwitchSent && ! alreadyInDfuMode)
        return;

    if (! alreadyInDfuMode)
        pause (modeSwitchWaitScanMs);

    Discovery::closeDfuDevice();
    state.dfuState = dfuIdle;

    if (juce::Thread::currentThreadShouldExit())
        return;

    uint16_t dfuRelease = 0;
    const auto dfu = Discovery::openDfuDevice (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId, &dfuRelease);

    if (dfu == Discovery::OpenResult::openFailed)
        DBG ("Failed to open DFU device!");

    if (alreadyInDfuMode && dfu == Discovery::OpenResult::opened)
        state.dfuVersionText = DeviceText::dottedVersion (dfuRelease);

    if (dfu != Discovery::OpenResult::opened)
        return;

    state.deviceKind = dfuDeviceKind;
    state.dfuState = dfuDeviceOpened;
    found.found = DeviceScan::Found::dfuDevice;
}

void ProgramDialog::runDiscoveryJob (DiscoveryJob& job)
{
    auto& state = job.state;

    if (state.forgetDevice)
    {
        Discovery::closeDfuDevice();
        Discovery::releaseDefaultContext();
        state.forgetDevice = false;
    }

    // Each step first looks whether the window is closing: its close waits for no more device
    // work than the transfer already under way.
    if (juce::Thread::currentThreadShouldExit())
        return;

    switch (job.kind)
    {
        case DiscoveryJob::Kind::tick:
            job.present = checkDeviceConnected (state);

            if (job.present && job.checkTwice && ! juce::Thread::currentThreadShouldExit())
            {
                job.presentAgain = checkDeviceConnected (state);

                if (job.presentAgain && job.scanIfPresent && ! juce::Thread::currentThreadShouldExit())
                    scanDevices (state, job.scan);
            }
            break;

        case DiscoveryJob::Kind::scan:
            scanDevices (state, job.scan);
            break;

        case DiscoveryJob::Kind::refresh:
        {
            // The user asks again: devices that did not answer before are asked too.
            state.silentBus.reset();
            state.switchedDevice.reset();
            scanDevices (state, job.scan);

            if (state.dfuState != dfuDeviceOpened || juce::Thread::currentThreadShouldExit())
                break;

            Discovery::closeDfuDevice();
            const auto dfu = Discovery::openDfuDevice (Discovery::reedMaxVendorId, Discovery::reedMaxDfuProductId, nullptr);

            if (dfu == Discovery::OpenResult::openFailed)
                DBG ("Failed to open DFU device!");

            job.reopened = dfu == Discovery::OpenResult::opened;

            if (job.reopened)
                state.deviceKind = dfuDeviceKind;
            break;
        }
    }
}

//==============================================================================
ProgramDialog::DiscoveryThread::DiscoveryThread (ProgramDialog& owner) : juce::Thread ("DiscoveryThread"), dialog (&owner) {}

ProgramDialog::DiscoveryThread::~DiscoveryThread()
{
    signalThreadShouldExit();
    wake.signal();
    stopThread (-1);
}

void ProgramDialog::DiscoveryThread::post (std::shared_ptr<DiscoveryJob> job)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        next = std::move (job);
    }

    wake.signal();
}

void ProgramDialog::DiscoveryThread::run()
{
    while (! threadShouldExit())
    {
        wake.wait (-1);

        std::shared_ptr<DiscoveryJob> job;
        {
            const std::lock_guard<std::mutex> guard (lock);
            job = std::exchange (next, nullptr);
        }

        if (job == nullptr)
            continue;

        runDiscoveryJob (*job);

        juce::MessageManager::callAsync ([safe = dialog, job]
                                         {
                                             if (auto* target = safe.getComponent())
                                                 target->applyDiscovery (job);
                                         });
    }
}

//==============================================================================
ProgramDialog::DiscoveryState ProgramDialog::lendDiscoveryState()
{
    DiscoveryState state;
    state.rpc = usbThread.rpc;
    state.objects = { enumerator, usbDevice, programmer };
    state.deviceKind = deviceKind;
    state.dfuState = dfuState;
    state.dfuVersionText = dfuVersionText;
    state.dfuSucceeded = dfuSucceeded;
    state.restartWatch = restartWatch;
    state.silentBus = silentBus;
    state.switchedDevice = switchedDevice;
    state.forgetDevice = forgetDevice;
    state.shownBrio = shownBrio;
    return state;
}

void ProgramDialog::takeBackDiscoveryState (DiscoveryState& state)
{
    usbThread.rpc = state.rpc;
    enumerator = state.objects.enumerator;
    usbDevice = state.objects.usbDevice;
    programmer = state.objects.programmer;
    state.objects = {};
    deviceKind = state.deviceKind;
    dfuState = state.dfuState;
    dfuVersionText = state.dfuVersionText;
    dfuSucceeded = state.dfuSucceeded;
    restartWatch = state.restartWatch;
    silentBus = state.silentBus;
    switchedDevice = state.switchedDevice;
    forgetDevice = state.forgetDevice;
}

void ProgramDialog::startDiscovery (std::shared_ptr<DiscoveryJob> job)
{
    jassert (! discoveryBusy());

    job->state = lendDiscoveryState();
    discoveryJob = job;

    if (! discoveryThread->isThreadRunning())
        discoveryThread->startThread();

    discoveryThread->post (std::move (job));
}

void ProgramDialog::whenDiscoveryIdle (std::function<void()> action)
{
    if (discoveryBusy())
        afterDiscovery.push_back (std::move (action));
    else
        action();
}

void ProgramDialog::scanDevices()
{
    // What was fetched or shown for the device seen before gives way to what this scan finds.
    dropFetchedImage();

    whenDiscoveryIdle ([this]
                       {
                           auto job = std::make_shared<DiscoveryJob>();
                           job->kind = DiscoveryJob::Kind::scan;
                           startDiscovery (job);
                       });
}

void ProgramDialog::applyDiscovery (std::shared_ptr<DiscoveryJob> job)
{
    if (job != discoveryJob)
        return;

    discoveryJob = nullptr;
    takeBackDiscoveryState (job->state);

    switch (job->kind)
    {
        case DiscoveryJob::Kind::tick:
            if (! job->present)
            {
                // A failure (the cable pulled mid-update, say) stays readable a while.
                if (holdingFailure && job->tickStartMs - failureShownMs < failureHoldMs)
                    goneDuringHold = true;
                else
                {
                    holdingFailure = goneDuringHold = false;
                    resetToNotConnected();
                }
                break;
            }

            // The device that went during a held failure, or another, is here: it is looked at
            // afresh (the next tick scans), never taken for the device shown before.
            if (goneDuringHold)
            {
                holdingFailure = goneDuringHold = false;
                resetToNotConnected();
                break;
            }

            if (job->presentAgain && job->scanIfPresent && rescanPending == 1)
            {
                rescanPending = 0;
                showScan (job->scan);
            }
            break;

        case DiscoveryJob::Kind::scan:
            showScan (job->scan);
            break;

        case DiscoveryJob::Kind::refresh:
            ++refreshesApplied;
            showScan (job->scan);

            if (dfuState == dfuDeviceOpened && job->reopened)
                showRefreshedReedMax();
            break;
    }

    // What waited for the job runs now, in order, unless one of them starts another job.
    while (! discoveryBusy() && ! afterDiscovery.empty())
    {
        auto action = std::move (afterDiscovery.front());
        afterDiscovery.erase (afterDiscovery.begin());
        action();
    }
}

//==============================================================================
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
    if (programTargetBox->indexOfItemId (firmwareTargetId) < 0)
        programTargetBox->addItem (tr (TextKey::firmwareItem), firmwareTargetId);
    if (programTargetBox->indexOfItemId (soundbankTargetId) < 0)
        programTargetBox->addItem (tr (TextKey::soundbankItem), soundbankTargetId);
}

void ProgramDialog::showScan (const DeviceScan& found)
{
    ++scansShown;
    dropFetchedImage();
    shownBrio.clear();

    programTargetBox->clear (juce::dontSendNotification);
    programTargetBox->setEnabled (true);
    refreshButton->setEnabled (true);
    deviceEditor->setText ({});
    currentVersionValue->setText ({}, juce::dontSendNotification);
    newVersionValue->setText ({}, juce::dontSendNotification);
    filenameEditor->setText ({});
    usbThread.range = nullptr;
    upgradeButton->setButtonText (tr (TextKey::upgrade));
    upgradeButton->setEnabled (false);
    cancelButton->setVisible (false);

    switch (found.found)
    {
        case DeviceScan::Found::nothing:
            // Nothing found: the first tick that finds a device scans again.
            rescanPending = 1;
            return;

        case DeviceScan::Found::stopped:
            return;

        case DeviceScan::Found::rpcDevice:
        {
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
            deviceFamily = brioFamily;
            brioSerial = found.serial;
            brioRelease = found.release;
            shownBrio = found.brioPort;
            deviceEditor->setText (deviceFamily);
            currentVersionValue->setText (DeviceText::dottedVersion (found.release), juce::dontSendNotification);
            commentEditor->setText (DeviceText::pageSizeLine (found.pageSize));

            const juce::String prefixes[] = { tr (TextKey::firmwarePrefix), tr (TextKey::soundbankPrefix) };

            for (int i = 0; i < found.rangeLines.size() && i < 2; ++i)
                programTargetBox->addItem (prefixes[i] + found.rangeLines[i], i + 1);
            return;
        }

        case DeviceScan::Found::dfuDevice:
            showDfuDeviceControls();
            statusLabel->setText ({}, juce::dontSendNotification);
            statusLabel->setBounds (150, 380, 400, 24);
            statusLabel->setVisible (true);
            deviceFamily = reedMaxFamily;
            deviceEditor->setText (deviceFamily);
            addDfuTargets();
            currentVersionValue->setText (dfuVersionText, juce::dontSendNotification);
            fetchCatalogue();
            return;
    }
}

void ProgramDialog::showRefreshedReedMax()
{
    showDfuDeviceControls();
    statusLabel->setText (tr (TextKey::waitForFilename), juce::dontSendNotification);
    statusLabel->setBounds (150, 380, 400, 24);
    statusLabel->setVisible (true);
    deviceFamily = reedMaxFamily;
    deviceEditor->setText (deviceFamily, true);
    addDfuTargets();
    currentVersionValue->setText (dfuVersionText, juce::dontSendNotification);
    fetchCatalogue();
}

//==============================================================================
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
    setDfuBarValue (0.0);
    setRpcBarValue (0.0);
    statusLabel->setVisible (false);
    upgradeButton->setButtonText (tr (TextKey::upgrade));
    upgradeButton->setEnabled (false);
    rescanPending = 1;
    dfuState = dfuIdle;

    // Not connected means no device is known: whichever family appears next is looked for.
    deviceKind = {};
    shownBrio.clear();

    // The device handle and libusb's default context are let go by the next discovery job:
    // giving the context back waits for libusb's own threads, which is no work for the window.
    forgetDevice = true;
}

void ProgramDialog::refresh()
{
    if (runActive)
        return;

    // What was fetched or shown for the device seen before gives way to what the scan finds,
    // at once: nothing can be started against it while the scan runs.
    dropFetchedImage();
    upgradeButton->setEnabled (false);
    programTargetBox->clear (juce::dontSendNotification);
    filenameEditor->setText ({});

    // Clicks while one waits add nothing: one refresh follows the job that runs.
    if (refreshQueued)
        return;

    refreshQueued = true;

    whenDiscoveryIdle ([this]
                       {
                           refreshQueued = false;

                           if (runActive)
                               return;

                           auto job = std::make_shared<DiscoveryJob>();
                           job->kind = DiscoveryJob::Kind::refresh;
                           startDiscovery (job);
                       });
}
