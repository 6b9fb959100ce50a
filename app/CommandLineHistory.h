#pragma once

#include <CatalogueClient.h>
#include <ConnectedDevices.h>
#include <UpdateRecorder.h>

#include <string>

/// What the command line tells the update history about one device's run.
namespace CommandLineHistory
{
/// The row's start: the device as listed, the item, and the image fetched for it.
History::UpdateStart startOf (const ConnectedDevices::Device& device, const CatalogueFetchResult& fetched, const std::string& kind,
                              int targetIndex);

/// The row's end: how the run ended, and how much of the image it wrote.
History::Result resultOf (ConnectedDevices::Outcome outcome);
int64_t bytesWrittenOf (ConnectedDevices::Outcome outcome, const ConnectedDevices::Status& status, size_t imageSize);
} // namespace CommandLineHistory
