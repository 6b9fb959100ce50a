#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

/// The few file-system steps the history takes that must not be fooled by a link, a second
/// process or a file that appeared meanwhile: one implementation per platform.
namespace HistoryFiles
{
/// Which file a path names now (device and inode, or volume and file index), not following a
/// link at its end: equal only for the same file.
struct Identity
{
    uint64_t device = 0;
    uint64_t node = 0;

    bool operator== (const Identity& other) const { return device == other.device && node == other.node; }
    bool operator!= (const Identity& other) const { return ! operator== (other); }
};

std::optional<Identity> identityOf (const juce::File& file);

/// Renames `from` to `to`, failing rather than ever replacing a file at `to`.
bool moveWithoutReplacing (const juce::File& from, const juce::File& to);

/// Makes the history's folder when missing; returns why it is refused ("is a symbolic link",
/// "is not a folder", "is not the user's own", "cannot be created"), or empty. Only ever takes rights away from group and others.
juce::String prepareFolder (const juce::File& folder);

/// Creates the history file for its owner alone when missing; returns why an existing one is
/// refused (a link, not a regular file, not the user's own, a second name), or empty. Only ever
/// takes rights away.
juce::String prepareFile (const juce::File& file);

/// An exclusive hold on a lock file, for one process at a time across the machine; released
/// when the object goes or the process ends.
class ExclusiveLock
{
public:
    /// Null when the lock could not be had before `deadline`.
    static std::unique_ptr<ExclusiveLock> acquire (const juce::File& file, std::chrono::steady_clock::time_point deadline);
    ~ExclusiveLock();

    struct Handle;

private:
    explicit ExclusiveLock (std::unique_ptr<Handle>);
    std::unique_ptr<Handle> handle;

    JUCE_DECLARE_NON_COPYABLE (ExclusiveLock)
};
} // namespace HistoryFiles
