/*
 * Tests CatalogueClient end to end: catalogue answers and images are put into a local nginx, a
 * fetch runs over real HTTP, and the tests compare status, kind, entry, image bytes and the
 * server's request log. Most tests share a fixture whose fetch() turns a device family and an
 * index into a query, and the answer for that query's model has to be set before the fetch starts.
 * Silence, cut bodies and endless data come from a raw peer that acts as the catalogue or the
 * image host. Those runs also bound the time and, where it can be measured, the peak memory.
 */
#include <gtest/gtest.h>

#include <CatalogueClient.h>

#include <juce_cryptography/juce_cryptography.h>

#include "../support/NginxCatalogue.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

using Status = CatalogueFetchResult::Status;
using TestSupport::NginxCatalogue;

namespace
{
/// The process's peak resident memory, from the kernel's own count.
namespace TestMemory
{
// Reads lines such as "VmHWM:   1234 kB". The name is passed with its colon; stoll skips the
// blanks before the number and stops at the unit, and the factor 1024 makes bytes of it: 1234
// gives 1263616.
juce::int64 statusField (const char* name)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (name, 0) == 0)
            return std::stoll (line.substr (std::strlen (name))) * 1024;
    // Zero stands for a missing line as well as for a system without this file; measurable()
    // relies on that.
    return 0;
}

/// Starts a new peak from the memory in use now, and returns that.
juce::int64 resetPeak()
{
    // Writing 5 makes Linux set VmHWM back to the present resident size. The stream is a
    // temporary, so it is flushed and closed at the end of this statement, before VmRSS is read.
    std::ofstream ("/proc/self/clear_refs") << "5";
    return statusField ("VmRSS:");
}

juce::int64 peak() { return statusField ("VmHWM:"); }

/// The address sanitizer keeps freed memory in quarantine, so the peak says nothing there.
bool measurable()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
  #if __has_feature(address_sanitizer)
    // This check needs an #if of its own: a compiler without __has_feature could not parse the
    // call if it stood in the #elif condition.
    return false;
  #endif
#endif
    // With no peak line both readings would be 0, and a growth of 0 would pass the bound without
    // having measured anything.
    return statusField ("VmHWM:") > 0;
}
} // namespace TestMemory

// The seed fixes the bytes, so the same size and seed give the same image on each run, while
// different seeds tell two images apart when a test asks which one arrived.
juce::MemoryBlock makeImage (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    juce::Random random (seed);
    for (size_t i = 0; i < size; ++i)
        static_cast<uint8_t*> (block.getData())[i] = static_cast<uint8_t> (random.nextInt (256));
    return block;
}

// The extra text lands inside the firmware object, straight after the URL, so it has to bring its
// own leading comma: ", \"size\": 4096" gives {"url": "...", "size": 4096}. Nothing is escaped.
juce::String element (const juce::String& version, const juce::String& url, const juce::String& extra = {})
{
    return "{\"version\": \"" + version + "\", \"firmware\": {\"url\": \"" + url + "\"" + extra + "}}";
}

struct CatalogueServer : ::testing::Test
{
    // The fatal check in SetUp keeps the test body from running, so a missing nginx shows up as
    // one clear message and not as a row of unreachable fetches.
    void SetUp() override { ASSERT_TRUE (server.isRunning()) << "nginx did not start"; }

    // Runs one blocking fetch with a new client. An empty base means the fixture's nginx; tests
    // pass another one to reach a wrong path or a file tree.
    CatalogueFetchResult fetch (const juce::String& family, int index, const juce::String& base = {})
    {
        CatalogueFetchOptions options;
        options.baseUrl = base.isNotEmpty() ? base : server.baseUrl();
        options.query = catalogueQueryFor (family, index);
        // Shorter than the tests' patience, so that a stalled transfer ends as a status and does
        // not hang the run.
        options.stallTimeoutMs = 2000;
        return CatalogueClient().fetch (options);
    }

    NginxCatalogue server;
};
} // namespace

TEST_F (CatalogueServer, EveryRequestKindSendsItsExactQueryAndGetsItsImage)
{
    struct Case
    {
        const char* family;
        int index;
        int kind;
        const char* query;
    };

    // Family and index together choose the kind: index 0 gives kinds 1 and 3, index 1 gives kinds
    // 2 and 4, which differ in the _Sound suffix of the model.
    const Case cases[] = {
        { "Brio", 0, 1, "/api/v2/firmwares?model=TK7M&pid=0x4F62&vid=0x7B3D" },
        { "Brio", 1, 2, "/api/v2/firmwares?model=TK7M_Sound&pid=0x4F62&vid=0x7B3D" },
        { "Reed Max", 0, 3, "/api/v2/firmwares?model=PX05&pid=0x4F75&vid=0x7B3D" },
        { "Reed Max", 1, 4, "/api/v2/firmwares?model=PX05_Sound&pid=0x4F75&vid=0x7B3D" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.query);
        // Cuts the model out of the expected query, "model=TK7M&pid=..." giving "TK7M", so the
        // answer is filed under the same name the request has to carry.
        const auto model = juce::String (c.query).fromFirstOccurrenceOf ("model=", false, false).upToFirstOccurrenceOf ("&", false, false);
        // Size and seed both depend on the kind (3001 to 3004 bytes), so an image served for
        // another case cannot compare equal.
        const auto image = makeImage (3000 + static_cast<size_t> (c.kind), c.kind);
        server.setAnswer (model, "[" + element ("2.0." + juce::String (c.kind), server.addImage (model + ".bin", image)) + "]");

        auto result = fetch (c.family, c.index);

        ASSERT_EQ (result.status, Status::ok) << result.detail;
        EXPECT_EQ (result.kind, c.kind);
        EXPECT_EQ (result.entry.version, "2.0." + juce::String (c.kind));
        EXPECT_EQ (result.image, image);
        EXPECT_TRUE (server.hasLogged (c.query));
    }
}

TEST_F (CatalogueServer, NothingSelectedSendsNothing)
{
    // Below the range, above it, a family in the wrong case, and no family. The first element
    // spells out its type so that the others can be plain braces.
    for (auto [family, index] : { std::pair<const char*, int> { "Brio", -1 }, { "Brio", 2 }, { "brio", 0 }, { "", 0 } })
    {
        auto result = fetch (family, index);
        EXPECT_EQ (result.status, Status::noRequest);
        EXPECT_EQ (result.kind, 0);
    }
    // Checked once after the loop: the log covers all four fetches, so one stray request from any
    // of them fails the test.
    EXPECT_TRUE (server.requests().isEmpty());
}

TEST_F (CatalogueServer, AnswersThatAreNotAUsableArrayFail)
{
    struct Case
    {
        const char* body;
        Status expected;
    };

    // The order of the checks shows here: first the body has to be an array, then it needs an
    // element, then size and sha256 need the right form (a number, and more than three digits),
    // and an element without any URL counts as notAllowed.
    const Case cases[] = {
        { "[]", Status::emptyCatalogue },
        { "{\"firmware\": {\"url\": \"http://127.0.0.1/x.bin\"}}", Status::notACatalogue },
        { "<html><body>502 Bad Gateway</body></html>", Status::notACatalogue },
        { "[{\"version\": \"1\", \"firmware\": {\"url\": \"http://127.0.0.1/x\", \"size\": \"12\"}}]", Status::badChecks },
        { "[{\"version\": \"1\", \"firmware\": {\"url\": \"http://127.0.0.1/x\", \"sha256\": \"abc\"}}]", Status::badChecks },
        { "[{\"version\": \"1\"}]", Status::notAllowed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        server.setAnswer ("TK7M", c.body);
        auto result = fetch ("Brio", 0);
        EXPECT_EQ (result.status, c.expected);
        EXPECT_EQ (result.kind, 1) << "the kind of the request is kept";
        EXPECT_TRUE (result.image.isEmpty());
    }
}

TEST_F (CatalogueServer, AnElementWithoutVersionStillGivesItsImage)
{
    const auto image = makeImage (100, 7);
    server.setAnswer ("TK7M", "[{\"firmware\": {\"url\": \"" + server.addImage ("fw.bin", image) + "\"}}]");

    auto result = fetch ("Brio", 0);
    ASSERT_EQ (result.status, Status::ok);
    EXPECT_EQ (result.entry.version, "");
    // The display name is built around the version, so an empty one leaves the underscore directly
    // before the extension. The leading space belongs to the name.
    EXPECT_EQ (catalogueDisplayName (result.kind, result.entry.version), " TK7M_.bin");
}

TEST_F (CatalogueServer, OnlyTheLastOfSeveralElementsIsDownloaded)
{
    const auto first = makeImage (500, 1);
    const auto last = makeImage (700, 2);
    // The two images differ in size, seed and version, so taking the wrong element shows in the
    // bytes and in the version.
    server.setAnswer ("PX05", "[" + element ("1.0", server.addImage ("a.bin", first)) + ", "
                                  + element ("1.1", server.addImage ("b.bin", last)) + "]");

    auto result = fetch ("Reed Max", 0);
    ASSERT_EQ (result.status, Status::ok);
    EXPECT_EQ (result.image, last);
    EXPECT_EQ (result.entry.version, "1.1");
    // Comparing the result alone would miss a client that downloads both images and keeps the
    // last; the request log shows that the first was left alone.
    EXPECT_FALSE (server.requests().joinIntoString (" ").contains ("a.bin"));
}

TEST_F (CatalogueServer, ImagesAreCheckedAgainstTheirSizeAndDigest)
{
    const auto image = makeImage (4096, 3);
    const auto url = server.addImage ("fw.bin", image);
    const auto digest = juce::SHA256 (image).toHexString();
    auto wrongDigest = digest;
    // Changes just the first hex digit, to b if it was a and to a otherwise. The text keeps its
    // length and stays valid hex, so it passes the form check that gives badChecks and fails at
    // the comparison with the image.
    wrongDigest = (digest[0] == 'a' ? "b" : "a") + digest.substring (1);

    struct Case
    {
        juce::String extra;
        Status expected;
    };

    // Both checks are optional and independent. The digest is compared without regard to case, and
    // a size that is off by one byte is already a mismatch.
    const Case cases[] = {
        { ", \"size\": 4096, \"sha256\": \"" + digest.toUpperCase() + "\"", Status::ok },
        { ", \"size\": 4096", Status::ok },
        { ", \"size\": 4095", Status::sizeMismatch },
        { ", \"sha256\": \"" + wrongDigest + "\"", Status::digestMismatch },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.extra);
        server.setAnswer ("TK7M", "[" + element ("3", url, c.extra) + "]");
        auto result = fetch ("Brio", 0);
        EXPECT_EQ (result.status, c.expected);
        // An image that failed its check must not be handed out along with the error status, so
        // image and status are tested as a pair.
        EXPECT_EQ (result.image.isEmpty(), c.expected != Status::ok);
    }
}

TEST_F (CatalogueServer, ErrorPagesNeverBecomeImages)
{
    // The server answers a missing file with a body too, its error page. The status code has to be
    // looked at before that body is taken for an image, or for a catalogue in the second fetch.
    server.setAnswer ("TK7M", "[" + element ("1", server.baseUrl() + "/images/missing.bin") + "]");
    auto result = fetch ("Brio", 0);
    EXPECT_EQ (result.status, Status::httpError);
    EXPECT_TRUE (result.image.isEmpty());

    auto noCatalogue = fetch ("Brio", 0, server.baseUrl() + "/nowhere");
    EXPECT_EQ (noCatalogue.status, Status::httpError);
}

TEST_F (CatalogueServer, RedirectsAreFollowedButNeverAwayFromHttps)
{
    const auto image = makeImage (2000, 4);
    server.addImage ("fw.bin", image);

    server.setAnswer ("TK7M", "[" + element ("1", server.baseUrl() + "/redirect/images/fw.bin") + "]");
    auto followed = fetch ("Brio", 0);
    ASSERT_EQ (followed.status, Status::ok) << followed.detail;
    EXPECT_EQ (followed.image, image);

    server.setAnswer ("TK7M", "[" + element ("1", server.baseUrl() + "/redirect-to-http") + "]");
    // The status has to be notAllowed: any other failure would mean the target was refused for a
    // different reason than the scheme rule.
    EXPECT_EQ (fetch ("Brio", 0).status, Status::notAllowed);
}

TEST_F (CatalogueServer, RemoteCataloguesMayNameOnlyHttpsImages)
{
    // The file really exists and is readable, so a fetch that followed the file URL would succeed
    // and be noticed. The .invalid name is reserved and does not resolve, yet the result must be
    // notAllowed and not a failed connection.
    auto local = juce::File::createTempFile ("secret.bin");
    local.replaceWithText ("not firmware");

    for (const auto& url : { juce::URL (local).toString (false), juce::String ("http://updates.zenor.invalid/fw.bin"),
                             juce::String ("ftp://127.0.0.1/fw.bin") })
    {
        SCOPED_TRACE (url);
        server.setAnswer ("TK7M", "[" + element ("1", url) + "]");
        auto result = fetch ("Brio", 0);
        EXPECT_EQ (result.status, Status::notAllowed);
        EXPECT_TRUE (result.image.isEmpty());
    }

    local.deleteFile();
}

TEST_F (CatalogueServer, ALocalCatalogueTreeServesItsLocalImages)
{
    const auto image = makeImage (1234, 5);
    auto file = server.tree.getChildFile ("images/local.bin");
    file.getParentDirectory().createDirectory();
    file.replaceWithData (image.getData(), image.getSize());
    server.setAnswer ("PX05_Sound", "[" + element ("9", juce::URL (file).toString (false)) + "]");

    // The answer and the image are read from the same tree as in the HTTP tests, but through a
    // file URL as the base. With such a base a file URL is accepted as the image, which the test
    // above refuses for an HTTP base.
    auto result = fetch ("Reed Max", 1, juce::URL (server.tree).toString (false));
    ASSERT_EQ (result.status, Status::ok) << result.detail;
    EXPECT_EQ (result.kind, 4);
    EXPECT_EQ (result.image, image);
}

TEST_F (CatalogueServer, ImagesMustHaveABodyAndPlainHttpOnlyFromALoopbackCatalogue)
{
    const auto image = makeImage (3000, 6);
    server.addImage ("fw.bin", image);
    // The file is created with no bytes, so the server answers with success and a length of 0,
    // which has to end as emptyImage and not as ok.
    server.tree.getChildFile ("images/empty.bin").create();

    // A redirect whose Location is scheme-relative stays on the scheme it came from. (The
    // answer's first header is another one, as real servers' Server or Date header.)
    const auto nginxAuthority = server.baseUrl().fromFirstOccurrenceOf ("//", false, false);
    TestSupport::RawHttpPeer schemeRelative ("HTTP/1.1 302 Found\r\nServer: peer\r\nLocation: //" + nginxAuthority
                                             + "/images/fw.bin\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

    // The address in the last case has a leading zero in its final part and is not a plain
    // 127.x.x.x number; it must be refused before a connection to port 1 is tried.
    const struct
    {
        const char* what;
        juce::String url;
        Status status;
    } cases[] = {
        { "an empty image", server.baseUrl() + "/images/empty.bin", Status::emptyImage },
        { "a scheme-relative redirect", schemeRelative.baseUrl() + "/fw.bin", Status::ok },
        { "a name that looks like loopback", "http://127.0.0.089:1/fw.bin", Status::notAllowed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server.setAnswer ("TK7M", "[" + element ("1", c.url) + "]");
        const auto result = fetch ("Brio", 0);
        EXPECT_EQ (result.status, c.status) << result.detail;
        EXPECT_EQ (result.image.isEmpty(), c.status != Status::ok);
    }
}

TEST (CatalogueMisbehavingServer, AServerThatSendsNothingEndsTheFetch)
{
    // An empty reply and false for closing: the peer takes the connection, says nothing and keeps
    // it open, so the stall limit of 1000 ms is what ends the fetch.
    TestSupport::RawHttpPeer silent ({}, false);
    CatalogueFetchOptions options;
    options.baseUrl = silent.baseUrl();
    options.query = catalogueQueryFor ("Brio", 0);
    options.stallTimeoutMs = 1000;

    const auto start = juce::Time::getMillisecondCounter();
    auto result = CatalogueClient().fetch (options);

    EXPECT_EQ (result.status, Status::unreachable);
    // The counter is unsigned, so the difference stays right when it wraps around. The bound
    // leaves room for a slow machine.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 10000u);
}

TEST (CatalogueMisbehavingServer, ABodyThatBreaksOffStallsIsCancelledOrNeverEndsStopsTheFetch)
{
    TestSupport::NginxCatalogue server;
    ASSERT_TRUE (server.isRunning());

    // The peer's writes fail once the fetch gives up on an endless body; that must not end
    // the test process.
    const auto previousHandler = std::signal (SIGPIPE, SIG_IGN);

    constexpr juce::int64 cap = 4 * 1024 * 1024;
    // Sends 1000 body bytes whatever length is announced; with "Content-Length: 5000" the client
    // is left waiting for 4000 more. Without a length the end of the connection marks the end of
    // the body.
    const auto head = [] (const juce::String& length)
    { return "HTTP/1.1 200 OK\r\n" + length + "Connection: close\r\n\r\n" + juce::String::repeatedString ("x", 1000); };

    // The defaults suit the small cases: a cap of 4 MiB and a growth of at most 6 MiB. The large
    // ones announce 512 MiB under a cap of 1 GiB, so the cap does not refuse them, and allow 160
    // MiB of growth, well below what a buffer filled to the announced size would take. Cancelled
    // cases get a stall limit of 60 s, so within the 10 s bound only the cancel can end them.
    const struct
    {
        const char* what;
        juce::String reply;
        bool staysOpen;
        bool cancelDuringBody;
        int stallTimeoutMs;
        Status status;
        juce::int64 capBytes = cap;
        juce::int64 peakBound = cap + cap / 2;
    } cases[] = {
        { "cut short", head ("Content-Length: 5000\r\n"), false, false, 2000, Status::incomplete },
        { "stalled in the middle", head ("Content-Length: 5000\r\n"), true, false, 1000, Status::incomplete },
        { "cancelled from another thread", head ("Content-Length: 5000\r\n"), true, true, 60000, Status::cancelled },
        { "far past the cap, with no length", head ({}) + juce::String::repeatedString ("y", static_cast<int> (8 * cap)), false, false, 2000,
          Status::tooLarge },
        // Large announced lengths: the body's pages are asked for ahead of the reads on a
        // thread of their own. A stall: never much past what arrived, whatever the server
        // announced. A cancel in the middle: that thread ends with the fetch.
        { "a large body that stalls", head ("Content-Length: 536870912\r\n"), true, false, 2000, Status::incomplete, 256 * cap, 40 * cap },
        { "cancelled in a large body", head ("Content-Length: 536870912\r\n"), true, true, 60000, Status::cancelled, 256 * cap, 40 * cap },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestSupport::RawHttpPeer peer (c.reply, ! c.staysOpen);
        server.setAnswer ("TK7M", "[" + element ("1", peer.baseUrl() + "/fw.bin") + "]");

        CatalogueClient client;
        std::atomic<bool> bodyArrived { false }, fetchEnded { false };
        CatalogueFetchOptions options;
        options.baseUrl = server.baseUrl();
        options.query = catalogueQueryFor ("Brio", 0);
        options.stallTimeoutMs = c.stallTimeoutMs;
        options.maxImageBytes = c.capBytes;
        options.onProgress = [&] (juce::int64, juce::int64) { bodyArrived = true; };

        // Cancels from a second thread once the first progress report shows that body bytes have
        // arrived.
        std::thread canceller ([&]
        {
            if (! c.cancelDuringBody)
                return;
            // fetchEnded is the way out if the fetch ends without any progress report; without it
            // join() below would wait for ever.
            while (! bodyArrived && ! fetchEnded)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            client.cancel();
        });

        // Taken after the peer has its reply: the 32 MiB of the endless case are already resident
        // and count in the starting value, not in the growth.
        const auto before = TestMemory::resetPeak();
        const auto start = juce::Time::getMillisecondCounter();
        const auto result = client.fetch (options);
        const auto elapsed = juce::Time::getMillisecondCounter() - start;
        const auto peakGrowth = TestMemory::peak() - before;
        // Has to come before join(), as the canceller may still be waiting for one of the two
        // flags.
        fetchEnded = true;
        canceller.join();

        EXPECT_EQ (result.status, c.status) << result.detail;
        EXPECT_TRUE (result.image.isEmpty());
        // Bounds far above a working run, far below a fetch that waits for the stall limit or
        // for the peer to give up.
        EXPECT_LT (elapsed, 10000u);

        // Never much more memory than the cap, however much the server sends, nor than what
        // arrived, however much it announces.
        if (TestMemory::measurable())
            EXPECT_LT (peakGrowth, c.peakBound);
    }

    std::signal (SIGPIPE, previousHandler);
}

TEST_F (CatalogueServer, ImagesAboveTheCapAreRefused)
{
    server.setAnswer ("TK7M", "[" + element ("1", server.addImage ("big.bin", makeImage (10000, 6))) + "]");
    CatalogueFetchOptions options;
    options.baseUrl = server.baseUrl();
    options.query = catalogueQueryFor ("Brio", 0);
    // One byte below the image's 10000, so the test sits exactly on the limit.
    options.maxImageBytes = 9999;

    auto result = CatalogueClient().fetch (options);
    EXPECT_EQ (result.status, Status::tooLarge);
    EXPECT_TRUE (result.image.isEmpty());
}

TEST_F (CatalogueServer, ProgressIsReportedAsTheImageArrives)
{
    const auto image = makeImage (3 * 1024 * 1024, 8);
    server.setAnswer ("TK7M", "[" + element ("1", server.addImage ("fw.bin", image)) + "]");

    std::vector<std::pair<juce::int64, juce::int64>> reports;
    CatalogueFetchOptions options;
    options.baseUrl = server.baseUrl();
    options.query = catalogueQueryFor ("Brio", 0);
    options.onProgress = [&] (juce::int64 received, juce::int64 total) { reports.emplace_back (received, total); };

    ASSERT_EQ (CatalogueClient().fetch (options).status, Status::ok);
    // Fatal, because back() on an empty vector is undefined. Two reports are the least that shows
    // progress during the transfer and not just at its end.
    ASSERT_GE (reports.size(), 2u);
    EXPECT_EQ (reports.back().first, static_cast<juce::int64> (image.getSize()));
    EXPECT_EQ (reports.back().second, static_cast<juce::int64> (image.getSize()));
    // Strictly rising: a repeated report with the same count would fail too.
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_GT (reports[i].first, reports[i - 1].first);
}
