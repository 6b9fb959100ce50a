#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/// One HTTP GET that follows no redirect, its body read piece by piece into the caller's
/// memory. The engine decides what to do with each answer; this only moves bytes. Exactly one
/// backend is built per platform (linux/ over libcurl, win/ over the framework's WinINet stream).
class HttpStream
{
public:
    /// A connection that sends nothing for `stallTimeoutMs` ends the request.
    HttpStream (const juce::URL& url, int stallTimeoutMs);
    ~HttpStream();

    /// Sends the request and waits for the answer's head; false when none came (no connection,
    /// a stall, a peer that closed without a status line) or the request was cancelled.
    bool connect();

    /// The answer's status, 0 when there was none.
    int statusCode() const;

    /// The answer's Location header as sent, or empty.
    juce::String location() const;

    /// The length the server announced, or -1.
    juce::int64 totalLength() const;

    /// Reads up to `bytes` of the body into `destination`; 0 at its end, on an error or after
    /// a cancel. How long a read waits for a full buffer is the backend's (see readChunkBytes).
    int read (void* destination, int bytes);

    /// The body ended by a failure (broken connection, stall, cut short), not by its end.
    bool isError() const;

    /// Ends a connect or read in flight on another thread as soon as possible.
    void cancel();

    /// The most one read should ask for: a backend that waits for a whole buffer keeps it small
    /// enough that progress moves on a slow link.
    static const int readChunkBytes;

private:
    struct Backend;
    std::unique_ptr<Backend> backend;

    JUCE_DECLARE_NON_COPYABLE (HttpStream)
};
