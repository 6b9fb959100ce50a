/*
 * Turns an update's start and end into calls on a history store that is built on first use. The
 * mutex covers building the store and taking its warning, not the row calls. The id that a start
 * returns must be handed back at the end.
 */
#include "UpdateRecorder.h"

#include <Utf8Text.h>

#include <juce_cryptography/juce_cryptography.h>

UpdateRecorder::UpdateRecorder (std::string end, juce::File file, HistoryStore::Options opts)
    : frontEnd (std::move (end)), location (std::move (file)), options (opts)
{
}

UpdateRecorder::~UpdateRecorder() = default;

HistoryStore* UpdateRecorder::store()
{
    const std::lock_guard<std::mutex> guard (opening);

    if (opened == nullptr)
    {
        auto deferred = options;
        deferred.openNow = false;
        opened = std::make_unique<HistoryStore> (location, deferred);
    }

    return opened.get();
}

HistoryStore::EntryId UpdateRecorder::started (History::UpdateStart start)
{
    start.frontEnd = frontEnd;
    return store()->begin (start);
}

void UpdateRecorder::ended (HistoryStore::EntryId id, History::Result result, int64_t bytesWritten, const std::string& message)
{
    // Id 0 writes nothing and builds no store.
    if (id != 0)
        store()->end (id, result, bytesWritten, message);
}

juce::String UpdateRecorder::takeWarning()
{
    const std::lock_guard<std::mutex> guard (opening);
    // Asking for a warning builds no store either.
    return opened != nullptr ? opened->takeWarning() : juce::String();
}

void UpdateRecorder::describeImage (History::UpdateStart& start, const juce::MemoryBlock& image)
{
    const auto url = Utf8Text::toString (start.sourceUrl);
    // The query goes before the last slash is sought, as it may hold slashes itself, and escapes
    // are decoded last: "a/fw%201.bin?x=b/c" gives "fw 1.bin".
    const auto path = url.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    start.imageName = juce::URL::removeEscapeChars (path.fromLastOccurrenceOf ("/", false, false)).toStdString();
    start.imageSize = static_cast<int64_t> (image.getSize());

    if (start.imageSha256.empty())
        start.imageSha256 = juce::SHA256 (image).toHexString().toStdString();
}
