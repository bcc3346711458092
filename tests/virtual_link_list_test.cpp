#include "scan/virtual_link_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/temp_paths.h"
#include "platform/text.h"
#include "tests/file_size_cap.h"

namespace fs = std::filesystem;
using scan::CVardentVirtualLinkList;

namespace {

// Gives each test a new folder with a GUID in its name, so the checks on file counts see only that
// test's files.
class VirtualLinkListTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::path base = platform::PrivateTempFolder();
        ASSERT_FALSE(base.empty());
        folder_ = base / ("vll-test-" + platform::WideToUtf8(platform::NewGuidText()));
        // create_directories returns true only if it made the folder, so one left from before is
        // refused. A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(fs::create_directories(folder_));
    }
    void TearDown() override {
        std::error_code ec;
        // The error code form does not throw, so a folder that cannot be removed does not fail a
        // test that passed.
        fs::remove_all(folder_, ec);
    }
    size_t FilesInFolder() const {
        size_t n = 0;
        for (auto it = fs::directory_iterator(folder_); it != fs::directory_iterator(); ++it) ++n;
        return n;
    }

    fs::path folder_;
};

// The bytes of record `index` in a list of `size`-byte records: every byte
// depends on the index, so a swapped, lost or repeated record shows.
std::vector<uint8_t> RecordBytes(uint64_t index, size_t size) {
    std::vector<uint8_t> r(size);
    // The mixed bytes matter only from byte 8 on, since the loop below overwrites the first eight
    // with the index, low byte first. An 8-byte record is thus the index itself and unique, while
    // 1-byte records repeat every 256: 0 and 256 give the same byte.
    uint64_t x = index * 0x9E3779B97F4A7C15ull + 0x1234567;
    for (size_t i = 0; i < size; ++i) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        r[i] = static_cast<uint8_t>(x >> 56);
    }
    // Keep the index itself in the first bytes where it fits.
    for (size_t i = 0; i < size && i < 8; ++i) r[i] = static_cast<uint8_t>(index >> (8 * i));
    return r;
}

// Whole records that fit into 64 KB, in bytes.
size_t ChunkBytes(size_t recordSize) { return recordSize * (65536 / recordSize); }

// Reads the whole list and checks order, content and the read counter. The reader must be at the
// start, so callers rewind first, and it is left at the end. A failed ASSERT returns from this
// helper only; the calling test goes on.
void ExpectReadsBack(CVardentVirtualLinkList& list, uint64_t count, size_t recordSize) {
    std::vector<uint8_t> got(recordSize);
    for (uint64_t i = 0; i < count; ++i) {
        ASSERT_TRUE(list.Next(got.data())) << "record " << i << " of " << count;
        ASSERT_EQ(got, RecordBytes(i, recordSize)) << "record " << i;
        ASSERT_EQ(list.ReadCount(), i + 1);
    }
    EXPECT_FALSE(list.Next(got.data()));
    EXPECT_FALSE(list.Next(got.data())) << "the end must stay the end";
    EXPECT_EQ(list.ReadCount(), count);
}

TEST_F(VirtualLinkListTest, EmptyListReadsNothing) {
    CVardentVirtualLinkList list(8, L"Empty", folder_);
    ASSERT_FALSE(list.failed()) << platform::WideToUtf8(list.errorText());
    uint64_t v = 0;
    // Next has to give nothing both before the first Rewind and after it.
    EXPECT_FALSE(list.Next(&v));
    list.Rewind();
    EXPECT_FALSE(list.Next(&v));
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.ReadCount(), 0u);
    EXPECT_FALSE(list.Contains(&v));
    // file_size throws for a missing file, so this also shows that the file exists before anything
    // is written.
    EXPECT_EQ(fs::file_size(list.filePath()), 0u);
}

TEST_F(VirtualLinkListTest, FewRecordsStayInMemory) {
    CVardentVirtualLinkList list(8, L"Few", folder_);
    for (uint64_t i = 0; i < 100; ++i) ASSERT_TRUE(list.Append(RecordBytes(i, 8).data()));
    EXPECT_EQ(fs::file_size(list.filePath()), 0u);
    list.Rewind();
    ExpectReadsBack(list, 100, 8);
}

TEST_F(VirtualLinkListTest, FlushHappensOnTheAppendThatNoLongerFits) {
    CVardentVirtualLinkList list(8, L"Ids", folder_);
    // 8192 records of 8 bytes are exactly 65536 bytes, a full buffer. Record 8193 finds no room,
    // so the buffer goes to the file and the new record starts the next one.
    for (uint64_t i = 0; i < 8192; ++i) ASSERT_TRUE(list.Append(RecordBytes(i, 8).data()));
    EXPECT_EQ(fs::file_size(list.filePath()), 0u) << "a full buffer is not written yet";
    ASSERT_TRUE(list.Append(RecordBytes(8192, 8).data()));
    EXPECT_EQ(fs::file_size(list.filePath()), 65536u);
    EXPECT_EQ(list.Count(), 8193u);
    list.Rewind();
    ExpectReadsBack(list, 8193, 8);
}

// The size has 16 bits, so 65535 is the largest possible record. At that size, as at 40000, a
// chunk holds a single record.
struct SizeCase {
    uint16_t recordSize;
    uint64_t count;
};

// Record sizes that divide 64 KB and ones that do not, with counts that give
// several file chunks plus a partial tail, an exact number of chunks, or one.
const SizeCase kSizeCases[] = {
    {1, 65536 * 2 + 17}, {2, 32768 * 3},  {3, 21845 * 2 + 5}, {7, 30000}, {8, 8192 * 4 + 1},
    {24, 10000},         {1000, 200},     {40000, 5},         {65535, 4}, {65535, 1},
};

TEST_F(VirtualLinkListTest, ReadsBackInOrderAcrossChunks) {
    for (const SizeCase& c : kSizeCases) {
        SCOPED_TRACE("record size " + std::to_string(c.recordSize) + ", count " + std::to_string(c.count));
        CVardentVirtualLinkList list(c.recordSize, L"Sizes", folder_);
        ASSERT_FALSE(list.failed());
        for (uint64_t i = 0; i < c.count; ++i) ASSERT_TRUE(list.Append(RecordBytes(i, c.recordSize).data()));
        EXPECT_EQ(list.Count(), c.count);

        const uint64_t fileBytes = fs::file_size(list.filePath());
        const size_t chunk = ChunkBytes(c.recordSize);
        // Records of 7 bytes fit 9362 times into a chunk of 65534 bytes. 30000 of them leave three
        // chunks on disk, 196602 bytes, and 13398 bytes in memory.
        EXPECT_EQ(fileBytes % chunk, 0u) << "the file holds whole chunks only";
        // Everything but at most one buffer of records is on disk.
        EXPECT_LE(c.count * c.recordSize - fileBytes, chunk);

        list.Rewind();
        ExpectReadsBack(list, c.count, c.recordSize);
        // The second pass starts from a reader that has hit the end, so Rewind has to clear that
        // state too.
        list.Rewind();
        ExpectReadsBack(list, c.count, c.recordSize);
    }
}

TEST_F(VirtualLinkListTest, RewindInTheMiddleStartsOver) {
    CVardentVirtualLinkList list(3, L"Mid", folder_);
    const uint64_t count = 21845 + 100;  // one chunk plus a tail
    for (uint64_t i = 0; i < count; ++i) ASSERT_TRUE(list.Append(RecordBytes(i, 3).data()));
    list.Rewind();
    std::vector<uint8_t> got(3);
    // 21850 reads are five more than the 21845 records of the first chunk, so the reader is
    // already in the tail and Rewind has to go back to the file.
    for (int i = 0; i < 21850; ++i) ASSERT_TRUE(list.Next(got.data()));
    list.Rewind();
    EXPECT_EQ(list.ReadCount(), 0u);
    ExpectReadsBack(list, count, 3);
}

TEST_F(VirtualLinkListTest, ContainsFindsRecordsInFileAndBufferWithoutMovingTheReader) {
    CVardentVirtualLinkList list(8, L"Parents", folder_);
    // Three chunks on disk and a tail; reading stops inside the middle chunk,
    // so a search that reused the reader's buffer would leave another chunk there.
    const uint64_t count = 8192 * 3 + 50;
    for (uint64_t i = 0; i < count; ++i) ASSERT_TRUE(list.Append(RecordBytes(i, 8).data()));

    list.Rewind();
    std::vector<uint8_t> got(8);
    // Record 9000 lies in the second chunk, which holds 8192 to 16383.
    for (uint64_t i = 0; i < 9000; ++i) ASSERT_TRUE(list.Next(got.data()));

    // The first and last record of each chunk and of the tail, where a search that is off by one
    // would miss.
    for (uint64_t i : {uint64_t{0}, uint64_t{8191}, uint64_t{8192}, uint64_t{16383}, uint64_t{16384}, uint64_t{24575},
                       uint64_t{24576}, count - 1}) {
        EXPECT_TRUE(list.Contains(RecordBytes(i, 8).data())) << "record " << i;
    }
    // Eight-byte records are equal only if their indexes are, so an index that was never appended
    // cannot match by chance.
    EXPECT_FALSE(list.Contains(RecordBytes(count, 8).data()));
    EXPECT_FALSE(list.Contains(RecordBytes(count + 1000, 8).data()));

    // Reading goes on where it stopped.
    for (uint64_t i = 9000; i < count; ++i) {
        ASSERT_TRUE(list.Next(got.data()));
        ASSERT_EQ(got, RecordBytes(i, 8)) << "record " << i;
    }
    EXPECT_FALSE(list.Next(got.data()));
}

TEST_F(VirtualLinkListTest, TypedHelpersCheckTheRecordSize) {
    CVardentVirtualLinkList list(2, L"Sizes", folder_);
    // A value of the wrong width is refused without failing the list: the next append works, and
    // the count of 1 shows that nothing of the first was kept.
    EXPECT_FALSE(list.AppendValue(uint64_t{5}));
    EXPECT_TRUE(list.AppendValue(uint16_t{0xBEEF}));
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_TRUE(list.ContainsValue(uint16_t{0xBEEF}));
    EXPECT_FALSE(list.ContainsValue(uint16_t{0xBEEE}));
    list.Rewind();
    uint16_t v = 0;
    EXPECT_TRUE(list.NextValue(v));
    EXPECT_EQ(v, 0xBEEF);
    EXPECT_FALSE(list.NextValue(v));
}

TEST_F(VirtualLinkListTest, ListsOfTheSameNameGetTheirOwnFiles) {
    CVardentVirtualLinkList a(8, L"Same", folder_);
    CVardentVirtualLinkList b(8, L"Same", folder_);
    ASSERT_FALSE(a.failed());
    ASSERT_FALSE(b.failed());
    EXPECT_NE(a.filePath(), b.filePath());
    EXPECT_EQ(a.filePath().parent_path(), folder_);
    // 9000 records are more than the 8192 a buffer holds, so both lists write to disk in turn. The
    // indexes of b start at 1000000, so any of its records in a's file would show.
    for (uint64_t i = 0; i < 9000; ++i) {
        ASSERT_TRUE(a.Append(RecordBytes(i, 8).data()));
        ASSERT_TRUE(b.Append(RecordBytes(i + 1000000, 8).data()));
    }
    a.Rewind();
    ExpectReadsBack(a, 9000, 8);
}

TEST_F(VirtualLinkListTest, DestructionRemovesTheFile) {
    fs::path path;
    {
        CVardentVirtualLinkList list(8, L"Gone", folder_);
        // The path is copied out because the list is gone when it is checked. 20000 records put
        // two chunks on disk, so a file with data in it is removed, not just an empty one.
        path = list.filePath();
        for (uint64_t i = 0; i < 20000; ++i) ASSERT_TRUE(list.Append(RecordBytes(i, 8).data()));
        ASSERT_TRUE(fs::exists(path));
        ASSERT_GT(fs::file_size(path), 0u);
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(FilesInFolder(), 0u);
}

// The process's own folder in the private temporary folder: a run that is
// killed leaves its lists where the next run finds and removes them.
TEST_F(VirtualLinkListTest, DefaultFolderIsTheProcessFolderInThePrivateTemporaryFolder) {
    fs::path path;
    {
        CVardentVirtualLinkList list(1, L"Flags");
        ASSERT_FALSE(list.failed()) << platform::WideToUtf8(list.errorText());
        path = list.filePath();
        EXPECT_EQ(path.parent_path(), platform::ProcessTempFolder());
        EXPECT_EQ(path.parent_path().parent_path(), platform::PrivateTempFolder());
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));
}

// make takes the base folder as an argument because the table is built before any test has a
// folder.
struct BadFolderCase {
    const char* what;
    fs::path (*make)(const fs::path& base);
};

// An empty path has to fail like the others; it does not stand for the default folder, which is
// used when the argument is left out.
const BadFolderCase kBadFolders[] = {
    {"missing folder", [](const fs::path& base) { return base / "no-such-folder" / "deeper"; }},
    {"empty path", [](const fs::path&) { return fs::path(); }},
    {"a file, not a folder",
     [](const fs::path& base) {
         fs::path f = base / "plain-file";
         // The temporary stream closes at the end of this statement, so the file is there when its
         // path is returned.
         std::ofstream(f) << "x";
         return f;
     }},
};

TEST_F(VirtualLinkListTest, FileThatCannotBeCreatedIsReported) {
    for (const BadFolderCase& c : kBadFolders) {
        SCOPED_TRACE(c.what);
        CVardentVirtualLinkList list(8, L"Offsets", c.make(folder_));
        EXPECT_TRUE(list.failed());
        // The message has to contain the list's name, which tells a reader which of several lists
        // failed.
        EXPECT_NE(list.errorText().find(L"Offsets"), std::wstring::npos) << platform::WideToUtf8(list.errorText());
        // Not even the first record is taken: nothing is kept that could
        // not survive the first flush.
        EXPECT_FALSE(list.Append(RecordBytes(0, 8).data()));
        EXPECT_EQ(list.Count(), 0u);
        list.Rewind();
        uint64_t v = 0;
        EXPECT_FALSE(list.Next(&v));
        EXPECT_FALSE(list.Contains(RecordBytes(0, 8).data()));
    }
}

TEST_F(VirtualLinkListTest, RecordSizeZeroIsRefused) {
    CVardentVirtualLinkList list(0, L"Zero", folder_);
    EXPECT_TRUE(list.failed());
    uint8_t b = 1;
    EXPECT_FALSE(list.Append(&b));
    EXPECT_FALSE(list.Next(&b));
    EXPECT_FALSE(list.Contains(&b));
    // The list still exists here, so the folder is empty because no file was left behind, not
    // because the destructor removed one.
    EXPECT_EQ(FilesInFolder(), 0u);
}

TEST_F(VirtualLinkListTest, WriteFailureIsReportedAndNothingIsLostQuietly) {
    CVardentVirtualLinkList list(8, L"Blocks", folder_);
    ASSERT_FALSE(list.failed());
    uint64_t accepted = 0;
    {
        FileSizeCap cap(65536);
        ASSERT_TRUE(cap.ok());
        // The append of record 8192 writes the first chunk, which just fits under the cap. The
        // buffer then fills up to record 16383, and the next append needs a second write and is
        // refused. The bound of three chunks is never reached.
        for (uint64_t i = 0; i < 8192 * 3; ++i) {
            if (!list.Append(RecordBytes(i, 8).data())) break;
            ++accepted;
        }
    }
    // One chunk fits under the cap, the buffer behind it fills, and the
    // append that needs a second chunk on disk fails.
    EXPECT_EQ(accepted, 8192u * 2);
    EXPECT_TRUE(list.failed());
    EXPECT_FALSE(list.errorText().empty());
    // The refused record is not counted, so Count matches the number of appends that returned
    // true.
    EXPECT_EQ(list.Count(), accepted);
    EXPECT_FALSE(list.Append(RecordBytes(accepted, 8).data())) << "a failed list takes nothing more";
    EXPECT_EQ(fs::file_size(list.filePath()), 65536u);
    // Every record the list said it took can still be read.
    list.Rewind();
    // The first 8192 records come from the file and the other 8192 from the buffer that could not
    // be written, so a failed list has to keep that buffer.
    ExpectReadsBack(list, accepted, 8);
}

}  // namespace

namespace {

// Records read by index and chunk by chunk, from the file's chunks and from
// the unflushed tail, for record sizes that do and do not divide 64 KB; a
// read through Next in progress is left where it was.
TEST_F(VirtualLinkListTest, RecordAtAndChunksReadWhatWasAppended) {
    for (const size_t size : {size_t{1}, size_t{8}, size_t{23}}) {
        CVardentVirtualLinkList list(static_cast<uint16_t>(size), L"ByIndex", folder_);
        ASSERT_FALSE(list.failed());
        // Two full chunks go to disk and 37 records stay in memory. For 23 bytes that is 2 * 2849
        // + 37 = 5735.
        const uint64_t count = 2 * (65536 / size) + 37;
        for (uint64_t i = 0; i < count; ++i) ASSERT_TRUE(list.Append(RecordBytes(i, size).data()));
        list.Rewind();
        std::vector<uint8_t> got(size);
        // Leaves the reader at record 5, which the last check of the loop expects to find
        // untouched.
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(list.Next(got.data()));

        // Both sides of each border: the end of chunk one and the start of chunk two, then the
        // last record on disk (count - 38) and the first in memory (count - 37). For 23 bytes
        // these are 2848, 2849, 5697 and 5698. The final 3 goes back to the first chunk after a
        // read from the tail.
        const uint64_t probes[] = {0, 1, 65536 / size - 1, 65536 / size, count - 38, count - 37, count - 1, 3};
        for (uint64_t k : probes) {
            ASSERT_TRUE(list.RecordAt(k, got.data())) << size << " " << k;
            EXPECT_EQ(got, RecordBytes(k, size)) << size << " " << k;
        }
        EXPECT_FALSE(list.RecordAt(count, got.data()));

        uint64_t next = 0;
        bool inOrder = true;
        // The callback returns bool, so ASSERT macros, which return nothing, cannot be used in it;
        // a flag collects the result. Comparing first with next shows a gap or a repeated chunk,
        // and next has to end at count, so the tail must be delivered too.
        ASSERT_TRUE(list.ForEachChunk([&](const uint8_t* records, size_t n, uint64_t first) {
            inOrder = inOrder && first == next;
            for (size_t i = 0; i < n; ++i)
                inOrder = inOrder && std::memcmp(records + i * size, RecordBytes(first + i, size).data(), size) == 0;
            next = first + n;
            return true;
        }));
        EXPECT_TRUE(inOrder) << size;
        EXPECT_EQ(next, count) << size;

        ASSERT_TRUE(list.Next(got.data()));
        EXPECT_EQ(got, RecordBytes(5, size)) << size;
    }
}

}  // namespace
