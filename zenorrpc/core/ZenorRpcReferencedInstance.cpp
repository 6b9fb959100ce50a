/*
 * Counts an object's holders; the release that drops the last deletes it.
 */
#include "../ZenorRpc.h"

void ZenorRpcReferencedInstance::retain()
{
    ++referenceCount;
}

void ZenorRpcReferencedInstance::release()
{
    if (referenceCount-- == 1)
        delete this;
}
