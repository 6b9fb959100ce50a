#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

/// Where the command line talks to a person or a script: results on the standard output;
/// messages, the question before writing, progress and diagnostics on the error output. Every
/// text that came from outside is shown only through `printable`.
namespace CommandLine
{
/// Text for the terminal, from raw bytes: every byte that starts no valid UTF-8 sequence is
/// written as \xNN, and so are C0 and DEL; the C1 controls and the characters that turn the
/// direction of the text (U+202A..U+202E, U+2066..U+2069) are written as \uNNNN, and a
/// backslash as \\, so two different texts never print alike. Names, versions and error
/// texts from a device, a server or an argument cannot steer the terminal or disguise what
/// is printed after them.
std::string printable (std::string_view bytes);
std::string printable (const juce::String& text);
inline std::string printable (const std::string& bytes)
{
    return printable (std::string_view (bytes));
}
inline std::string printable (const char* bytes)
{
    return printable (std::string_view (bytes));
}

/// What a process does first, before any output: a closed output pipe makes a write fail
/// instead of ending the process in the middle of a run.
void prepareProcess();

/// `text` followed by spaces up to `width` bytes; longer text is kept whole.
std::string padded (const std::string& text, size_t width);

/// One line of the progress display: a device (or the download) and how far it is.
struct ProgressRow
{
    enum class Plain
    {
        silent,    ///< nothing is written for this phase off a terminal
        announced, ///< a line when the phase begins
        counted,   ///< a line every tenth of the way
    };

    std::string label; ///< printable already
    std::string family;
    std::string phase;
    int percent = 0;
    Plain plain = Plain::silent;
};

class Terminal
{
public:
    /// quiet: no progress (the display and the notes); verbose: the engines' diagnostics too.
    Terminal (bool quiet, bool verbose);
    ~Terminal();

    bool isVerbose() const noexcept { return verbose; }

    /// "zenor-updater: <message>" on the error output.
    void error (std::string_view message);

    /// A line about the progress of the update (what is fetched, from where); not when quiet.
    void note (std::string_view line);

    /// An engine's diagnostic line, from any thread: kept until the thread that draws writes
    /// it, so that it never cuts through a progress line.
    void diagnostic (std::string_view line);

    /// A line of the results, on the standard output.
    void result (std::string_view line);

    /// Text for the error output as it is, already printable (the device list, the question).
    void say (std::string_view text);

    /// Asks on the error output and reads one line from the standard input; false when
    /// `stopped` turned true before an answer came.
    bool ask (std::string_view question, const std::function<bool()>& stopped, std::string& answer);

    /// Draws the rows: on a terminal one line each, redrawn in place over the last drawing;
    /// elsewhere plain lines (see ProgressRow::Plain). Nothing when quiet.
    void showProgress (const std::vector<ProgressRow>& rows);

    /// Ends the current drawing: the next one starts below it.
    void endProgress();

private:
    void writeError (const std::string& text);
    std::string takeDiagnostics();

    const bool quiet, verbose, terminal;
    size_t drawnRows = 0;
    std::vector<ProgressRow> lastRows;

    std::mutex pendingLock;
    std::string pending;
};
} // namespace CommandLine
