// journalTest.cpp - journal records: the torn tail dropped and kept, damage found as damage,
// the first version's records still read.
#include "journal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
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

TEST(journalTest, RecordCarriesLengthCrcAndACheckOfItsHead)
{
    EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u); // the check value of CRC-32
    EXPECT_EQ(crc32("", 0), 0u);
    // Every byte value, and a length that is not a multiple of four: as zlib's crc32 computes it.
    std::string bytes;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 256; ++i)
            bytes.push_back(static_cast<char>(i));
    bytes += "xyz";
    EXPECT_EQ(crc32(bytes.data(), bytes.size()), 0x43906281u);
    // Whole records as journals on disk hold them, byte for byte.
    EXPECT_EQ(encodeRecord("ab"), std::string("\x02\x00\x00\x80\x6d\x48\x83\x9e\xeb\xee\x3d\x26"
                                              "ab",
                                              14));
    EXPECT_EQ(encodeFirstVersionRecord("ab"), std::string("\x02\x00\x00\x00\x6d\x48\x83\x9e"
                                                          "ab",
                                                          10));
    const std::string record = encodeRecord("ab");
    ASSERT_EQ(record.size(), 14u);
    EXPECT_EQ(record.substr(0, 4), std::string("\x02\x00\x00\x80", 4)); // top bit: checked head
    const uint32_t check = crc32(record.data(), 8);
    EXPECT_EQ(
        record.substr(8, 4),
        std::string({static_cast<char>(check & 0xFF), static_cast<char>((check >> 8) & 0xFF),
                     static_cast<char>((check >> 16) & 0xFF), static_cast<char>(check >> 24)}));
    EXPECT_EQ(record.substr(12), "ab");
}

// For a damaged row the test stops at the error text, so records and torn are not checked there.
struct tDecodeCase {
    const char* name;
    std::string bytes;
    size_t records;
    bool torn;
    bool damaged;
};

std::string flipped(std::string bytes, size_t at, unsigned char mask = 0x40)
{
    bytes[at] = static_cast<char>(bytes[at] ^ mask);
    return bytes;
}

// Records of 5, 6 and 5 bytes: heads at 0, 17 and 35.
const std::string three = records({"first", "second", "third"});
// The same as the first version wrote them (heads of 8 bytes at 0, 13 and 27), read still.
const std::string threeOld = encodeFirstVersionRecord("first") +
                             encodeFirstVersionRecord("second") + encodeFirstVersionRecord("third");

std::string withLength(std::string bytes, size_t at, uint32_t length)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return bytes;
}

const tDecodeCase decodeCases[] = {
    {"Whole", three, 3, false, false},
    {"Empty", "", 0, false, false},
    {"CutInTheLastPayload", three.substr(0, three.size() - 2), 2, true, false},
    {"CutInTheLastHead", three.substr(0, 35 + 7), 2, true, false},
    {"LastPayloadGarbled", flipped(three, three.size() - 1), 2, true, false},
    {"ZerosAfterTheLast", three + std::string(16, '\0'), 3, true, false},
    {"MiddlePayloadGarbled", flipped(three, 17 + 13), 1, false, true},
    {"LastLengthGarbled", flipped(three, 35), 2, false, true},
    {"FirstVersionWhole", threeOld, 3, false, false},
    {"FirstVersionThenChecked", threeOld + encodeRecord("fourth"), 4, false, false},
    {"FirstVersionCutInTheLast", threeOld.substr(0, threeOld.size() - 1), 2, true, false},
    {"FirstVersionLastGarbled", flipped(threeOld, threeOld.size() - 1), 2, true, false},
    // A first-version length that runs past the end is torn only with nothing whole after it.
    {"FirstVersionLengthRunsOverWholeRecords", withLength(threeOld, 0, 200), 0, false, true},
    {"FirstVersionLastLengthRunsPastTheEnd", withLength(threeOld, 27, 200), 2, true, false},
    {"FirstLengthGarbage", flipped(three, 3, 0x20), 0, false, true},
};

class cDecodeTest : public testing::TestWithParam<tDecodeCase> {};

TEST_P(cDecodeTest, FindsTheRecords)
{
    const tDecodeCase& c = GetParam();
    tJournalContent content;
    std::string error;
    ASSERT_EQ(decodeJournal(c.bytes, &content, &error), !c.damaged) << error;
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
    ASSERT_FALSE(decodeJournal(flipped(three, 17 + 13), &content, &error));
    EXPECT_EQ(error.substr(0, 23), "record 2 at offset 17: ");
    EXPECT_EQ(content.damagedRecord, 2u);
    EXPECT_EQ(content.damagedOffset, 17u);
}

TEST(journalTest, EveryFlippedByteOfEveryHeadIsDamage)
{
    // The last record's head too: a crash leaves a head cut off, never a whole one that lies.
    const size_t heads[] = {0, 17, 35};
    for (size_t record = 0; record < 3; ++record)
        for (size_t at = heads[record]; at < heads[record] + 12; ++at)
            for (const unsigned char mask : {0x01, 0x10, 0x80, 0xFF}) {
                tJournalContent content;
                std::string error;
                EXPECT_FALSE(decodeJournal(flipped(three, at, mask), &content, &error))
                    << "byte " << at << " mask " << int(mask) << " read as "
                    << content.payloads.size() << " records, torn " << content.tornTail;
                EXPECT_EQ(content.damagedRecord, record + 1) << "byte " << at << ": " << error;
            }
}

class cJournalFileTest : public testing::Test {
protected:
    void TearDown() override
    {
        std::remove(path.c_str());
        std::remove((path + ".new").c_str());
        if (!kept.empty())
            std::remove(kept.c_str());
    }
    bool load(cJournal& journal, std::vector<std::string>* payloads, std::string* error)
    {
        tJournalFault fault;
        const bool loaded = journal.load(path, payloads, &fault, &note);
        *error = fault.message;
        const size_t in = note.find(" was dropped and kept in ");
        if (in != std::string::npos)
            kept = note.substr(in + 25);
        return loaded;
    }
    std::string note;
    std::string kept;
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
        ASSERT_TRUE(load(journal, &payloads, &error)) << error;
        EXPECT_TRUE(payloads.empty());
        ASSERT_TRUE(journal.rewrite({"header"}, &error)) << error;
        ASSERT_TRUE(journal.append("one", &error)) << error;
        ASSERT_TRUE(journal.append("two", &error)) << error;
        EXPECT_EQ(journal.appendedSinceRewrite(), 2u);
    }
    {
        std::ofstream file(path, std::ios::binary | std::ios::app);
        file << std::string("\x09\x00\x00", 3); // a record's header, cut off
    }
    cJournal again;
    ASSERT_TRUE(load(again, &payloads, &error)) << error;
    EXPECT_EQ(payloads, (std::vector<std::string>{"header", "one", "two"}));
    EXPECT_EQ(read(), records({"header", "one", "two"})); // the tail is gone from the file
    // ... and kept beside it, named in the note.
    ASSERT_EQ(kept.substr(0, path.size() + 6), path + ".torn-") << note;
    std::ifstream tail(kept, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(tail), {}),
              std::string("\x09\x00\x00", 3));
    EXPECT_NE(
        note.find("3 bytes at offset " + std::to_string(records({"header", "one", "two"}).size())),
        std::string::npos)
        << note;
    // The records the file held count towards the next compaction.
    EXPECT_EQ(again.appendedSinceRewrite(), 2u);
    ASSERT_TRUE(again.append("three", &error)) << error;
    EXPECT_EQ(again.appendedSinceRewrite(), 3u);
    ASSERT_TRUE(again.rewrite({"header", "snapshot"}, &error)) << error; // closes it first
    ASSERT_TRUE(again.append("four", &error)) << error;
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
    tJournalFault fault;
    EXPECT_FALSE(journal.load(path, &payloads, &fault, &note));
    EXPECT_EQ(fault.message.substr(0, path.size() + 2), path + ": ");
    EXPECT_EQ(fault.file, path);
    EXPECT_EQ(fault.record, 2u);
    EXPECT_EQ(fault.offset, 17u);
    EXPECT_EQ(read(), damaged);
}

#if !defined(_WIN32)
TEST_F(cJournalFileTest, OnlyARegularFileIsRead)
{
    // A FIFO would block a plain open for good; a link would be followed to another file.
    const std::string target = path + ".target";
    for (const bool fifo : {true, false}) {
        std::remove(path.c_str());
        if (fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else {
            std::ofstream(target, std::ios::binary) << three;
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        }
        cJournal journal;
        std::vector<std::string> payloads;
        tJournalFault fault;
        EXPECT_FALSE(journal.load(path, &payloads, &fault, &note));
        EXPECT_NE(fault.message.find(fifo ? "FIFO" : "symbolic link"), std::string::npos)
            << fault.message;
        EXPECT_EQ(fault.record, 0u);
    }
    std::remove(target.c_str());
}
#endif

} // namespace
} // namespace nChassisRouted
