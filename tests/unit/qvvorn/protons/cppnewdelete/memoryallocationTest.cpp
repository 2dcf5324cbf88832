// memoryallocationTest.cpp - both allocations with status: a block, an exhausted heap recorded
// with its documented origin, nothing done once the record holds an error.
#include "qvvorn/protons/cppnewdelete/memoryallocation.h"
#include "qvvorn/quarks/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace nQV7730TriggerRouter_14_1;

namespace {

// A size no heap can give.
constexpr uint64_t impossibleSize = UINT64_MAX / 2;

// One allocator under test, with the function that frees its blocks and the origin it must record
// on exhaustion. The release function belongs to the pair: a block from new[] has to go back
// through delete[], one from malloc through free.
struct tAllocator {
    const char* name;
    void* (*allocate)(uint64_t size, tStatusRecord* status);
    void (*release)(void* block);
    const char* file;
    uint32_t line;
};

// Both rows run through every test below. The lambdas capture nothing, so they convert to the
// plain function pointers of the struct.
const tAllocator allocators[] = {
    {"AllocateWithStatus",
     [](uint64_t size, tStatusRecord* status) -> void* { return allocateWithStatus(size, status); },
     [](void* block) { delete[] static_cast<char*>(block); },
     "qvvorn\\protons\\cppnewdelete\\memoryallocation", 327},
    {"MallocWithStatus", mallocWithStatus, [](void* block) { std::free(block); },
     "qvvorn/quarks/memory", 395},
};

class AllocationWithStatus : public testing::TestWithParam<tAllocator> {};

} // namespace

TEST_P(AllocationWithStatus, GivesAWritableBlockAndRecordsNothing)
{
    tStatusRecord status = makeStatusRecord();
    void* block = GetParam().allocate(64, &status);
    ASSERT_NE(block, nullptr);
    // Byte 63 is the last of the 64 requested, so the write reaches the far end of the block.
    static_cast<char*>(block)[63] = 'x';
    EXPECT_EQ(status.code, 0);
    GetParam().release(block);
}

TEST_P(AllocationWithStatus, ExhaustionRecordsMinus52000WithItsOrigin)
{
    tStatusRecord status = makeStatusRecord();
    EXPECT_EQ(GetParam().allocate(impossibleSize, &status), nullptr);
    EXPECT_EQ(status.code, -52000);
    EXPECT_STREQ(status.component, "qv7730tr");
    // File and line are compared with fixed texts and numbers from the table, so the recorded
    // origin is part of what callers may rely on, down to the kind of slash.
    EXPECT_STREQ(status.file, GetParam().file);
    EXPECT_EQ(status.line, GetParam().line);

    // A warning is replaced.
    tStatusRecord warned = makeStatusRecord();
    // A positive code is a warning: it does not stop the attempt, and the error from the failed
    // allocation then takes its place.
    setStatus(&warned, 52011, "qv7730tr", "earlier", 1);
    EXPECT_EQ(GetParam().allocate(impossibleSize, &warned), nullptr);
    EXPECT_EQ(warned.code, -52000);
}

TEST_P(AllocationWithStatus, RecordHoldingAnErrorAllocatesNothing)
{
    tStatusRecord status = makeStatusRecord();
    setStatus(&status, -7, "qv7730tr", "earlier", 1);
    // A request for 16 bytes would normally succeed, so the null result comes from the error
    // already in the record, which must also keep its code and file.
    EXPECT_EQ(GetParam().allocate(16, &status), nullptr);
    EXPECT_EQ(status.code, -7);
    EXPECT_STREQ(status.file, "earlier");
}

INSTANTIATE_TEST_SUITE_P(Both, AllocationWithStatus, testing::ValuesIn(allocators),
                         [](const auto& info) { return std::string(info.param.name); });
