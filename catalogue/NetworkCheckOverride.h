#pragma once

#include <cstdlib>
#include <cstring>

/// The answer a test asked for through ZENOR_NETWORK_STATE: 1 online, 0 offline, -1 none.
inline int networkStateOverride()
{
    const char* state = std::getenv ("ZENOR_NETWORK_STATE");

    if (state == nullptr)
        return -1;

    if (std::strcmp (state, "online") == 0)
        return 1;

    if (std::strcmp (state, "offline") == 0)
        return 0;

    return -1;
}
