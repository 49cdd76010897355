// Memory running out as a scan starts: a producer that cannot have its request task ends the scan with a failed
// getoutput, so that the caller is not left asking for an image for ever.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "dev_cdevimagemanager_fixture.h"
#include "runtime/os_cosmem_faults.h"

#ifdef VTX_FAULT_INJECTION

using namespace devimagetest;

namespace {

// The first allocation made from a source file fails; in a producer's file that is its request task.
struct Place
{
    std::string_view file;
    std::atomic<bool> failed{false};
};

bool FailFirstIn(const char* file, int /*line*/, void* argument)
{
    auto* const place = static_cast<Place*>(argument);
    if (file == nullptr || !std::string_view(file).ends_with(place->file) || place->failed.exchange(true))
        return false;
    return true;
}

template <class Manager> class ProducerFaults : public ImageManagerTest<Manager>
{
protected:
    void ProducerWithoutRequestFails(const char* file)
    {
        this->Windows({kFront, kRear}, 4);
        Place place{file};
        OsMemFaultSetFilter(&FailFirstIn, &place);
        const EOSSTS started = this->m_manager->Start();
        const std::string first = this->Take();
        OsMemFaultSetFilter(nullptr, nullptr);
        EXPECT_EQ(started, OS_STS_SUCCESS);
        EXPECT_TRUE(place.failed) << "nothing was allocated in " << file;
        EXPECT_EQ(first, "fail");
    }
};

using OneFaults = ProducerFaults<CDevImageManagerOneImageEndpoint>;
using TwoFaults = ProducerFaults<CDevImageManagerTwoImageEndpoint>;

TEST_F(OneFaults, AProducerWithoutItsRequestTaskEndsTheScanWithAFailure)
{
    ProducerWithoutRequestFails("dev_cdevimagemanager_one.cpp");
}

TEST_F(TwoFaults, AProducerWithoutItsRequestTaskEndsTheScanWithAFailure)
{
    ProducerWithoutRequestFails("dev_cdevimagemanager_twoscan.cpp");
}

// The Kth allocation made from a source file fails.
struct Nth
{
    std::string_view file;
    int wanted = 0;
    std::atomic<int> seen{0};
    std::atomic<bool> failed{false};
};

bool FailNthIn(const char* file, int /*line*/, void* argument)
{
    auto* const nth = static_cast<Nth*>(argument);
    if (file == nullptr || !std::string_view(file).ends_with(nth->file) || ++nth->seen != nth->wanted)
        return false;
    nth->failed = true;
    return true;
}

// Every part of a manager that its constructor makes, failed in turn: its threads, its own reply builder, the
// reportimage buffers, the slots, a slot's reply builder and that builder's buffer. A manager without one of
// them refuses Init, so that the device is not opened with it, and is deleted cleanly.
template <class Manager> void EachMissingPartRefusesInit()
{
    OsServicesStart(nullptr, false, nullptr);
    COsXmlTask builder;
    CDevData data(&builder);
    for (const std::string_view file : {"dev_cdevimagemanager.cpp", "dev_cdevimage.cpp", "os_cosxmltask.cpp"}) {
        int failures = 0;
        for (int k = 1;; ++k) {
            Nth nth{file, k};
            OsMemFaultSetFilter(&FailNthIn, &nth);
            auto manager = std::make_unique<Manager>(nullptr);
            OsMemFaultSetFilter(nullptr, nullptr);
            const EOSSTS status = manager->Init(&data);
            if (!nth.failed) {
                EXPECT_EQ(status, OS_STS_SUCCESS) << file;
                break;
            }
            ++failures;
            EXPECT_EQ(status, OS_STS_LOWMEMORY) << file << " #" << k;
        }
        // The manager's own file makes 2 threads, a builder, 2 buffers and 32 slots; each slot a builder.
        EXPECT_GE(failures, file == "dev_cdevimagemanager.cpp" ? 37 : file == "dev_cdevimage.cpp" ? 32 : 1) << file;
    }
    OsServicesStop();
}

TEST(ImageManagerFaults, OneEndpointMissingAnyPartRefusesInit)
{
    EachMissingPartRefusesInit<CDevImageManagerOneImageEndpoint>();
}

TEST(ImageManagerFaults, TwoEndpointsMissingAnyPartRefusesInit)
{
    EachMissingPartRefusesInit<CDevImageManagerTwoImageEndpoint>();
}

} // namespace

#endif
