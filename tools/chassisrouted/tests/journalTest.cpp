// journalTest.cpp - journal records: the torn tail dropped, damage before it refused.
#include "journal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace nChassisRouted {
namespace {

// Tests the journal's byte format and its file handling. The bytes records joins from encodeRecord
// serve both as input for decodeJournal and as the expected content of a file. The decoding cases
// cut or flip those bytes and separate a torn tail, which is dropped and reported, from damage,
// which is refused. The file tests run load, append and rewrite on a real file and compare its raw
// bytes afterwards.
std::string records(std::initializer_list<const char*> payloads)
{
    std::string bytes;
    for (const char* payload : payloads)
        bytes += encodeRecord(payload);
    return bytes;
}

TEST(journalTest, RecordCarriesLengthAndCrc)
{
    EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u); // the check value of CRC-32
    const std::string record = encodeRecord("ab");
    // Eight bytes of header, four of them the length with its low byte first, and then the two of
    // the payload.
    ASSERT_EQ(record.size(), 10u);
    EXPECT_EQ(record.substr(0, 4), std::string("\x02\x00\x00\x00", 4));
    EXPECT_EQ(record.substr(8), "ab");
}

// For a damaged row the test stops at the error text, so records and torn are not checked there.
struct tDecodeCase {
    const char* name;
    std::string bytes;
    size_t records;
    bool torn;
    bool damaged;
};

// Exclusive or with 0x40 inverts one bit, so the byte is sure to change whatever it held.
std::string flipped(std::string bytes, size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
    return bytes;
}

// With 8 bytes of header each, the records take 13, 14 and 13 bytes and start at offsets 0, 13 and
// 27. It must stand above decodeCases, whose initialisers read it.
const std::string three = records({"first", "second", "third"});

// Offset 13 + 9 = 22 is the second payload byte of the middle record, and a cut at 13 + 14 + 3 =
// 30 leaves three bytes of the last header. Twelve zeros would begin with a length of 0 and a CRC
// of 0, which is the CRC-32 of no bytes, yet they must count as a torn tail and not as an empty
// fourth record. Flipping byte 3 turns the first length from 5 into 0x40000005.
const tDecodeCase decodeCases[] = {
    {"Whole", three, 3, false, false},
    {"Empty", "", 0, false, false},
    {"CutInTheLastPayload", three.substr(0, three.size() - 2), 2, true, false},
    {"CutInTheLastHeader", three.substr(0, 13 + 14 + 3), 2, true, false},
    {"LastPayloadGarbled", flipped(three, three.size() - 1), 2, true, false},
    {"ZerosAfterTheLast", three + std::string(12, '\0'), 3, true, false},
    {"MiddlePayloadGarbled", flipped(three, 13 + 9), 1, false, true},
    {"FirstLengthGarbage", flipped(three, 3), 0, false, true},
};

class cDecodeTest : public testing::TestWithParam<tDecodeCase> {};

TEST_P(cDecodeTest, FindsTheRecords)
{
    const tDecodeCase& c = GetParam();
    tJournalContent content;
    std::string error;
    ASSERT_EQ(decodeJournal(c.bytes, &content, &error), !c.damaged);
    if (c.damaged) {
        EXPECT_NE(error.find("record "), std::string::npos) << error;
        return;
    }
    EXPECT_EQ(content.payloads.size(), c.records);
    EXPECT_EQ(content.tornTail, c.torn);
}

INSTANTIATE_TEST_SUITE_P(Cases, cDecodeTest, testing::ValuesIn(decodeCases),
                         [](const testing::TestParamInfo<tDecodeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(journalTest, DamageNamesTheRecordAndItsOffset)
{
    tJournalContent content;
    std::string error;
    ASSERT_FALSE(decodeJournal(flipped(three, 13 + 9), &content, &error));
    // Records are counted from 1, and the offset is where the record starts, not the flipped byte
    // at 22.
    EXPECT_EQ(error.substr(0, 23), "record 2 at offset 13: ");
}

class cJournalFileTest : public testing::Test {
protected:
    void TearDown() override
    {
        std::remove(path.c_str());
        // osReplaceFile writes under this name before it renames, so a rewrite cut short could
        // leave the file behind.
        std::remove((path + ".new").c_str());
    }
    std::string read() const
    {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    // ctest runs each test as a process of its own, side by side: a file for each.
    const std::string path = testing::TempDir() + "chassisrouted-journal-" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                             std::to_string(getpid()) + ".journal";
};

TEST_F(cJournalFileTest, AppendsRewritesAndDropsATornTail)
{
    std::vector<std::string> payloads;
    std::string error;
    {
        cJournal journal; // a first run of the service
        ASSERT_TRUE(journal.load(path, &payloads, &error)) << error;
        // A missing file is a valid empty journal, not an error.
        EXPECT_TRUE(payloads.empty());
        ASSERT_TRUE(journal.rewrite({"header"}, &error)) << error;
        ASSERT_TRUE(journal.append("one", &error)) << error;
        ASSERT_TRUE(journal.append("two", &error)) << error;
        // The record written by rewrite is not counted, only the two appends after it.
        EXPECT_EQ(journal.appendedSinceRewrite(), 2u);
    }
    {
        std::ofstream file(path, std::ios::binary | std::ios::app);
        file << std::string("\x09\x00\x00", 3); // a record's header, cut off
    }
    cJournal again;
    ASSERT_TRUE(again.load(path, &payloads, &error)) << error;
    EXPECT_EQ(payloads, (std::vector<std::string>{"header", "one", "two"}));
    EXPECT_EQ(read(), records({"header", "one", "two"})); // the tail is gone from the file
    // Had the three stray bytes stayed in the file, this record would follow them and could not be
    // found at a record boundary.
    ASSERT_TRUE(again.append("three", &error)) << error;
    ASSERT_TRUE(again.rewrite({"header", "snapshot"}, &error)) << error; // closes it first
    ASSERT_TRUE(again.append("four", &error)) << error;
    // "three" is gone because rewrite replaced the whole content, and "four" has to land in the
    // new file, not in the one it replaced.
    EXPECT_EQ(read(), records({"header", "snapshot", "four"}));
}

TEST_F(cJournalFileTest, DamageLeavesTheFileAsItIs)
{
    const std::string damaged = flipped(three, 13 + 9);
    {
        std::ofstream file(path, std::ios::binary);
        file << damaged;
    }
    cJournal journal;
    std::vector<std::string> payloads;
    std::string error;
    EXPECT_FALSE(journal.load(path, &payloads, &error));
    EXPECT_EQ(error.substr(0, path.size() + 2), path + ": ");
    EXPECT_EQ(read(), damaged);
}

} // namespace
} // namespace nChassisRouted
