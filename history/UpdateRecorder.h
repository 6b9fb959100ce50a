#pragma once

#include "HistoryStore.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <string>

/// A front end's hand on the update history: two calls per update, from the thread that runs
/// it. The file is opened when the first update starts, on that thread, so that a slow or
/// locked file never holds up a window; an update goes on whatever the history does.
class UpdateRecorder
{
public:
    /// `frontEnd` goes into every row: "window" or "command line".
    explicit UpdateRecorder (std::string frontEnd, juce::File file = HistoryStore::defaultFile(),
                             HistoryStore::Options options = {});
    ~UpdateRecorder();

    /// Before the first byte goes to the device; `start.frontEnd` is filled in here.
    HistoryStore::EntryId started (History::UpdateStart start);

    /// When the run has ended, whatever way it ended.
    void ended (HistoryStore::EntryId id, History::Result result, int64_t bytesWritten, const std::string& message);

    /// The first problem the history met, once (empty when none, or when already taken).
    juce::String takeWarning();

    /// Fills in the image's part of a row from the image itself: its name (the last part of
    /// `start.sourceUrl`), its size, and its SHA-256 unless the catalogue's checked one is there.
    static void describeImage (History::UpdateStart& start, const juce::MemoryBlock& image);

private:
    HistoryStore* store();

    std::string frontEnd;
    juce::File location;
    HistoryStore::Options options;
    std::mutex opening;
    std::unique_ptr<HistoryStore> opened;

    JUCE_DECLARE_NON_COPYABLE (UpdateRecorder)
};
