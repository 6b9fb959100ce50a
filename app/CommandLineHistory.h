#pragma once

#include <CatalogueClient.h>
#include <ConnectedDevices.h>
#include <UpdateRecorder.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

/// What the command line tells the update history about one device's run.
namespace CommandLineHistory
{
/// The row's start: the device as listed, the item, and the image fetched for it.
History::UpdateStart startOf (const ConnectedDevices::Device& device, const CatalogueFetchResult& fetched, const std::string& kind,
                              int targetIndex);

/// The row's end: how the run ended, and how much of the image it wrote.
History::Result resultOf (ConnectedDevices::Outcome outcome);
int64_t bytesWrittenOf (ConnectedDevices::Outcome outcome, ConnectedDevices::Family family, const ConnectedDevices::Status& status,
                       size_t imageSize);

/// The history to read, or null when there is none yet (reading never creates it).
std::unique_ptr<HistoryStore> openForReading();

/// --history: the recorded updates, newest first, one line each or a JSON array; the exit code.
int print (const std::optional<std::string>& device, bool json);

/// --list: the device's last recorded update, as a line's tail ("" when none) and as JSON (null when none).
std::string lastUpdateText (HistoryStore* history, const ConnectedDevices::Device& device);
nlohmann::json lastUpdateJson (HistoryStore* history, const ConnectedDevices::Device& device);
} // namespace CommandLineHistory
