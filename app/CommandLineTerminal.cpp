/*
 * Messages, questions, progress and diagnostics go to the standard error, results to the standard
 * output. diagnostic() only queues its line in `pending` under a lock; the next call that writes
 * takes the whole queue and puts it ahead of its own text. The drawing state, drawnRows and
 * lastRows, has no lock, so showProgress and endProgress belong on one thread. Text written
 * between two drawings is not counted in drawnRows, so endProgress comes before it, or the next
 * redraw lands on the wrong lines.
 */
#include "CommandLineTerminal.h"

#include <Utf8Text.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <utility>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#else
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace CommandLine
{
namespace
{
    bool isC0OrDel (uint32_t c)
    {
        return c < 0x20 || c == 0x7F;
    }

    // Tests the decoded character: a lone byte 0x80 is no valid UTF-8 and is escaped before this
    // is asked.
    bool isC1 (uint32_t c)
    {
        return c >= 0x80 && c < 0xA0;
    }

    bool turnsDirection (uint32_t c)
    {
        return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    }

    std::string escaped (const char* format, unsigned value)
    {
        char text[12];
        std::snprintf (text, sizeof (text), format, value);
        return text;
    }

    /// True when the error output is a terminal that takes the escapes that redraw a line; on
    /// Windows a console that can be switched to them.
    bool errorOutputIsTerminal()
    {
#if JUCE_WINDOWS
        auto* console = GetStdHandle (STD_ERROR_HANDLE);
        DWORD mode = 0;
        // GetConsoleMode fails for a file or a pipe, which makes redirected output count as no
        // terminal.
        return GetConsoleMode (console, &mode) != FALSE &&
               SetConsoleMode (console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
#else
        return isatty (STDERR_FILENO) != 0;
#endif
    }

    /// The error output's width in columns, or 80 where it cannot be told.
    size_t terminalColumns()
    {
#if JUCE_WINDOWS
        CONSOLE_SCREEN_BUFFER_INFO info{};
        // The window's edges are inclusive, hence the + 1: Left 0 and Right 119 are 120 columns.
        if (GetConsoleScreenBufferInfo (GetStdHandle (STD_ERROR_HANDLE), &info) != FALSE)
            return static_cast<size_t> (std::max (1, info.srWindow.Right - info.srWindow.Left + 1));
#else
        winsize size{};
        if (ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            return size.ws_col;
#endif
        return 80;
    }

    /// `line` (valid UTF-8) cut to less than `columns`, so that it never wraps: a wrapped row
    /// would throw the redraw in place off by a line. A character from U+1100 on is counted
    /// two columns wide, which is never too few.
    std::string fitted (const std::string& line, size_t columns)
    {
        size_t used = 0;

        for (size_t i = 0; i < line.size();)
        {
            uint32_t c = 0;
            // At least 1, so that the loop advances even where no valid sequence starts.
            const auto length = std::max<size_t> (1, Utf8Text::sequenceAt (line, i, c));
            used += c >= 0x1100 ? 2 : 1;

            if (used >= columns)
                return line.substr (0, i);

            i += length;
        }

        return line;
    }

    /// "[=========                     ]  30%": a bar 30 characters wide and the percentage.
    std::string barText (int percent)
    {
        // Above 100, `30 - filled` would wrap round to a huge length.
        percent = std::clamp (percent, 0, 100);
        // Rounded down, so the bar is full only at 100: 99 gives 29 characters.
        const auto filled = static_cast<size_t> (percent * 30 / 100);
        return "[" + std::string (filled, '=') + std::string (30 - filled, ' ') + "] " +
               escaped ("%3u%%", static_cast<unsigned> (percent));
    }

    /// Whether a stdin answer came before `stopped` turned true.
    bool waitForAnswer (const std::function<bool()>& stopped)
    {
#if !JUCE_WINDOWS
        while (!stopped())
        {
            // Wakes every 100 ms to ask `stopped` again. Input, a closed input and a failed poll
            // all end the wait.
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (poll (&input, 1, 100) != 0)
                break;
        }
#endif
        return !stopped();
    }
} // namespace

std::string printable (std::string_view bytes)
{
    std::string out;
    out.reserve (bytes.size());

    for (size_t i = 0; i < bytes.size();)
    {
        uint32_t c = 0;
        const auto length = Utf8Text::sequenceAt (bytes, i, c);

        if (length == 0)
        {
            // Only one byte is consumed, so a valid character right after it is still read as
            // such. The cast keeps a negative char from being widened to \xFFFFFFFF.
            out += escaped ("\\x%02X", static_cast<unsigned char> (bytes[i]));
            ++i;
            continue;
        }

        // Without the doubling, a name spelling out \x1B would print just like a real escape byte.
        if (c == '\\')
            out += "\\\\";
        else if (isC0OrDel (c))
            out += escaped ("\\x%02X", c);
        else if (isC1 (c) || turnsDirection (c))
            out += escaped ("\\u%04X", c);
        else
            out.append (bytes.data() + i, length);

        i += length;
    }

    return out;
}

std::string padded (const std::string& text, size_t width)
{
    return text.size() < width ? text + std::string (width - text.size(), ' ') : text;
}

std::string printable (const juce::String& text)
{
    return printable (text.toStdString());
}

void prepareProcess()
{
#ifdef SIGPIPE
    std::signal (SIGPIPE, SIG_IGN);
#endif
}

Terminal::Terminal (bool beQuiet, bool beVerbose)
    : quiet (beQuiet), verbose (beVerbose), terminal (errorOutputIsTerminal())
{
}

Terminal::~Terminal()
{
    // Diagnostics queued since the last write would otherwise be lost.
    writeError (takeDiagnostics());
}

// A failed write (a closed pipe) only loses the text: the runs go on and the exit code still
// tells their result.
void Terminal::writeError (const std::string& text)
{
    if (text.empty())
        return;

    std::fputs (text.c_str(), stderr);
    std::fflush (stderr);
}

std::string Terminal::takeDiagnostics()
{
    // The lock covers only the swap; the slow write happens after it, so an engine's thread never
    // waits for the terminal.
    std::lock_guard<std::mutex> lock (pendingLock);
    return std::exchange (pending, {});
}

void Terminal::error (std::string_view message)
{
    writeError (takeDiagnostics() + "zenor-updater: " + printable (message) + "\n");
}

void Terminal::note (std::string_view line)
{
    // Quiet drops the line itself, but the queued diagnostics are still written.
    writeError (takeDiagnostics() + (quiet ? std::string() : printable (line) + "\n"));
}

void Terminal::diagnostic (std::string_view line)
{
    if (!verbose)
        return;

    // The closing newline is a rule: showProgress splits the queue at it.
    const auto text = printable (line) + "\n";
    std::lock_guard<std::mutex> lock (pendingLock);
    pending += text;
}

void Terminal::result (std::string_view line)
{
    writeError (takeDiagnostics());
    // The view has a length but perhaps no closing null, so fputs would not do. The bytes go out
    // as given, without `printable`.
    std::fwrite (line.data(), 1, line.size(), stdout);
    std::fputc ('\n', stdout);
    std::fflush (stdout);
}

void Terminal::say (std::string_view text)
{
    writeError (takeDiagnostics() + std::string (text));
}

bool Terminal::ask (std::string_view question, const std::function<bool()>& stopped, std::string& answer)
{
    say (question);

    if (!waitForAnswer (stopped))
        return false;

    // Input that ends without a line still returns true with nothing read, so the caller has to
    // judge `answer`. `stopped` is asked again because it may have turned true during the read.
    std::getline (std::cin, answer);
    return !stopped();
}

void Terminal::showProgress (const std::vector<ProgressRow>& rows)
{
    auto diagnostics = takeDiagnostics();

    if (quiet)
    {
        writeError (diagnostics);
        return;
    }

    // A different number of rows starts the comparison afresh. -100 lies in no real tenth, so a
    // counted row gets its first line even at 0%.
    if (lastRows.size() != rows.size())
        lastRows.assign (rows.size(), ProgressRow{{}, {}, {}, -100});

    std::string out;

    if (terminal)
    {
        // Back over the last drawing; diagnostics that came meanwhile go above the new one.
        if (drawnRows > 0)
            out += "\x1b[" + std::to_string (drawnRows) + "A";

        for (size_t from = 0; from < diagnostics.size();)
        {
            // Always found, as each queued line ends in a newline; without one, `end + 1` would
            // wrap to 0 and the loop would never finish.
            const auto end = diagnostics.find ('\n', from);
            out += "\r\x1b[2K" + diagnostics.substr (from, end - from + 1);
            from = end + 1;
        }

        // Asked at each drawing, so that a resized window is followed.
        const auto columns = terminalColumns();

        // The escapes stay outside `fitted`, which would count them as columns. The last newline
        // leaves the cursor just below the rows, where the next drawing starts counting upwards.
        for (const auto& row : rows)
            out += "\r\x1b[2K" +
                   fitted (padded (row.label, 12) + " " + padded (row.family, 8) + " " + barText (row.percent) + " " +
                               row.phase,
                           columns) +
                   "\n";

        drawnRows = rows.size();
    }
    else
    {
        out = std::move (diagnostics);

        for (size_t i = 0; i < rows.size(); ++i)
        {
            const auto& row = rows[i];
            auto& last = lastRows[i];
            const bool newPhase = row.phase != last.phase;
            const auto head = row.label + (row.phase.empty() ? std::string() : " " + row.phase);

            // A counted row writes when its tenth changes: 19 to 20 gives a line, 20 to 29 none.
            if (row.plain == ProgressRow::Plain::announced && newPhase)
                out += head + "\n";
            else if (row.plain == ProgressRow::Plain::counted && (newPhase || row.percent / 10 != last.percent / 10))
                out += head + " " + std::to_string (row.percent) + "%\n";
        }
    }

    lastRows = rows;
    writeError (out);
}

void Terminal::endProgress()
{
    // With 0 the next drawing does not move up, and the finished rows stay on the screen.
    drawnRows = 0;
    lastRows.clear();
}
} // namespace CommandLine
