/*
 * Checks the rules between a device model and the firmware image fetched for it: the name shown,
 * the request URL, which URLs may serve as catalogue or image, and how a catalogue's answer is
 * read. The tests share no state and open no connection; they hand strings and juce::URL values to
 * free functions and to UrlPolicy and compare the results. Redirects take two steps,
 * resolveReference and then isAllowedRedirect, and the tests pin each step alone as well as the
 * two chained.
 */
#include <gtest/gtest.h>

#include <CatalogueAnswer.h>
#include <CatalogueQuery.h>
#include <UrlPolicy.h>

#include <string>

using namespace std::string_literals;

// The leading space is part of the expected string, so trimming the names would fail here. Types 1
// and 3 put the version into the name, while 2 and 4 give a fixed name whatever version is passed.
TEST (CatalogueRules, DisplayNamesBeginWithASpace)
{
    EXPECT_EQ (catalogueDisplayName (1, "1.2"), " TK7M_1.2.bin");
    EXPECT_EQ (catalogueDisplayName (2, "whatever"), " TK7M_V3Sound_Reed.bin");
    EXPECT_EQ (catalogueDisplayName (3, "5"), " PX05_5.bin");
    EXPECT_EQ (catalogueDisplayName (4, "whatever"), " PX05_V22_withSoundband.bin");
}

// The whole URL is compared as text, so the order of the parameters counts as well as their
// values. Passing true to toString includes the query part.
TEST (CatalogueRules, TheRequestUrlCarriesModelPidAndVidInOrder)
{
    auto url = catalogueRequestUrl ("https://updates.example.com", catalogueQueryFor ("Reed Max", 1));
    EXPECT_EQ (url.toString (true), "https://updates.example.com/api/v2/firmwares?model=PX05_Sound&pid=0x4F75&vid=0x7B3D");
}

TEST (CatalogueRules, WhereTheUpdaterFetchesFrom)
{
    // One row asks four questions of the same URL: may it be a catalogue, and may it be an image
    // when the catalogue was remote, on loopback or local. The answer for an image therefore
    // depends on where its name came from.
    struct Case
    {
        const char* url;
        bool catalogue;
        bool imageFromRemote;   // named by an https catalogue
        bool imageFromLoopback; // named by a catalogue on loopback http
        bool imageFromLocal;    // named by a local catalogue tree
    };

    // Https passes in every column, and plain http passes only for a loopback host. The whole host
    // has to match: 127.0.0.1.example.com merely begins like a loopback address, and in the row
    // with an @ the host is what follows it. A file URL may be an image only when the catalogue is
    // itself a local tree, so a server cannot point the updater at files on the user's disk.
    const Case cases[] = {
        { "https://updates.example.com", true, true, true, true },
        { "http://updates.example.com", false, false, false, false },
        { "http://127.0.0.1:8080", true, false, true, true },
        { "http://127.1.2.3", true, false, true, true },
        { "http://localhost:81", true, false, true, true },
        { "http://[::1]:81", true, false, true, true },
        { "http://127.0.0.1.example.com", false, false, false, false },
        { "http://1270.0.0.1", false, false, false, false },
        // Names that only look like loopback literals go to the resolver.
        { "http://127.0.0.089", false, false, false, false },
        { "http://127.0.0.4294967297", false, false, false, false },
        { "http://127.000.0.1", false, false, false, false },
        { "file:///srv/catalogue", true, false, false, true },
        { "ftp://127.0.0.1", false, false, false, false },
        { "https://", false, false, false, false },
        { "http://127.0.0.1@updates.example.com/x", false, false, false, false },
    };

    for (const auto& c : cases)
    {
        // Adds the URL to each failure message, since the four expectations below are the same for
        // every row.
        SCOPED_TRACE (c.url);
        EXPECT_EQ (UrlPolicy::isAllowedCatalogue (juce::URL (c.url)), c.catalogue);
        EXPECT_EQ (UrlPolicy::isAllowedImage (juce::URL (c.url), juce::URL ("https://updates.example.com")), c.imageFromRemote);
        EXPECT_EQ (UrlPolicy::isAllowedImage (juce::URL (c.url), juce::URL ("http://127.0.0.1:8080")), c.imageFromLoopback);
        EXPECT_EQ (UrlPolicy::isAllowedImage (juce::URL (c.url), juce::URL ("file:///srv/catalogue")), c.imageFromLocal);
    }

    // A redirect may change the host but not leave https. Loopback http is refused here too,
    // although it is accepted as a catalogue, because the request began on https.
    EXPECT_TRUE (UrlPolicy::isAllowedRedirect (juce::URL ("https://a.example.com/x"), juce::URL ("https://b.example.com/y")));
    EXPECT_FALSE (UrlPolicy::isAllowedRedirect (juce::URL ("https://a.example.com/x"), juce::URL ("http://a.example.com/y")));
    EXPECT_FALSE (UrlPolicy::isAllowedRedirect (juce::URL ("https://a.example.com/x"), juce::URL ("http://127.0.0.1/y")));
    EXPECT_FALSE (UrlPolicy::isAllowedRedirect (juce::URL ("https://a.example.com/x"), juce::URL ("file:///etc/passwd")));
}

// An answer is an array whose last element counts; the earlier ones are passed over even when they
// are complete.
TEST (CatalogueRules, AnswersAreReadFromTheLastElement)
{
    // The first element has a numeric version and another URL, so reading the wrong element would
    // show in the version and the URL. The digest mixes upper and lower case and is expected back
    // in lower case, which lets later comparisons be plain string comparisons.
    auto answer = parseCatalogueAnswer (R"([{"version": 7, "firmware": {"url": "https://a/1"}},
                                            {"version": "2.1", "firmware": {"url": "https://a/2", "size": 10,
                                             "sha256": "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789"}}])");
    ASSERT_EQ (answer.outcome, CatalogueAnswer::Outcome::entry);
    EXPECT_EQ (answer.entry.version, "2.1");
    EXPECT_EQ (answer.entry.url, "https://a/2");
    EXPECT_EQ (answer.entry.size, 10);
    EXPECT_EQ (answer.entry.sha256, juce::String ("abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"));

    // Numbers are turned into text where text is expected: version 3 becomes "3" and url 5 becomes
    // "5". A firmware member that is no object gives an empty URL.
    EXPECT_EQ (parseCatalogueAnswer (R"([{"version": 3, "firmware": {"url": 5}}])").entry.version, "3");
    EXPECT_EQ (parseCatalogueAnswer (R"([{"version": 3, "firmware": {"url": 5}}])").entry.url, "5");
    EXPECT_EQ (parseCatalogueAnswer (R"([{"version": [1], "firmware": "x"}])").entry.url, "");
    // A size that is negative or has a fraction makes the outcome badChecks, which is kept apart
    // from notAnArray, the outcome for text that cannot be read as an array at all.
    EXPECT_EQ (parseCatalogueAnswer (R"([{"firmware": {"url": "u", "size": -1}}])").outcome, CatalogueAnswer::Outcome::badChecks);
    EXPECT_EQ (parseCatalogueAnswer (R"([{"firmware": {"url": "u", "size": 1.5}}])").outcome, CatalogueAnswer::Outcome::badChecks);
    EXPECT_EQ (parseCatalogueAnswer ("not json").outcome, CatalogueAnswer::Outcome::notAnArray);
}

TEST (CatalogueRules, RedirectLocationsResolveAgainstTheUrlThatAnswered)
{
    // The last path segment, fw.bin, is dropped before a relative reference is joined, so the
    // joining starts at /api/v2/images/.
    const juce::URL base ("https://a.example.com/api/v2/images/fw.bin");
    const struct
    {
        // Each way of writing a Location has a row. Surplus ../ steps stop at the root: five of
        // them from a folder three levels deep still give /x. A leading slash replaces the whole
        // path, two slashes replace the host as well, and a full URL is taken as it stands, even
        // when it changes https to http.
        const char* location;
        const char* resolved;
    } cases[] = {
        { "next/fw.bin", "https://a.example.com/api/v2/images/next/fw.bin" },
        { "../x", "https://a.example.com/api/v2/x" },
        { "./fw2.bin", "https://a.example.com/api/v2/images/fw2.bin" },
        { "../../../../../x", "https://a.example.com/x" },
        { "/abs/fw.bin", "https://a.example.com/abs/fw.bin" },
        { "//cdn.example.com/fw.bin", "https://cdn.example.com/fw.bin" },
        { "https://b.example.com/y", "https://b.example.com/y" },
        { "http://b.example.com/y", "http://b.example.com/y" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UrlPolicy::resolveReference (base, c.location).toString (true), juce::String (c.resolved)) << c.location;

    // The port belongs to the base and has to survive the joining.
    EXPECT_EQ (UrlPolicy::resolveReference (juce::URL ("http://127.0.0.1:8080/a/b"), "c").toString (true), "http://127.0.0.1:8080/a/c");

    // The resolved URL meets the same policy: a scheme-relative reference keeps the scheme.
    const juce::URL loopback ("http://127.0.0.1:8080/images/fw.bin");
    // The same reference gives opposite answers: from the https base it becomes an https URL and
    // passes, from the loopback base it becomes http on a host that is not loopback and is
    // refused.
    EXPECT_TRUE (UrlPolicy::isAllowedRedirect (base, UrlPolicy::resolveReference (base, "//cdn.example.com/fw.bin")));
    EXPECT_FALSE (UrlPolicy::isAllowedRedirect (loopback, UrlPolicy::resolveReference (loopback, "//cdn.example.com/fw.bin")));
}

// Answers are untrusted: whatever a server sends is read or refused, never a crash.
TEST (CatalogueRules, AnswersThatAreNotStrictJsonOrNestTooDeepAreRefused)
{
    // Wraps the inner text in as many brackets as asked, so nested (2, "1") gives [[1]].
    const auto nested = [] (int depth, const std::string& inner)
    { return std::string (static_cast<size_t> (depth), '[') + inner + std::string (static_cast<size_t> (depth), ']'); };

    const struct
    {
        // A std::string and not a character pointer, because one row contains a zero byte that
        // would end a C string early.
        std::string text;
        // Oversized integers are still numbers and end as badChecks, while 1e1111111111 causes the
        // whole text to be refused. 2048.0 is accepted because its value is whole. The limit for
        // nesting is 64 levels: 63 brackets around an object and 64 around a number both pass, and
        // 65 brackets do not.
        CatalogueAnswer::Outcome outcome;
    } cases[] = {
        { R"([{"firmware": {"url": "u", "size": 11111111111111111111}}])", CatalogueAnswer::Outcome::badChecks },
        { R"([{"firmware": {"url": "u", "size": 111111111111111111111111111111}}])", CatalogueAnswer::Outcome::badChecks },
        { R"([{"firmware": {"url": "u", "size": -111111111111111111}}])", CatalogueAnswer::Outcome::badChecks },
        { R"([{"firmware": {"url": "u", "size": 1e1111111111}}])", CatalogueAnswer::Outcome::notAnArray },
        { R"([{"firmware": {"url": "u", "size": 1.5e-3}}])", CatalogueAnswer::Outcome::badChecks },
        { R"([{"firmware": {"url": "u", "size": 2048.0}}])", CatalogueAnswer::Outcome::entry },
        { "[-[221111111111111111111]", CatalogueAnswer::Outcome::notAnArray },
        { "[- 5]", CatalogueAnswer::Outcome::notAnArray },
        { "[-\0" "05222222222222222222222222222}"s, CatalogueAnswer::Outcome::notAnArray },
        { "[-", CatalogueAnswer::Outcome::notAnArray },
        // Long digit runs inside strings are text.
        { R"([{"version": "11111111111111111111", "firmware": {"url": "u\"1111111111111111111111"}}])",
          CatalogueAnswer::Outcome::entry },
        // What no catalogue sends: single quotes, raw control characters, broken UTF-8.
        { "[{\"version\": '11111111111111111111-x'}]", CatalogueAnswer::Outcome::notAnArray },
        { "[{\"version\": \"1\u0001\"}]", CatalogueAnswer::Outcome::notAnArray },
        { "[{\"version\": \"\xC3\x28\"}]", CatalogueAnswer::Outcome::notAnArray },
        { "[{\"version\": 1}] trailing", CatalogueAnswer::Outcome::notAnArray },
        // Nesting: a catalogue's few levels are read; a deep answer is refused without
        // recursion (300000 brackets once overflowed the stack).
        { nested (63, R"({"version": "1"})"), CatalogueAnswer::Outcome::entry },
        { nested (64, "1"), CatalogueAnswer::Outcome::entry },
        { nested (65, "1"), CatalogueAnswer::Outcome::notAnArray },
        { std::string (300000, '['), CatalogueAnswer::Outcome::notAnArray },
        { nested (300000, ""), CatalogueAnswer::Outcome::notAnArray },
    };

    // Only the first 80 characters go into the failure message, as some texts are hundreds of
    // thousands of characters long.
    for (auto& c : cases)
        EXPECT_EQ (parseCatalogueAnswer (std::string_view (c.text)).outcome, c.outcome) << c.text.substr (0, 80);
}
