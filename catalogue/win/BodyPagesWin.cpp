#include "../BodyPages.h"

// Not done on Windows: the pages come as the reads first write them.
struct BodyPages::Worker
{
};

BodyPages::BodyPages (void*, size_t) {}
BodyPages::~BodyPages() = default;
void BodyPages::filled (size_t) {}
