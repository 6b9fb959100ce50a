#pragma once

/// Asks the operating system whether the computer is connected to the internet. True when it
/// is, or when no answer can be had; false only when the system reports no connectivity.
/// Tests set ZENOR_NETWORK_STATE to "online" or "offline" to decide the answer.
bool isNetworkAvailable();
