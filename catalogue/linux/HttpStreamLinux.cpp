#include "../HttpStream.h"

#include <Utf8Text.h>

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

// A read returns as soon as any of the body has arrived, so it may ask for all the room there is:
// libcurl's buffers are then copied straight into the caller's memory, once.
const int HttpStream::readChunkBytes = std::numeric_limits<int>::max();

namespace
{
// Large receive buffers: fewer callbacks and copies per byte on a fast link.
constexpr long receiveBufferBytes = 512 * 1024;
// How long one wait for the socket lasts before the loop looks again; a cancel wakes it at once.
constexpr int pollIntervalMs = 1000;

void initialiseLibcurlOnce()
{
    static const CURLcode initialised = curl_global_init (CURL_GLOBAL_DEFAULT);
    juce::ignoreUnused (initialised);
}
} // namespace

struct HttpStream::Backend
{
    Backend (const juce::URL& url, int stallTimeoutMs)
    {
        initialiseLibcurlOnce();
        easy = curl_easy_init();
        multi = curl_multi_init();

        if (easy == nullptr || multi == nullptr)
            return;

        const auto stallSeconds = juce::jmax (1L, (static_cast<long> (stallTimeoutMs) + 999) / 1000);
        const auto address = url.toString (true);
        const auto userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

        // Certificates and host names are checked (libcurl's default, stated here so that no
        // one loses it), no redirect is followed (the engine checks each hop), and only the
        // web's own schemes are spoken. HTTP/1.1 only: pausing and resuming a body is the path
        // every download takes, and it is proven over HTTP/1.1. A proxy's answer to CONNECT is
        // not the server's head.
        usable = curl_easy_setopt (easy, CURLOPT_URL, address.toRawUTF8()) == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_HTTP_VERSION, static_cast<long> (CURL_HTTP_VERSION_1_1)) == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_BUFFERSIZE, receiveBufferBytes) == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long> (stallTimeoutMs)) == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, stallSeconds) == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, onHeaderLine) == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_HEADERDATA, this) == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK
                 && curl_easy_setopt (easy, CURLOPT_WRITEDATA, this) == CURLE_OK
                 && curl_multi_add_handle (multi, easy) == CURLM_OK;
    }

    ~Backend()
    {
        if (multi != nullptr && easy != nullptr)
            curl_multi_remove_handle (multi, easy);

        if (easy != nullptr)
            curl_easy_cleanup (easy);

        if (multi != nullptr)
            curl_multi_cleanup (multi);
    }

    /// Moves the transfer on until `done` holds, it ends, or it is cancelled.
    template <typename Done>
    void runUntil (Done&& done)
    {
        while (! done() && ! finished && ! cancelled)
        {
            int running = 0;

            if (curl_multi_perform (multi, &running) != CURLM_OK)
            {
                failed = finished = true;
                return;
            }

            if (running == 0)
            {
                collectResult();
                return;
            }

            if (done())
                return;

            curl_multi_poll (multi, nullptr, 0, pollIntervalMs, nullptr);
        }
    }

    void collectResult()
    {
        int left = 0;

        while (auto* message = curl_multi_info_read (multi, &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                failed = message->data.result != CURLE_OK;

        finished = true;
    }

    int takeSpilled (char* destination, size_t bytes)
    {
        const auto count = juce::jmin (bytes, spilled.size() - spilledTaken);
        std::memcpy (destination, spilled.data() + spilledTaken, count);
        spilledTaken += count;

        if (spilledTaken == spilled.size())
        {
            spilled.clear();
            spilledTaken = 0;
        }

        return static_cast<int> (count);
    }

    static size_t onHeaderLine (char* line, size_t size, size_t count, void* self)
    {
        auto& backend = *static_cast<Backend*> (self);
        const auto length = size * count;

        // The empty line ends a head; an interim (1xx) answer's head is followed by another.
        if (std::string_view (line, length) == "\r\n" || std::string_view (line, length) == "\n")
        {
            long status = 0;
            curl_easy_getinfo (backend.easy, CURLINFO_RESPONSE_CODE, &status);
            backend.headComplete = status >= 200;
        }

        return length;
    }

    static size_t onBody (char* data, size_t size, size_t count, void* self)
    {
        auto& backend = *static_cast<Backend*> (self);
        const auto length = size * count;

        if (backend.target != nullptr && backend.written + length <= backend.wanted)
        {
            std::memcpy (backend.target + backend.written, data, length);
            backend.written += length;
            return length;
        }

        // A piece that does not fit stays with libcurl until the next read asks for it.
        if (backend.target == nullptr || backend.written > 0)
        {
            backend.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }

        // A read smaller than one piece: the rest waits here, never more than one piece.
        const auto taken = backend.wanted;
        std::memcpy (backend.target, data, taken);
        backend.written = taken;
        backend.spilled.assign (data + taken, data + length);
        backend.spilledTaken = 0;
        return length;
    }

    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    bool usable = false;
    std::atomic<bool> cancelled { false };

    bool headComplete = false;
    bool finished = false;
    bool failed = false;
    bool paused = false;

    char* target = nullptr;
    size_t wanted = 0, written = 0;
    std::vector<char> spilled;
    size_t spilledTaken = 0;
};

HttpStream::HttpStream (const juce::URL& url, int stallTimeoutMs) : backend (std::make_unique<Backend> (url, stallTimeoutMs)) {}

HttpStream::~HttpStream() = default;

bool HttpStream::connect()
{
    if (! backend->usable)
        return false;

    // Only a whole head counts: a redirect cut off before its Location would otherwise lead
    // back to the same address.
    backend->runUntil ([this] { return backend->headComplete; });
    return ! backend->cancelled && backend->headComplete && statusCode() != 0;
}

int HttpStream::statusCode() const
{
    long status = 0;

    if (backend->easy == nullptr || curl_easy_getinfo (backend->easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        return 0;

    return static_cast<int> (status);
}

juce::String HttpStream::location() const
{
    curl_header* header = nullptr;

    if (backend->easy == nullptr || curl_easy_header (backend->easy, "Location", 0, CURLH_HEADER, -1, &header) != CURLHE_OK
        || header == nullptr || header->value == nullptr)
        return {};

    return Utf8Text::toString (header->value, std::strlen (header->value));
}

juce::int64 HttpStream::totalLength() const
{
    curl_off_t length = -1;

    if (backend->easy == nullptr || curl_easy_getinfo (backend->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;

    return length;
}

int HttpStream::read (void* destination, int bytes)
{
    auto& b = *backend;

    if (bytes <= 0 || ! b.usable || b.cancelled)
        return 0;

    if (! b.spilled.empty())
        return b.takeSpilled (static_cast<char*> (destination), static_cast<size_t> (bytes));

    b.target = static_cast<char*> (destination);
    b.wanted = static_cast<size_t> (bytes);
    b.written = 0;

    if (b.paused)
    {
        // Resuming hands over the piece libcurl kept back, through onBody, before it returns.
        b.paused = false;

        if (curl_easy_pause (b.easy, CURLPAUSE_CONT) != CURLE_OK)
            b.failed = b.finished = true;
    }

    b.runUntil ([&b] { return b.written > 0; });
    b.target = nullptr;

    return b.cancelled ? 0 : static_cast<int> (b.written);
}

bool HttpStream::isError() const
{
    return ! backend->usable || backend->failed;
}

void HttpStream::cancel()
{
    backend->cancelled = true;

    if (backend->multi != nullptr)
        curl_multi_wakeup (backend->multi);
}
