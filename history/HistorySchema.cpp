#include "HistorySchema.h"

namespace HistorySchema
{
const std::vector<const char*>& steps()
{
    static const std::vector<const char*> all {
        // 1: one row per device per update. `run` names the run lock of the process that
        // wrote the row, which tells a run still going from one that never ended.
        "CREATE TABLE updates ("
        " id INTEGER PRIMARY KEY,"
        " family TEXT NOT NULL,"
        " kind TEXT NOT NULL,"
        " port_path TEXT NOT NULL,"
        " serial TEXT NOT NULL,"
        " version_before TEXT NOT NULL,"
        " item TEXT NOT NULL,"
        " image_name TEXT NOT NULL,"
        " image_version TEXT NOT NULL,"
        " image_size INTEGER NOT NULL,"
        " image_sha256 TEXT NOT NULL,"
        " source_url TEXT NOT NULL,"
        " front_end TEXT NOT NULL,"
        " started_utc TEXT NOT NULL,"
        " ended_utc TEXT,"
        " bytes_written INTEGER NOT NULL DEFAULT 0,"
        " state TEXT NOT NULL CHECK (state IN ('started', 'updated', 'failed', 'cancelled')),"
        " message TEXT NOT NULL DEFAULT '',"
        " run TEXT NOT NULL);",

        // 2: a device's rows found without reading all of them (--history --device, --list).
        "CREATE INDEX updates_by_port ON updates (port_path, started_utc);"
        "CREATE INDEX updates_by_serial ON updates (serial, started_utc);"
        "CREATE INDEX updates_started ON updates (state) WHERE state = 'started';",
    };
    return all;
}

int currentVersion()
{
    return static_cast<int> (steps().size());
}
} // namespace HistorySchema
