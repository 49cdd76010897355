// Finding the scanner: what a search refuses or clears.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/dev_cdevdata.h"
#include "device/dev_cdevio.h"
#include "device/dev_cdevio_impl.h"
#include "os_cosusbopen.h"
#include "os_cosxmltask.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_services.h"

namespace {

class DevIOFind : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        m_data = std::make_unique<CDevData>(&m_builder);
        m_io = std::make_unique<CDevIO>();
        ASSERT_EQ(m_io->Init(m_data.get(), nullptr, nullptr), OS_STS_SUCCESS);
    }
    void TearDown() override
    {
        m_io.reset();
        m_data.reset();
        OsServicesStop();
    }

    EOSSTS Find(OsUsbOpen& open, char (&flatbedType)[64])
    {
        char folder[256] = {};
        char file[64] = {};
        char name[64] = {};
        char serial[256] = {};
        EOSUSBVERSION version = OS_USBVERSION_NONE;
        return m_io->FindDevices(&open, folder, sizeof folder, flatbedType, sizeof flatbedType, file, sizeof file, name,
                                 sizeof name, serial, sizeof serial, &version, "");
    }

    COsXmlTask m_builder;
    std::unique_ptr<CDevData> m_data;
    std::unique_ptr<CDevIO> m_io;
};

TEST_F(DevIOFind, NoAttemptsMeansNothingIsFound)
{
    // With no attempts the search fails at once.
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBFINDFIRSTCONNECTEDRETRIES, "0", false);
    OsUsbOpen open{};
    open.u8Models = 7;
    char flatbedType[64] = "stale";
    EXPECT_EQ(Find(open, flatbedType), OS_STS_FAIL);
    EXPECT_EQ(open.u8Models, 0); // the caller's settings are cleared first
    EXPECT_STREQ(flatbedType, "");
    EXPECT_STREQ(m_io->GetModel(), "");
}

TEST_F(DevIOFind, AnOpenDeviceIsNotSearchedAgain)
{
    m_io->GetImpl()->blOpened = true;
    OsUsbOpen open{};
    char flatbedType[64] = {};
    EXPECT_EQ(Find(open, flatbedType), OS_STS_FAIL);
    m_io->GetImpl()->blOpened = false;
}

} // namespace
