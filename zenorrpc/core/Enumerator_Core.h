#pragma once

#include "ZenorRpcCore.h"

/// The forward-only search shared by the platform layers: every candidate is opened to learn
/// its IDs, and the enumerator stands on the next one that matches the filters.
class ZenorRpcCore::Enumerator_Core : public ZenorRpc::Enumerator
{
public:
    bool next() override;
    bool isValid() override { return more && matched; }

protected:
    Enumerator_Core (uint16_t vendorId, uint16_t productId) : vendorFilter (vendorId), productFilter (productId) {}

    /// Makes the candidate at this index the current one; false when there is none.
    virtual bool selectMember (int32_t index) = 0;

    bool hasMore() const { return more; }
    int32_t currentMember() const { return memberIndex; }

private:
    uint16_t vendorFilter, productFilter;
    int32_t memberIndex = -1;
    bool more = true;
    bool matched = false;
};
