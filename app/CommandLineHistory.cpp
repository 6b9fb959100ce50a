/*
 * Translates between a device's update run and the update history, and prints that history. For
 * writing, it builds the record of a run's start and reduces the run's outcome to a result and a
 * byte count; the caller stores them. For reading, it opens the store if there is one and turns
 * entries into lines or JSON, for the whole history or for one device's newest row. Warnings go to
 * the error output, so the standard output holds nothing but the data.
 */
#include "CommandLineHistory.h"

#include "CommandLineArguments.h"
#include "CommandLineTerminal.h"

#include <DeviceText.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace CommandLineHistory
{
History::UpdateStart startOf (const ConnectedDevices::Device& device, const CatalogueFetchResult& fetched, const std::string& kind,
                              int targetIndex)
{
    History::UpdateStart start;
    start.family = device.familyName();
    start.kind = kind;
    // Falls back to the ID the device was listed under, so the row still names a device that
    // reports no port path.
    start.portPath = device.portPath.empty() ? device.listedId : device.portPath;
    start.serial = device.serial;
    start.versionBefore = DeviceText::dottedVersion (device.release).toStdString();
    // A negative index turns into a huge number here, so the single bound check below covers both
    // ends.
    const auto index = static_cast<size_t> (targetIndex);
    // With target 1 and two named ranges the item is the second range's name; with one range, or
    // an unnamed one, it is the kind, such as "soundbank".
    start.item = index < device.ranges.size() && ! device.ranges[index].name.empty() ? device.ranges[index].name : kind;
    start.sourceUrl = fetched.entry.url.toStdString();
    start.imageVersion = fetched.entry.version.toStdString();
    // The catalogue entry may lack a digest; the row then holds empty text.
    start.imageSha256 = fetched.entry.sha256.value_or (juce::String()).toStdString();
    UpdateRecorder::describeImage (start, fetched.image);
    return start;
}

History::Result resultOf (ConnectedDevices::Outcome outcome)
{
    switch (outcome)
    {
        case ConnectedDevices::Outcome::succeeded: return History::Result::updated;
        case ConnectedDevices::Outcome::cancelled: return History::Result::cancelled;
        // Refused, not opened, not back and failed all become failed; the message stored with the
        // row tells them apart.
        default: return History::Result::failed;
    }
}

int64_t bytesWrittenOf (ConnectedDevices::Outcome outcome, ConnectedDevices::Family family, const ConnectedDevices::Status& status,
                       size_t imageSize)
{
    // A finished run counts as the exact image size, whatever the progress counters last showed.
    if (outcome == ConnectedDevices::Outcome::succeeded)
        return static_cast<int64_t> (imageSize);

    // A Brio run sets its fraction before each block goes out and counts the bytes after; the count is exact.
    // Its last block is padded to whole pages, so the count is held to the image.
    if (family == ConnectedDevices::Family::brio)
        return static_cast<int64_t> (std::min<uint64_t> (status.progress.bytesWritten.load(), imageSize));

    // Other families yield an estimate from the progress, cut to whole bytes: a fraction of 0.5 of
    // 1001 bytes gives 500.
    return static_cast<int64_t> (status.progress.fraction.load() * static_cast<double> (imageSize));
}

namespace
{
std::string text (const juce::String& from)
{
    return CommandLine::printable (from);
}

void printWarning (HistoryStore& history)
{
    if (const auto warning = history.takeWarning(); warning.isNotEmpty())
        std::fprintf (stderr, "warning: %s\n", text (warning).c_str());
}

nlohmann::json asJson (const History::Entry& entry)
{
    // Through printable like every other text the command line shows: what a device or a
    // server once wrote into the history cannot turn a script's terminal around either.
    const auto utf8 = [] (const juce::String& value) { return text (value); };
    return { { "started", utf8 (entry.startedUtc) },
             { "ended", entry.endedUtc.isEmpty() ? nlohmann::json() : nlohmann::json (utf8 (entry.endedUtc)) },
             { "family", utf8 (entry.family) },
             { "kind", utf8 (entry.kind) },
             { "port", utf8 (entry.portPath) },
             { "serial", utf8 (entry.serial) },
             { "version_before", utf8 (entry.versionBefore) },
             { "item", utf8 (entry.item) },
             { "image", { { "name", utf8 (entry.imageName) },
                          { "version", utf8 (entry.imageVersion) },
                          { "size", entry.imageSize },
                          { "sha256", utf8 (entry.imageSha256) },
                          { "url", utf8 (entry.sourceUrl) } } },
             { "front_end", utf8 (entry.frontEnd) },
             { "bytes_written", entry.bytesWritten },
             { "result", utf8 (entry.state) },
             { "message", utf8 (entry.message) } };
}

std::string lineOf (const History::Entry& entry)
{
    // The port path comes first here, but the serial number stands in when the row has none, so
    // the column is filled if either is known.
    const auto device = entry.portPath.isNotEmpty() ? entry.portPath : entry.serial;
    using CommandLine::padded;
    return text (entry.startedUtc) + "  " + padded (text (device), 12) + " " + padded (text (entry.family), 9) + " " +
           padded (text (entry.item), 10) + " " + text (entry.versionBefore) + " -> " + text (entry.imageVersion) + "  " +
           text (entry.state);
}

std::optional<History::Entry> lastOf (HistoryStore* history, const ConnectedDevices::Device& device)
{
    // A serial number follows the device from socket to socket; a port path only names the socket.
    const auto& id = device.serial.empty() ? device.portPath : device.serial;

    // An empty ID must stop here: print passes empty text to ask for all devices, so the query
    // would return another device's newest row.
    if (history == nullptr || id.empty())
        return std::nullopt;

    // Rows come newest first, so a limit of 1 gives the latest update.
    auto rows = history->entries (id, 1);
    return rows.empty() ? std::nullopt : std::optional<History::Entry> (std::move (rows.front()));
}
} // namespace

std::unique_ptr<HistoryStore> openForReading()
{
    const auto file = HistoryStore::defaultFile();

    // Tested before the store is constructed, so that merely listing devices leaves no history
    // file behind.
    if (! file.existsAsFile())
        return nullptr;

    auto history = std::make_unique<HistoryStore> (file);
    printWarning (*history);
    return history;
}

int print (const std::optional<std::string>& device, bool json)
{
    const auto history = openForReading();
    juce::String problem;
    // No history at all counts as an empty one: the output is [] or no lines, and the code is
    // success. The 0 asks for the rows without a limit.
    const auto rows = history != nullptr ? history->entries (device.value_or (std::string()), 0, &problem) : std::vector<History::Entry>();

    // The problem is filled in by the entries call alone, so history is not null when it is used
    // here.
    if (problem.isNotEmpty())
        std::fprintf (stderr, "warning: %s\n", text ("the update history " + history->file().getFullPathName() + " " + problem).c_str());

    if (json)
    {
        auto array = nlohmann::json::array();
        for (const auto& row : rows)
            array.push_back (asJson (row));
        std::printf ("%s\n", array.dump (2).c_str());
    }
    else
    {
        for (const auto& row : rows)
            std::printf ("%s\n", lineOf (row).c_str());
    }

    // What was read is still printed, but a script must not take it for the whole history.
    return problem.isEmpty() ? CommandLine::success : CommandLine::historyUnread;
}

std::string lastUpdateText (HistoryStore* history, const ConnectedDevices::Device& device)
{
    const auto last = lastOf (history, device);
    // Starts with two spaces because list appends it directly to the device's line.
    return last ? "  last update: " + text (last->state) + " " + text (last->imageVersion) + " " + text (last->startedUtc) : std::string();
}

nlohmann::json lastUpdateJson (HistoryStore* history, const ConnectedDevices::Device& device)
{
    const auto last = lastOf (history, device);
    // The object has the same shape as a row of --history --json, so one reader can handle both.
    return last ? asJson (*last) : nlohmann::json();
}
} // namespace CommandLineHistory
