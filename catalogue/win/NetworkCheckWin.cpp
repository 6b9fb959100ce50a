/*
 * Asks the Windows Network List Manager over COM whether the machine reaches the internet, unless
 * an override answers first.
 */
#include "../NetworkCheck.h"
#include "../NetworkCheckOverride.h"

#include <windows.h>
#include <netlistmgr.h>
#include <objbase.h>

bool isNetworkAvailable()
{
    // A negative value means no override; 1 forces online, 0 or any higher number forces offline,
    // and COM is then not touched.
    if (const int state = networkStateOverride(); state >= 0)
        return state == 1;

    // Every failure to ask counts as connected: the catalogue request then fails on its own.
    bool connected = true;

    CoInitialize (nullptr);

    IUnknown* unknown = nullptr;
    HRESULT result = CoCreateInstance (CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_IUnknown,
                                       reinterpret_cast<void**> (&unknown));

    if (SUCCEEDED (result))
    {
        if (unknown == nullptr)
        {
            connected = false;
        }
        else
        {
            INetworkListManager* manager = nullptr;
            result = unknown->QueryInterface (IID_INetworkListManager, reinterpret_cast<void**> (&manager));

            if (SUCCEEDED (result) && manager != nullptr)
            {
                VARIANT_BOOL isConnected = 0;

#if defined(__MINGW32__)
                // mingw-w64 names the property getter without the get_ prefix.
                result = manager->IsConnectedToInternet (&isConnected);
#else
                result = manager->get_IsConnectedToInternet (&isConnected);
#endif
                // VARIANT_TRUE is -1, not 1, so the result is compared with the constant.
                if (SUCCEEDED (result))
                    connected = isConnected == VARIANT_TRUE;

                manager->Release();
            }

            // Both interfaces are released before CoUninitialize, since their pointers must not be
            // used after it.
            unknown->Release();
        }
    }

    CoUninitialize();
    return connected;
}
