// ring: 64 KiB records from one process to another through the ring buffer, against a pipe.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "os_bench.h"
#include "os_cosmem.h"
#include "os_cosringbuffer.h"

namespace {

constexpr int32_t kRecord = 64 * 1024;
constexpr int kRecords = 2000;
// 131,072,000 bytes. Both readers count up to this total, whatever sizes the chunks arrive in.
constexpr int64_t kStream = int64_t(kRecord) * kRecords;
// The stream is 125 times this size, so the writer must keep reusing space the reader has freed.
constexpr int32_t kCapacity = 1024 * 1024;
const char* const kName = "/tmp/bench-ring.shm";

// Every 4 KiB page of a record starts with its page number, so the reader can check where it is.
std::vector<uint8_t> Record()
{
    std::vector<uint8_t> record(kRecord, 0x5A);
    for (int32_t page = 0; page < kRecord / 4096; ++page)
        record[size_t(page) * 4096] = uint8_t(page);
    return record;
}

// Checks the page numbers in a chunk that starts at stream offset at, which need not be a page or
// record boundary. With at 6000 and count 4000, the first page start is 8192, so data[2192] must
// be 2; the next, 12288, is past the end. A chunk without a page start passes.
bool CheckChunk(const uint8_t* data, int32_t count, int64_t at)
{
    for (int64_t next = (at + 4095) & ~int64_t(4095); next < at + count; next += 4096)
        if (data[next - at] != uint8_t((next % kRecord) / 4096))
            return false;
    return true;
}

// Reaps the child, so none is left over between rounds. A child ended by a signal counts as exit
// code 1.
int Finish(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

bool RingRound()
{
    COsRingBuffer reader;
    // Created before the fork, so the ring exists by the time the child connects to it by name.
    if (reader.Create(kName, false, kCapacity) != OS_STS_SUCCESS)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        COsRingBuffer writer;
        if (writer.Connect(kName, true) != OS_STS_SUCCESS)
            _exit(2);
        // The child leaves through _exit, which skips destructors, so its inherited copy of the
        // reader is not torn down there.
        const std::vector<uint8_t> record = Record();
        for (int i = 0; i < kRecords; ++i) {
            for (int32_t done = 0; done < kRecord;) {
                int32_t written = 0;
                // A write may take only part of a record; done is the offset to go on from. A full
                // or busy ring gives up the processor and tries again.
                const EOSSTS status = writer.Write(record.data(), done, kRecord - done, &written);
                if (status == OS_STS_SUCCESS)
                    done += written;
                else if (status == OS_STS_NODATA || status == OS_STS_BUSY)
                    sched_yield();
                else
                    _exit(3);
            }
        }
        // Closed by hand because _exit would skip the destructor.
        writer.Close();
        _exit(0);
    }
    std::vector<uint8_t> buffer(kRecord);
    bool good = true;
    for (int64_t done = 0; done < kStream;) {
        int32_t got = 0;
        const EOSSTS status = reader.Read(buffer.data(), 0, kRecord, &got, nullptr);
        if (status == OS_STS_SUCCESS) {
            // Chunks need not match records, so the check goes by the position in the stream.
            good = good && CheckChunk(buffer.data(), got, done);
            done += got;
        } else if (status == OS_STS_NODATA || status == OS_STS_BUSY) {
            sched_yield();
        } else {
            good = false;
            break;
        }
    }
    // Finish stands first so that the child is waited for even when the data was wrong.
    return Finish(child) == 0 && good;
}

bool PipeRound()
{
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        const std::vector<uint8_t> record = Record();
        for (int i = 0; i < kRecords; ++i) {
            for (int32_t done = 0; done < kRecord;) {
                const ssize_t written = write(ends[1], record.data() + done, size_t(kRecord - done));
                if (written <= 0)
                    _exit(3);
                done += int32_t(written);
            }
        }
        _exit(0);
    }
    // While the parent held a write end, read would never report the end of the stream, and a
    // child that died early would leave it blocked.
    close(ends[1]);
    std::vector<uint8_t> buffer(kRecord);
    bool good = true;
    int64_t done = 0;
    while (done < kStream) {
        const ssize_t got = read(ends[0], buffer.data(), buffer.size());
        // An early end or an error leaves done short of kStream, which fails the round below.
        if (got <= 0)
            break;
        good = good && CheckChunk(buffer.data(), int32_t(got), done);
        done += got;
    }
    close(ends[0]);
    return Finish(child) == 0 && good && done == kStream;
}

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    // Each round on either side includes its fork, the child's start and its exit, as well as the
    // transfer.
    return vtxbench::Row("ring", 7, vtxbench::Side{RingRound}, vtxbench::Side{PipeRound});
}
