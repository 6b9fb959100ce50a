/*
 * Runs one command-line job and prints its outcome as text or JSON. The arguments are parsed into
 * Options, and run either answers at once (help, version, list, history, a usage error) or passes
 * the options to update and prints the report that comes back. The number run returns is an
 * ExitCode value, so a script can tell the outcomes apart without reading the text. The list joins
 * two sources, the devices connected now and the update history, and works without the second.
 */
#include "CommandLine.h"
#include "CommandLineHistory.h"
#include "CommandLinePlan.h"

#include <DeviceText.h>
#include <Utf8Text.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace CommandLine
{
namespace
{
    std::string listAsJson (const std::vector<ConnectedDevices::Device>& devices, HistoryStore* history)
    {
        auto array = nlohmann::json::array();

        for (const auto& device : devices)
        {
            // Device text has to pass through printable before it enters the array: dump throws on
            // a string that is not valid UTF-8, so one raw serial number would cost the caller the
            // whole list.
            nlohmann::json entry{{"id", printable (device.id())},
                                 {"port", printable (device.portPath)},
                                 {"serial", printable (device.serial)},
                                 {"family", device.familyName()},
                                 {"mode", device.modeName()},
                                 {"version", DeviceText::dottedVersion (device.release).toStdString()}};
            entry["last_update"] = CommandLineHistory::lastUpdateJson (history, device);

            // Other families get no "ranges" key at all, while a Brio without ranges gets an empty
            // array, so a reader has to test for the key first.
            if (device.family == ConnectedDevices::Family::brio)
            {
                entry["ranges"] = nlohmann::json::array();
                for (const auto& range : device.ranges)
                    entry["ranges"].push_back (
                        {{"name", printable (range.name)}, {"start", range.start}, {"end", range.end}});
            }

            array.push_back (std::move (entry));
        }

        // Every text from a device is printable already: a byte that is not UTF-8 reads \xNN.
        return array.dump (2);
    }

    int list (const Options& options, Terminal& terminal)
    {
        // The temporary DeviceAccess ends with this statement, so the USB context is closed again
        // before the history is opened and anything is printed.
        const auto devices = DeviceAccess().list();
        // May be null; the history lookups take a null pointer as "no recorded update", so the
        // devices are still listed.
        const auto history = CommandLineHistory::openForReading();

        if (options.json)
            terminal.result (listAsJson (devices, history.get()));
        else
            for (const auto& device : devices)
                terminal.result (deviceLine (device) + CommandLineHistory::lastUpdateText (history.get(), device));

        return success;
    }

    std::string summaryLine (const std::string& id, const std::string& family, const std::string& image,
                             const std::string& time, const std::string& result)
    {
        // The heading and the rows both come through here, which keeps the columns aligned. The
        // result stands last and unpadded because its messages vary most in length.
        return padded (id, 12) + " " + padded (family, 9) + " " + padded (image, 9) + " " + padded (time, 10) + " " +
               result;
    }

    /// One device: a line that says it is updated, or why not. Several: each failure, the
    /// devices a stop left incomplete, and a table of every device.
    void printReport (const UpdateReport& report, Terminal& terminal)
    {
        // An update that ended early carries no device results, so this test has to come before
        // front() below.
        if (!report.error.empty())
        {
            terminal.error (report.error);
            return;
        }

        if (report.single)
        {
            // There is exactly one entry here: update sets single when one device was chosen and
            // adds one result for each chosen device.
            const auto& device = report.devices.front();

            if (device.code != success)
                terminal.error (device.message);
            else
                terminal.result ("updated: " + printable (Utf8Text::toString (device.imageName).trim()) +
                                 " is now on the device");
            return;
        }

        for (const auto& device : report.devices)
            if (device.code != success)
                terminal.error (device.id + ": " + device.message);

        for (const auto& device : report.devices)
            if (device.incomplete)
                terminal.say ("incomplete: " + printable (device.id) + "\n");

        terminal.result (summaryLine ("DEVICE", "FAMILY", "IMAGE", "TIME", "RESULT"));

        for (const auto& device : report.devices)
        {
            char seconds[32];
            // One decimal, as in the JSON report: 12.34 seconds reads "12.3 s".
            std::snprintf (seconds, sizeof (seconds), "%.1f s", device.seconds);
            terminal.result (summaryLine (printable (device.id), device.family,
                                          device.imageVersion.empty() ? "-" : printable (device.imageVersion), seconds,
                                          printable (device.message)));
        }
    }

    /// Every device that was reached, with its result; an update that ended before the runs
    /// has none, and says why on the error output.
    void printReportAsJson (const UpdateReport& report, Terminal& terminal)
    {
        // The error does not end the function: the empty array is still printed, so a script that
        // parses the standard output gets [] rather than nothing.
        if (!report.error.empty())
            terminal.error (report.error);

        auto array = nlohmann::json::array();

        for (const auto& device : report.devices)
        {
            // Both image fields are empty when no image could be fetched for the device; null
            // keeps that apart from a real value.
            const auto textOrNull = [] (const std::string& text)
            { return text.empty() ? nlohmann::json() : nlohmann::json (printable (text)); };
            // The seconds are rounded to one decimal: 12.34 becomes 123.4, then 123, then 12.3.
            array.push_back ({{"id", printable (device.id)},
                              {"serial", printable (device.serial)},
                              {"family", device.family},
                              {"image_version", textOrNull (device.imageVersion)},
                              {"image_sha256", textOrNull (device.imageSha256)},
                              {"seconds", std::round (device.seconds * 10.0) / 10.0},
                              {"exit_code", device.code},
                              {"incomplete", device.incomplete},
                              {"message", printable (device.message)}});
        }

        terminal.result (array.dump (2)); // every text is printable already: valid UTF-8
    }
} // namespace

bool wants (const std::vector<std::string>& arguments)
{
    // Refused arguments count as wanted, since their command is usageError, not window;
    // "--language zh" alone parses to window and leaves the dialog to open.
    return parseArguments (arguments).command != Command::window;
}

int run (const std::vector<std::string>& arguments)
{
    const auto options = parseArguments (arguments);
    Terminal terminal (options.quiet, options.verbose);

    switch (options.command)
    {
    // Two names meet here: Command::usageError is the parsed job, the bare usageError is the
    // ExitCode with value 2.
    case Command::usageError:
        terminal.error (options.error + "; try --help");
        return usageError;
    case Command::help:
        std::fputs (usage().c_str(), stdout);
        return success;
    case Command::version:
        terminal.result (versionLine());
        return success;
    case Command::window:
        return usageError; // the dialog is not the command line's to open
    case Command::list:
        return list (options, terminal);
    case Command::history:
        return CommandLineHistory::print (options.device, options.json);
    // Leaves the switch, so the update is the one job carried out below it.
    case Command::update:
        break;
    }

    // Installed before update starts, so that a signal during discovery or the fetch already sets
    // the flag update polls. The other commands keep the system's default handling.
    stopOnSignals();
    const auto report = update (options, terminal);

    if (options.json)
        printReportAsJson (report, terminal);
    else
        printReport (report, terminal);

    return report.code;
}
} // namespace CommandLine
