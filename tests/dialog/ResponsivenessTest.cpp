// The window keeps answering whatever the devices and the catalogue do: while the dialog runs,
// a probe posts a message to the message thread every 20 ms and keeps the longest time one
// waited to run. Each row is a device (or catalogue) behaviour through the real dialog; it
// passes when the dialog reaches the state it reaches for that behaviour and no message
// waited 250 ms or longer once the window was up (not counting stretches when the whole process
// was stopped, which the probe's own thread notices).

#include "../support/DialogFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

using TestSupport::makeImage;
using TestSupport::runMessageLoopUntil;
using TestSupport::zh;

namespace
{
#if defined(__SANITIZE_THREAD__)
// The thread sanitizer makes the window's own work (layout, paint, opening the help window)
// several times slower, close to 250 ms by itself; every device wait these rows catch lasts
// 1.5 s or more, so a second still catches each of them without failing on the sanitizer's pace.
constexpr double longestAllowedWaitMs = 1000.0;
#else
constexpr double longestAllowedWaitMs = 250.0;
#endif

/// Posts to the message thread every 20 ms from its own thread; each message notes how long it
/// waited. The probe's own thread notes when it woke late as well: when both it and the message
/// thread stood still over the same stretch, the whole process was stopped (the machine busy
/// elsewhere, a virtual machine descheduled), and that stretch is no wait of the window's.
class LatencyProbe : private juce::Thread
{
public:
    LatencyProbe() : juce::Thread ("LatencyProbe") {}
    ~LatencyProbe() override { stop(); }

    void start() { startThread(); }

    /// Stops posting and lets every message posted so far run; false if some never ran.
    bool stop()
    {
        stopThread (-1);
        return runMessageLoopUntil ([this] { return record->ran.load() == posted; }, 5000);
    }

    /// The longest a message waited, less any stretch of it during which the probe's own thread
    /// stood still too.
    double longestWaitMs() const
    {
        const std::lock_guard<std::mutex> guard (record->lock);
        double longest = 0.0;

        for (const auto& message : record->waits)
        {
            double wait = message.end - message.start;

            for (const auto& stall : record->stalls)
                wait -= std::max (0.0, std::min (message.end, stall.end) - std::max (message.start, stall.start));

            longest = std::max (longest, wait);
        }

        return longest;
    }

    /// The longest stretch during which the probe's own thread could not run.
    double longestStallMs() const
    {
        const std::lock_guard<std::mutex> guard (record->lock);
        double longest = 0.0;

        for (const auto& stall : record->stalls)
            longest = std::max (longest, stall.end - stall.start);

        return longest;
    }

    int messagesRun() const { return record->ran.load(); }

private:
    static constexpr int periodMs = 20;
    // A thread that only sleeps wakes within a few milliseconds even on a busy machine: this
    // late, nothing of the process was running.
    static constexpr double stallMs = 50.0;

    struct Stretch
    {
        double start, end;
    };

    struct Record
    {
        std::mutex lock;
        std::vector<Stretch> waits, stalls;
        std::atomic<int> ran { 0 };
    };

    void run() override
    {
        while (! threadShouldExit())
        {
            const auto postedAt = juce::Time::getMillisecondCounterHiRes();
            ++posted;
            juce::MessageManager::callAsync ([record = record, postedAt]
                                             {
                                                 const auto ranAt = juce::Time::getMillisecondCounterHiRes();
                                                 {
                                                     const std::lock_guard<std::mutex> guard (record->lock);
                                                     record->waits.push_back ({ postedAt, ranAt });
                                                 }
                                                 ++record->ran;
                                             });
            wait (periodMs);

            const auto dueAt = postedAt + periodMs;
            const auto wokeAt = juce::Time::getMillisecondCounterHiRes();

            if (wokeAt - dueAt >= stallMs)
            {
                const std::lock_guard<std::mutex> guard (record->lock);
                record->stalls.push_back ({ dueAt, wokeAt });
            }
        }
    }

    std::shared_ptr<Record> record = std::make_shared<Record>();
    int posted = 0;
};

/// A catalogue host that takes the connection and never says a word.
class SilentHost
{
public:
    SilentHost()
    {
        socketFd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);

        if (socketFd < 0 || ::bind (socketFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || ::listen (socketFd, 8) != 0 || ::getsockname (socketFd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            return;

        port = ntohs (address.sin_port);
    }

    ~SilentHost()
    {
        if (socketFd >= 0)
            ::close (socketFd);
    }

    juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String (port); }
    bool isListening() const { return port != 0; }

private:
    int socketFd = -1;
    int port = 0;
};

struct Responsiveness;

struct Behaviour
{
    const char* name;
    void (*steps) (Responsiveness&);
};

struct Responsiveness : TestSupport::DialogFixture, ::testing::WithParamInterface<Behaviour>
{
    bool until (const std::function<bool()>& condition, int timeoutMs = 20000) { return runMessageLoopUntil (condition, timeoutMs); }
    void idle (int milliseconds) { runMessageLoopUntil ([] { return false; }, milliseconds); }

    /// Opens the dialog and starts the probe once the window is up.
    void openWatchedDialog()
    {
        openDialog();
        idle (300);
        probe.start();
    }

    bool brioShown() const
    {
        return dialog->deviceEditor->getText() == "Brio" && dialog->programTargetBox->getNumItems() == 2
               && dialog->programTargetBox->isEnabled() && dialog->deviceEditor->isVisible();
    }

    bool reedMaxShown() const
    {
        return dialog->dfuState == 2 && dialog->deviceEditor->getText() == "Reed Max" && dialog->programTargetBox->getNumItems() == 2
               && dialog->programTargetBox->isEnabled() && dialog->deviceEditor->isVisible();
    }

    bool notConnectedShown() const
    {
        return dialog->notConnectedLabel->isVisible() && dialog->connectImage.isVisible() && ! dialog->deviceEditor->isVisible();
    }

    /// Not connected, and still so a while later: every tick in between found no device.
    bool staysNotConnected()
    {
        return until ([this] { return notConnectedShown(); }) && ! until ([this] { return ! notConnectedShown(); }, 3000);
    }

    static int modeSwitches (devsim::ReedMaxDevice& device)
    {
        int count = 0;
        for (const auto& line : device.requestLog())
            count += line.find ("bRequest=0xF2") != std::string::npos ? 1 : 0;
        return count;
    }

    LatencyProbe probe;
};

const Behaviour behaviours[] = {
    { "ADeviceThatAnswers",
      [] (Responsiveness& t)
      {
          t.simulator.addBrio();
          t.openWatchedDialog();
          ASSERT_TRUE (t.until ([&] { return t.brioShown(); }));
          EXPECT_EQ (t.dialog->currentVersionValue->getText(), "0.1.0.2");
          t.idle (2000);
          EXPECT_TRUE (t.brioShown());
      } },

    { "ADeviceSilentAfterAFewCommands",
      [] (Responsiveness& t)
      {
          devsim::BrioOptions options;
          options.hangCommand = 0x1000;
          options.hangFrom = 4;
          t.simulator.addBrio (options);
          t.openWatchedDialog();
          ASSERT_TRUE (t.until ([&] { return t.brioShown(); }));
          EXPECT_TRUE (t.staysNotConnected());
      } },

    { "ADeviceThatAnswersItsInfoButNotItsDescriptors",
      [] (Responsiveness& t)
      {
          devsim::BrioOptions options;
          options.hangIdentity = true;
          t.simulator.addBrio (options);
          t.openWatchedDialog();
          ASSERT_TRUE (t.until ([&] { return t.brioShown(); }));
          EXPECT_EQ (t.dialog->currentVersionValue->getText(), "0.0.0.0") << "its version could not be read";
          t.idle (2000);
          EXPECT_TRUE (t.brioShown());
      } },

    { "AnUpdateOfADeviceThatAnswersItsInfoButNotItsDescriptors",
      [] (Responsiveness& t)
      {
          const auto image = makeImage (5000, 41);
          t.offer ("TK7M", "1.2.0", image);
          devsim::BrioOptions options;
          options.hangIdentity = true;
          auto brio = t.simulator.addBrio (options);
          t.openWatchedDialog();
          ASSERT_TRUE (t.until ([&] { return t.brioShown(); }));

          // Ticks open the device again after its scan; the update starts on such a one.
          t.idle (1500);
          t.dialog->programTargetBox->setSelectedId (1, juce::sendNotificationSync);
          ASSERT_TRUE (t.until ([&] { return t.dialog->upgradeButton->isEnabled(); }));
          t.dialog->upgradeButton->triggerClick();
          ASSERT_TRUE (t.answerConfirmation (zh ("确认")));
          ASSERT_TRUE (t.waitForStatus (zh ("升级成功！！！"), 30000));

          const auto memory = brio->rangeContents (0);
          ASSERT_GE (memory.size(), image.getSize());
          EXPECT_EQ (std::memcmp (memory.data(), image.getData(), image.getSize()), 0);
      } },

    { "AReedMaxThatNeverSwitches",
      [] (Responsiveness& t)
      {
          devsim::ReedMaxOptions options;
          options.ignoreModeSwitch = true;
          auto reedMax = t.simulator.addReedMax (options);
          t.openWatchedDialog();
          ASSERT_TRUE (t.until ([&] { return Responsiveness::modeSwitches (*reedMax) > 0; }));
          EXPECT_TRUE (t.staysNotConnected());
          EXPECT_EQ (Responsiveness::modeSwitches (*reedMax), 1) << "asked once, not on every tick";
      } },

    { "AReedMaxThatSwitchesSlowly",
      [] (Responsiveness& t)
      {
          devsim::ReedMaxOptions options;
          options.leaveDelayMs = 1500;
          options.reenumerateDelayMs = 1500;
          auto reedMax = t.simulator.addReedMax (options);
          t.openWatchedDialog();
          ASSERT_TRUE (t.until ([&] { return t.reedMaxShown(); }));
          EXPECT_EQ (t.dialog->currentVersionValue->getText(), "0.2.0.3");
          EXPECT_EQ (Responsiveness::modeSwitches (*reedMax), 1) << "not asked again while it was on its way";
      } },

    { "ADeviceThatVanishesDuringAScan",
      [] (Responsiveness& t)
      {
          devsim::BrioOptions options;
          options.vanishAfterTransfers = 0;
          auto brio = t.simulator.addBrio (options);
          t.openWatchedDialog();
          EXPECT_TRUE (t.staysNotConnected());
          EXPECT_FALSE (t.simulator.isPlugged (brio));
      } },

    { "ASilentBrioIsAskedAgainOnlyWhenTheBusChangesOrTheUserRefreshes",
      [] (Responsiveness& t)
      {
          t.offer ("PX05", "2.2", makeImage (5000, 31));
          devsim::BrioOptions options;
          options.hangCommand = 0x1000;
          auto brio = t.simulator.addBrio (options);
          t.openWatchedDialog();
          ASSERT_TRUE (t.until ([&] { return ! brio->commandLog().empty(); }));
          EXPECT_TRUE (t.staysNotConnected());

          const auto asked = brio->commandLog().size();
          t.idle (3000);
          EXPECT_EQ (brio->commandLog().size(), asked) << "not asked again on every tick";

          // A Reed Max plugged in changes the bus: the Brio is asked once more, then left alone.
          t.simulator.addReedMax();
          ASSERT_TRUE (t.until ([&] { return t.reedMaxShown(); }));
          EXPECT_GT (brio->commandLog().size(), asked);
          const auto askedWithReedMax = brio->commandLog().size();
          t.idle (3000);
          EXPECT_EQ (brio->commandLog().size(), askedWithReedMax);

          const int refreshes = t.dialog->refreshesApplied;
          t.dialog->refreshButton->triggerClick();
          ASSERT_TRUE (t.until ([&] { return t.dialog->refreshesApplied > refreshes; }));
          EXPECT_GT (brio->commandLog().size(), askedWithReedMax) << "the user asked again";
      } },

    { "ACatalogueHostThatNeverAnswers",
      [] (Responsiveness& t)
      {
          SilentHost host;
          ASSERT_TRUE (host.isListening());
          t.properties.getUserSettings()->setValue ("CatalogueBaseUrl", host.baseUrl());
          t.simulator.addBrio();
          t.openWatchedDialog();
          ASSERT_TRUE (t.until ([&] { return t.brioShown(); }));

          t.dialog->programTargetBox->setSelectedId (1, juce::sendNotificationSync);
          t.idle (2000);
          EXPECT_FALSE (t.dialog->upgradeButton->isEnabled()) << "still waiting for the file";
          EXPECT_FALSE (t.dialog->programTargetBox->isEnabled());
          EXPECT_EQ (t.dialog->statusLabel->getText(), zh ("请稍等，固件文件获取中..."));

          // "刷新连接" gives the fetch up and shows the device again.
          t.dialog->refreshButton->triggerClick();
          EXPECT_TRUE (t.until ([&] { return t.brioShown() && t.dialog->programTargetBox->getSelectedId() == 0; }));
      } },
};
} // namespace

TEST_P (Responsiveness, TheWindowNeverWaits)
{
    GetParam().steps (*this);

    ASSERT_TRUE (probe.stop()) << "every probe message ran";
    EXPECT_GT (probe.messagesRun(), 50) << "the probe ran all along";
    EXPECT_LT (probe.longestWaitMs(), longestAllowedWaitMs);
    RecordProperty ("LongestWaitMs", juce::String (probe.longestWaitMs(), 1).toStdString());
    std::printf ("longest wait of the message thread: %.1f ms (the whole process stood still for %.1f ms at most)\n",
                 probe.longestWaitMs(), probe.longestStallMs());
}

INSTANTIATE_TEST_SUITE_P (Dialog, Responsiveness, ::testing::ValuesIn (behaviours),
                          [] (const ::testing::TestParamInfo<Behaviour>& info) { return std::string (info.param.name); });

namespace
{
struct HelpWithADevice : TestSupport::DialogFixture
{
    /// The longest a click on the help button took to bring the help window up, over clicks
    /// spread across several of the dialog's ticks.
    double msToOpenHelp()
    {
        openDialog();
        runMessageLoopUntil ([] { return false; }, 3000);
        double longest = 0.0;

        for (int click = 0; click < 6; ++click)
        {
            // The click comes from outside the message loop, at a moment unrelated to its work.
            auto postedAt = std::make_shared<std::atomic<double>> (0.0);
            juce::Component::SafePointer<ProgramDialog> safe (dialog.get());
            juce::Thread::launch ([postedAt, safe, delayMs = 130 + click * 170]
                                  {
                                      juce::Thread::sleep (delayMs);
                                      postedAt->store (juce::Time::getMillisecondCounterHiRes());
                                      juce::MessageManager::callAsync ([safe]
                                                                       {
                                                                           if (auto* target = safe.getComponent())
                                                                               (target->usageHelpButton->isVisible() ? target->usageHelpButton
                                                                                                                     : target->helpButton)
                                                                                   ->triggerClick();
                                                                       });
                                  });

            const bool opened = runMessageLoopUntil ([this] { return dialog->helpWindow != nullptr; }, 30000);
            longest = std::max (longest, opened ? juce::Time::getMillisecondCounterHiRes() - postedAt->load() : 1.0e9);

            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            runMessageLoopUntil ([this] { return dialog->helpWindow == nullptr; }, 3000);
        }

        dialog.reset();
        return longest;
    }
};
} // namespace

TEST_F (HelpWithADevice, OpensAsQuicklyWithASilentDeviceAsWithNone)
{
    const double withNone = msToOpenHelp();

    devsim::BrioOptions options;
    options.hangCommand = 0x1000;
    options.hangFrom = 0;
    simulator.addBrio (options);
    const double withSilentDevice = msToOpenHelp();

    std::printf ("help opens in %.1f ms without a device, %.1f ms with a silent one\n", withNone, withSilentDevice);
    EXPECT_LT (withSilentDevice, withNone + longestAllowedWaitMs);
}
