/*
 * Reads the arguments into an Options value and supplies the fixed texts of the command line:
 * usage, version and exit codes. Parsing has two stages: the CLI11 parser settles the syntax, then
 * a chain of checks refuses combinations that make no sense, and the first check that matches
 * gives the message. A refusal is returned as a command of its own rather than thrown, so callers
 * look at one field. No state is kept between calls, so wants and run get the same answer for the
 * same arguments.
 */
#include "CommandLineArguments.h"

#include <CLI/CLI.hpp>

#ifndef ZENOR_VERSION
#error "the build sets ZENOR_VERSION from the project's version"
#endif

namespace CommandLine
{
namespace
{
    Options refusal (std::string why)
    {
        // Starts from fresh Options, so flags read before the mistake do not leak out: after
        // "--json --bogus" the caller sees json false and just the command and the error.
        Options options;
        options.command = Command::usageError;
        options.error = std::move (why);
        return options;
    }
} // namespace

Options parseArguments (const std::vector<std::string>& arguments)
{
    Options options;
    bool help = false, version = false, list = false, history = false;
    // Kept outside Options because the option there is optional: it is filled in below once the
    // count shows that --device was given, even with an empty value.
    std::string device;

    CLI::App parser{"zenor-updater"};
    // Without arguments this removes the library's own help flag, which would throw from parse and
    // end up as a refusal. -h is then a plain flag like the others.
    parser.set_help_flag();
    // Keeps an argument that starts with a slash from being read as an option on Windows, where
    // the library would otherwise do so.
    parser.allow_windows_style_options (false);
    parser.add_flag ("-h,--help", help);
    parser.add_flag ("-V,--version", version);
    parser.add_flag ("--list", list);
    parser.add_flag ("--history", history);
    parser.add_flag ("--json", options.json);
    auto* update = parser.add_option ("--update", options.kind);
    auto* chosen = parser.add_option ("--device", device);
    parser.add_flag ("--all", options.all);
    parser.add_flag ("-y,--yes", options.yes);
    parser.add_option ("--catalogue", options.catalogue);
    parser.add_flag ("-q,--quiet", options.quiet);
    parser.add_flag ("-v,--verbose", options.verbose);
    auto* language = parser.add_option ("--language", options.language);

    try
    {
        // The parser takes the arguments last first.
        std::vector<std::string> reversed (arguments.rbegin(), arguments.rend());
        parser.parse (reversed);
    }
    catch (const CLI::ParseError& error)
    {
        return refusal (error.what());
    }

    // Help and version win over the combination checks, so "--help --list --all" still shows the
    // help. An unknown option is refused even beside --help, because parse has thrown by then.
    if (help)
    {
        options.command = Command::help;
        return options;
    }

    if (version)
    {
        options.command = Command::version;
        return options;
    }

    // The count, not the text, decides: an empty kind still counts as an update and is then
    // refused for its value.
    const bool updating = update->count() > 0;

    if (chosen->count() > 0)
        options.device = device;

    if (list && updating)
        return refusal ("--list and --update do not go together");

    if (history && (list || updating))
        return refusal ("--history goes with neither --list nor --update");

    if (updating && options.kind != "firmware" && options.kind != "soundbank")
        return refusal ("--update takes firmware or soundbank");

    // An empty ID would otherwise reach the history query, where empty text stands for all
    // devices.
    if (options.device && options.device->empty())
        return refusal ("--device takes a device ID, as --list shows it");

    // Comes before the check that --all needs --update, so "--device X --all" alone is told about
    // the clash.
    if (options.device && options.all)
        return refusal ("--device and --all do not go together");

    if (!updating && (options.all || options.yes))
        return refusal ("--all and --yes go with --update");

    if (!updating && !history && options.device)
        return refusal ("--device goes with --update or --history");

    if (!list && !updating && !history && options.json)
        return refusal ("--json goes with --list, --update or --history");

    if (!updating && (options.quiet || options.verbose))
        return refusal ("--quiet and --verbose go with --update");

    if (options.quiet && options.verbose)
        return refusal ("--quiet and --verbose do not go together");

    if (language->count() > 0 && options.language != "zh" && options.language != "en")
        return refusal ("--language takes zh or en");

    // The command line speaks English whatever the window speaks.
    if (language->count() > 0 && (list || updating || history))
        return refusal ("--language goes only with the dialog");

    // The checks above leave at most one of the three true, so the order of this chain decides
    // nothing. With none set the result is window, also when --catalogue or --language was given.
    options.command = list ? Command::list : history ? Command::history : updating ? Command::update : Command::window;
    return options;
}

const std::vector<ExitCodeMeaning>& exitCodeMeanings()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. A new ExitCode has to be added here by hand to appear in the help.
    static const std::vector<ExitCodeMeaning> meanings{
        {success, "updated"},
        {usageError, "usage"},
        {noDevice, "no device"},
        {severalDevices, "more than one device"},
        {noNetwork, "no network"},
        {catalogueFailure, "catalogue failure"},
        {verificationFailure, "image verification failure"},
        {deviceFailure, "device failure"},
        {cancelled, "cancelled"},
        {partlyUpdated, "several devices and only some were updated"},
        {historyUnread, "update history not read to its end"},
    };
    return meanings;
}

std::string usage()
{
    std::string text =
        "usage: zenor-updater [--catalogue URL] [--language zh|en]   the update dialog\n"
        "       zenor-updater --list [--json]       the connected devices, one per line (or a JSON array)\n"
        "       zenor-updater --update firmware|soundbank [--device ID | --all] [-y|--yes] [-q|--quiet | "
        "-v|--verbose]\n"
        "                     [--json] [--catalogue URL]\n"
        "       zenor-updater --history [--device ID] [--json]   the recorded updates, newest first\n"
        "       zenor-updater -h|--help | -V|--version\n"
        "\n"
        "--update fetches the newest image of that kind for the connected device from the\n"
        "catalogue, checks it, asks before writing it (unless --yes) and writes it.\n"
        "  --device ID      the device with this ID: its port path (1-4.2) or serial number, as --list shows\n"
        "  --all            every connected device at once; each image is fetched once per model\n"
        "  -q, --quiet      no progress: only the question, the failures and the results\n"
        "  -v, --verbose    the engines' diagnostics on the error output as well\n"
        "  --json           the results as a JSON array on the standard output (progress stays on the error output)\n"
        "  --catalogue URL  the catalogue to ask (https://..., or file:///... which needs no network)\n"
        "--language zh|en   the dialog's language: Chinese or English (else the setting Language,\n"
        "                   else the system's: Chinese in the C locale and for zh* locales)\n"
        "--list also gives each device's last recorded update; --history reads them from\n"
        "the update history (history.sqlite in the desktop's state folder).\n"
        "Options that take a value take it as --option VALUE or --option=VALUE.\n"
        "Exit codes:";

    // Each entry brings its own leading line break because the text above ends right after "Exit
    // codes:"; noDevice becomes a line reading "3 no device".
    for (const auto& meaning : exitCodeMeanings())
        text += "\n  " + std::to_string (meaning.code) + " " + meaning.text;

    return text + "\nWith several devices and none updated, the code of the first failing device in the list.\n";
}

std::string versionLine()
{
    // ZENOR_VERSION has to be a string literal, quotes included, for this addition to compile.
    return std::string ("zenor-updater ") + ZENOR_VERSION;
}
} // namespace CommandLine
