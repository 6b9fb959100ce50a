#pragma once

#include <optional>
#include <string>
#include <vector>

/// The command line's arguments, read as every Unix tool reads them: each option that takes
/// a value takes it as `--opt value` or `--opt=value`, an option it does not know is a usage
/// error. Arguments stay the bytes they were given (a device ID is compared byte for byte)
/// and are shown only through the terminal's printable text.
namespace CommandLine
{
enum ExitCode
{
    success = 0,
    usageError = 2,
    noDevice = 3,
    severalDevices = 4,
    noNetwork = 5,
    catalogueFailure = 6,
    verificationFailure = 7,
    deviceFailure = 8,
    cancelled = 9,
    partlyUpdated = 10, ///< several devices: some were updated, some were not
    historyUnread = 11, ///< --history could not read the whole history
};

enum class Command
{
    window, ///< no command-line job: the update dialog (perhaps with --catalogue)
    help,
    version,
    list,
    history, ///< the recorded updates, newest first
    update,
    usageError,
};

struct Options
{
    Command command = Command::window;
    std::string error; ///< why the arguments are a usage error
    bool json = false; ///< --list, --history, or the results of --update, as a JSON array
    bool all = false;  ///< --update every connected device
    bool yes = false;  ///< --update without asking
    std::string kind;  ///< "firmware" or "soundbank"
    std::optional<std::string> device;
    std::string catalogue; ///< --catalogue URL, or empty
    bool quiet = false;    ///< --update without progress
    bool verbose = false;  ///< --update with the engines' diagnostics on the error output
    std::string language;  ///< the window's --language, "zh" or "en", or empty
};

/// The arguments after the program's name.
Options parseArguments (const std::vector<std::string>& arguments);

struct ExitCodeMeaning
{
    int code;
    const char* text; ///< "no device": as --help, the manual page and the README name it
};

/// Every exit code and what it means, in order.
const std::vector<ExitCodeMeaning>& exitCodeMeanings();

/// The text of --help.
std::string usage();

/// "zenor-updater 1.0.0": the project's version, set in one place by the build.
std::string versionLine();
} // namespace CommandLine
