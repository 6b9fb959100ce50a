#include "CommandLineHistory.h"

#include <DeviceText.h>

namespace CommandLineHistory
{
History::UpdateStart startOf (const ConnectedDevices::Device& device, const CatalogueFetchResult& fetched, const std::string& kind,
                              int targetIndex)
{
    History::UpdateStart start;
    start.family = device.familyName();
    start.kind = kind;
    start.portPath = device.portPath.empty() ? device.listedId : device.portPath;
    start.serial = device.serial;
    start.versionBefore = DeviceText::dottedVersion (device.release).toStdString();
    const auto index = static_cast<size_t> (targetIndex);
    start.item = index < device.ranges.size() && ! device.ranges[index].name.empty() ? device.ranges[index].name : kind;
    start.sourceUrl = fetched.entry.url.toStdString();
    start.imageVersion = fetched.entry.version.toStdString();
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
        default: return History::Result::failed;
    }
}

int64_t bytesWrittenOf (ConnectedDevices::Outcome outcome, const ConnectedDevices::Status& status, size_t imageSize)
{
    if (outcome == ConnectedDevices::Outcome::succeeded)
        return static_cast<int64_t> (imageSize);

    return static_cast<int64_t> (status.progress.fraction.load() * static_cast<double> (imageSize));
}
} // namespace CommandLineHistory
