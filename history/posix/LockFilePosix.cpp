#include "LockFilePosix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LockFile
{
int open (const juce::File& file, int flags)
{
    int descriptor;

    // Not blocking: a FIFO planted under a lock file's name must not hold its opener up; and
    // only a regular file is a lock file.
    do
        descriptor = ::open (file.getFullPathName().toRawUTF8(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                             S_IRUSR | S_IWUSR);
    while (descriptor < 0 && errno == EINTR);

    struct stat status {};
    if (descriptor >= 0 && (::fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode)))
    {
        ::close (descriptor);
        errno = EINVAL;
        return -1;
    }

    return descriptor;
}

int tryLock (int descriptor, int operation)
{
    int result;

    do
        result = ::flock (descriptor, operation | LOCK_NB);
    while (result != 0 && errno == EINTR);

    return result;
}
} // namespace LockFile
