// The public face of the device-configuration table, and its dump file.
#include "dc_cdeviceconfig.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/dc_cdeviceconfig_impl.h"
#include "os_coscfg.h"
#include "runtime/os_base_fd.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_base_object.h"

// Hands out the records of the configuration table by ID and writes them as text to
// DeviceConfig.txt in the log folder. The public methods pass their work to the one
// CDeviceConfigImpl that the constructor makes and the destructor deletes. The getters that take a
// name and a context join them into an ID with Compose and then call their one-ID form, which
// searches the table; ranges and enumerations also pass a check of the record's kind. The dump and
// Compose write to the same work buffer and nothing here locks, so calls on one object must not
// overlap.
EOSSTS CDeviceConfigImpl::LogDCData()
{
    const COsCfg* const cfg = g_poscfg;
    const char* const folder = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGDIRECTORY) : "";
    std::string path = folder != nullptr ? folder : "";
    // A folder such as /tmp/log becomes /tmp/log/DeviceConfig.txt, with one slash whether or not
    // the folder ends in one; an empty folder adds none and leaves a relative name.
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += "DeviceConfig.txt";
    // Truncated once it is ours: the tail of a longer old dump must not stay behind, and a dump that another
    // process is writing is not cut under it.
    // Through the walk: any user may turn this dump on, and may plant a link where it goes.
    const OsFd fd(vtxwalk::Open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    // F_TLOCK gives up at once instead of waiting when another process holds the lock. The lock
    // lasts until the descriptor closes, so fd has to stay open until the last write.
    if (!fd || lockf(fd.Get(), F_TLOCK, 0) != 0 || ftruncate(fd.Get(), 0) != 0) {
        OS_LOG_ERROR("Error creating...<%s>", path.c_str());
        return OS_STS_FAIL;
    }
    std::string out;
    const size_t count = m_sizetData / sizeof(DeviceConfigData);
    for (size_t i = 0; i < count; ++i) {
        const DeviceConfigData& data = m_pdata[i];
        switch (data.u32Kind) {
        case DC_KIND_RANGE: {
            // FillRange takes these numbers from atoi, so the casts back to int lose nothing.
            const auto* range = static_cast<const DeviceConfigRange*>(data.pvValue);
            (void)std::snprintf(m_szWork, sizeof m_szWork, "ID = %s; Min = %d; Max = %d; Step = %d; Disable = %d\r\n",
                                data.szId, int(range->i64Min), int(range->i64Max), int(range->i64Step),
                                int(range->i64Disable));
            out += m_szWork;
            break;
        }
        case DC_KIND_STRING: {
            const char* const value = static_cast<const char*>(data.pvValue);
            // The fixed part of the line takes 17 characters and the terminator one, so 32 spare
            // bytes are enough; a buffer sized by the text keeps a long inquiry value whole.
            std::string line(std::strlen(data.szId) + std::strlen(value) + 32, '\0');
            const int written = std::snprintf(line.data(), line.size(), "ID = %s; Value = %s\r\n", data.szId, value);
            line.resize(written > 0 ? size_t(written) : 0);
            out += line;
            break;
        }
        case DC_KIND_ENUM: {
            const auto* value = static_cast<const uint64_t*>(data.pvValue);
            (void)std::snprintf(m_szWork, sizeof m_szWork, "ID = %s; NumItems = %d\r\n", data.szId, int(value[0]));
            out += m_szWork;
            for (uint64_t item = 0; item < value[0]; ++item) {
                (void)std::snprintf(m_szWork, sizeof m_szWork, "\t\tItem[%d] = %s\r\n", int(item),
                                    DeviceConfigEnumItems(value)[item]);
                out += m_szWork;
            }
            break;
        }
        default:
            break;
        }
    }
    size_t done = 0;
    // write may take only part of the text, so the loop goes on from what has been written.
    while (done < out.size()) {
        const ssize_t wrote = write(fd.Get(), out.data() + done, out.size() - done);
        if (wrote <= 0) {
            OS_LOG_ERROR("Error creating...<%s>", path.c_str());
            return OS_STS_FAIL;
        }
        done += size_t(wrote);
    }
    return OS_STS_SUCCESS;
}

// A failed allocation is only logged, so the object can exist without an implementation and the
// methods have to test for it.
CDeviceConfig::CDeviceConfig() : m_pdeviceconfigimpl(OS_NEW(CDeviceConfigImpl))
{
    if (m_pdeviceconfigimpl == nullptr)
        OS_LOG_ALWAYS("Nope nope nope...");
}

CDeviceConfig::~CDeviceConfig()
{
    OS_DELETE(m_pdeviceconfigimpl);
}

EOSSTS CDeviceConfig::Init(const char* file)
{
    OS_REQUIRE_IMPL(m_pdeviceconfigimpl, OS_STS_FAIL);
    return m_pdeviceconfigimpl->Init(file);
}

EOSSTS CDeviceConfig::Load(EDCLOADTYPE type, const char* nameOrText, const char* section)
{
    OS_REQUIRE_IMPL(m_pdeviceconfigimpl, OS_STS_FAIL);
    return m_pdeviceconfigimpl->Load(type, nameOrText, section);
}

// The record lies in the table, which the next successful Load replaces, so its pointer must not
// be kept across one. The value it points to lies in its load's own area and stays until Unload.
const DeviceConfigData* CDeviceConfig::GetDCData(const char* id)
{
    OS_REQUIRE_IMPL(m_pdeviceconfigimpl, nullptr);
    return m_pdeviceconfigimpl->GetDCData(id);
}

namespace {

const DeviceConfigData* Lookup(CDeviceConfigImpl* impl, const char* id)
{
    if (impl == nullptr)
        return nullptr;
    const DeviceConfigData* const data = impl->GetDCData(id);
    if (data == nullptr)
        OS_LOG_ALWAYS("The ID is not found %s", id != nullptr ? id : "(null)");
    return data;
}

// A range or an enumeration is read as binary cells, so a record of another kind (a short text, say) must not be
// handed out as one.
const void* LookupKind(CDeviceConfigImpl* impl, const char* id, uint32_t kind)
{
    const DeviceConfigData* const data = Lookup(impl, id);
    if (data == nullptr)
        return nullptr;
    if (data->u32Kind != kind || data->pvValue == nullptr) {
        OS_LOG_ERROR("The ID is of another kind %s...%u", data->szId, unsigned(data->u32Kind));
        return nullptr;
    }
    return data->pvValue;
}

} // namespace

const char* CDeviceConfig::DeviceConfigGetString(const char* id)
{
    OS_REQUIRE_IMPL(m_pdeviceconfigimpl, nullptr);
    const DeviceConfigData* const data = Lookup(m_pdeviceconfigimpl, id);
    return data != nullptr ? static_cast<const char*>(data->pvValue) : nullptr;
}

// The composed ID lives in the shared work buffer, which the lookup only reads, so it stays intact
// through the search.
const char* CDeviceConfig::DeviceConfigGetString(const char* name, const char* context)
{
    OS_REQUIRE_IMPL(m_pdeviceconfigimpl, nullptr);
    return DeviceConfigGetString(m_pdeviceconfigimpl->Compose(name, context));
}

// Reads leading digits as atoi does, so "300dpi" gives 300. The answer 0 can mean a stored zero, a
// text that is no number, a missing ID or a record of another kind.
long CDeviceConfig::DeviceConfigGetLong(const char* id)
{
    OS_REQUIRE_IMPL(m_pdeviceconfigimpl, 0);
    const DeviceConfigData* const data = Lookup(m_pdeviceconfigimpl, id);
    // Only a text can be read as a number; the other kinds hold binary cells.
    if (data == nullptr || data->u32Kind != DC_KIND_STRING || data->pvValue == nullptr)
        return 0;
    return std::atoi(static_cast<const char*>(data->pvValue));
}

long CDeviceConfig::DeviceConfigGetLong(const char* name, const char* context)
{
    OS_REQUIRE_IMPL(m_pdeviceconfigimpl, 0);
    return DeviceConfigGetLong(m_pdeviceconfigimpl->Compose(name, context));
}

const DeviceConfigRange* CDeviceConfig::DeviceConfigGetRange(const char* id)
{
    OS_REQUIRE_IMPL(m_pdeviceconfigimpl, nullptr);
    return static_cast<const DeviceConfigRange*>(LookupKind(m_pdeviceconfigimpl, id, DC_KIND_RANGE));
}

const DeviceConfigRange* CDeviceConfig::DeviceConfigGetRange(const char* name, const char* context)
{
    OS_REQUIRE_IMPL(m_pdeviceconfigimpl, nullptr);
    return DeviceConfigGetRange(m_pdeviceconfigimpl->Compose(name, context));
}

// Returns the count cell: for the items "a" and "b", element 0 is 2 and elements 1 and 2 hold the
// addresses of their texts.
const uint64_t* CDeviceConfig::DeviceConfigGetEnum(const char* id)
{
    OS_REQUIRE_IMPL(m_pdeviceconfigimpl, nullptr);
    return static_cast<const uint64_t*>(LookupKind(m_pdeviceconfigimpl, id, DC_KIND_ENUM));
}

const uint64_t* CDeviceConfig::DeviceConfigGetEnum(const char* name, const char* context)
{
    OS_REQUIRE_IMPL(m_pdeviceconfigimpl, nullptr);
    return DeviceConfigGetEnum(m_pdeviceconfigimpl->Compose(name, context));
}

EOSSTS CDeviceConfig::LogDCData()
{
    OS_REQUIRE_IMPL(m_pdeviceconfigimpl, OS_STS_FAIL);
    return m_pdeviceconfigimpl->LogDCData();
}

void CDeviceConfig::Unload()
{
    OS_REQUIRE_IMPL(m_pdeviceconfigimpl);
    m_pdeviceconfigimpl->Unload();
}
