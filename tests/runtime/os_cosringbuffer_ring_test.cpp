// The ring buffer: its byte layout, records that wrap, the repairs against a corrupt or full memory, and
// traffic with a peer written only from the layout, in another process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "os_cosmem.h"
#include "os_cosringbuffer.h"

namespace {

// Drives a writer and a reader over one shared-memory file and checks the result twice: through
// the calls' return values and by reading the file's bytes at fixed offsets. The fixture opens
// both ends in this process, so most tests are a write, a look at the header fields and a read.
// Others poke bad values into the header, hold the file lock from a forked child, or stream data
// to or from a Python script that knows nothing but the byte layout. The data area starts at
// offset 88, and a record is a 16-byte header plus its payload rounded up to 8.
const char* const kRing = "/tmp/ring.shm";

// Reads the field through the file, which shows the same bytes as a shared mapping. The header's
// integers sit at unaligned offsets such as 2 and 6, so they are copied out and not read through
// an int pointer. A failed read leaves 0.
int32_t FieldAt(int offset)
{
    int fd = open(kRing, O_RDONLY);
    int32_t value = 0;
    EXPECT_EQ(pread(fd, &value, 4, offset), 4);
    close(fd);
    return value;
}

// Changes the header behind the ring's back and takes no lock, so it belongs between ring calls,
// not beside a running peer.
void PokeField(int offset, const void* bytes, size_t size)
{
    int fd = open(kRing, O_RDWR);
    EXPECT_EQ(pwrite(fd, bytes, size, offset), ssize_t(size));
    close(fd);
}

// Free bytes of the data area, counting record headers and padding too. An empty ring shows total
// - 88.
int32_t Free()
{
    return FieldAt(6);
}
int32_t WriterOffset()
{
    return FieldAt(10);
}
int32_t ReaderOffset()
{
    return FieldAt(14);
}

class RingTest : public testing::Test
{
protected:
    // The writer creates, the reader connects; both live in this process.
    void Open(int32_t capacity)
    {
        // Create has to come first, since Connect fails on a path that does not exist. A failed
        // ASSERT leaves this helper, not the calling test.
        ASSERT_EQ(m_writer.Create(kRing, true, capacity), OS_STS_SUCCESS);
        ASSERT_EQ(m_reader.Connect(kRing, false), OS_STS_SUCCESS);
    }
    int32_t Write(const std::string& data)
    {
        // Starts at -1 so that a count the call did not set cannot pass for a real one. The result
        // may be less than data.size() when the ring is nearly full.
        int32_t written = -1;
        EXPECT_EQ(m_writer.Write(data.data(), 0, int32_t(data.size()), &written), OS_STS_SUCCESS);
        return written;
    }
    // Joins the pieces of one record until nothing of it is left. The 7-byte chunk forces the
    // partial-read path for longer records: 60 bytes take nine reads, eight of 7 and one of 4. An
    // empty string means that the first Read did not succeed.
    std::string ReadRecord()
    {
        std::string record;
        int32_t left = 1;
        while (left > 0) {
            char chunk[7];
            int32_t got = 0;
            if (m_reader.Read(chunk, 0, sizeof chunk, &got, &left) != OS_STS_SUCCESS)
                break;
            record.append(chunk, size_t(got));
        }
        return record;
    }

    // Declared first, so it is built before the two rings and destroyed after them.
    COsMem m_mem{OS_MEMMETHOD_GLOBALALLOC, 1};
    COsRingBuffer m_writer;
    COsRingBuffer m_reader;
};

TEST_F(RingTest, LayoutOfAFreshMemory)
{
    Open(100);
    int fd = open(kRing, O_RDONLY);
    uint8_t header[24];
    ASSERT_EQ(pread(fd, header, sizeof header, 0), ssize_t(sizeof header));
    // 100 is rounded up to 104, and the overhead of 104 is added: 208.
    EXPECT_EQ(lseek(fd, 0, SEEK_END), 208);
    close(fd);
    EXPECT_EQ(header[0], 1);
    EXPECT_EQ(header[1], 1);
    EXPECT_EQ(FieldAt(2), 208);
    // 208 - 88. Both offsets below start at 88, the first byte of the data area.
    EXPECT_EQ(Free(), 120);
    EXPECT_EQ(WriterOffset(), 88);
    EXPECT_EQ(ReaderOffset(), 88);
    EXPECT_EQ(header[18], 0);
    // 24 bytes of header, 64 of user area and 16 for one record header, so a single record of the
    // full capacity fits.
    EXPECT_EQ(COsRingBuffer::BufferOverhead(), 104);
    EXPECT_EQ(COsRingBuffer::UserAreaSize(), 64);
    EXPECT_EQ(COsRingBuffer::RoundUp(13), 16);
    EXPECT_EQ(COsRingBuffer::RoundUp(16), 16);
}

TEST_F(RingTest, AWriteTakesWhatFitsThenThereIsNoRoom)
{
    Open(100);
    // Of the 120 free bytes 16 go to the record header, so 104 of the 200 offered are taken. A
    // short write is a success, and the caller must look at the count.
    EXPECT_EQ(Write(std::string(200, 'x')), 104);
    EXPECT_EQ(Free(), 0);
    int32_t written = -1;
    EXPECT_EQ(m_writer.Write("y", 0, 1, &written), OS_STS_NODATA);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(m_reader.AvailableBytes(), 104);
    EXPECT_EQ(ReadRecord(), std::string(104, 'x'));
    // The payload's 104 bytes and the header's 16 come back together.
    EXPECT_EQ(Free(), 120);
}

TEST_F(RingTest, ARecordIsReadInPiecesAndItsSpaceComesBack)
{
    Open(100);
    EXPECT_EQ(Write("hello"), 5);
    // 16 for the header and 5 rounded up to 8 for the payload.
    EXPECT_EQ(Free(), 120 - 24);
    // Zeroed, so that the five characters end in a NUL for the string comparison below.
    char buffer[16] = {};
    int32_t got = 0;
    int32_t left = 0;
    ASSERT_EQ(m_reader.Read(buffer, 0, 3, &got, &left), OS_STS_SUCCESS);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(left, 2);
    // Counts the payload bytes still unread, without the record header or the padding.
    EXPECT_EQ(m_reader.AvailableBytes(), 2);
    ASSERT_EQ(m_reader.Read(buffer, 3, 10, &got, &left), OS_STS_SUCCESS); // into buffer + offset
    EXPECT_EQ(got, 2);
    EXPECT_EQ(left, 0);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(Free(), 120);
    EXPECT_EQ(m_reader.Read(buffer, 0, 10, &got, &left), OS_STS_NODATA);
    EXPECT_EQ(m_reader.AvailableBytes(), 0);
    // The source offset applies to writes too.
    int32_t written = 0;
    ASSERT_EQ(m_writer.Write("abcdef", 2, 3, &written), OS_STS_SUCCESS);
    EXPECT_EQ(ReadRecord(), "cde");
}

// Traces the two ways a record meets the end of the memory: a header is kept in one piece and
// moves to offset 88, while a payload is split.
TEST_F(RingTest, HeaderNearTheEndSkipsToTheStartAndPayloadsWrap)
{
    Open(96); // total 200, data area 112
    EXPECT_EQ(Write(std::string(88, 'a')), 88);
    // 88 + 16 + 88 = 192. The 8 bytes left are too few for a 16-byte header.
    EXPECT_EQ(WriterOffset(), 192); // 8 bytes before the end
    EXPECT_EQ(ReadRecord(), std::string(88, 'a'));
    EXPECT_EQ(ReaderOffset(), 192);
    // Empty, with the offsets 8 bytes before the end: nothing is taken for a record header.
    EXPECT_EQ(m_reader.AvailableBytes(), 0);

    EXPECT_EQ(Write("12345"), 5);
    // The record begins at 88 and not at 192, and takes 16 + 8 bytes.
    EXPECT_EQ(WriterOffset(), 88 + 24);
    EXPECT_EQ(Free(), 112 - 8 - 24); // the skipped bytes count as used until the reader passes them
    EXPECT_EQ(m_reader.AvailableBytes(), 5);
    EXPECT_EQ(ReadRecord(), "12345");
    // The reader gives back the 8 skipped bytes along with the record's 24. If it forgot them, the
    // ring would shrink on each such skip.
    EXPECT_EQ(Free(), 112);

    EXPECT_EQ(Write(std::string(40, 'b')), 40); // record at 112, writer to 168
    EXPECT_EQ(ReadRecord(), std::string(40, 'b'));
    // Neighbouring letters differ, so a second part copied to or from the wrong place shows up in
    // the comparison.
    std::string wrapping;
    for (int i = 0; i < 60; ++i)
        wrapping += char('A' + i % 26);
    EXPECT_EQ(Write(wrapping), 60); // payload from 184 to the end, then on at 88
    // The payload takes 64 padded bytes from 184: 16 up to the end at 200 and 48 from 88 on, which
    // puts the writer at 136.
    EXPECT_EQ(WriterOffset(), 88 + (168 + 16 + 64 - 200));
    EXPECT_EQ(ReadRecord(), wrapping);
    EXPECT_EQ(ReaderOffset(), WriterOffset());
}

// A one-byte record takes 24 bytes, so 256 of them use 6144 of the 6160 in the data area, and the
// 16 left cannot hold another. Each record carries its own index, so a lost or reordered one is
// noticed.
TEST_F(RingTest, ExactlyTwoHundredFiftySixUnreadRecordsAreStillRead)
{
    Open(256 * 24);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(Write(std::string(1, char(i))), 1);
    // The 8-bit count has wrapped to the reader's count, yet the memory is full of records.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(ReadRecord(), std::string(1, char(i))) << i;
    char byte = 0;
    int32_t got = 0;
    EXPECT_EQ(m_reader.Read(&byte, 0, 1, &got, nullptr), OS_STS_NODATA);
}

TEST_F(RingTest, RolesAndArguments)
{
    Open(100);
    COsRingBuffer second;
    EXPECT_EQ(second.Connect(kRing, true), OS_STS_FAIL); // writer already in use
    EXPECT_EQ(second.Connect(kRing, false), OS_STS_FAIL);
    EXPECT_EQ(m_writer.Create(kRing, true, 10), OS_STS_FAIL); // already has memory
    EXPECT_EQ(second.Create(nullptr, true, 10), OS_STS_FAIL);
    EXPECT_EQ(second.Create("/tmp/ring-neg.shm", true, -1), OS_STS_FAIL);
    // The largest capacity that passes the first limit is 0x7FFFFFFF - 104, and this is one more.
    // The next call is at that limit: 0x7FFFFF97 rounds up to 0x7FFFFF98, and adding 104 gives
    // 0x80000000, one more than an int32_t holds.
    EXPECT_EQ(second.Create("/tmp/ring-big.shm", true, 0x7FFFFFFF - 103), OS_STS_FAIL);
    // Within the limit, but the rounded total would not fit the header's size field.
    EXPECT_EQ(second.Create("/tmp/ring-big.shm", true, 0x7FFFFFFF - 104), OS_STS_FAIL);
    // A refused Create must leave no file behind.
    EXPECT_NE(access("/tmp/ring-big.shm", F_OK), 0);

    char buffer[8];
    int32_t count = 0;
    // Each end has one direction: the writer cannot read, and the reader cannot write.
    EXPECT_EQ(m_writer.Read(buffer, 0, 8, &count, nullptr), OS_STS_FAIL);
    EXPECT_EQ(m_reader.Write("x", 0, 1, &count), OS_STS_FAIL);
    EXPECT_EQ(m_writer.AvailableBytes(), 0);
    EXPECT_EQ(m_writer.Write(nullptr, 0, 1, &count), OS_STS_FAIL);
    EXPECT_EQ(m_writer.Write("x", 0, 0, &count), OS_STS_FAIL);
    EXPECT_EQ(m_writer.Write("x", -1, 1, &count), OS_STS_FAIL);
    EXPECT_EQ(m_writer.Write("x", 0, -5, &count), OS_STS_FAIL);
    // Puts a record in the ring, so that the two reads below fail for their arguments and not for
    // want of data.
    EXPECT_EQ(Write("z"), 1);
    EXPECT_EQ(m_reader.Read(buffer, -2, 8, &count, nullptr), OS_STS_FAIL);
    EXPECT_EQ(m_reader.Read(buffer, 0, -8, &count, nullptr), OS_STS_FAIL);
    EXPECT_EQ(second.Write("x", 0, 1, &count), OS_STS_FAIL); // no memory
    EXPECT_EQ(second.UserAreaRead(buffer, 8, &count), OS_STS_FAIL);
}

TEST_F(RingTest, UserAreaHoldsSixtyFourBytes)
{
    Open(100);
    uint8_t data[100];
    for (int i = 0; i < 100; ++i)
        data[i] = uint8_t(i + 1);
    int32_t count = 0;
    ASSERT_EQ(m_writer.UserAreaWrite(data, sizeof data, &count), OS_STS_SUCCESS);
    // 100 bytes are offered and 64 taken, reported as a success with the smaller count.
    EXPECT_EQ(count, 64);
    uint8_t back[16] = {};
    ASSERT_EQ(m_reader.UserAreaRead(back, sizeof back, &count), OS_STS_SUCCESS);
    EXPECT_EQ(count, 16);
    EXPECT_EQ(std::memcmp(back, data, 16), 0);
    // The last four bytes of the area, at offsets 84 to 87, hold 61 to 64. The lowest address is
    // the lowest byte of the integer.
    EXPECT_EQ(FieldAt(24 + 60), int32_t(61 | 62 << 8 | 63 << 16 | 64 << 24));
    EXPECT_EQ(FieldAt(88), 0); // nothing beyond the area
    EXPECT_EQ(m_reader.UserAreaWrite(data, -1, &count), OS_STS_FAIL);
    // The area survives traffic.
    EXPECT_EQ(Write("abc"), 3);
    EXPECT_EQ(ReadRecord(), "abc");
    ASSERT_EQ(m_writer.UserAreaRead(back, sizeof back, nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(std::memcmp(back, data, 16), 0);
}

// Each row overwrites one 4-byte field of a ring that holds the record "abc" at 88, with 96 bytes
// free. Offsets 88 and 92 are that record's length and its count of bytes already read.
TEST_F(RingTest, CorruptFieldsFailInsteadOfSteeringCopies)
{
    struct Poke
    {
        int offset;
        int32_t value;
        // The flags say which calls must fail. A false flag means that the call is not made for
        // that row, not that it would succeed.
        bool writeFails;
        bool readFails;
    } const pokes[] = {
        {6, 5000, true, true},         // free beyond the data area
        {6, -40, true, true},          // negative free
        {2, 0x10000, true, true},      // total changed under us
        {10, 100000, true, false},     // writer offset outside the memory
        {10, 92, true, false},         // writer offset off a record boundary
        {14, -8, false, true},         // reader offset outside the memory
        {14, 90, false, true},         // reader offset off a record boundary
        {88, 0x7FFFFFF0, false, true}, // record length beyond the memory
        {92, -3, false, true},         // negative bytes read
        {92, 3, false, true},          // bytes read not below the length
    };
    for (const Poke& poke : pokes) {
        Open(100);
        EXPECT_EQ(Write("abc"), 3);
        PokeField(poke.offset, &poke.value, 4);
        char buffer[8];
        int32_t count = 0;
        // Where both flags are set, the refused Write must leave the bad field as it is, or the
        // Read after it would find a sound ring.
        if (poke.writeFails) {
            EXPECT_EQ(m_writer.Write("de", 0, 2, &count), OS_STS_FAIL) << poke.offset << " " << poke.value;
        }
        if (poke.readFails) {
            EXPECT_EQ(m_reader.Read(buffer, 0, sizeof buffer, &count, nullptr), OS_STS_FAIL)
                << poke.offset << " " << poke.value;
            EXPECT_EQ(m_reader.AvailableBytes(), 0) << poke.offset << " " << poke.value;
        }
        m_reader.Close();
        // Closing the creator removes the file, so the next row starts from a fresh ring.
        m_writer.Close();
    }
}

TEST_F(RingTest, VersionAndLifetime)
{
    ASSERT_EQ(m_writer.Create(kRing, true, 100), OS_STS_SUCCESS);
    const uint8_t two = 2;
    // Byte 0 is the layout's version. Connect refuses a value it does not know, and does so
    // without taking the reader's role, as the later success shows.
    PokeField(0, &two, 1);
    EXPECT_EQ(m_reader.Connect(kRing, false), OS_STS_FAIL);
    const uint8_t one = 1;
    PokeField(0, &one, 1);
    EXPECT_EQ(m_reader.Connect(kRing, false), OS_STS_SUCCESS);
    // Closing keeps the role taken; closing the creator takes the memory away.
    EXPECT_EQ(m_reader.Close(), OS_STS_SUCCESS);
    EXPECT_EQ(m_reader.Connect(kRing, false), OS_STS_FAIL);
    EXPECT_EQ(m_writer.Close(), OS_STS_SUCCESS);
    EXPECT_NE(access(kRing, F_OK), 0);
    EXPECT_EQ(m_reader.Connect(kRing, false), OS_STS_FAIL);
    EXPECT_EQ(m_reader.Connect("/tmp/no-such-ring", true), OS_STS_FAIL);
}

// A child holds the lock because record locks belong to a process: one taken here would not
// conflict with the ring's own. The pipes order the steps, so the lock is in place before the
// first call and held until the last one.
TEST_F(RingTest, AnotherProcessHoldingTheLockMeansBusy)
{
    ASSERT_EQ(m_writer.Create(kRing, true, 100), OS_STS_SUCCESS);
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(kRing, O_RDWR);
        struct flock lock
        {
        };
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        // One byte at offset 0, the same range that the Python peer locks.
        lock.l_len = 1;
        // F_SETLK does not wait, so a failure is reported as 'n' and the parent does not hang on
        // the pipe.
        const char ready = fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!write(fromChild[1], &ready, 1);
        char done = 0;
        (void)!read(toChild[0], &done, 1);
        // Ending the process releases the lock. _exit also skips the exit handlers that the child
        // inherited from the test program.
        _exit(0);
    }
    char ready = 0;
    ASSERT_EQ(read(fromChild[0], &ready, 1), 1);
    ASSERT_EQ(ready, 'y');
    int32_t count = 0;
    EXPECT_EQ(m_writer.Write("abc", 0, 3, &count), OS_STS_BUSY);
    EXPECT_EQ(m_writer.UserAreaWrite("abc", 3, &count), OS_STS_BUSY);
    EXPECT_EQ(m_reader.Connect(kRing, false), OS_STS_BUSY);
    (void)!write(toChild[1], "x", 1);
    int status = 0;
    // The lock is gone once the child has ended, so waiting here is what lets Connect succeed. The
    // busy Connect above left the reader's role free.
    waitpid(child, &status, 0);
    EXPECT_EQ(m_reader.Connect(kRing, false), OS_STS_SUCCESS);
    EXPECT_EQ(Write("abc"), 3);
    EXPECT_EQ(ReadRecord(), "abc");
}

// A peer written from the byte layout alone, in Python, on the other side of the ring.
const char* const kPeer = R"PY(
import fcntl, mmap, os, struct, sys, time
path, role, total_bytes, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
fd = os.open(path, os.O_RDWR)
m = mmap.mmap(fd, os.fstat(fd).st_size)
def stream_byte(g): return (g * 131 + seed + (g >> 8)) & 0xFF
def chunk(i): return 1 + (i * 7919 + seed) % 700
def lock():
    while True:
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0); return
        except OSError:
            time.sleep(0.0002)
def unlock(): fcntl.lockf(fd, fcntl.LOCK_UN, 1, 0)
def header(): return list(struct.unpack_from('<iiiiB', m, 2))
def store(total, free, w, r, n):
    struct.pack_into('<iiii', m, 2, total, free, w, r); m[18] = n & 0xFF
def pad(n): return (n + 7) & ~7
lock(); total, free, w, r, n = header()
if role == 'writer': assert w == 0; w = 88
else: assert r == 0; r = 88
store(total, free, w, r, n); unlock()
done = 0; i = 0; idle = time.time()
while done < total_bytes:
    if time.time() - idle > 20: sys.exit(5)
    lock(); total, free, w, r, n = header()
    if role == 'writer':
        if w + 16 > total: free -= total - w; w = 88
        if free < 24: unlock(); time.sleep(0.0002); continue
        length = min(chunk(i), free - 16, total_bytes - done)
        data = bytes(stream_byte(done + k) for k in range(length))
        at = w + 16
        for k in range(length):
            p = at + k
            if p >= total: p = 88 + (p - total)
            m[p] = data[k]
        struct.pack_into('<ii8x', m, w, length, 0)
        free -= 16 + pad(length); w += 16 + pad(length)
        if w >= total: w = 88 + (w - total)
        store(total, free, w, r, n + 1); done += length; i += 1
    else:
        if w == r and free == total - 88: unlock(); time.sleep(0.0002); continue
        if r + 16 > total: free += total - r; r = 88
        length, already = struct.unpack_from('<ii', m, r)
        for k in range(already, length):
            p = r + 16 + k
            if p >= total: p = 88 + (p - total)
            if m[p] != stream_byte(done): sys.exit(3)
            done += 1
        m[r:r + 16] = bytes(16)
        free += 16 + pad(length); r += 16 + pad(length)
        if r >= total: r = 88 + (r - total)
        store(total, free, w, r, n)
    unlock(); idle = time.time()
sys.exit(0)
)PY";

// Must stay equal to stream_byte in the script. Without the g >> 8 term the bytes would repeat
// every 256, and data misplaced by that much would go unnoticed: with seed 17, position 44 gives
// 149 and position 300 gives 150.
uint8_t StreamByte(int64_t g, int seed)
{
    return uint8_t((g * 131 + seed + (g >> 8)) & 0xFF);
}

// The arguments after the script become sys.argv[1] to [4], in the order the script unpacks them.
// If python3 cannot be started, the child ends with 127.
pid_t StartPeer(const char* role, int64_t totalBytes, int seed)
{
    const pid_t child = fork();
    if (child == 0) {
        const std::string bytes = std::to_string(totalBytes);
        const std::string seedText = std::to_string(seed);
        execlp("python3", "python3", "-c", kPeer, kRing, role, bytes.c_str(), seedText.c_str(), nullptr);
        _exit(127);
    }
    return child;
}

// 0 means that the peer moved all its bytes. The script ends with 3 on a wrong byte and 5 after 20
// seconds without progress. A death by signal gives 128 plus its number.
int WaitPeer(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Records average about 350 bytes, so the stream makes some 340 of them, enough to take the 8-bit
// count past 256.
constexpr int64_t kStreamBytes = 120000;

TEST_F(RingTest, ReaderAgainstAPeerWriterOverManyWraps)
{
    const int seed = 17;
    // Here the reader creates the memory. It must exist before the peer starts, because the script
    // opens and maps it at once and takes the writer's role by changing the writer offset from 0
    // to 88.
    ASSERT_EQ(m_reader.Create(kRing, false, 1000), OS_STS_SUCCESS);
    const pid_t peer = StartPeer("writer", kStreamBytes, seed);
    int64_t done = 0;
    int64_t records = 0;
    while (done < kStreamBytes) {
        // Smaller than the longest record of 700 bytes, so long records arrive in pieces.
        uint8_t buffer[333];
        int32_t got = 0;
        int32_t left = 0;
        const EOSSTS status = m_reader.Read(buffer, 0, sizeof buffer, &got, &left);
        // An empty ring and a lock held by the peer are both normal here, and both mean trying
        // again.
        if (status == OS_STS_NODATA || status == OS_STS_BUSY) {
            usleep(100);
            continue;
        }
        ASSERT_EQ(status, OS_STS_SUCCESS);
        for (int32_t k = 0; k < got; ++k)
            ASSERT_EQ(buffer[k], StreamByte(done + k, seed)) << done + k;
        done += got;
        // A record counts when its last piece has been read.
        records += left == 0 ? 1 : 0;
    }
    EXPECT_EQ(WaitPeer(peer), 0);
    EXPECT_GT(records, 300); // far more than the ring holds: it wrapped many times, and the count too
}

TEST_F(RingTest, WriterAgainstAPeerReaderOverManyWraps)
{
    const int seed = 5;
    ASSERT_EQ(m_writer.Create(kRing, true, 1000), OS_STS_SUCCESS);
    const pid_t peer = StartPeer("reader", kStreamBytes, seed);
    int64_t done = 0;
    int i = 0;
    while (done < kStreamBytes) {
        // The same lengths as the script's chunk, from 1 to 700: with seed 5, record 0 has 6 bytes
        // and record 1 has 225. The last one is cut to what remains of the stream.
        const int32_t length = int32_t(std::min<int64_t>(1 + (i * 7919 + seed) % 700, kStreamBytes - done));
        std::vector<uint8_t> data(static_cast<size_t>(length));
        for (int32_t k = 0; k < length; ++k)
            data[size_t(k)] = StreamByte(done + k, seed);
        int32_t written = 0;
        const EOSSTS status = m_writer.Write(data.data(), 0, length, &written);
        if (status == OS_STS_NODATA || status == OS_STS_BUSY) {
            usleep(100);
            continue;
        }
        ASSERT_EQ(status, OS_STS_SUCCESS);
        // Only what was taken counts. The rest of a short write is built again from the new
        // position and goes out in the next record, so the stream has no gap.
        done += written;
        ++i;
    }
    // The peer compares each byte itself, so its exit status is the verdict on the data.
    EXPECT_EQ(WaitPeer(peer), 0);
}

} // namespace
