#include "CommandLine.h"
#include "CommandLineArguments.h"
#include "CommandLineHistory.h"

#include <CatalogueClient.h>
#include <CatalogueSettings.h>
#include <DeviceText.h>
#include <ConnectedDevices.h>
#include <NetworkCheck.h>
#include <Utf8Text.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
 #ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
  #define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
 #endif
#else
 #include <poll.h>
 #include <signal.h>
 #include <unistd.h>
#endif

namespace
{
std::atomic<bool> interrupted { false };

void onInterrupt (int)
{
    interrupted = true;
}

/// Waits for an answer on the standard input, or a signal; false when a signal came first.
bool waitForAnswer()
{
#if ! JUCE_WINDOWS
    while (! interrupted)
    {
        pollfd input { STDIN_FILENO, POLLIN, 0 };
        if (poll (&input, 1, 100) != 0)
            break;
    }
#endif
    return ! interrupted;
}

/// Ctrl-C, a service manager's SIGTERM and a closed terminal all stop an update the same way:
/// before any device is written it ends with a report; during the runs, between blocks (or
/// after a device's closing steps once it holds its whole image).
void stopOnSignals()
{
#if JUCE_WINDOWS
    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);
#else
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        sigaction (signalNumber, &action, nullptr);
#endif
}

/// True when the error output is a terminal that takes the escapes that redraw a line; on
/// Windows a console that can be switched to them.
bool errorOutputIsTerminal()
{
#if JUCE_WINDOWS
    auto* console = GetStdHandle (STD_ERROR_HANDLE);
    DWORD mode = 0;
    return GetConsoleMode (console, &mode) != FALSE && SetConsoleMode (console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
#else
    return isatty (STDERR_FILENO) != 0;
#endif
}

/// "[=========                     ]  30%": a bar 30 characters wide and the percentage.
std::string barText (int percent)
{
    const int filled = percent * 30 / 100;
    char text[48];
    std::snprintf (text, sizeof (text), "[%s%s] %3d%%", std::string (static_cast<size_t> (filled), '=').c_str(),
                   std::string (static_cast<size_t> (30 - filled), ' ').c_str(), percent);
    return text;
}

/// A progress bar on a terminal, plain lines every tenth elsewhere.
class ProgressReport
{
public:
    explicit ProgressReport (std::string what) : label (std::move (what)), terminal (errorOutputIsTerminal()) {}

    void show (double fraction)
    {
        const int percent = static_cast<int> (fraction * 100.0);

        if (terminal)
        {
            std::fprintf (stderr, "\r%-10s %s", label.c_str(), barText (percent).c_str());
            std::fflush (stderr);
        }
        else if (percent / 10 != lastTenth)
        {
            std::fprintf (stderr, "%s %d%%\n", label.c_str(), percent);
        }

        lastTenth = percent / 10;
    }

    void done()
    {
        if (terminal)
            std::fprintf (stderr, "\n");
    }

private:
    std::string label;
    bool terminal;
    int lastTenth = -1;
};

int fail (int code, const std::string& message)
{
    std::fprintf (stderr, "zenor-updater: %s\n", CommandLine::printable (Utf8Text::toString (message)).c_str());
    return code;
}

std::string text (const juce::String& from)
{
    return CommandLine::printable (from);
}

std::string text (const std::string& from)
{
    return CommandLine::printable (Utf8Text::toString (from));
}

/// One device of an update: what it gets, how far it is, how it ended.
struct Job
{
    ConnectedDevices::Device device;
    const CatalogueFetchResult* fetched = nullptr;
    ConnectedDevices::Status status;
    ConnectedDevices::Outcome outcome = ConnectedDevices::Outcome::notOpened;
    std::string detail;
    int code = CommandLine::success;
    std::string message;
    double seconds = 0.0;
    std::atomic<bool> done { false };
};

/// Every device's progress: on a terminal one line per device, redrawn in place by this
/// thread alone; elsewhere plain lines, one per device per tenth.
class ProgressBoard
{
public:
    explicit ProgressBoard (std::vector<std::unique_ptr<Job>>& allJobs)
        : jobs (allJobs), terminal (errorOutputIsTerminal()), lastTenth (allJobs.size(), -1), lastPhase (allJobs.size(), -1)
    {
    }

    void show()
    {
        std::string out;

        if (terminal && drawn)
            out += "\x1b[" + std::to_string (jobs.size()) + "A";

        for (size_t i = 0; i < jobs.size(); ++i)
        {
            const auto& job = *jobs[i];
            const int percent = static_cast<int> (job.status.progress.fraction.load() * 100.0);
            const int phase = job.status.phase.load();
            const auto label = text (job.device.id());

            if (terminal)
            {
                char line[256];
                std::snprintf (line, sizeof (line), "\r\x1b[2K%-12s %-8s %s %s\n", label.c_str(), job.device.familyName(),
                               barText (percent).c_str(), phaseText (job).c_str());
                out += line;
            }
            else if (phase != lastPhase[i] && phase == ConnectedDevices::Status::switching)
            {
                out += label + " switching into update mode\n";
            }
            else if (phase == ConnectedDevices::Status::writing && percent / 10 != lastTenth[i])
            {
                out += label + " writing " + std::to_string (percent) + "%\n";
                lastTenth[i] = percent / 10;
            }

            lastPhase[i] = phase;
        }

        drawn = true;
        std::fputs (out.c_str(), stderr);
        std::fflush (stderr);
    }

private:
    static std::string phaseText (const Job& job)
    {
        if (job.done)
            return job.code == CommandLine::success ? "done" : "failed";

        switch (job.status.phase.load())
        {
            case ConnectedDevices::Status::switching: return "switching";
            case ConnectedDevices::Status::writing: return "writing";
            default: return "waiting";
        }
    }

    std::vector<std::unique_ptr<Job>>& jobs;
    bool terminal;
    bool drawn = false;
    std::vector<int> lastTenth, lastPhase;
};

void settle (Job& job)
{
    using ConnectedDevices::Outcome;
    const auto again = "; update the device again";

    switch (job.outcome)
    {
        case Outcome::succeeded: job.code = CommandLine::success; job.message = "updated"; break;
        case Outcome::cancelled:
            job.code = CommandLine::cancelled;
            job.message = "cancelled: the device holds part of the image; update it again";
            break;
        case Outcome::refused: job.code = CommandLine::verificationFailure; job.message = "the image does not fit the device's memory range"; break;
        case Outcome::notOpened: job.code = CommandLine::deviceFailure; job.message = "cannot open the device (unplugged, or in use)"; break;
        case Outcome::notBack:
            job.code = CommandLine::deviceFailure;
            job.message = "the Reed Max device did not come back in its update mode";
            break;
        case Outcome::failed:
            job.code = CommandLine::deviceFailure;
            job.message = (job.detail.empty() ? std::string ("the device failed during the update") : job.detail) + again;
            break;
    }
}

void printSummary (const std::vector<std::unique_ptr<Job>>& jobs)
{
    std::printf ("%-12s %-9s %-9s %-10s %s\n", "DEVICE", "FAMILY", "IMAGE", "TIME", "RESULT");

    for (const auto& job : jobs)
    {
        const auto version = job->fetched != nullptr && job->fetched->ok() ? text (job->fetched->entry.version) : std::string ("-");
        char seconds[32];
        std::snprintf (seconds, sizeof (seconds), "%.1f s", job->seconds);
        std::printf ("%-12s %-9s %-9s %-10s %s\n", text (job->device.id()).c_str(), job->device.familyName(), version.c_str(), seconds,
                     text (job->message).c_str());
    }
}

/// 0 when every device was updated; the first failing device's code when none was; and
/// partlyUpdated when some were and some were not.
int overallCode (const std::vector<std::unique_ptr<Job>>& jobs)
{
    int first = CommandLine::success;
    bool anyUpdated = false;

    for (const auto& job : jobs)
    {
        anyUpdated = anyUpdated || job->code == CommandLine::success;
        if (first == CommandLine::success)
            first = job->code;
    }

    return first != CommandLine::success && anyUpdated ? CommandLine::partlyUpdated : first;
}

std::string deviceLine (const ConnectedDevices::Device& device)
{
    char line[512];
    std::snprintf (line, sizeof (line), "%-12s %-14s %s", text (device.id()).c_str(),
                   device.serial.empty() ? "-" : text (device.serial).c_str(), text (device.describe()).c_str());
    return line;
}

std::string listAsJson (const std::vector<ConnectedDevices::Device>& devices, HistoryStore* history)
{
    auto array = nlohmann::json::array();

    for (const auto& device : devices)
    {
        nlohmann::json entry { { "id", device.id() },
                               { "port", device.portPath },
                               { "serial", device.serial },
                               { "family", device.familyName() },
                               { "mode", device.modeName() },
                               { "version", DeviceText::dottedVersion (device.release).toStdString() } };
        entry["last_update"] = CommandLineHistory::lastUpdateJson (history, device);

        if (device.family == ConnectedDevices::Family::brio)
        {
            entry["ranges"] = nlohmann::json::array();
            for (const auto& range : device.ranges)
                entry["ranges"].push_back ({ { "name", range.name }, { "start", range.start }, { "end", range.end } });
        }

        array.push_back (std::move (entry));
    }

    // Texts from devices are not always UTF-8: broken sequences become U+FFFD.
    return array.dump (2, ' ', false, nlohmann::json::error_handler_t::replace);
}
} // namespace

namespace CommandLine
{
std::string printable (const juce::String& text)
{
    std::string out;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\x%02X", static_cast<unsigned> (c));
            out += escaped;
        }
        else
        {
            out += juce::String::charToString (c).toStdString();
        }
    }

    return out;
}

bool wants (const std::vector<std::string>& arguments)
{
    return parseArguments (arguments).command != Command::window;
}

void prepareProcess()
{
#ifdef SIGPIPE
    std::signal (SIGPIPE, SIG_IGN);
#endif
}

int run (const std::vector<std::string>& arguments)
{
    const auto options = parseArguments (arguments);

    switch (options.command)
    {
        case Command::usageError:
            std::fprintf (stderr, "zenor-updater: %s; try --help\n", text (options.error).c_str());
            return usageError;
        case Command::help: std::fputs (usage(), stdout); return success;
        case Command::version: std::printf ("%s\n", versionLine().c_str()); return success;
        case Command::window: return usageError; // the dialog is not the command line's to open
        case Command::history: return CommandLineHistory::print (options.device, options.json);
        case Command::list:
        case Command::update: break;
    }

    const bool updating = options.command == Command::update;
    const bool all = options.all;

    if (updating)
        stopOnSignals();

    const auto stoppedBeforeWriting = [] { return fail (cancelled, "stopped before writing: no device was changed"); };

    auto* root = createInstance (ZenorRpc::interfaceVersion);
    libusb_context* context = nullptr;

    if (libusb_init (&context) != LIBUSB_SUCCESS)
        context = nullptr;

    struct Release
    {
        ZenorRpc* root;
        libusb_context*& context;
        ~Release()
        {
            if (root != nullptr)
                root->release();
            if (context != nullptr)
                libusb_exit (context);
        }
    } release { root, context };

    const auto devices = context != nullptr ? ConnectedDevices::list (root, context) : std::vector<ConnectedDevices::Device>();

    if (! updating)
    {
        const auto history = CommandLineHistory::openForReading();

        if (options.json)
            std::printf ("%s\n", listAsJson (devices, history.get()).c_str());
        else
            for (const auto& device : devices)
                std::printf ("%s%s\n", deviceLine (device).c_str(), CommandLineHistory::lastUpdateText (history.get(), device).c_str());
        return success;
    }

    if (interrupted)
        return stoppedBeforeWriting();

    const auto& kind = options.kind;
    std::vector<ConnectedDevices::Device> chosen;

    for (const auto& device : devices)
        if (all || ! options.device || device.answersTo (*options.device))
            chosen.push_back (device);

    if (chosen.empty())
        return fail (noDevice, options.device ? "no connected device has the ID " + *options.device : "no device in update mode is connected");

    if (chosen.size() > 1 && ! all)
    {
        for (const auto& device : chosen)
            std::fprintf (stderr, "%s\n", deviceLine (device).c_str());

        return fail (severalDevices, options.device ? "more than one device has the ID " + *options.device + "; use its port path"
                                                    : "more than one device is connected; choose one with --device ID, or update all with --all");
    }

    const auto baseUrl = CatalogueSettings::resolveBaseUrl (Utf8Text::toString (options.catalogue));

    // A catalogue on this computer is the offline way to update: only a network one needs the network.
    if (! baseUrl.startsWithIgnoreCase ("file:") && ! isNetworkAvailable())
        return fail (noNetwork, "the computer is not connected to the internet");

    const bool single = chosen.size() == 1;
    const int targetIndex = kind == "firmware" ? 0 : 1;

    // One fetch per model: every device of that model gets the same checked bytes, read-only.
    std::map<ConnectedDevices::Family, CatalogueFetchResult> fetched;
    std::map<ConnectedDevices::Family, int> fetchCodes;

    for (const auto& device : chosen)
    {
        if (fetched.count (device.family) != 0)
            continue;

        CatalogueFetchOptions fetchOptions;
        fetchOptions.baseUrl = baseUrl;
        fetchOptions.query = catalogueQueryFor (device.familyName(), targetIndex);
        ProgressReport download ("fetching");
        fetchOptions.onProgress = [&download] (juce::int64 received, juce::int64 total)
        {
            if (total > 0)
                download.show (static_cast<double> (received) / static_cast<double> (total));
        };

        std::fprintf (stderr, "%s: asking %s for the newest %s\n", text (device.describe()).c_str(), text (fetchOptions.baseUrl).c_str(),
                      kind.c_str());

        // The fetch runs beside this thread, which ends it when a signal asks the update to stop.
        CatalogueClient client;
        CatalogueFetchResult result;
        std::atomic<bool> fetchDone { false };
        std::thread fetching ([&] { result = client.fetch (fetchOptions); fetchDone = true; });

        while (! fetchDone)
        {
            if (interrupted)
                client.cancel();
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        fetching.join();
        download.done();

        if (interrupted)
            return stoppedBeforeWriting();

        fetched[device.family] = std::move (result);
        const auto& got = fetched[device.family];

        const bool verification = got.status == CatalogueFetchResult::Status::sizeMismatch
                                  || got.status == CatalogueFetchResult::Status::digestMismatch
                                  || got.status == CatalogueFetchResult::Status::badChecks;
        const auto why = (describe (got.status) + (got.detail.isNotEmpty() && ! verification ? " (" + got.detail + ")" : juce::String()))
                             .toStdString();

        if (! got.ok())
        {
            fetchCodes[device.family] = verification ? verificationFailure : catalogueFailure;

            if (single)
                return fail (fetchCodes[device.family], why);

            fail (fetchCodes[device.family], std::string (device.familyName()) + ": " + why);
            continue;
        }

        std::fprintf (stderr, "fetched%s, version %s, %zu bytes\n", text (catalogueDisplayName (got.kind, got.entry.version)).c_str(),
                      text (got.entry.version).c_str(), got.image.getSize());
    }

    std::vector<std::unique_ptr<Job>> jobs;

    for (const auto& device : chosen)
    {
        auto job = std::make_unique<Job>();
        job->device = device;
        job->fetched = &fetched[device.family];

        if (! job->fetched->ok())
        {
            job->code = fetchCodes[device.family];
            job->message = "not updated: no image (" + describe (job->fetched->status).toStdString() + ")";
            job->done = true;
        }

        jobs.push_back (std::move (job));
    }

    if (! options.yes)
    {
        if (! single)
        {
            std::fprintf (stderr, "About to update:\n");
            for (const auto& job : jobs)
                if (! job->done)
                    std::fprintf (stderr, "  %s %s with%s\n", text (job->device.id()).c_str(), job->device.familyName(),
                                  text (catalogueDisplayName (job->fetched->kind, job->fetched->entry.version)).c_str());
        }

        std::fprintf (stderr, single ? "Do not unplug the device or switch it off during the update. Update now? [y/N] "
                                     : "Do not unplug the devices or switch them off during the update. Update them now? [y/N] ");
        std::string answer;
        if (waitForAnswer())
            std::getline (std::cin, answer);

        if (interrupted)
            return stoppedBeforeWriting();

        if (answer != "y" && answer != "Y" && answer != "yes")
            return fail (cancelled, "not updated");
    }

    if (interrupted)
        return stoppedBeforeWriting();

    // RPC devices are opened one after the other here: opening walks the devices and claims
    // each one for a moment, which must not meet another run's claim.
    std::vector<Discovery::RpcObjects> opened (jobs.size());

    for (size_t i = 0; i < jobs.size(); ++i)
        if (! jobs[i]->done && jobs[i]->device.family == ConnectedDevices::Family::brio)
            Discovery::openRpcDeviceWithId (root, opened[i], ZenorRpc::UsbDevice::defaultTransferTimeoutMs, jobs[i]->device.id());

    std::vector<std::thread> runs;
    UpdateRecorder history ("command line");

    for (size_t i = 0; i < jobs.size(); ++i)
    {
        if (jobs[i]->done)
            continue;

        runs.emplace_back ([&job = *jobs[i], objects = opened[i], context, targetIndex, &history, &kind]
                           {
                               const auto recorded = history.started (CommandLineHistory::startOf (job.device, *job.fetched, kind, targetIndex));
                               const auto started = std::chrono::steady_clock::now();
                               ConnectedDevices::RunOptions options;
                               options.shouldStop = [] { return interrupted.load(); };
                               options.detail = &job.detail;
                               const auto& image = job.fetched->image;

                               job.outcome = job.device.family == ConnectedDevices::Family::brio
                                                 ? ConnectedDevices::runRpc (objects, targetIndex, image, job.status, options)
                                                 : ConnectedDevices::runReedMax (context, job.device, image, job.status, options);
                               settle (job);
                               history.ended (recorded, CommandLineHistory::resultOf (job.outcome),
                                              CommandLineHistory::bytesWrittenOf (job.outcome, job.status, image.getSize()), job.message);
                               job.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
                               job.done = true;
                           });
    }

    ProgressBoard board (jobs);

    for (;;)
    {
        const bool finished = std::all_of (jobs.begin(), jobs.end(), [] (const auto& job) { return job->done.load(); });
        board.show();

        if (finished)
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    for (auto& thread : runs)
        thread.join();

    if (const auto warning = history.takeWarning(); warning.isNotEmpty())
        std::fprintf (stderr, "warning: %s\n", text (warning).c_str());

    if (single)
    {
        const auto& job = *jobs.front();

        if (job.code != success)
            return fail (job.code, job.message);

        std::printf ("updated: %s is now on the device\n",
                     text (catalogueDisplayName (job.fetched->kind, job.fetched->entry.version).trim()).c_str());
        return success;
    }

    for (const auto& job : jobs)
        if (job->code != success)
            fail (job->code, job->device.id() + ": " + job->message);

    if (interrupted)
        for (const auto& job : jobs)
            if (job->outcome == ConnectedDevices::Outcome::cancelled)
                std::fprintf (stderr, "incomplete: %s\n", text (job->device.id()).c_str());

    printSummary (jobs);
    return overallCode (jobs);
}
} // namespace CommandLine
