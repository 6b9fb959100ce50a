/*
 * Decides whether the machine counts as online: an override of 0 or above answers first, otherwise
 * GIO's connectivity level does.
 */
#include "../NetworkCheck.h"
#include "../NetworkCheckOverride.h"

#include <gio/gio.h>

bool isNetworkAvailable()
{
    if (const int state = networkStateOverride(); state >= 0)
        return state == 1;

    // GIO asks NetworkManager where it runs, and reads the routing table otherwise.
    auto* monitor = g_network_monitor_get_default();

    if (monitor == nullptr)
        return true;

    switch (g_network_monitor_get_connectivity (monitor))
    {
        case G_NETWORK_CONNECTIVITY_LOCAL:
        case G_NETWORK_CONNECTIVITY_LIMITED:
            return false;
        // A captive portal counts as connected, as does any level not named here.
        case G_NETWORK_CONNECTIVITY_PORTAL:
        case G_NETWORK_CONNECTIVITY_FULL:
        default:
            return true;
    }
}
