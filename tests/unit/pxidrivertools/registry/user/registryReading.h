// registryReading.h - what the registry reader's tests share: a read with its outputs, the
// bytes of a UTF-16 text, the record check, and a fixture with a registry tree and a key.
#pragma once

#include "pxidrivertools/registry/user/cregistryhelper.h"
#include "qvvorn/quarks/mallocblock.h"
#include "support/registryTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nQV7730TriggerRouter_14_1 {

using tBytes = std::vector<uint8_t>;

struct tReadResult {
    tMallocBlock<uint8_t> data;
    uint32_t type = 77;
    uint64_t size = 99;
    tStatusRecord status = makeStatusRecord();

    tBytes bytes() const { return data ? tBytes(data.get(), data.get() + size) : tBytes(); }
};

inline void read(const std::u16string& key, tReadResult* result)
{
    result->data.reset(
        readRegistryValue(key.c_str(), &result->type, &result->size, &result->status));
}

inline tBytes utf16Bytes(const std::u16string& text) // with its terminator
{
    const uint8_t* first = reinterpret_cast<const uint8_t*>(text.c_str());
    return tBytes(first, first + 2 * (text.size() + 1));
}

inline void expectRecord(const tStatusRecord& status, int32_t code, uint32_t line)
{
    EXPECT_EQ(status.code, code);
    EXPECT_STREQ(status.component, "qv7730tr");
    EXPECT_STREQ(status.file, "pxidrivertools\\registry\\user\\cregistryhelper");
    EXPECT_EQ(status.line, line);
}

class RegistryHelper : public testing::Test {
protected:
    cRegistryTree tree;
    const std::u16string name = cRegistryTree::uniqueName(u"Helper");
    const std::u16string key = u"SOFTWARE\\qv7730tr-tests\\" + name;
};

} // namespace nQV7730TriggerRouter_14_1
