#pragma once

// Writing an image into one memory range of an RPC device: the image cut into blocks of whole
// pages, each block addressed and then written, with progress and the elapsed time.

#include <ZenorRpc.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

namespace RpcProgramming
{
constexpr uint32_t maxBlockBytes = 131072;
constexpr uint32_t minPagesPerBlock = 4;
constexpr int pauseBeforeDataMs = 50;

/// Block length in words: whole pages, at most 128 KiB, and shrunk by halves until the image
/// spans ten blocks or a block is four pages or fewer. 0 when the page size is 0.
uint32_t blockWords (uint32_t pageWords, uint32_t imageWords);

/// The image as whole 16-bit words: an odd last byte is padded with 0xFF.
std::vector<uint16_t> toWords (const void* bytes, size_t size);

struct Progress
{
    std::atomic<double> fraction { 0.0 };
    std::atomic<double> elapsedSeconds { 0.0 };
    std::atomic<uint32_t> bytesWritten { 0 };
};

enum class Outcome
{
    succeeded,
    failed,          ///< a block could not be written: the device holds part of the image
    refused,         ///< nothing was sent: no range, no page size, data beyond the range, or a
                     ///< last page that would reach past the range's end
    notStarted,      ///< the device did not take the first address command
    cancelled,
};

struct Options
{
    /// A stop request: the run stops between blocks, and a transfer in flight is ended after a
    /// second's grace; once the last block is written, the range and the programming are still
    /// finished, within two seconds of the request.
    std::function<bool()> shouldStop;
    ZenorRpc::UsbDevice* device = nullptr;    ///< the range's device: its transfers obey the stop
    std::function<double()> clock;            ///< seconds, for the elapsed time
    int pauseBeforeDataMs = RpcProgramming::pauseBeforeDataMs;
};

/// Writes the image into the range. Success means every block of the image was written and
/// the device took the end of the range (0x1002) and did not refuse the end of the
/// programming (0x1004; it may restart without answering that one).
Outcome run (ZenorRpc::ZenorProgrammer::RangeInfo* range, const void* image, size_t imageBytes, Progress& progress,
              const Options& options);
} // namespace RpcProgramming
