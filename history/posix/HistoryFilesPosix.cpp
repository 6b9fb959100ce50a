#include "../HistoryFiles.h"
#include "LockFilePosix.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace HistoryFiles
{
namespace
{
constexpr mode_t groupAndOthers = S_IRWXG | S_IRWXO;
constexpr auto lockPause = std::chrono::milliseconds (5);

const char* pathOf (const juce::File& file)
{
    return file.getFullPathName().toRawUTF8();
}

/// What lstat says, or nothing when the path names nothing.
std::optional<struct stat> statusOf (const juce::File& file)
{
    struct stat status {};
    if (::lstat (pathOf (file), &status) != 0)
        return std::nullopt;
    return status;
}

void takeAwayFromOthers (const juce::File& file, const struct stat& status)
{
    if ((status.st_mode & groupAndOthers) == 0)
        return;

    // Through a descriptor that is never a link's, so a link put in its place meanwhile never
    // has its target's rights changed.
    const int descriptor = ::open (pathOf (file), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (S_ISDIR (status.st_mode) ? O_DIRECTORY : 0));

    if (descriptor < 0)
        return;

    struct stat opened {};
    if (::fstat (descriptor, &opened) == 0 && opened.st_dev == status.st_dev && opened.st_ino == status.st_ino)
        ::fchmod (descriptor, status.st_mode & 07777 & ~groupAndOthers);

    ::close (descriptor);
}
} // namespace

std::optional<Identity> identityOf (const juce::File& file)
{
    const auto status = statusOf (file);
    if (! status)
        return std::nullopt;
    return Identity { static_cast<uint64_t> (status->st_dev), static_cast<uint64_t> (status->st_ino) };
}

bool moveWithoutReplacing (const juce::File& from, const juce::File& to)
{
    if (::renameat2 (AT_FDCWD, pathOf (from), AT_FDCWD, pathOf (to), RENAME_NOREPLACE) == 0)
        return true;

    // A file system without the flag: a new link fails on an existing name just the same.
    if (errno != EINVAL && errno != ENOSYS)
        return false;

    if (::link (pathOf (from), pathOf (to)) != 0)
        return false;

    return ::unlink (pathOf (from)) == 0;
}

juce::String prepareFolder (const juce::File& folder)
{
    if (! statusOf (folder))
    {
        folder.getParentDirectory().createDirectory();

        if (::mkdir (pathOf (folder), S_IRWXU) != 0 && errno != EEXIST)
            return "cannot be created";
    }

    const auto status = statusOf (folder);

    if (! status)
        return "cannot be created";
    if (S_ISLNK (status->st_mode))
        return "is a symbolic link";
    if (! S_ISDIR (status->st_mode))
        return "is not a folder";
    if (status->st_uid != ::geteuid())
        return "is not the user's own";

    takeAwayFromOthers (folder, *status);
    return {};
}

juce::String prepareFile (const juce::File& file)
{
    // Made here rather than by SQLite, so that it is never anyone else's for a moment and
    // never a file a link points at. SQLite gives its log and index files the same rights.
    const int created = ::open (pathOf (file), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);

    if (created >= 0)
    {
        ::close (created);
        return {};
    }

    const auto status = statusOf (file);

    if (! status)
        return "cannot be created";
    if (S_ISLNK (status->st_mode))
        return "is a symbolic link";
    if (! S_ISREG (status->st_mode))
        return "is not a regular file";
    // Another user's file, or one with a second name elsewhere, would record into a place
    // that is not the user's alone.
    if (status->st_uid != ::geteuid())
        return "is not the user's own";
    if (status->st_nlink != 1)
        return "has another name (a hard link)";

    takeAwayFromOthers (file, *status);
    return {};
}

struct ExclusiveLock::Handle
{
    int descriptor = -1;
};

ExclusiveLock::ExclusiveLock (std::unique_ptr<Handle> h) : handle (std::move (h)) {}

ExclusiveLock::~ExclusiveLock()
{
    ::close (handle->descriptor);
}

std::unique_ptr<ExclusiveLock> ExclusiveLock::acquire (const juce::File& file, std::chrono::steady_clock::time_point deadline)
{
    // Never removed: a lock file unlinked while another process waits on it splits the lock in two.
    const int descriptor = LockFile::open (file, O_RDWR | O_CREAT);

    if (descriptor < 0)
        return nullptr;

    for (;;)
    {
        if (LockFile::tryLock (descriptor, LOCK_EX) == 0)
        {
            auto handle = std::make_unique<Handle>();
            handle->descriptor = descriptor;
            return std::unique_ptr<ExclusiveLock> (new ExclusiveLock (std::move (handle)));
        }

        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
        {
            ::close (descriptor);
            return nullptr;
        }

        std::this_thread::sleep_for (lockPause);
    }
}
} // namespace HistoryFiles
