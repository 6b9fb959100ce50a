#include <gtest/gtest.h>

#include <CommandLine.h>
#include <CommandLineHistory.h>

#include <regex>
#include <set>

// Names, versions and error texts from devices and servers reach the terminal escaped.
TEST (CommandLineText, ControlCharactersAreEscapedAndTheRestKept)
{
    const struct
    {
        juce::String text;
        std::string printed;
    } cases[] = {
        { "FW:00000000..00100000", "FW:00000000..00100000" },
        { "1.2\x1b]0;owned\x07", "1.2\\x1B]0;owned\\x07" },
        { "a\nb\rc\td\x7f", "a\\x0Ab\\x0Dc\\x09d\\x7F" },
        { juce::String::fromUTF8 ("\xc2\x9b" "31m"), "\\u009B31m" },
        { juce::String::fromUTF8 ("版本 1.0"), "版本 1.0" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (CommandLine::printable (c.text), c.printed);
}

// Raw bytes (an argument, a serial number) are shown as they are: a byte that starts no valid
// UTF-8 sequence as \xNN, a character that turns the text's direction as \uNNNN.
TEST (CommandLineText, BytesThatAreNotUtf8AndDirectionOverridesAreEscaped)
{
    const struct
    {
        std::string bytes;
        std::string printed;
    } cases[] = {
        { "A\x80" "B", "A\\x80B" },
        { "\xc3(", "\\xC3(" },
        { "\xc0\xaf", "\\xC0\\xAF" },                   // overlong
        { "\xed\xa0\x80", "\\xED\\xA0\\x80" },          // a surrogate
        { "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80" }, // beyond U+10FFFF
        { "ab\xe2\x82", "ab\\xE2\\x82" },               // cut off
        { std::string ("a\0b", 3), "a\\x00b" },
        { "\xc2\x85\xc2\x9f", "\\u0085\\u009F" }, // C1 controls, unlike the stray bytes below
        { "\x85\x9f", "\\x85\\x9F" },
        { "\x7f\x1b[2J", "\\x7F\\x1B[2J" },
        { "B\\u202E \\x80", "B\\\\u202E \\\\x80" }, // an escape's text prints unlike the escape
        { "txt\xe2\x80\xae" "exe.bin", "txt\\u202Eexe.bin" },
        { "\xe2\x80\xaa\xe2\x80\xac\xe2\x81\xa6\xe2\x81\xa9", "\\u202A\\u202C\\u2066\\u2069" },
        { "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5" }, // neighbours are kept
        { "R\xc3\xa9 \xf0\x9f\x8e\xb9", "R\xc3\xa9 \xf0\x9f\x8e\xb9" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (CommandLine::printable (c.bytes), c.printed) << c.printed;
}

namespace
{
struct Printed
{
    int exitCode = -1;
    std::string out, err;
};

Printed runInProcess (const std::vector<std::string>& arguments)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Printed printed;
    printed.exitCode = CommandLine::run (arguments);
    printed.out = testing::internal::GetCapturedStdout();
    printed.err = testing::internal::GetCapturedStderr();
    return printed;
}
} // namespace

// Argument lines as a user or a script types them, with no device connected.
TEST (CommandLineArguments, EachLineEndsWithItsExitCodeAndText)
{
    const struct
    {
        std::vector<std::string> arguments;
        int exitCode;
        const char* out;
        const char* err;
    } cases[] = {
        { { "--bogus" }, 2, "", "--bogus; try --help" },
        { { "--b\xff\x80gus" }, 2, "", "--b\\xFF\\x80gus; try --help" },
        { { "--update" }, 2, "", "--update" },
        { { "--update", "everything" }, 2, "", "--update takes firmware or soundbank; try --help" },
        { { "--device=1-2" }, 2, "", "--device goes with --update or --history" },
        { { "-y" }, 2, "", "--all and --yes go with --update" },
        { { "--json" }, 2, "", "--json goes with --list, --update or --history" },
        { { "--history", "--list" }, 2, "", "--history goes with neither --list nor --update" },
        { { "--history", "--device=no-such-device", "--json" }, 0, "[]\n", "" },
        { { "--list", "-q" }, 2, "", "--quiet and --verbose go with --update" },
        { { "--update", "firmware", "-q", "-v" }, 2, "", "--quiet and --verbose do not go together" },
        { { "--version" }, 0, "zenor-updater " ZENOR_VERSION "\n", "" },
        { { "-V" }, 0, "zenor-updater " ZENOR_VERSION "\n", "" },
        { { "-h" }, 0, "usage: zenor-updater", "" },
        { { "--update=firmware", "-y", "--device=9-9", "--catalogue=file:///srv/catalogue" }, 3, "", "no connected device has the ID 9-9\n" },
        { { "--update", "firmware", "--yes", "--device", "A\xff\xc3" }, 3, "", "no connected device has the ID A\\xFF\\xC3\n" },
        { { "--update", "soundbank", "-yq", "--json", "--device=9-9" }, 3, "[]\n", "no connected device has the ID 9-9" },
        { { "--update", "soundbank", "--all", "-y", "-v", "--catalogue=file:///nonexistent" }, 3, "", "no device in update mode is connected" },
        { { "--list", "--json" }, 0, "[", "" },
    };

    for (const auto& c : cases)
    {
        const auto printed = runInProcess (c.arguments);
        SCOPED_TRACE (c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments[1] : std::string()));
        EXPECT_TRUE (CommandLine::wants (c.arguments));
        EXPECT_EQ (printed.exitCode, c.exitCode) << printed.err;
        EXPECT_NE (printed.out.find (c.out), std::string::npos) << printed.out;
        EXPECT_NE (printed.err.find (c.err), std::string::npos) << printed.err;
        EXPECT_TRUE (printed.out.empty() == (*c.out == 0)) << "nothing on the standard output but results\n" << printed.out;
    }

    // The catalogue alone is the dialog's.
    EXPECT_FALSE (CommandLine::wants ({ "--catalogue=file:///srv/catalogue" }));
    EXPECT_FALSE (CommandLine::wants ({ "--catalogue", "https://updates.example.com" }));
    EXPECT_FALSE (CommandLine::wants ({}));
}

namespace
{
std::string fileText (const char* path)
{
    return juce::File (juce::String (ZENOR_SOURCE_DIR) + "/" + path).loadFileAsString().toStdString();
}

/// Runs of white space as one space, and the manual page's escaped dashes as dashes.
std::string flattened (std::string text)
{
    text = std::regex_replace (text, std::regex (R"(\\-)"), "-");
    return std::regex_replace (text, std::regex (R"(\s+)"), " ");
}

std::string firstMatch (const std::string& text, const char* pattern)
{
    std::smatch match;
    return std::regex_search (text, match, std::regex (pattern)) ? match[1].str() : std::string();
}
} // namespace

// --help, the manual page and the README tell the same exit codes and options, and the
// program, the manual page and the AppStream metadata carry the project's version.
TEST (CommandLineArguments, HelpManualPageAndReadmeAgree)
{
    const auto help = flattened (CommandLine::usage());
    const auto manual = flattened (fileText ("packaging/linux/zenor-updater.1"));
    const auto readme = flattened (fileText ("README.md"));
    ASSERT_FALSE (manual.empty() || readme.empty());

    const auto exitStatus = manual.substr (manual.find (".SH EXIT STATUS"));

    for (const auto& meaning : CommandLine::exitCodeMeanings())
    {
        const auto text = std::to_string (meaning.code) + " " + meaning.text;
        EXPECT_NE (help.find (text), std::string::npos) << text;
        EXPECT_NE (exitStatus.find (text), std::string::npos) << text;
        EXPECT_NE (readme.find (text), std::string::npos) << text;
    }

    const std::regex option (R"((^|[\s\[|(])(--?[a-zA-Z][a-z]*))");
    const auto options = [&option] (const std::string& text)
    {
        std::set<std::string> found;
        for (std::sregex_iterator i (text.begin(), text.end(), option), end; i != end; ++i)
            found.insert ((*i)[2].str());
        return found;
    };

    EXPECT_EQ (options (help), options (manual.substr (manual.find (".SH SYNOPSIS"), manual.find (".SH EXIT STATUS") - manual.find (".SH SYNOPSIS"))));

    const auto project = firstMatch (fileText ("CMakeLists.txt"), R"(project\(ZenorUpdater VERSION ([0-9.]+))");
    ASSERT_FALSE (project.empty());
    EXPECT_EQ (CommandLine::versionLine(), "zenor-updater " + project);
    EXPECT_EQ (firstMatch (manual, R"re(\.TH ZENOR-UPDATER 1 "[^"]*" "zenor-updater ([0-9.]+)")re"), project);
    EXPECT_EQ (firstMatch (fileText ("packaging/linux/com.zenor.updater.metainfo.xml"), R"re(<release version="([0-9.]+)")re"), project)
        << "the newest release comes first";
}

// A run that ends early records what reached the device: a Brio run counts its bytes after each
// block, while its fraction is set before the block goes out.
TEST (CommandLineHistory, BytesWrittenAreWhatReachedTheDevice)
{
    using ConnectedDevices::Family;
    using ConnectedDevices::Outcome;

    const struct
    {
        Family family;
        Outcome outcome;
        double fraction;
        uint32_t counted;
        int64_t recorded;
    } cases[] = {
        { Family::brio, Outcome::cancelled, 0.5, 30000, 30000 },
        { Family::brio, Outcome::failed, 0.25, 10000, 10000 },
        { Family::brio, Outcome::failed, 1.0, 40002, 40000 }, // the last page's padding is not the image's
        { Family::brio, Outcome::succeeded, 0.0, 0, 40000 },
        { Family::reedMax, Outcome::cancelled, 0.5, 0, 20000 },
    };

    for (const auto& c : cases)
    {
        ConnectedDevices::Status status;
        status.progress.fraction = c.fraction;
        status.progress.bytesWritten = c.counted;
        EXPECT_EQ (CommandLineHistory::bytesWrittenOf (c.outcome, c.family, status, 40000), c.recorded);
    }
}
