/*
 * Tests VFileStream against a 20-byte file in a fresh temporary folder, covering reads and writes
 * through small buffers, buffer sizing, unget, positions, sizes, refused calls, a simulated full
 * disk and text lines split across refills. The fixture writes the file and wraps it in a VFile.
 * Each test builds a VFileStream over that VFile, opens it for reading or writing, and checks the
 * bytes on disk through std::ifstream. The disk-full test also shares a global inode and counter
 * with a replaced pwrite in the file back ends' call table, and must restore that table before it
 * ends.
 */
#include "tests/toolbox/kernel/TaskTestSupport.h"
#include "toolbox/files/VFile.h"
#include "toolbox/files/VFileDesc.h"
#include "toolbox/files/VFileStream.h"
#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxFile.h"
#include "toolbox/kernel/errors/VErrorContext.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace zorn;

namespace
{

// A file of 20 bytes ('a'..'t') in a fresh temporary folder, read and written through file streams.
class FileStreams : public test::TaskManagerTest
{
protected:
    // The base SetUp runs first. ASSERT_NE returns from SetUp on failure, so a failed mkdtemp
    // leaves fFile null.
    void SetUp() override
    {
        TaskManagerTest::SetUp();
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/zorn-filestream-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        fFolder = folder;
        fPath = fFolder + "/data.bin";
        WriteFile("abcdefghijklmnopqrst");
        // The file is written before the VFile is made over it, so every test starts from the same
        // 20 bytes.
        fFile = new VFile(VString(fPath.c_str()), FPS_POSIX);
    }
    void TearDown() override
    {
        // The file is unlinked before rmdir because rmdir only removes an empty folder; tests that
        // already unlinked the file just see unlink fail, and its result is ignored.
        fFile->Release();
        ::unlink(fPath.c_str());
        ::rmdir(fFolder.c_str());
        TaskManagerTest::TearDown();
    }
    void WriteFile(const std::string& inBytes) const
    {
        // The temporary stream is destroyed at the end of the statement, which flushes it, so the
        // file is complete before the next line runs; trunc lets shorter content replace longer.
        std::ofstream(fPath, std::ios::binary | std::ios::trunc) << inBytes;
    }
    std::string ReadFile() const
    {
        std::ifstream in(fPath, std::ios::binary);
        // istreambuf_iterator copies every byte, NULs included, so zero-filled growth can be
        // compared.
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string fFolder;
    std::string fPath;
    VFile* fFile = nullptr;
};

TEST_F(FileStreams, ReadingTakesEveryBranchThroughASmallBuffer)
{
    struct Step
    {
        const char* what;
        int64_t position; // -1: where the last read ended
        size_t count;
        const char* expected;
        VError error;
    };
    // Buffer of 4 bytes over 20.
    const Step steps[] = {
        {"refill from the start (nothing buffered)", 0, 3, "abc", VE_OK},
        {"all from the buffer", -1, 1, "d", VE_OK},
        {"buffer exhausted: refill at the position", -1, 2, "ef", VE_OK},
        {"part from the buffer, the rest from a refill", -1, 4, "ghij", VE_OK},
        {"larger than the buffer: straight from the file", -1, 6, "klmnop", VE_OK},
        {"back before the buffer: refill there", 1, 2, "bc", VE_OK},
        {"a refill cut by the end of the file", 18, 4, "st", VE_STREAM_EOF},
    };
    // With a 4-byte buffer the steps trace as follows: abc comes from a refill holding abcd, d
    // from the buffer, ef from a refill holding efgh, and gh from the buffer plus ij from a refill
    // holding ijkl. The 6-byte read bypasses the buffer, position 1 lies before the buffer, and at
    // 18 only st remain, so the call returns 2 bytes with VE_STREAM_EOF.
    VFileStream stream(fFile);
    ASSERT_EQ(stream.SetBufferSize(4), VE_OK);
    ASSERT_EQ(stream.OpenReading(), VE_OK);
    EXPECT_EQ(stream.GetBufferSize(), 4U);
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        if (step.position >= 0)
        {
            ASSERT_EQ(stream.SetPos(step.position), VE_OK);
        }
        StErrorContextInstaller scope;
        // The string is sized for the request and then cut to the count returned, so a short read
        // compares only what was delivered.
        std::string got(step.count, '\0');
        size_t count = 0;
        EXPECT_EQ(stream.GetData(got.data(), step.count, &count), step.error);
        got.resize(count);
        EXPECT_EQ(got, step.expected);
    }
    stream.CloseReading();

    // A direct read running past the end delivers what there is and reports the end of data.
    ASSERT_EQ(stream.OpenReading(), VE_OK);
    // From 12 only 8 of the 20 bytes remain, and the 40-byte request exceeds the 4-byte buffer, so
    // this is the direct read.
    ASSERT_EQ(stream.SetPos(12), VE_OK);
    StErrorContextInstaller scope;
    char big[40] = {};
    size_t count = 0;
    EXPECT_EQ(stream.GetData(big, sizeof(big), &count), VE_STREAM_EOF);
    EXPECT_EQ(std::string(big, count), "mnopqrst");
    stream.CloseReading();
}

TEST_F(FileStreams, BufferSizesFollowTheFileWhenReading)
{
    VFileStream stream(fFile);
    ASSERT_EQ(stream.OpenReading(), VE_OK);
    // The test expects the default buffer to be cut to the 20-byte file, and expects closing to
    // drop the buffer, giving 0.
    EXPECT_EQ(stream.GetBufferSize(), 20U) << "a small file gets a buffer of its size";
    stream.CloseReading();
    EXPECT_EQ(stream.GetBufferSize(), 0U);

    WriteFile(std::string(40000, 'x'));
    ASSERT_EQ(stream.OpenReading(), VE_OK);
    // The 40000-byte file is expected to keep the default size, while a request of 100000 is
    // capped at the file size.
    EXPECT_EQ(stream.GetBufferSize(), VFileStream::kDefaultBufferSize);
    EXPECT_EQ(stream.SetBufferSize(100000), VE_OK);
    EXPECT_EQ(stream.GetBufferSize(), 40000U) << "capped by the file while reading";
    stream.ReleaseBuffer();
    char bytes[10] = {};
    // After ReleaseBuffer the stream is still open, and GetData without a count pointer is
    // expected to read straight from the file.
    EXPECT_EQ(stream.GetData(bytes, sizeof(bytes)), VE_OK) << "without a buffer, straight reads";
    EXPECT_EQ(std::string(bytes, 10), std::string(10, 'x'));
    stream.CloseReading();
}

TEST_F(FileStreams, UngetAcrossARefillReadsTheSameBytesAgain)
{
    VFileStream stream(fFile);
    stream.SetBufferSize(4);
    ASSERT_EQ(stream.OpenReading(), VE_OK);
    char bytes[6] = {};
    // After two reads, bytes holds abcdef and the buffer holds efgh. The five bytes bcdef pushed
    // back reach behind the refill, and the next seven-byte read must give them followed by gh.
    ASSERT_EQ(stream.GetData(bytes, 3), VE_OK);     // buffer holds abcd
    ASSERT_EQ(stream.GetData(bytes + 3, 3), VE_OK); // d, then a refill holding efgh
    ASSERT_EQ(stream.UngetData(bytes + 1, 5), VE_OK);
    char again[7] = {};
    ASSERT_EQ(stream.GetData(again, 7), VE_OK);
    EXPECT_EQ(std::string(again, 7), "bcdefgh");
    stream.CloseReading();
}

TEST_F(FileStreams, ReadingPositionsAndErrors)
{
    VFileStream stream(fFile);
    ASSERT_EQ(stream.OpenReading(), VE_OK);
    EXPECT_EQ(stream.GetSize(), 20);
    // While reading, the end itself (20) is a valid position, but 21 is refused.
    EXPECT_EQ(stream.SetPos(20), VE_OK);
    {
        StErrorContextInstaller scope;
        EXPECT_EQ(stream.SetPos(21), VE_STREAM_EOF) << "past the end while reading";
    }
    stream.CloseReading();

    StErrorContextInstaller scope;
    // A stream over a null VFile fails both opens with the same error.
    VFileStream none(nullptr);
    EXPECT_EQ(none.OpenReading(), VE_STREAM_CANNOT_FIND_SOURCE);
    EXPECT_EQ(none.OpenWriting(), VE_STREAM_CANNOT_FIND_SOURCE);
    ::unlink(fPath.c_str());
    // The VFile still names the unlinked path, so opening fails and the stream must not report
    // itself as reading.
    VFileStream missing(fFile);
    EXPECT_NE(missing.OpenReading(), VE_OK);
    EXPECT_FALSE(missing.IsReading());
}

TEST_F(FileStreams, WritingTakesEveryBranchThroughASmallBuffer)
{
    struct Step
    {
        const char* what;
        int64_t position; // -1: where the last write ended
        const char* bytes;
        const char* onDisk; // the file after the step, before any flush
        bool written;       // whether bytes reached the file in this step
    };
    // Buffer of 4 bytes over the 20-byte file.
    const Step steps[] = {
        {"small write into the empty buffer", 0, "AB", "abcdefghijklmnopqrst", false},
        {"just after the buffered bytes, fits", -1, "C", "abcdefghijklmnopqrst", false},
        {"within the buffered bytes, fits", 1, "x", "abcdefghijklmnopqrst", false},
        {"overflow: fill, write back, rest buffered", 3, "DEF", "AxCDefghijklmnopqrst", true},
        {"not smaller than the buffer: straight to the file", -1, "GHIJKL", "AxCDEFGHIJKLmnopqrst", true},
        {"elsewhere: the buffered bytes go first", 14, "Z", "AxCDEFGHIJKLmnopqrst", false},
        {"past the end: the file grows", 19, "YYY", "AxCDEFGHIJKLmnZpqrst", true},
    };
    // With a 4-byte buffer: AB, C and x stay buffered as AxC. DEF fills the buffer to AxCD, which
    // is written back, and EF stays buffered. GHIJKL is not smaller than the buffer, so EF and
    // then GHIJKL reach the file. Z at 14 stays buffered. Moving to 19 writes Z back, and YYY
    // stays buffered until closing grows the file to 22.
    VFileStream stream(fFile);
    stream.SetBufferSize(4);
    ASSERT_EQ(stream.OpenWriting(), VE_OK);
    EXPECT_EQ(stream.GetBufferSize(), 4U);
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        if (step.position >= 0)
        {
            ASSERT_EQ(stream.SetPos(step.position), VE_OK);
        }
        // IsWrittenToStorage is sampled before each step. Once it is true the check below compares
        // false with false, so only the step that first sets it is tested.
        const bool before = stream.IsWrittenToStorage();
        ASSERT_EQ(stream.PutData(step.bytes, std::strlen(step.bytes)), VE_OK);
        EXPECT_EQ(ReadFile(), step.onDisk);
        EXPECT_EQ(!before && stream.IsWrittenToStorage(), step.written && !before);
    }
    // The size is expected to include the buffered YYY: 19 + 3 = 22.
    EXPECT_EQ(stream.GetSize(), 22);
    ASSERT_EQ(stream.CloseWriting(false), VE_OK);
    EXPECT_EQ(ReadFile(), "AxCDEFGHIJKLmnZpqrsYYY");
}

TEST_F(FileStreams, SmallWritesWaitForTheFlushLargeOnesGoStraight)
{
    VFileStream stream(fFile);
    ASSERT_EQ(stream.OpenWriting(), VE_OK);
    EXPECT_EQ(stream.GetBufferSize(), VFileStream::kDefaultBufferSize);
    // Ten bytes fit in the default buffer, so the file is unchanged until Flush, which overwrites
    // from position 0 and keeps the tail.
    ASSERT_EQ(stream.PutData("0123456789", 10), VE_OK);
    EXPECT_EQ(ReadFile(), "abcdefghijklmnopqrst");
    EXPECT_FALSE(stream.IsWrittenToStorage());
    ASSERT_EQ(stream.Flush(), VE_OK);
    EXPECT_EQ(ReadFile(), "0123456789klmnopqrst");
    EXPECT_TRUE(stream.IsWrittenToStorage());
    ASSERT_EQ(stream.CloseWriting(false), VE_OK);

    VFileStream big(fFile);
    ASSERT_EQ(big.OpenWriting(), VE_OK);
    EXPECT_FALSE(big.IsWrittenToStorage());
    const std::string bytes(100000, 'z');
    // The 100000 bytes exceed the default buffer and are expected on disk before CloseWriting;
    // they replace and extend the 20-byte file.
    ASSERT_EQ(big.PutData(bytes.data(), bytes.size()), VE_OK);
    EXPECT_EQ(ReadFile(), bytes) << "larger than the buffer: on disk at once";
    ASSERT_EQ(big.CloseWriting(), VE_OK);
}

TEST_F(FileStreams, ClosingWithTheSizeFlagCutsARewrittenFile)
{
    for (bool setSize : {true, false})
    {
        SCOPED_TRACE(setSize);
        WriteFile("abcdefghijklmnopqrst");
        VFileStream stream(fFile);
        ASSERT_EQ(stream.OpenWriting(), VE_OK);
        ASSERT_EQ(stream.PutData("XYZ", 3), VE_OK);
        // With true, closing cuts the file at the end of what was written (3 bytes); with false,
        // the old tail after XYZ stays.
        ASSERT_EQ(stream.CloseWriting(setSize), VE_OK);
        EXPECT_EQ(ReadFile(), setSize ? "XYZ" : "XYZdefghijklmnopqrst");
    }
}

TEST_F(FileStreams, PositionsAndSizesWhileWriting)
{
    VFileStream stream(fFile);
    stream.SetBufferSize(8);
    ASSERT_EQ(stream.OpenWriting(), VE_OK);
    // Past the end: the file is extended with zero bytes at once.
    ASSERT_EQ(stream.SetPos(25), VE_OK);
    EXPECT_EQ(stream.GetSize(), 25);
    EXPECT_EQ(ReadFile(), std::string("abcdefghijklmnopqrst") + std::string(5, '\0'));
    // SetSize drops the buffered bytes beyond the new size.
    ASSERT_EQ(stream.SetPos(2), VE_OK);
    ASSERT_EQ(stream.PutData("123456", 6), VE_OK);
    // Position 8 after the 6 buffered bytes exceeds the new size 5, so it is expected to drop to
    // 5. Only 123 of the buffered 123456 survive, giving ab123 once closed.
    ASSERT_EQ(stream.SetSize(5), VE_OK);
    EXPECT_EQ(stream.GetPos(), 5);
    ASSERT_EQ(stream.CloseWriting(), VE_OK);
    EXPECT_EQ(ReadFile(), "ab123");
}

// Lowers the process's file-size limit for a test, with SIGXFSZ ignored, so that growing a file
// past it fails with EFBIG on every file system (as ext4 refuses sizes past 16 TiB, where tmpfs
// takes any size).
class StFileSizeLimit
{
public:
    // Only the soft limit is lowered and the hard limit is kept, so the destructor can raise it
    // back. SIGXFSZ is ignored so that passing the limit fails the call with EFBIG instead of
    // ending the process.
    explicit StFileSizeLimit(rlim_t inBytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &fSaved);
        rlimit lowered = fSaved;
        lowered.rlim_cur = inBytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
        fSavedHandler = ::signal(SIGXFSZ, SIG_IGN);
    }
    ~StFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &fSaved);
        ::signal(SIGXFSZ, fSavedHandler);
    }
    StFileSizeLimit(const StFileSizeLimit&) = delete;
    StFileSizeLimit& operator=(const StFileSizeLimit&) = delete;

private:
    rlimit fSaved = {};
    // The previous handler is kept so the destructor restores whatever was installed, not just the
    // default.
    sighandler_t fSavedHandler = SIG_DFL;
};

// A refused position or size is the stream's kept error, and Flush returns it; the bytes PutData
// took before still reach the file when the stream closes.
TEST_F(FileStreams, ARefusedPositionOrSizeLosesNoBufferedByte)
{
    // A 1 MiB limit makes the two huge SetSize rows fail on any file system; the negative rows
    // fail regardless of the limit.
    const StFileSizeLimit limit(1 << 20);
    struct Row
    {
        const char* fWhat;
        // The lambdas capture nothing, so each converts to this plain function pointer.
        VError (*fCall)(VStream&);
    };
    const Row rows[] = {
        {"SetPos(-1)", [](VStream& ioStream) { return ioStream.SetPos(-1); }},
        {"SetPos(INT64_MIN)", [](VStream& ioStream) { return ioStream.SetPos(INT64_MIN); }},
        {"SetSize(-5)", [](VStream& ioStream) { return ioStream.SetSize(-5); }},
        {"SetSize(2^62)", [](VStream& ioStream) { return ioStream.SetSize(int64_t{1} << 62); }},
        {"SetSize(INT64_MAX)", [](VStream& ioStream) { return ioStream.SetSize(INT64_MAX); }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        // Each row starts from an empty file, so the only expected content is the ten bytes
        // buffered before the refused call.
        WriteFile("");
        VFileStream stream(fFile);
        ASSERT_EQ(stream.OpenWriting(), VE_OK);
        ASSERT_EQ(stream.PutData("kept bytes", 10), VE_OK);
        StErrorContextInstaller scope;
        const VError refused = row.fCall(stream);
        EXPECT_NE(refused, VE_OK);
        EXPECT_EQ(stream.GetLastError(), refused);
        // The refused call must leave the position after the ten buffered bytes.
        EXPECT_EQ(stream.GetPos(), 10);
        // Flush and CloseWriting keep returning the first refusal, yet closing still writes the
        // buffered bytes.
        EXPECT_EQ(stream.Flush(), refused);
        EXPECT_EQ(stream.CloseWriting(), refused);
        EXPECT_EQ(ReadFile(), "kept bytes");
    }
}

// The third write to the test's file finds the disk full (through the file back ends' table of
// system calls; the file is told by its inode, as the stream keeps its descriptor to itself).
ino_t sFullFileInode = 0;
// Counts only writes to the test's file, so writes to other files do not move the count.
int sFullFileWrites = 0;

// Because && short-circuits, the counter advances only for descriptors whose inode matches; the
// third such write fails with ENOSPC, and every other write passes through to pwrite.
ssize_t PwriteFullAtTheThird(int inFd, const void* inBytes, size_t inCount, off_t inOffset)
{
    struct stat status = {};
    if (::fstat(inFd, &status) == 0 && status.st_ino == sFullFileInode && ++sFullFileWrites == 3)
    {
        errno = ENOSPC;
        return -1;
    }
    return ::pwrite(inFd, inBytes, inCount, inOffset);
}

TEST_F(FileStreams, AFullDiskAtTheNthWriteBackIsReportedWithWhatIsOnDisk)
{
    VFileStream stream(fFile);
    stream.SetBufferSize(4);
    ASSERT_EQ(stream.OpenWriting(), VE_OK);
    struct stat status = {};
    ASSERT_EQ(::stat(fPath.c_str(), &status), 0);
    // The inode is taken after opening and the counter is reset, so counting starts with this
    // stream's first write-back.
    sFullFileInode = status.st_ino;
    sFullFileWrites = 0;
    // The current table is copied and only fPwrite replaced. Reset restores the table in its
    // destructor, so later tests get real writes even when an ASSERT leaves the test early.
    XLinuxCopyCalls calls = XLinuxCopyEngine::GetSystemCalls();
    calls.fPwrite = &PwriteFullAtTheThird;
    XLinuxCopyEngine::SetCalls(calls);
    struct Reset
    {
        ~Reset() { XLinuxCopyEngine::ResetCalls(); }
    } reset;
    StErrorContextInstaller scope;
    // This is the error the stream is expected to report: ENOSPC encoded under
    // VE_FILE_CANNOT_WRITE.
    const VError full = EncodedNativeErrorToVError(MakeVErrorFromErrno(ENOSPC), VE_FILE_CANNOT_WRITE);
    VError error = VE_OK;
    // With a 4-byte buffer: ABC stays buffered, DEF writes back ABCD (write 1), and GHI writes
    // back EFGH (write 2). JKL triggers the write-back of IJKL, the third write, which fails; the
    // loop then stops, so MNO is never put.
    const char* pieces[] = {"ABC", "DEF", "GHI", "JKL", "MNO"};
    for (const char* piece : pieces)
    {
        error = stream.PutData(piece, 3);
        if (error != VE_OK)
        {
            break;
        }
    }
    EXPECT_EQ(error, full);
    EXPECT_EQ(stream.GetLastError(), full);
    EXPECT_EQ(stream.CloseWriting(), full) << "closing reports the kept failure";
    // Only the two successful write-backs changed the file; bytes from position 8 on are the
    // original ones.
    EXPECT_EQ(ReadFile(), "ABCDEFGHijklmnopqrst") << "the two write-backs before the failure";
}

} // namespace

namespace
{

// The file members that have no counterpart on Linux answer "none" and change nothing.
TEST_F(FileStreams, FileMembersWithoutALinuxCounterpart)
{
    // The test expects this call to leave the file's bytes unchanged on Linux.
    fFile->MAC_SetExtensionVisible(false);
    EXPECT_EQ(ReadFile(), "abcdefghijklmnopqrst");
    const XLinuxFile backEnd(fPath);
    EXPECT_EQ(backEnd.AllocResourceForkPath(), nullptr);

    VError error = VE_UNKNOWN_ERROR;
    // unique_ptr deletes the returned string when the test ends.
    std::unique_ptr<VString> id(backEnd.RetainUTIString(&error));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(error, VE_OK);
    // An existing file is expected to report public.data with VE_OK; after the unlink, the same
    // call is expected to return null with ENOENT.
    EXPECT_TRUE(id->EqualToUSASCIICString("public.data"));
    ::unlink(fPath.c_str());
    EXPECT_EQ(backEnd.RetainUTIString(&error), nullptr);
    EXPECT_EQ(error, MakeVErrorFromErrno(ENOENT));
}

} // namespace

namespace
{

// Lines read through buffers of every small size, so that lines and CR LF pairs are cut between
// refills, must come out as through a buffer that holds the whole file.
TEST_F(FileStreams, TextLinesAcrossRefills)
{
    // The text mixes CR LF, a lone CR, LF, an empty line, a two-byte UTF-8 character and a last
    // line with no terminator, 37 bytes in all. A buffer of 1 puts every CR and its LF in separate
    // refills, while 64 holds the whole file.
    WriteFile("one\r\ntwo\rthree\n\ncaf\xC3\xA9 long line\r\nlast");
    const char* const expected[] = {"one", "two", "three", "", "caf\xC3\xA9 long line", "last"};
    for (size_t bufferSize : {1, 2, 3, 4, 5, 7, 64})
    {
        SCOPED_TRACE(bufferSize);
        VFileStream stream(fFile);
        stream.SetBufferSize(bufferSize);
        ASSERT_EQ(stream.OpenReading(), VE_OK);
        // The character set is set after opening, before the first line is read.
        stream.SetCharSet(CharSet::VTC_UTF_8);
        VString line;
        for (const char* text : expected)
        {
            ASSERT_EQ(stream.GetTextLine(line), VE_OK);
            VString wanted;
            wanted.FromBlock(text, std::strlen(text), CharSet::VTC_UTF_8);
            EXPECT_TRUE(line.EqualToStringRaw(wanted)) << text;
        }
        StErrorContextInstaller scope;
        // After the unterminated last line, one more read reports the end of data.
        EXPECT_EQ(stream.GetTextLine(line), VE_STREAM_EOF);
        stream.CloseReading();
    }
}

} // namespace
