/*
 * Does the history's file work through the Windows API: telling files apart, moving one aside,
 * readying a folder and a file, and locking between processes. The two prepare functions return an
 * empty string on success, else a phrase saying what is wrong. The lock is tied to a handle that
 * its object owns, so it lasts as long as that object.
 */
#include "../HistoryFiles.h"

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <thread>

namespace HistoryFiles
{
namespace
{
constexpr auto lockPause = std::chrono::milliseconds (5);

const wchar_t* pathOf (const juce::File& file)
{
    return file.getFullPathName().toWideCharPointer();
}

bool isLink (DWORD attributes)
{
    // The failure value has every bit set, so without the first test a missing path would pass as
    // a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
} // namespace

std::optional<Identity> identityOf (const juce::File& file)
{
    // The link itself, not what it points at; no rights asked, so an open file is no obstacle.
    const HANDLE opened = CreateFileW (pathOf (file), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);

    if (opened == INVALID_HANDLE_VALUE)
        return std::nullopt;

    BY_HANDLE_FILE_INFORMATION information {};
    const bool known = GetFileInformationByHandle (opened, &information) != 0;
    CloseHandle (opened);

    if (! known)
        return std::nullopt;

    // Widened before the shift, as a 32-bit value cannot be shifted by 32: high 1 and low 2 give
    // 0x100000002.
    return Identity { information.dwVolumeSerialNumber,
                      (static_cast<uint64_t> (information.nFileIndexHigh) << 32) | information.nFileIndexLow };
}

bool moveWithoutReplacing (const juce::File& from, const juce::File& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
    return MoveFileExW (pathOf (from), pathOf (to), MOVEFILE_WRITE_THROUGH) != 0;
}

juce::String prepareFolder (const juce::File& folder)
{
    if (! folder.createDirectory())
        return "cannot be created";

    const auto attributes = GetFileAttributesW (pathOf (folder));

    // Tested before the folder bit, since a link to a folder carries that bit too.
    if (isLink (attributes))
        return "is a symbolic link";
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return "is not a folder";

    return {};
}

juce::String prepareFile (const juce::File& file)
{
    // CREATE_NEW fails on an existing name, so a handle here means the file is new; otherwise what
    // holds the name is judged below.
    const HANDLE created = CreateFileW (pathOf (file), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (created != INVALID_HANDLE_VALUE)
    {
        CloseHandle (created);
        return {};
    }

    const auto attributes = GetFileAttributesW (pathOf (file));

    if (attributes == INVALID_FILE_ATTRIBUTES)
        return "cannot be created";
    if (isLink (attributes))
        return "is a symbolic link";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "is not a regular file";

    return {};
}

struct ExclusiveLock::Handle
{
    HANDLE file = INVALID_HANDLE_VALUE;
};

ExclusiveLock::ExclusiveLock (std::unique_ptr<Handle> h) : handle (std::move (h)) {}

ExclusiveLock::~ExclusiveLock()
{
    CloseHandle (handle->file);
}

std::unique_ptr<ExclusiveLock> ExclusiveLock::acquire (const juce::File& file, std::chrono::steady_clock::time_point deadline)
{
    // Reading and writing are shared so that rivals can open the file and compete for the lock.
    // Deleting is not, so the file keeps its name while this handle is open.
    const HANDLE opened = CreateFileW (pathOf (file), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (opened == INVALID_HANDLE_VALUE)
        return nullptr;

    for (;;)
    {
        OVERLAPPED whole {};

        // Locks one byte at offset 0, which works on an empty file too.
        if (LockFileEx (opened, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole) != 0)
        {
            auto handle = std::make_unique<Handle>();
            handle->file = opened;
            return std::unique_ptr<ExclusiveLock> (new ExclusiveLock (std::move (handle)));
        }

        // Checked after a try, so a deadline already past still gets one attempt.
        if (std::chrono::steady_clock::now() >= deadline)
        {
            CloseHandle (opened);
            return nullptr;
        }

        std::this_thread::sleep_for (lockPause);
    }
}
} // namespace HistoryFiles
