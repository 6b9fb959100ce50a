#pragma once

#include "CatalogueAnswer.h"
#include "CatalogueQuery.h"

#include <atomic>
#include <functional>
#include <mutex>

class HttpStream;

/// What one fetch asks for, and its limits.
struct CatalogueFetchOptions
{
    juce::String baseUrl;
    CatalogueQuery query;

    /// A connection that sends nothing for this long ends the fetch; a slow but moving
    /// download goes on for as long as it takes.
    int stallTimeoutMs = 30000;

    /// Images above this size are refused instead of exhausting memory.
    juce::int64 maxImageBytes = juce::int64 (1) << 30;

    /// Called on the fetching thread as the image arrives: bytes so far, and the total or -1.
    std::function<void (juce::int64 received, juce::int64 total)> onProgress;
};

struct CatalogueFetchResult
{
    enum class Status
    {
        ok,
        noRequest,        ///< no family or no target selected: nothing was sent
        notAllowed,       ///< a URL or redirect the updater does not fetch from
        unreachable,      ///< no connection, or it stalled
        httpError,        ///< an answer other than 2xx
        notACatalogue,    ///< the answer is not a JSON array
        emptyCatalogue,   ///< "[]"
        badChecks,        ///< "size" or "sha256" malformed
        incomplete,       ///< the image broke off
        emptyImage,       ///< a download or file with nothing in it
        tooLarge,
        sizeMismatch,
        digestMismatch,
        cancelled,
    };

    Status status = Status::noRequest;
    juce::String detail;        ///< what failed, for logs and the command line
    int kind = 0;               ///< the request kind, also when the fetch failed
    CatalogueEntry entry;       ///< the element whose image was fetched
    juce::MemoryBlock image;

    bool ok() const noexcept { return status == Status::ok; }
};

/// Short English text for a status, for logs and the command line.
juce::String describe (CatalogueFetchResult::Status status);

/// Fetches the newest image of one kind from the catalogue into memory: the catalogue
/// answer first, then the image of its last element, each checked before it is accepted.
class CatalogueClient
{
public:
    CatalogueFetchResult fetch (const CatalogueFetchOptions& options);

    /// Ends a fetch in flight on another thread as soon as possible; it reports cancelled.
    void cancel();

    bool isCancelled() const noexcept { return cancelled.load(); }

private:
    struct Body;

    CatalogueFetchResult::Status download (const juce::URL& url, const juce::URL& catalogue, bool isImage,
                                           const CatalogueFetchOptions& options, juce::int64 limit,
                                           juce::MemoryBlock& into, juce::String& detail);
    CatalogueFetchResult::Status readLocalFile (const juce::File& file, juce::int64 limit, const CatalogueFetchOptions& options,
                                                bool reportProgress, juce::MemoryBlock& into, juce::String& detail);

    std::atomic<bool> cancelled { false };
    bool lengthAnnounced = false;   ///< the last download's server gave its length, and it was met
    std::mutex activeStreamLock;
    HttpStream* activeStream = nullptr;
};
