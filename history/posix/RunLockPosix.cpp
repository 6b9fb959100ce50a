#include "../RunLock.h"
#include "LockFilePosix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// flock() locks belong to the open file description: a second descriptor, also in the same
// process, sees the lock as held, and the kernel drops it when the holder's process ends.
struct RunLock::Handle
{
    int descriptor = -1;
    juce::File file;
};

RunLock::RunLock (std::unique_ptr<Handle> h) : handle (std::move (h)) {}

RunLock::~RunLock()
{
    // The file goes first, while the lock still keeps a reader from judging the run ended.
    handle->file.deleteFile();
    ::close (handle->descriptor);
}

/// True when the path still names the file open on `descriptor`: another process's clean-up
/// may have removed the file between its creation here and the lock.
static bool stillNamed (int descriptor, const juce::File& file)
{
    struct stat opened {}, named {};
    return ::fstat (descriptor, &opened) == 0 && ::lstat (file.getFullPathName().toRawUTF8(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::unique_ptr<RunLock> RunLock::acquire (const juce::File& file)
{
    int descriptor = -1;

    for (int attempt = 0; attempt < 3 && descriptor < 0; ++attempt)
    {
        descriptor = LockFile::open (file, O_RDWR | O_CREAT);

        if (descriptor < 0)
            return nullptr;

        if (LockFile::tryLock (descriptor, LOCK_EX) != 0 || ! stillNamed (descriptor, file))
        {
            ::close (descriptor);
            descriptor = -1;
        }
    }

    if (descriptor < 0)
        return nullptr;

    auto handle = std::make_unique<Handle>();
    handle->descriptor = descriptor;
    handle->file = file;
    return std::unique_ptr<RunLock> (new RunLock (std::move (handle)));
}

bool RunLock::isHeld (const juce::File& file)
{
    const int descriptor = LockFile::open (file, O_RDONLY);

    if (descriptor < 0)
        return false;

    const bool held = LockFile::tryLock (descriptor, LOCK_SH) != 0 && errno == EWOULDBLOCK;
    ::close (descriptor);
    return held;
}

bool RunLock::removeIfEnded (const juce::File& file)
{
    const int descriptor = LockFile::open (file, O_RDWR);

    if (descriptor < 0)
        return ! file.exists();

    bool removed = false;

    if (LockFile::tryLock (descriptor, LOCK_EX) == 0)
        removed = ::unlink (file.getFullPathName().toRawUTF8()) == 0;

    ::close (descriptor);
    return removed;
}
