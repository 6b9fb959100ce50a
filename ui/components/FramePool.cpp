#include "FramePool.h"

// Frames share blocks the address sanitizer does not know as allocations: it is told which bytes
// belong to a frame, so that a write past one frame's end is still caught, as it is with images
// of their own.
#if defined(__SANITIZE_ADDRESS__)
 #define ZENOR_POOL_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define ZENOR_POOL_SANITIZED 1
 #endif
#endif

#ifndef ZENOR_POOL_SANITIZED
 #define ZENOR_POOL_SANITIZED 0
#endif

#if ZENOR_POOL_SANITIZED
 #include <sanitizer/asan_interface.h>
 #define ZENOR_POOL_POISON(address, bytes) ASAN_POISON_MEMORY_REGION (address, bytes)
 #define ZENOR_POOL_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION (address, bytes)
#else
 #define ZENOR_POOL_POISON(address, bytes) ((void) (address), (void) (bytes))
 #define ZENOR_POOL_UNPOISON(address, bytes) ((void) (address), (void) (bytes))
#endif

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <sys/mman.h>
#endif

namespace
{
constexpr size_t largePage = size_t (2) << 20;
// Blocks grow with what the animation has taken so far, so a small spinner keeps a small
// footprint and a long animation takes a handful of blocks; a larger frame gets its own.
constexpr size_t firstBlockBytes = size_t (256) << 10;
constexpr size_t largestBlockBytes = size_t (8) << 20;

/// Zeroed memory straight from the system; nullptr when it has none to give.
void* mapZeroed (size_t bytes)
{
#if JUCE_WINDOWS
    return VirtualAlloc (nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    if (bytes < largePage)
    {
        void* memory = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return memory == MAP_FAILED ? nullptr : memory;
    }

    // Mapped a large page over and trimmed, so that every large page of the block is whole.
    const auto mapped = bytes + largePage;
    void* memory = mmap (nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    if (memory == MAP_FAILED)
        return nullptr;

    const auto start = reinterpret_cast<uintptr_t> (memory);
    const auto aligned = (start + largePage - 1) & ~(largePage - 1);

    if (aligned > start)
        munmap (memory, aligned - start);

    munmap (reinterpret_cast<void*> (aligned + bytes), start + mapped - (aligned + bytes));

   #ifdef MADV_HUGEPAGE
    // Only advice: where the system has no large pages to give, the pages come as before.
    madvise (reinterpret_cast<void*> (aligned), bytes, MADV_HUGEPAGE);
   #endif
    return reinterpret_cast<void*> (aligned);
#endif
}

void unmap (void* memory, size_t bytes)
{
#if JUCE_WINDOWS
    juce::ignoreUnused (bytes);
    VirtualFree (memory, 0, MEM_RELEASE);
#else
    munmap (memory, bytes);
#endif
}
} // namespace

struct FramePool::Block
{
    explicit Block (size_t wanted) : bytes (roundedUp (wanted)), memory (static_cast<uint8_t*> (mapZeroed (bytes)))
    {
        if (memory != nullptr)
            ZENOR_POOL_POISON (memory, bytes);
    }

    ~Block()
    {
        if (memory != nullptr)
        {
            // Whatever the system maps here next starts unpoisoned.
            ZENOR_POOL_UNPOISON (memory, bytes);
            unmap (memory, bytes);
        }
    }

    static size_t roundedUp (size_t wanted)
    {
        const auto unit = wanted < largePage ? size_t (64) << 10 : largePage;
        return (wanted + unit - 1) & ~(unit - 1);
    }

    const size_t bytes;
    uint8_t* const memory;

    JUCE_DECLARE_NON_COPYABLE (Block)
};

namespace
{
/// A software image's pixels inside a pool block, laid out as JUCE lays out its own.
class PooledPixelData : public juce::ImagePixelData
{
public:
    PooledPixelData (juce::Image::PixelFormat format, int w, int h, std::shared_ptr<void> owner, uint8_t* start, int pixel, int line)
        : ImagePixelData (format, w, h),
          block (std::move (owner)),
          pixels (start),
          pixelStride (pixel),
          lineStride (line)
    {
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (juce::ImagePixelData::Ptr (this)));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        const auto offset = static_cast<size_t> (x) * static_cast<size_t> (pixelStride) + static_cast<size_t> (y) * static_cast<size_t> (lineStride);
        bitmap.data = pixels + offset;
        bitmap.size = static_cast<size_t> (height) * static_cast<size_t> (lineStride) - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = lineStride;
        bitmap.pixelStride = pixelStride;

        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    juce::ImagePixelData::Ptr clone() override
    {
        // A copy is an ordinary image: it must not keep the whole block alive.
        auto copy = juce::SoftwareImageType().create (pixelFormat, width, height, false);
        const juce::Image image (copy);
        juce::Image::BitmapData destination (image, juce::Image::BitmapData::writeOnly);
        jassert (destination.lineStride == lineStride);
        std::memcpy (destination.data, pixels, static_cast<size_t> (lineStride) * static_cast<size_t> (height));
        return copy;
    }

    std::unique_ptr<juce::ImageType> createType() const override
    {
        return std::make_unique<juce::SoftwareImageType>();
    }

private:
    const std::shared_ptr<void> block; ///< keeps the block mapped while this frame lives
    uint8_t* const pixels;
    const int pixelStride, lineStride;

    JUCE_LEAK_DETECTOR (PooledPixelData)
};
} // namespace

FramePool::FramePool() = default;
FramePool::~FramePool() = default;

juce::Image FramePool::makeImage (juce::Image::PixelFormat format, int width, int height)
{
    width = juce::jmax (1, width);
    height = juce::jmax (1, height);

    const int pixelStride = format == juce::Image::RGB ? 3 : (format == juce::Image::ARGB ? 4 : 1);
    const int lineStride = (pixelStride * width + 3) & ~3;
    const auto pixelBytes = static_cast<size_t> (lineStride) * static_cast<size_t> (height);
    // Each frame starts on a cache line of its own; under the sanitizer a poisoned line follows it.
    const auto bytes = ((pixelBytes + 63) & ~size_t (63)) + (ZENOR_POOL_SANITIZED ? 64 : 0);

    std::shared_ptr<Block> block;
    uint8_t* start = nullptr;

    // A frame of half a block or more gets a block of its own: the current one keeps its room
    // for the small frames, and no block is left mostly unused.
    if (bytes >= largestBlockBytes / 2)
    {
        block = std::make_shared<Block> (bytes);
        start = block->memory;
    }
    else
    {
        if (current == nullptr || current->bytes - used < bytes)
        {
            auto next = std::make_shared<Block> (juce::jmax (bytes, juce::jlimit (firstBlockBytes, largestBlockBytes, taken)));

            if (next->memory == nullptr)
                return {};

            taken += next->bytes;
            current = std::move (next);
            used = 0;
        }

        block = current;
        start = current->memory + used;
        used += bytes;
    }

    if (start == nullptr)
        return {};

    ZENOR_POOL_UNPOISON (start, pixelBytes);
    return juce::Image (juce::ImagePixelData::Ptr (new PooledPixelData (format, width, height, std::move (block), start, pixelStride, lineStride)));
}
