/*
 * Searches forward through the USB candidates, opening each just long enough to compare its IDs
 * with the filters, until one matches or none is left.
 */
#include "Enumerator_Core.h"

bool ZenorRpcCore::Enumerator_Core::next()
{
    if (! more)
        return false;

    for (;;)
    {
        ++memberIndex;
        matched = false;

        if (! selectMember (memberIndex))
        {
            // Never set back, so later calls return false at once.
            more = false;
            break;
        }

        if (auto* device = openDevice())
        {
            matched = (vendorFilter == ZenorRpc::anyId || device->getVendorId() == vendorFilter)
                      && (productFilter == ZenorRpc::anyId || device->getProductId() == productFilter);
            device->release();
        }

        if (matched)
            break;
    }

    return more && matched;
}
