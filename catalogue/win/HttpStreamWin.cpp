#include "../HttpStream.h"

// The framework's WinINet stream, which blocks until a whole chunk has arrived: small chunks
// keep the bar moving on a slow link, and the reads cost nothing next to the transfer.
const int HttpStream::readChunkBytes = 64 * 1024;

struct HttpStream::Backend
{
    Backend (const juce::URL& url, int stallTimeoutMs) : stream (url, false)
    {
        stream.withConnectionTimeout (stallTimeoutMs).withNumRedirectsToFollow (0);
    }

    juce::WebInputStream stream;
};

HttpStream::HttpStream (const juce::URL& url, int stallTimeoutMs) : backend (std::make_unique<Backend> (url, stallTimeoutMs)) {}

HttpStream::~HttpStream() = default;

bool HttpStream::connect()
{
    return backend->stream.connect (nullptr);
}

int HttpStream::statusCode() const
{
    return backend->stream.getStatusCode();
}

juce::String HttpStream::location() const
{
    return backend->stream.getResponseHeaders().getValue ("Location", {});
}

juce::int64 HttpStream::totalLength() const
{
    return backend->stream.getTotalLength();
}

int HttpStream::read (void* destination, int bytes)
{
    return backend->stream.read (destination, bytes);
}

bool HttpStream::isError() const
{
    return backend->stream.isError();
}

void HttpStream::cancel()
{
    backend->stream.cancel();
}
