#pragma once

#include <vector>

/// The history file's tables, as a list of steps: step N takes a file from version N - 1 to
/// version N (`PRAGMA user_version`). A new file goes through every step, so an old file and
/// a new one end up the same.
namespace HistorySchema
{
/// The SQL of each step, oldest first.
const std::vector<const char*>& steps();

/// The version this build writes: the number of steps.
int currentVersion();
} // namespace HistorySchema
