#include "CatalogueClient.h"

#include "BodyPages.h"
#include "HttpStream.h"
#include "UrlPolicy.h"

#include <juce_cryptography/juce_cryptography.h>

#include <optional>

namespace
{
using Status = CatalogueFetchResult::Status;

constexpr int maxRedirects = 5;
constexpr juce::int64 maxCatalogueBytes = 16 * 1024 * 1024;
// A block of unknown final size grows by at least this much, and a local file is read in
// pieces of it, so that the bar moves.
constexpr int readChunkBytes = 64 * 1024;

bool isRedirect (int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isFileUrl (const juce::URL& url)
{
    return url.getScheme().equalsIgnoreCase ("file");
}

/// Grows the block to at least `needed` bytes, by a quarter at a time when the total is not
/// known, so that a large image costs little more than its own size; never past `ceiling`
/// (one byte over the limit, the byte that proves a body too large) unless `needed` is.
bool reserve (juce::MemoryBlock& block, juce::int64 used, juce::int64 needed, juce::int64 ceiling)
{
    if (needed <= static_cast<juce::int64> (block.getSize()))
        return true;

    const auto target = juce::jmax (needed, juce::jmin (used + used / 4 + readChunkBytes, ceiling));

    try
    {
        block.setSize (static_cast<size_t> (target), false);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace

juce::String describe (CatalogueFetchResult::Status status)
{
    switch (status)
    {
        case Status::ok: return "ok";
        case Status::noRequest: return "nothing to ask the catalogue for";
        case Status::notAllowed: return "refused to fetch from this address";
        case Status::unreachable: return "the catalogue server could not be reached";
        case Status::httpError: return "the server answered with an error";
        case Status::notACatalogue: return "the answer is not a catalogue";
        case Status::emptyCatalogue: return "the catalogue lists no image";
        case Status::badChecks: return "the catalogue's size or sha256 is malformed";
        case Status::incomplete: return "the download broke off";
        case Status::emptyImage: return "the image is empty";
        case Status::tooLarge: return "the image is too large";
        case Status::sizeMismatch: return "the image does not have the size the catalogue gives";
        case Status::digestMismatch: return "the image does not match the catalogue's sha256";
        case Status::cancelled: return "cancelled";
    }

    return {};
}

void CatalogueClient::cancel()
{
    cancelled = true;
    std::lock_guard<std::mutex> lock (activeStreamLock);

    if (activeStream != nullptr)
        activeStream->cancel();
}

CatalogueFetchResult CatalogueClient::fetch (const CatalogueFetchOptions& options)
{
    CatalogueFetchResult result;
    result.kind = options.query.kind;

    if (options.query.kind == 0)
        return result;

    const juce::URL base (options.baseUrl);

    if (! UrlPolicy::isAllowedCatalogue (base))
    {
        result.status = Status::notAllowed;
        result.detail = options.baseUrl;
        return result;
    }

    const bool localCatalogue = isFileUrl (base);
    juce::MemoryBlock body;

    if (localCatalogue)
    {
        // A catalogue tree on disk keeps one answer per model beside its images.
        const auto answerFile = base.getLocalFile().getChildFile (juce::String (cataloguePath).substring (1))
                                    .getChildFile (options.query.model + ".json");
        result.status = readLocalFile (answerFile, maxCatalogueBytes, options, false, body, result.detail);
    }
    else
    {
        result.status = download (catalogueRequestUrl (options.baseUrl, options.query), base, false, options,
                                  maxCatalogueBytes, body, result.detail);
    }

    if (result.status != Status::ok)
        return result;

    const auto answer = parseCatalogueAnswer (std::string_view (static_cast<const char*> (body.getData()), body.getSize()));

    switch (answer.outcome)
    {
        case CatalogueAnswer::Outcome::notAnArray: result.status = Status::notACatalogue; return result;
        case CatalogueAnswer::Outcome::empty: result.status = Status::emptyCatalogue; return result;
        case CatalogueAnswer::Outcome::badChecks: result.status = Status::badChecks; return result;
        case CatalogueAnswer::Outcome::entry: break;
    }

    result.entry = answer.entry;
    const juce::URL imageUrl (answer.entry.url);

    if (answer.entry.url.isEmpty() || ! UrlPolicy::isAllowedImage (imageUrl, base))
    {
        result.status = Status::notAllowed;
        result.detail = answer.entry.url;
        return result;
    }

    if (answer.entry.size && *answer.entry.size > options.maxImageBytes)
    {
        result.status = Status::tooLarge;
        return result;
    }

    if (isFileUrl (imageUrl))
        result.status = readLocalFile (imageUrl.getLocalFile(), options.maxImageBytes, options, true, result.image, result.detail);
    else
    {
        result.status = download (imageUrl, base, true, options, options.maxImageBytes, result.image, result.detail);

#if JUCE_WINDOWS
        // WinINet ends a read that failed or timed out as if the data had ended: without a
        // length to meet (the server's or the catalogue's), the end of the image is not known.
        if (result.status == Status::ok && ! lengthAnnounced && ! answer.entry.size)
            result.status = Status::incomplete;
#endif
    }

    // Nothing at all is no image, whatever the server's status said.
    if (result.status == Status::ok && result.image.isEmpty())
    {
        result.status = Status::emptyImage;
        result.detail = answer.entry.url;
    }

    if (result.status != Status::ok)
    {
        result.image.reset();
        return result;
    }

    if (answer.entry.size && *answer.entry.size != static_cast<juce::int64> (result.image.getSize()))
    {
        result.status = Status::sizeMismatch;
        result.detail = juce::String (result.image.getSize()) + " bytes, expected " + juce::String (*answer.entry.size);
    }
    else if (answer.entry.sha256 && juce::SHA256 (result.image).toHexString() != *answer.entry.sha256)
    {
        result.status = Status::digestMismatch;
    }

    if (result.status != Status::ok)
        result.image.reset();

    return result;
}

CatalogueFetchResult::Status CatalogueClient::readLocalFile (const juce::File& file, juce::int64 limit,
                                                             const CatalogueFetchOptions& options, bool reportProgress,
                                                             juce::MemoryBlock& into, juce::String& detail)
{
    detail = file.getFullPathName();
    juce::FileInputStream input (file);

    if (! file.existsAsFile() || ! input.openedOk())
        return Status::unreachable;

    const auto total = input.getTotalLength();

    if (total > limit)
        return Status::tooLarge;

    if (! reserve (into, 0, total, limit + 1))
        return Status::tooLarge;

    juce::int64 received = 0;

    while (received < total)
    {
        if (cancelled)
            return Status::cancelled;

        const auto wanted = static_cast<int> (juce::jmin<juce::int64> (readChunkBytes, total - received));
        const auto got = input.read (static_cast<char*> (into.getData()) + received, wanted);

        if (got <= 0)
            return Status::incomplete;

        received += got;

        if (reportProgress && options.onProgress)
            options.onProgress (received, total);
    }

    into.setSize (static_cast<size_t> (received));
    return Status::ok;
}

CatalogueFetchResult::Status CatalogueClient::download (const juce::URL& start, const juce::URL& catalogue, bool isImage,
                                                        const CatalogueFetchOptions& options, juce::int64 limit,
                                                        juce::MemoryBlock& into, juce::String& detail)
{
    // Each hop builds its URL afresh: assigning one URL to another copies an empty block
    // with a null pointer inside JUCE, which the undefined-behaviour sanitizer rejects.
    std::optional<juce::URL> current (start);
    detail = start.toString (true);

    for (int hop = 0; hop <= maxRedirects; ++hop)
    {
        const auto& url = *current;

        if (cancelled)
            return Status::cancelled;

        HttpStream stream (url, options.stallTimeoutMs);

        {
            std::lock_guard<std::mutex> lock (activeStreamLock);
            activeStream = &stream;
        }

        struct Forget
        {
            CatalogueClient& client;
            ~Forget()
            {
                std::lock_guard<std::mutex> lock (client.activeStreamLock);
                client.activeStream = nullptr;
            }
        } forget { *this };

        if (cancelled)
            return Status::cancelled;

        if (! stream.connect())
            return cancelled ? Status::cancelled : Status::unreachable;

        const int status = stream.statusCode();

        // No status line at all: the server accepted the connection and then said nothing.
        if (status == 0)
            return cancelled ? Status::cancelled : Status::unreachable;

        if (isRedirect (status))
        {
            const auto next = UrlPolicy::resolveReference (url, stream.location());
            detail = next.toString (true);

            if (! UrlPolicy::isAllowedRedirect (url, next)
                || (isImage && ! UrlPolicy::isAllowedImage (next, catalogue)))
                return Status::notAllowed;

            current.emplace (next.toString (true));
            continue;
        }

        if (status < 200 || status > 299)
        {
            detail = "HTTP " + juce::String (status) + " from " + url.toString (true);
            return Status::httpError;
        }

        const auto total = stream.totalLength();

        if (total > limit)
            return Status::tooLarge;

        juce::int64 received = 0;

        // A known length gets room for one byte more: the read that finds out whether the
        // server sends more than it announced lands in the block instead of growing it (a large
        // block that moves loses its large pages).
        if (total > 0 && ! reserve (into, 0, total + 1, limit + 1))
            return Status::tooLarge;

        // Ended before the block moves (it grows only past a wrong length) and before it is
        // handed back.
        std::optional<BodyPages> pages;

        if (total > 0)
            pages.emplace (into.getData(), into.getSize());

        for (;;)
        {
            if (cancelled)
                return Status::cancelled;

            auto space = static_cast<juce::int64> (into.getSize()) - received;

            if (space <= 0)
            {
                // Past a known length the server sends more than it announced: read on, so
                // that the fetch fails below as incomplete, or as too large. A body of unknown
                // length grows by a quarter, but never past the byte that proves it too large.
                pages.reset();

                if (! reserve (into, received, received + 1, limit + 1))
                    return Status::tooLarge;

                space = static_cast<juce::int64> (into.getSize()) - received;
            }

            const auto got = stream.read (static_cast<char*> (into.getData()) + received,
                                          static_cast<int> (juce::jmin<juce::int64> (space, HttpStream::readChunkBytes)));

            if (got <= 0)
                break;

            received += got;

            if (pages)
                pages->filled (static_cast<size_t> (received));

            if (received > limit)
                return Status::tooLarge;

            if (isImage && options.onProgress)
                options.onProgress (received, total);
        }

        pages.reset();

        if (cancelled)
            return Status::cancelled;

        into.setSize (static_cast<size_t> (received));

        if (stream.isError() || (total >= 0 && received != total))
        {
            detail = juce::String (received) + " of " + juce::String (total) + " bytes from " + url.toString (true);
            return Status::incomplete;
        }

        lengthAnnounced = total >= 0;

        return Status::ok;
    }

    return Status::notAllowed;
}
