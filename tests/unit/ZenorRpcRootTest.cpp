/*
 * Checks the reference counting behind the library's root objects: each live root holds one use of
 * a shared service binding, and release() gives it back. The tests read the process-wide use
 * count, so a root left unreleased in one test would upset the exact counts expected in another.
 */
#include <gtest/gtest.h>

#include <ZenorRpc.h>
#include <libusb/ServiceBinding.h>

#include <chrono>
#include <thread>

namespace
{
struct CountedObject : ZenorRpcReferencedInstance
{
    explicit CountedObject (bool& destroyedFlag) : destroyed (destroyedFlag) {}
    ~CountedObject() override { destroyed = true; }
    // A reference to the caller's flag, since the flag is read after the object is gone.
    bool& destroyed;
};
} // namespace

TEST (ZenorRpcRoot, OnlyInterfaceVersion256IsAccepted)
{
    const int usesBefore = ZenorRpcLibusbServices::useCount();

    // Both neighbours of 256, plus 512 and -256, which share its zero low byte.
    for (int version : { 0, 255, 257, 0x200, -256 })
    {
        EXPECT_EQ (createInstance (version), nullptr) << "version " << version;
        // A rejected version must not leave a use behind.
        EXPECT_EQ (ZenorRpcLibusbServices::useCount(), usesBefore) << "version " << version;
    }
}

TEST (ZenorRpcRoot, RootsShareOneBindingGivenUpWithTheLast)
{
    ASSERT_EQ (ZenorRpcLibusbServices::useCount(), 0);

    auto* first = createInstance (256);
    auto* second = createInstance (256);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (ZenorRpcLibusbServices::useCount(), 2);

    auto* firstHandle = ZenorRpcLibusbServices::bindServices();
    auto* secondHandle = ZenorRpcLibusbServices::bindServices();
    EXPECT_EQ (firstHandle, secondHandle);
    // One unbind for each bind above, bringing the count back to the two roots' own uses.
    ZenorRpcLibusbServices::unbindServices();
    ZenorRpcLibusbServices::unbindServices();

    first->release();
    EXPECT_EQ (ZenorRpcLibusbServices::useCount(), 1);

    second->release();
    EXPECT_EQ (ZenorRpcLibusbServices::useCount(), 0);

    // A new root after the last one binds afresh.
    auto* third = createInstance (256);
    ASSERT_NE (third, nullptr);
    EXPECT_EQ (ZenorRpcLibusbServices::useCount(), 1);
    third->release();
    EXPECT_EQ (ZenorRpcLibusbServices::useCount(), 0);
}

TEST (ZenorRpcRoot, RetainKeepsAliveAndTheLastReleaseDestroys)
{
    bool destroyed = false;
    auto* object = new CountedObject (destroyed);

    // The count starts at one, so this makes it two and two releases are needed.
    object->retain();
    object->release();
    EXPECT_FALSE (destroyed);

    object->release();
    EXPECT_TRUE (destroyed);
}

TEST (ZenorRpcRoot, ClockAdvancesByTheTimeSlept)
{
    auto* root = createInstance (256);
    ASSERT_NE (root, nullptr);

    const double before = root->getTimeSeconds();
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    const double elapsed = root->getTimeSeconds() - before;

    EXPECT_GE (elapsed, 0.049);
    // A clock counting milliseconds would give about 50 and fail here.
    EXPECT_LT (elapsed, 0.5);
    root->release();
}
