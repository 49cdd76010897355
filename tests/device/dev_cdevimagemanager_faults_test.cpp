// Memory running out as a scan starts: a producer that cannot have its request task ends the scan with a failed
// getoutput, so that the caller is not left asking for an image for ever.
#include <atomic>
#include <string_view>

#include "dev_cdevimagemanager_fixture.h"
#include "runtime/os_cosmem_faults.h"

#ifdef VTX_FAULT_INJECTION

using namespace devimagetest;

namespace {

constexpr Window kFront{"front", DEV_CAMERATYPE_FRONT};
constexpr Window kRear{"rear", DEV_CAMERATYPE_REAR};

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

} // namespace

#endif
