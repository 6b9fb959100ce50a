#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <ZenorRpc.h>

#include "../components/AnimatedGIFComponent.h"

#include <CatalogueClient.h>
#include <DfuDownload.h>
#include <Discovery.h>
#include <RpcProgrammingRun.h>
#include <UpdateRecorder.h>
#include "../components/Laf.h"

#include <atomic>
#include <mutex>
#include <optional>

/// The updater's one screen: a fixed 600 x 440 panel that recognises the connected device,
/// fetches the newest image for it and writes it in.
class ProgramDialog : public juce::Component,
                      public juce::FileDragAndDropTarget,
                      public juce::Button::Listener,
                      public juce::ComboBox::Listener,
                      public juce::Timer
{
public:
    explicit ProgramDialog (juce::ApplicationProperties& appProperties);
    ~ProgramDialog() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox*) override {}
    void timerCallback() override;

    /// Shows or hides the fourteen controls of the main group together.
    void setMainControlsVisible (bool visible);

    /// Asks the discovery thread for a full scan: it finds the RPC device or the Reed Max device
    /// (switching it into DFU mode); the controls are filled once it has ended.
    void scanDevices();

    /// Starts the run of the connected device's kind, after the user confirmed it.
    void startProgramming();

    /// The soundbank service functions of the hidden buttons.
    void verifySoundbank();
    void showSoundbankInfo();

    /// The result of a run, shown and the controls given back; on the message thread.
    void showRunResult (bool succeeded);

    /// The end of a DFU run, on the message thread: its result, and discovery resumes.
    void finishDfuRun (Dfu::Outcome outcome);

    /// Lets the user pick a local image file; its path is shown and remembered, never written.
    void browseForImageFile();

    /// Asks the catalogue for the newest image of the selected target for the device's
    /// family. Any fetch still in flight is cancelled and its results dropped; the image and
    /// the request kind start empty. With a target selected, the download runs on a worker
    /// thread and its results reach the dialog through catalogueDone (or catalogueFailed).
    /// Call on the message thread or while holding the message-manager lock.
    void fetchCatalogue();

    /// Shows the help window in the middle of the display.
    void showHelpWindow();

    /// Decodes the waiting animation next to the executable; run on a worker thread. The
    /// frames reach the dialog on the message thread, unless it has gone by then.
    static void loadWaitingAnimation (juce::Component::SafePointer<ProgramDialog> dialog);

    /// Installs, starts and shows a new spinner in the middle of the dialog.
    static void showWaitingAnimation (ProgramDialog* dialog, const juce::Array<juce::Image>& frames,
                                      const juce::Array<int>& frameDelays);

    /// The file the waiting animation is read from: "ajax-loader.gif" beside the executable.
    static juce::File waitingAnimationFile();

    /// The values of deviceKind (empty: no device known).
    static inline const juce::String rpcDeviceKind { "ZenorRPCDevice" };
    static inline const juce::String dfuDeviceKind { "LibUSBDevice" };

    /// The values of deviceFamily.
    static inline const juce::String brioFamily { "Brio" };
    static inline const juce::String reedMaxFamily { "Reed Max" };

    /// The values of dfuState: nothing; the mode switch sent; the DFU-mode device opened by a scan.
    static constexpr int dfuIdle = 0;
    static constexpr int dfuSwitchSent = 1;
    static constexpr int dfuDeviceOpened = 2;

    /// The ids of programTargetBox's items.
    static constexpr int firmwareTargetId = 1;
    static constexpr int soundbankTargetId = 2;

    static constexpr int dialogWidth = 600;
    static constexpr int dialogHeight = 440;
    static constexpr int timerPeriodMs = 500;
    static constexpr int progressPumpPeriodMs = 50;

    //==============================================================================
    /// The programming run over RPC.
    class UsbThread : public juce::Thread
    {
    public:
        UsbThread();
        ~UsbThread() override;
        void run() override;

        ZenorRpc* rpc = nullptr;
        ZenorRpc::ZenorProgrammer::RangeInfo* range = nullptr;
        juce::MemoryBlock image;   ///< the run's own copy of the image, given to it at its start
        History::UpdateStart record; ///< what the update history is told about the run
        uint32_t bytesWritten = 0;
        double progress = 0.0;
        double elapsedSeconds = 0.0;
        ProgramDialog* owner = nullptr;
    };

    /// The DFU download, then its own orderly end.
    class UpdaterThread : public juce::Thread
    {
    public:
        explicit UpdaterThread (ProgramDialog* dialog);
        ~UpdaterThread() override;
        void run() override;

        /// Gives the next run its device, with a use of libusb's default context, and its
        /// own copy of the image: from here until the run ends they are the run's alone,
        /// and it closes the device and gives the context back. Call while it is not running.
        void takeOver (libusb_device_handle* device, int interfaceNumber, const juce::MemoryBlock& image);

        History::UpdateStart record; ///< what the update history is told about the next run

        class StopThread : public juce::Thread
        {
        public:
            explicit StopThread (UpdaterThread* updater);
            ~StopThread() override;
            void run() override;

        private:
            UpdaterThread* updater;
        };

    private:
        Dfu::Outcome download();
        void closeDevice();

        ProgramDialog* dialog;
        std::unique_ptr<StopThread> stopper;
        libusb_device_handle* handle = nullptr;
        int interfaceNumber = 0;
        juce::MemoryBlock image;
    };

    /// Posted by an RPC run when it ends; shows the transfer statistics.
    class ThreadDoneMessage : public juce::Message
    {
    public:
        ThreadDoneMessage (UsbThread* thread, juce::Component::SafePointer<ProgramDialog> dialog);
        void messageCallback() override;

    private:
        UsbThread* thread;
        juce::Component::SafePointer<ProgramDialog> dialog;
    };

    /// Serves the choice of the programming target.
    class ProgramTargetComboBoxListener : public juce::ComboBox::Listener
    {
    public:
        explicit ProgramTargetComboBoxListener (ProgramDialog* dialog);
        void comboBoxChanged (juce::ComboBox* box) override;

    private:
        ProgramDialog* dialog;
    };

    /// Starts the dialog's timer once, off the constructor's call stack.
    class onConnectThread : public juce::Thread
    {
    public:
        explicit onConnectThread (ProgramDialog* dialog);
        ~onConnectThread() override;
        void run() override;

    private:
        ProgramDialog* dialog;
    };

    //==============================================================================
    // Constants and the types the members below use.

    /// How long one transfer of a presence check or a scan may wait for the device before it
    /// is taken for one that does not answer.
    static constexpr uint32_t presenceCheckTimeoutMs = 1500;

    /// A serial number is read at a run's start and by the checks: each of its two transfers
    /// waits this long at most.
    static constexpr unsigned serialReadTimeoutMs = 100;

    /// A failed run's result stays readable this long after the device has gone.
    static constexpr juce::uint32 failureHoldMs = 5000;

    /// The text shown when the image could not be fetched.
    static juce::String fetchFailedText();

    /// The result message the update history keeps for a run: the Chinese text whatever
    /// language the window speaks, so the history reads the same from every window; empty
    /// for a cancelled run.
    static std::string recordedMessage (bool succeeded, bool cancelled);

    /// What the image in imageData was fetched for; it is written into nothing else.
    struct ImageTarget
    {
        juce::String family, kind;
        int targetId = 0;

        bool operator== (const ImageTarget&) const = default;
    };

    /// The Reed Max just updated, restarting into its normal mode: the device at its port with
    /// its serial number, however long it takes to come back. It is the device shown, its
    /// result readable, until it is unplugged after it came back, a device that was not there
    /// at the run's end appears, or the user refreshes.
    struct RestartWatch
    {
        std::string portPath, serial;               ///< of the device written to ...
        uint8_t runAddress = 0;                     ///< ... and its address while it was written
        std::vector<Discovery::Listed> atRunEnd;    ///< what was on the bus when the run ended
        bool back = false;                          ///< it has come back since
        uint8_t checkedAddress = 0;                 ///< the last arrival at its port whose serial was read ...
        bool checkedIsIt = false;                   ///< ... and whether it was this device
    };

    //==============================================================================
    // Discovery: the scans and presence checks, with all their device I/O, run on the discovery
    // thread, one job at a time. What they work on (DiscoveryState) belongs to the job from its
    // start until its result is back on the message thread; meanwhile the message thread
    // neither reads the devices nor writes that state, and actions that need it wait.

    /// What discovery works on: the device objects, what is known of the device and the memory
    /// of devices that did not answer.
    struct DiscoveryState
    {
        ZenorRpc* rpc = nullptr;
        Discovery::RpcObjects objects;
        juce::String deviceKind;
        int dfuState = dfuIdle;
        juce::String dfuVersionText;
        bool dfuSucceeded = false;
        RestartWatch restartWatch;

        /// Where the Brio on screen is plugged in: a presence check looks there alone, so that
        /// another Brio on the bus is never taken for it. Empty: the first Brio listed.
        std::string shownBrio;

        /// The bus as it was when an RPC device on it did not answer: it is not asked again
        /// until something is plugged in, unplugged or replugged, or the user refreshes.
        std::optional<std::vector<Discovery::Listed>> silentBus;

        /// The normal-mode Reed Max last sent the mode switch: it is not sent it again while it
        /// is still there at that address, unless the user refreshes.
        std::optional<Discovery::Listed> switchedDevice;

        /// The dialog was reset to not connected: the next job first closes the DFU device and
        /// gives libusb's default context back.
        bool forgetDevice = false;
    };

    /// What a scan found, for the message thread to show.
    struct DeviceScan
    {
        enum class Found
        {
            nothing,    ///< no device: the next tick that finds one scans again
            stopped,    ///< a Reed Max whose configuration could not be read: the scan ends there
            rpcDevice,
            dfuDevice,
        };

        Found found = Found::nothing;
        uint16_t release = 0;
        std::string serial;             ///< of a Brio; empty when it has none or it did not answer
        std::string brioPort;           ///< where the Brio is plugged in; empty where the system gives no port
        uint32_t pageSize = 0;
        juce::StringArray rangeLines;   ///< of the first two ranges
    };

    struct DiscoveryJob
    {
        enum class Kind
        {
            tick,       ///< the presence check, twice, and the pending rescan
            scan,       ///< the first tick's scan
            refresh,    ///< TextKey::refreshConnection
        };

        Kind kind = Kind::tick;
        bool checkTwice = true;
        bool scanIfPresent = false;
        juce::uint32 tickStartMs = 0;
        DiscoveryState state;

        bool present = false, presentAgain = false;
        DeviceScan scan;
        bool reopened = false;   ///< a refresh opened the DFU-mode device again
    };

    /// Runs the discovery jobs and hands each back to the message thread when it has ended.
    class DiscoveryThread : public juce::Thread
    {
    public:
        explicit DiscoveryThread (ProgramDialog& dialog);
        ~DiscoveryThread() override;
        void post (std::shared_ptr<DiscoveryJob> job);
        void run() override;

    private:
        juce::Component::SafePointer<ProgramDialog> dialog;
        std::mutex lock;
        std::shared_ptr<DiscoveryJob> next;
        juce::WaitableEvent wake;
    };

    /// On the discovery thread: the presence check, the scan's device part and a refresh.
    static bool checkDeviceConnected (DiscoveryState& state);
    static void scanDevices (DiscoveryState& state, DeviceScan& found);
    static void runDiscoveryJob (DiscoveryJob& job);

    /// True while a discovery job runs; on the message thread.
    bool discoveryBusy() const { return discoveryJob != nullptr; }

    /// Runs the action now when no discovery job runs, or else once the job's result is in.
    void whenDiscoveryIdle (std::function<void()> action);

    //==============================================================================
    // Owned by the message thread; the threads and the worker objects are its, too.

    juce::String lastKnownFilename;
    juce::ApplicationProperties& appProperties;

    UsbThread usbThread;   ///< its progress is the RPC bar's value; its rpc is discovery's (below)

    /// Every update the window runs is recorded, from the run's own thread (the recorder takes
    /// calls from any thread); nothing of it is shown. Closing the window waits for those
    /// threads, so no call waits long for a history another process holds.
    UpdateRecorder history { "window", HistoryStore::defaultFile(), { HistoryStore::windowDeadlineMs } };
    CatalogueEntry imageSource; ///< where imageData came from
    History::UpdateStart historyStart (int targetId) const;

    std::unique_ptr<UpdaterThread> updaterThread;
    std::unique_ptr<onConnectThread> connectThread;
    std::unique_ptr<DiscoveryThread> discoveryThread;

    std::unique_ptr<juce::TextButton> fileButton;
    std::unique_ptr<juce::TextEditor> filenameEditor;
    std::unique_ptr<juce::TextButton> refreshButton;
    std::unique_ptr<juce::TextEditor> deviceEditor;
    std::unique_ptr<juce::Label> deviceLabel;
    std::unique_ptr<juce::Label> filenameLabel;
    std::unique_ptr<juce::ProgressBar> rpcProgressBar;
    std::unique_ptr<juce::TextEditor> commentEditor;
    std::unique_ptr<juce::ComboBox> programTargetBox;
    std::unique_ptr<juce::Label> programTargetLabel;
    std::unique_ptr<juce::TextButton> upgradeButton;
    std::unique_ptr<juce::TextButton> customFunctionButton;
    std::unique_ptr<juce::TextButton> verifySoundbankButton;
    std::unique_ptr<juce::TextButton> soundbankInfoButton;

    Laf laf;

    std::unique_ptr<juce::Label> currentVersionLabel;
    std::unique_ptr<juce::Label> newVersionLabel;
    std::unique_ptr<juce::Label> currentVersionValue;
    std::unique_ptr<juce::Label> newVersionValue;
    std::unique_ptr<juce::Label> notConnectedLabel;
    std::unique_ptr<juce::ProgressBar> dfuProgressBar;
    std::unique_ptr<juce::Label> statusLabel;
    std::unique_ptr<juce::Label> instructionsLabel;
    std::unique_ptr<juce::TextButton> cancelButton;
    std::unique_ptr<juce::TextButton> helpButton;
    std::unique_ptr<juce::TextButton> usageHelpButton;

    juce::DialogWindow::LaunchOptions helpDialogOptions;
    juce::Component::SafePointer<juce::DialogWindow> helpWindow;
    juce::ImageComponent connectImage;

    std::unique_ptr<AnimatedGIFComponent> gifSpinner;

    juce::String deviceFamily;

    /// The shown Brio's serial number and release as its scan read them, for the update's
    /// record. The device a later tick opened again has not read them, and reading them here
    /// would hold the window for a whole transfer time-out when the device does not answer.
    std::string brioSerial;
    uint16_t brioRelease = 0;
    std::string shownBrio;   ///< DeviceScan::brioPort of the Brio on screen; empty when none is

    double dfuProgress = 0.0;   ///< the DFU bar's value
    int rescanPending = 0;
    bool firstTick = false;

    /// How many scans' results have been shown: a confirmation given for an earlier screen
    /// starts nothing.
    int scansShown = 0;

    /// How many reconnect-button (TextKey::refreshConnection) scans have been shown.
    int refreshesApplied = 0;

    /// A refresh waits for the discovery job that runs.
    bool refreshQueued = false;

    juce::MemoryBlock imageData;
    ImageTarget imageTarget;
    int catalogueRequest = CatalogueKind::none;
    juce::String brioFirmwareFile, brioFirmwareVersion;
    juce::String reedMaxFirmwareFile, reedMaxFirmwareVersion;
    CatalogueFetchResult::Status catalogueFailure = CatalogueFetchResult::Status::ok;
    juce::String catalogueBaseUrl;

    /// True from the launch of a fetch until its results or its failure are in place.
    bool fetchInFlight = false;

    /// True from the start of a run until its end has reached the message thread; the timer's
    /// checks and rescans wait meanwhile, so nothing closes or replaces what the run uses.
    bool runActive = false;

    juce::uint32 failureShownMs = 0;
    bool holdingFailure = false;
    bool goneDuringHold = false;   ///< the device went while a failure was held: look afresh when one is there

    //==============================================================================
    // Discovery's: the message thread's while no discovery job runs, lent to the job while one
    // does (with usbThread.rpc and libusb's shared DFU handle in Discovery).

    ZenorRpc::Enumerator* enumerator = nullptr;
    ZenorRpc::UsbDevice* usbDevice = nullptr;
    ZenorRpc::ZenorProgrammer* programmer = nullptr;
    juce::String deviceKind;
    int dfuState = dfuIdle;
    juce::String dfuVersionText;
    bool dfuSucceeded = false;
    RestartWatch restartWatch;
    std::optional<std::vector<Discovery::Listed>> silentBus;
    std::optional<Discovery::Listed> switchedDevice;
    bool forgetDevice = false;

    //==============================================================================
    // Shared between threads.

    /// Written on the message thread, read by the runs between blocks.
    std::atomic<bool> cancelRequested { false };

    /// Raised by the message thread when a fetch's results (or its failure) are in place;
    /// paint consumes them.
    std::atomic<bool> catalogueDone { false };
    std::atomic<bool> catalogueFailed { false };

    /// What the runs write from their threads; the progress bars show it on the message thread.
    RpcProgramming::Progress rpcRunProgress;
    std::atomic<double> dfuRunProgress { 0.0 };

    // A run's own copy of its device and image lives in its thread object (UsbThread::image,
    // UpdaterThread's handle and image) from its start until it ends.

private:
    void startDiscovery (std::shared_ptr<DiscoveryJob> job);
    void applyDiscovery (std::shared_ptr<DiscoveryJob> job);
    DiscoveryState lendDiscoveryState();
    void takeBackDiscoveryState (DiscoveryState& state);
    void showScan (const DeviceScan& found);
    void showRefreshedReedMax();

    std::shared_ptr<DiscoveryJob> discoveryJob;
    std::vector<std::function<void()>> afterDiscovery;

    struct CatalogueJob;
    void applyCatalogueJob (CatalogueJob& job);
    void abandonCatalogueJob();

    /// Abandons the fetch in flight and forgets its image and any result not yet shown.
    void dropFetchedImage();
    void endFetchWait();
    void refuseStart();
    void startRpcRun (bool imageFits);
    void startDfuRun (bool imageFits);
    void applyCatalogueFailure();
    void setDownloadProgress (double fraction);

    /// The only writers of the values the two progress bars show; on the message thread.
    void setRpcBarValue (double fraction);
    void setDfuBarValue (double fraction);

    std::shared_ptr<CatalogueJob> activeCatalogueJob;

    struct ProgressPump : juce::Timer
    {
        explicit ProgressPump (ProgramDialog& d) : dialog (d) {}
        void timerCallback() override;
        ProgramDialog& dialog;
    };

    ProgressPump progressPump { *this };
    std::unique_ptr<ProgramTargetComboBoxListener> targetListener;

    void showDfuDeviceControls();
    void addDfuTargets();
    void refresh();
    void confirmUpgrade();
    void confirmCancel();
    void resetToNotConnected();
    void askSoundbank (uint16_t command);
    void startWaitingForTarget (int id);
    void createControls();
    void rememberImageFile (const juce::String& path);
    void applyCatalogueResults();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgramDialog)
};
