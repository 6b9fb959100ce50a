/*
 * Carries out an update from device discovery to the final exit code, and stops it on a signal.
 * The calling thread chooses the devices, fetches one image per model, asks for consent and then
 * draws progress while each device is written on a thread of its own. Signals do nothing but set
 * one flag, which the fetch, the question and the runs poll. Until the runs begin, a stop means
 * that no device was changed; after that it is an outcome of each device. Results are collected
 * once all run threads have been joined.
 */
#include "CommandLinePlan.h"
#include "CommandLineHistory.h"

#include <CatalogueClient.h>
#include <CatalogueSettings.h>
#include <NetworkCheck.h>
#include <Utf8Text.h>

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <memory>
#include <thread>

#if !JUCE_WINDOWS
#include <signal.h>
#endif

namespace CommandLine
{
namespace
{
    // Nothing sets this back to false, so one signal holds for the rest of the process. It is
    // atomic because the handler, this thread and the run threads all touch it.
    std::atomic<bool> interrupted{false};

    void onInterrupt (int)
    {
        // A signal handler may do very little; storing the flag is all that happens here, and
        // messages and cleanup are left to the code that polls it.
        interrupted = true;
    }

    /// One device of an update: what it gets, how far it is, how it ended. Its run thread
    /// writes it until `done`; the thread that drew it reads it after.
    struct Job
    {
        ConnectedDevices::Device device;
        // Points into the map of fetched images in update, shared by all jobs of the same family
        // and not owned. The map has to outlive the run threads.
        const CatalogueFetchResult* fetched = nullptr;
        ConnectedDevices::Status status;
        // The run replaces this value; a job that never runs keeps it, and its result is filled in
        // directly instead of through settle.
        ConnectedDevices::Outcome outcome = ConnectedDevices::Outcome::notOpened;
        // Filled by the run through RunOptions::detail; settle uses it for the failed outcome and
        // leaves it aside for the others.
        std::string detail;
        DeviceResult result;
        // Set last by the run thread, so a reader that sees true also sees the finished result. A
        // job without an image starts with it true and gets no thread.
        std::atomic<bool> done{false};
    };

    using Jobs = std::vector<std::unique_ptr<Job>>;

    // Turns the outcome into the exit code and message that the report and the history both use,
    // so it has to run before either reads them. It does not set done, because the time is still
    // to be filled in.
    void settle (Job& job)
    {
        using ConnectedDevices::Outcome;
        auto& result = job.result;

        switch (job.outcome)
        {
        case Outcome::succeeded:
            result.code = success;
            result.message = "updated";
            break;
        // The one outcome that marks the device incomplete here; the report then lists the device
        // separately among several.
        case Outcome::cancelled:
            result.code = cancelled;
            result.message = "cancelled: the device holds part of the image; update it again";
            result.incomplete = true;
            break;
        case Outcome::refused:
            result.code = verificationFailure;
            result.message = "the image does not fit the device's memory range";
            break;
        case Outcome::notOpened:
            result.code = deviceFailure;
            result.message = "cannot open the device (unplugged, or in use)";
            break;
        case Outcome::notBack:
            result.code = deviceFailure;
            result.message = "the Reed Max device did not come back in its update mode";
            break;
        case Outcome::failed:
            result.code = deviceFailure;
            // A detail from the engine replaces the general sentence, and the advice is appended
            // either way: "write error" becomes "write error; update the device again".
            result.message = (job.detail.empty() ? std::string ("the device failed during the update") : job.detail) +
                             "; update the device again";
            break;
        }
    }

    UpdateReport endedEarly (int code, std::string error)
    {
        // The report has an error and no devices; the printers test the error first and rely on
        // that.
        UpdateReport report;
        report.code = code;
        report.error = std::move (error);
        return report;
    }

    UpdateReport stoppedBeforeWriting()
    {
        return endedEarly (cancelled, "stopped before writing: no device was changed");
    }

    /// The devices the options name: every one with --all, the one with the ID, or the only one.
    std::vector<ConnectedDevices::Device> choose (const std::vector<ConnectedDevices::Device>& devices,
                                                  const Options& options)
    {
        std::vector<ConnectedDevices::Device> chosen;

        // Without --all and without an ID every device matches, and update then refuses if there
        // is more than one. An ID can match several devices too. The order of the list is kept,
        // because the exit code depends on which failing device comes first.
        for (const auto& device : devices)
            if (options.all || !options.device || device.answersTo (*options.device))
                chosen.push_back (device);

        return chosen;
    }

    /// The newest image of this kind for the device's model, fetched beside this thread, which
    /// ends the fetch when a signal asks the update to stop.
    CatalogueFetchResult fetchFor (const ConnectedDevices::Device& device, const juce::String& baseUrl,
                                   const Options& options, Terminal& terminal)
    {
        CatalogueFetchOptions fetchOptions;
        fetchOptions.baseUrl = baseUrl;
        // The numbers 0 and 1 for firmware and soundbank have to agree with targetIndex in runAll:
        // one selects what is fetched, the other where it is written.
        fetchOptions.query = catalogueQueryFor (device.familyName(), options.kind == "firmware" ? 0 : 1);
        std::atomic<double> fraction{0.0};
        fetchOptions.onProgress = [&fraction] (juce::int64 received, juce::int64 total)
        {
            // A server may not announce a length; the test avoids dividing by zero and leaves the
            // fraction where it was. With 250 of 1000 bytes it becomes 0.25, shown as 25 percent.
            if (total > 0)
                fraction = static_cast<double> (received) / static_cast<double> (total);
        };

        terminal.note (device.describe().toStdString() + ": asking " + baseUrl.toStdString() + " for the newest " +
                       options.kind);

        CatalogueClient client;
        CatalogueFetchResult result;
        // The result itself is a plain object, so this thread leaves it alone until the fetch has
        // been joined; the flag is all it polls.
        std::atomic<bool> fetchDone{false};
        // The thread works on this function's locals by reference, so every way out of the loop
        // has to pass the join below.
        std::thread fetching (
            [&]
            {
                result = client.fetch (fetchOptions);
                fetchDone = true;
            });

        for (;;)
        {
            // Read before drawing, not after: the pass that finds the fetch finished still draws
            // once, so the last progress shown is the final one.
            const bool finished = fetchDone;
            terminal.showProgress ({{"fetching",
                                     device.familyName(),
                                     {},
                                     static_cast<int> (fraction * 100.0),
                                     ProgressRow::Plain::counted}});

            if (finished)
                break;

            // Asks the fetch to end but does not leave the loop, since the thread still uses the
            // locals. The request is repeated on each pass until the fetch returns.
            if (interrupted)
                client.cancel();

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        fetching.join();
        terminal.endProgress();
        terminal.diagnostic ("catalogue answer: " + describe (result.status).toStdString() +
                             (result.detail.isNotEmpty() ? " (" + result.detail.toStdString() + ")" : std::string()));

        // The digest is computed from the bytes received, not copied from the catalogue entry.
        if (result.ok())
            terminal.diagnostic ("image " + result.entry.url.toStdString() + ", sha256 " +
                                 juce::SHA256 (result.image).toHexString().toStdString());

        return result;
    }

    std::string phaseText (const Job& job)
    {
        // The result may be read only after done is true; before that the run thread may be
        // writing it. "failed" also covers a cancelled run and a device without an image.
        if (job.done)
            return job.result.code == success ? "done" : "failed";

        switch (job.status.phase.load())
        {
        case ConnectedDevices::Status::switching:
            return "switching into update mode";
        case ConnectedDevices::Status::writing:
            return "writing";
        default:
            return "waiting";
        }
    }

    std::vector<ProgressRow> progressRows (const Jobs& jobs)
    {
        std::vector<ProgressRow> rows;

        for (const auto& job : jobs)
        {
            const bool done = job->done;
            const int phase = job->status.phase.load();
            // Says how each phase is treated in plain output: switching is announced, writing is
            // counted, and waiting or finished rows are silent.
            const auto plain = done                                           ? ProgressRow::Plain::silent
                               : phase == ConnectedDevices::Status::switching ? ProgressRow::Plain::announced
                               : phase == ConnectedDevices::Status::writing   ? ProgressRow::Plain::counted
                                                                              : ProgressRow::Plain::silent;
            // The percentage is cut, not rounded, so 0.999 shows as 99 and 100 appears only at the
            // full fraction.
            rows.push_back ({printable (job->device.id()), job->device.familyName(), phaseText (*job),
                             static_cast<int> (job->status.progress.fraction.load() * 100.0), plain});
        }

        return rows;
    }

    /// Runs every job that has an image, each on its own thread, and draws their progress here
    /// until all are done.
    void runAll (Jobs& jobs, DeviceAccess& access, const std::string& kind, Terminal& terminal)
    {
        // The same 0 and 1 as in the catalogue query; runRpc takes it as the target, and the
        // history uses it to look up the range's name.
        const int targetIndex = kind == "firmware" ? 0 : 1;
        // RPC devices are opened one after the other here: opening walks the devices and claims
        // each one for a moment, which must not meet another run's claim.
        std::vector<Discovery::RpcObjects> opened (jobs.size());

        for (size_t i = 0; i < jobs.size(); ++i)
        {
            // Slots for skipped jobs stay empty, which keeps the index into opened equal to the
            // index into jobs.
            if (jobs[i]->done || jobs[i]->device.family != ConnectedDevices::Family::brio)
                continue;

            // A device that does not open is not dropped here: its thread still starts with the
            // incomplete objects, so the job gets an outcome, a history row and a line in the
            // report like the others.
            Discovery::openRpcDeviceWithId (access.root, opened[i], ZenorRpc::UsbDevice::defaultTransferTimeoutMs,
                                            jobs[i]->device.id());
            terminal.diagnostic (jobs[i]->device.id() + ": " + (opened[i].complete() ? "opened" : "not opened"));
        }

        std::vector<std::thread> runs;
        // A local copy, because the lambda below captures it by value and cannot name a member of
        // access in its plain capture list.
        auto* context = access.context;
        // Shared by all run threads, and asked for its warning after they are joined. The text is
        // the front end recorded with the rows.
        UpdateRecorder history ("command line");

        for (size_t i = 0; i < jobs.size(); ++i)
        {
            if (jobs[i]->done)
                continue;

            // The job is captured by reference, which holds because jobs stores pointers: the Job
            // itself stays put. The RPC objects are copied into the thread. Terminal, history and
            // kind are references too, so the joins below must come before this function returns.
            runs.emplace_back (
                [&job = *jobs[i], objects = opened[i], context, targetIndex, &terminal, &history, &kind]
                {
                    // Recorded before the device is touched, so a run that is cut off still leaves
                    // a row with its start. The returned value ties the later end to this row.
                    const auto recorded =
                        history.started (CommandLineHistory::startOf (job.device, *job.fetched, kind, targetIndex));
                    const auto started = std::chrono::steady_clock::now();
                    ConnectedDevices::RunOptions options;
                    // The engine decides when to ask, so a signal takes effect at its next check,
                    // not at once.
                    options.shouldStop = [] { return interrupted.load(); };
                    options.detail = &job.detail;

                    // The callback stays unset unless it is wanted. It takes a copy of the ID to
                    // label lines from runs that are mixed together.
                    if (terminal.isVerbose())
                        options.diagnostics = [&terminal, id = job.device.id()] (const std::string& line)
                        { terminal.diagnostic (id + ": " + line); };

                    const auto& image = job.fetched->image;

                    // The Brio run works on the objects opened above; the other one gets the USB
                    // context and the device and opens it for itself, which is why those jobs were
                    // skipped in the opening loop.
                    job.outcome = job.device.family == ConnectedDevices::Family::brio
                                      ? ConnectedDevices::runRpc (objects, targetIndex, image, job.status, options)
                                      : ConnectedDevices::runReedMax (context, job.device, image, job.status, options);
                    // Comes before the history's end, which stores the message set here.
                    settle (job);
                    history.ended (recorded, CommandLineHistory::resultOf (job.outcome),
                                   CommandLineHistory::bytesWrittenOf (job.outcome, job.device.family, job.status, image.getSize()),
                                   job.result.message);
                    // Measured from just after the start was recorded, so the wait for that write
                    // is not counted.
                    job.result.seconds =
                        std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
                    // Has to stay the last statement: once it is true the drawing thread reads the
                    // result, and a later write would race with it.
                    job.done = true;
                });
        }

        for (;;)
        {
            // Taken before drawing, as in the fetch loop, so the last picture shows all devices
            // finished. Jobs that never ran count as done from the start.
            const bool finished =
                std::all_of (jobs.begin(), jobs.end(), [] (const auto& job) { return job->done.load(); });
            terminal.showProgress (progressRows (jobs));

            if (finished)
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }

        terminal.endProgress();

        // Each thread has set done by now, so these joins are short; a std::thread destroyed
        // without one would end the program.
        for (auto& thread : runs)
            thread.join();

        // The history never stands in an update's way: one warning, and the results stand.
        if (const auto warning = history.takeWarning(); warning.isNotEmpty())
            terminal.say ("warning: " + printable (warning) + "\n");
    }
} // namespace

DeviceAccess::DeviceAccess() : root (createInstance (ZenorRpc::interfaceVersion))
{
    // On failure the pointer is set to null, which list and the destructor test.
    if (libusb_init (&context) != LIBUSB_SUCCESS)
        context = nullptr;
}

DeviceAccess::~DeviceAccess()
{
    if (root != nullptr)
        root->release();
    // The test matters: libusb_exit takes null to mean its default context, which was never
    // initialised here.
    if (context != nullptr)
        libusb_exit (context);
}

std::vector<ConnectedDevices::Device> DeviceAccess::list() const
{
    // Without a USB context the list is empty, which update reports as noDevice.
    return context != nullptr ? ConnectedDevices::list (root, context) : std::vector<ConnectedDevices::Device>();
}

void stopOnSignals()
{
#if JUCE_WINDOWS
    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);
#else
    struct sigaction action
    {
    };
    // The structure starts zeroed, so no field is left undefined before the handler, mask and
    // flags are set.
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    // System calls that a signal interrupts are resumed instead of failing with EINTR. Code that
    // waits therefore learns of the signal from the flag, which is why the question takes a
    // callback to poll.
    action.sa_flags = SA_RESTART;

    // SIGHUP is included so that closing the terminal stops an update in the same orderly way as
    // Ctrl-C.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        sigaction (signalNumber, &action, nullptr);
#endif
}

std::string deviceLine (const ConnectedDevices::Device& device)
{
    // A missing serial number becomes "-", so the column is never blank and a script that splits
    // on spaces finds the same fields.
    return padded (printable (device.id()), 12) + " " +
           padded (device.serial.empty() ? std::string ("-") : printable (device.serial), 14) + " " +
           printable (device.describe());
}

int overallCode (const std::vector<DeviceResult>& devices)
{
    int first = success;
    bool anyUpdated = false;

    for (const auto& device : devices)
    {
        anyUpdated = anyUpdated || device.code == success;
        // Replaced as long as it is success, so it ends as the first failure in list order.
        if (first == success)
            first = device.code;
    }

    // Codes 0, 8, 7 give partlyUpdated (10); 7, 8 give 7; 0, 0 give 0. A single failing device
    // keeps its own code, because nothing was updated beside it.
    return first != success && anyUpdated ? partlyUpdated : first;
}

UpdateReport update (const Options& options, Terminal& terminal)
{
    // Has to live through the whole function: the runs use its root and context, and runAll joins
    // them before it returns.
    DeviceAccess access;
    const auto devices = access.list();

    if (interrupted)
        return stoppedBeforeWriting();

    const auto chosen = choose (devices, options);

    if (chosen.empty())
        return endedEarly (noDevice, options.device ? "no connected device has the ID " + *options.device
                                                    : "no device in update mode is connected");

    // Also reached with --device, when an ID fits several devices. They are listed first so that
    // the user can pick a port path from the lines.
    if (chosen.size() > 1 && !options.all)
    {
        for (const auto& device : chosen)
            terminal.say (deviceLine (device) + "\n");

        return endedEarly (
            severalDevices,
            options.device
                ? "more than one device has the ID " + *options.device + "; use its port path"
                : "more than one device is connected; choose one with --device ID, or update all with --all");
    }

    const auto baseUrl = CatalogueSettings::resolveBaseUrl (Utf8Text::toString (options.catalogue));

    // A catalogue on this computer is the offline way to update: only a network one needs the network.
    if (!baseUrl.startsWithIgnoreCase ("file:") && !isNetworkAvailable())
        return endedEarly (noNetwork, "the computer is not connected to the internet");

    const bool single = chosen.size() == 1;

    // One fetch per model: every device of that model gets the same checked bytes, read-only.
    std::map<ConnectedDevices::Family, CatalogueFetchResult> fetched;
    std::map<ConnectedDevices::Family, int> fetchCodes;
    std::map<ConnectedDevices::Family, std::string> fetchFailures;

    for (const auto& device : chosen)
    {
        // Failed fetches are stored in the map too, so a model whose fetch failed is not asked for
        // again by its next device.
        if (fetched.count (device.family) != 0)
            continue;

        auto result = fetchFor (device, baseUrl, options, terminal);

        // Checked before the result is looked at, so a fetch ended by the signal is reported as a
        // stop, not as a catalogue failure.
        if (interrupted)
            return stoppedBeforeWriting();

        const auto& got = fetched[device.family] = std::move (result);
        // These three mean an image that did not pass its checks and give verificationFailure (7);
        // other failures give catalogueFailure (6). The detail is left out of their message.
        const bool verification = got.status == CatalogueFetchResult::Status::sizeMismatch ||
                                  got.status == CatalogueFetchResult::Status::digestMismatch ||
                                  got.status == CatalogueFetchResult::Status::badChecks;
        const auto why = (describe (got.status) +
                          (got.detail.isNotEmpty() && !verification ? " (" + got.detail + ")" : juce::String()))
                             .toStdString();

        if (!got.ok())
        {
            fetchCodes[device.family] = verification ? verificationFailure : catalogueFailure;
            // With one device the full reason becomes its message. With several, the reason is
            // printed once per model just below, and each device gets the shorter text for the
            // table.
            fetchFailures[device.family] =
                single ? why : "not updated: no image (" + describe (got.status).toStdString() + ")";

            if (!single)
                terminal.error (std::string (device.familyName()) + ": " + why);
            continue;
        }

        terminal.note ("fetched" + catalogueDisplayName (got.kind, got.entry.version).toStdString() + ", version " +
                       got.entry.version.toStdString() + ", " + std::to_string (got.image.getSize()) + " bytes");
    }

    // Built after the last fetch. Jobs are held by pointer because the atomics make a Job
    // impossible to copy or move.
    Jobs jobs;

    for (const auto& device : chosen)
    {
        auto job = std::make_unique<Job>();
        job->device = device;
        // The family is in the map already, so this adds nothing, and elements of a std::map keep
        // their address, which makes the pointer last.
        job->fetched = &fetched[device.family];
        auto& result = job->result;
        result.id = device.id();
        result.serial = device.serial;
        result.family = device.familyName();

        if (job->fetched->ok())
        {
            result.imageName = catalogueDisplayName (job->fetched->kind, job->fetched->entry.version).toStdString();
            result.imageVersion = job->fetched->entry.version.toStdString();
            result.imageSha256 = juce::SHA256 (job->fetched->image).toHexString().toStdString();
        }
        else
        {
            result.code = fetchCodes[device.family];
            result.message = fetchFailures[device.family];
            // Marks the job finished without a run: runAll starts no thread for it, the question
            // leaves it out, and the report still carries its failure.
            job->done = true;
        }

        jobs.push_back (std::move (job));
    }

    const bool anyToRun = std::any_of (jobs.begin(), jobs.end(), [] (const auto& job) { return !job->done.load(); });

    // Nothing is asked when no image was fetched, since there is nothing to agree to; the failures
    // are reported directly.
    if (anyToRun && !options.yes)
    {
        if (!single)
        {
            terminal.say ("About to update:\n");
            for (const auto& job : jobs)
                if (!job->done)
                    terminal.say ("  " + printable (job->device.id()) + " " + job->device.familyName() + " with" +
                                  printable (job->result.imageName) + "\n");
        }

        std::string answer;
        const bool answered = terminal.ask (
            single ? "Do not unplug the device or switch it off during the update. Update now? [y/N] "
                   : "Do not unplug the devices or switch them off during the update. Update them now? [y/N] ",
            [] { return interrupted.load(); }, answer);
        // Without an answer, nothing has been written yet, so this ends like a stop by signal.
        if (!answered)
            return stoppedBeforeWriting();

        // Exactly y, Y or yes agree; an empty line, "Yes" or anything else declines, as the
        // capital N in the prompt suggests.
        if (answer != "y" && answer != "Y" && answer != "yes")
            return endedEarly (cancelled, "not updated");
    }

    // The last point where a signal can still end everything with no device changed. It also
    // covers --yes, where no question was asked, and a signal that arrives just after the answer.
    if (interrupted)
        return stoppedBeforeWriting();

    if (anyToRun)
        runAll (jobs, access, options.kind, terminal);

    UpdateReport report;
    report.single = single;

    // The run threads have been joined, so the results can be copied. They keep the order of the
    // device list, which overallCode relies on.
    for (const auto& job : jobs)
        report.devices.push_back (job->result);

    report.code = overallCode (report.devices);
    return report;
}
} // namespace CommandLine
