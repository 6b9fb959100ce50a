#include "../RunLock.h"

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

// A handle opened without sharing keeps every other open of the file out, in any process,
// until it is closed; Windows closes it when the process ends in any way.
struct RunLock::Handle
{
    HANDLE file = INVALID_HANDLE_VALUE;
};

namespace
{
HANDLE openExclusive (const juce::File& file, DWORD disposition, DWORD flags)
{
    return CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                        FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}
} // namespace

RunLock::RunLock (std::unique_ptr<Handle> h) : handle (std::move (h)) {}

RunLock::~RunLock()
{
    CloseHandle (handle->file);
}

std::unique_ptr<RunLock> RunLock::acquire (const juce::File& file)
{
    // Deleted with its last handle: a run that ends in any way leaves no file behind.
    const HANDLE opened = openExclusive (file, OPEN_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE);

    if (opened == INVALID_HANDLE_VALUE)
        return nullptr;

    auto handle = std::make_unique<Handle>();
    handle->file = opened;
    return std::unique_ptr<RunLock> (new RunLock (std::move (handle)));
}

bool RunLock::isHeld (const juce::File& file)
{
    const HANDLE opened = openExclusive (file, OPEN_EXISTING, 0);

    if (opened != INVALID_HANDLE_VALUE)
    {
        CloseHandle (opened);
        return false;
    }

    const auto error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

bool RunLock::removeIfEnded (const juce::File& file)
{
    const HANDLE opened = openExclusive (file, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE);

    if (opened == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;

    CloseHandle (opened);
    return true;
}
