// The openusb stand-in (tests/support/modules/openusb_standin.cpp) seen from a test: it is installed where the
// openusb back end looks for the library, loaded, and steered through its standin_* functions. One per process.
//
//   vtxtest::OpenusbStandin bus;                   // after OsServicesStart
//   ASSERT_TRUE(bus.Install());
//   const uint64_t scanner = bus.Add(0x1209, 0x0001, "S1", true);
//   bus.Queue(scanner, 0x82, bytes);                // what the scanner sends on bulk in
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vtxtest {

class OpenusbStandin
{
public:
    OpenusbStandin() = default;
    ~OpenusbStandin();
    OpenusbStandin(const OpenusbStandin&) = delete;
    OpenusbStandin& operator=(const OpenusbStandin&) = delete;

    // Copies the stand-in into the current model's folder as lib/openusb/libopenusb.so and loads it.
    bool Install();
    // Where it was installed.
    const std::string& Path() const { return m_path; }

    // A device on the bus; lock pipes add endpoints 0x81 and 0x01, which answer the lock exchange.
    uint64_t Add(uint16_t vid, uint16_t pid, const char* serial, bool lockPipes) const;
    void Queue(uint64_t devid, uint8_t endpoint, const std::vector<uint8_t>& data) const;
    std::vector<uint8_t> Received(uint64_t devid, uint8_t endpoint) const;
    // The next writes time out: the first after taking `after` bytes, `times` of them in all.
    void Stall(long long after, int times) const;
    void AnswerLock(bool answer) const;
    void BulkMax(uint32_t bytes) const;
    // The next `times` interface claims fail as busy.
    void FailClaims(int times) const;
    int Count(const char* what) const;
    int Claimed() const;
    int OpenHandles() const;
    std::string LastControl() const;
    void Plug(uint64_t devid, bool present) const;

private:
    template <class F> F Symbol(const char* name) const;

    void* m_pvHandle = nullptr;
    std::string m_path;
};

} // namespace vtxtest
