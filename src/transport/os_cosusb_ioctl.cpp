// The public I/O control entry, the chunk-size rule, the simulated device and the traffic log hook.
#include <chrono>
#include <cstring>
#include <thread>

#include "network/os_cosusb_tables.h"
#include "os_coscfg.h"
#include "os_coslog.h"
#include "os_cossocket.h"
#include "runtime/os_base_log.h"
#include "transport/os_cosusb_impl.h"
#include "transport/os_cosusb_ping.h"
#include "transport/os_cosusb_trafficlog.h"

namespace {

constexpr uint64_t kChunkUsbSlow = 262144;
constexpr uint64_t kChunkUsbTwoImages = 2097152;
constexpr uint64_t kChunkUsb = 4194304;
constexpr uint64_t kChunkSocket = 1048576;
constexpr uint64_t kChunk1394 = 2097152;
constexpr uint32_t kUsbVersionSlow = 0x102;

} // namespace

namespace {

// The calls this thread is inside, innermost first.
thread_local OsUsbCallScope* t_pinnermost = nullptr;

} // namespace

OsUsbCallScope::OsUsbCallScope(COsUsbImpl& a_impl) : m_impl(a_impl), m_pouter(t_pinnermost)
{
    t_pinnermost = this;
    for (const OsUsbCallScope* outer = m_pouter; outer != nullptr; outer = outer->m_pouter) {
        if (&outer->m_impl == &m_impl) {
            ++m_impl.m_i32Calls;
            return;
        }
    }
    for (;;) {
        while (m_impl.m_blHoldOff.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++m_impl.m_i32Calls;
        if (!m_impl.m_blHoldOff.load())
            return;
        --m_impl.m_i32Calls;
    }
}

OsUsbCallScope::~OsUsbCallScope()
{
    --m_impl.m_i32Calls;
    t_pinnermost = m_pouter;
}

int32_t OsUsbCallScope::OnThisThread(const COsUsbImpl& a_impl)
{
    int32_t calls = 0;
    for (const OsUsbCallScope* scope = t_pinnermost; scope != nullptr; scope = scope->m_pouter)
        calls += &scope->m_impl == &a_impl ? 1 : 0;
    return calls;
}

EOSSTS COsUsb::Ioctl(EOSUSBIOCTL a_eosusbioctl, void* a_pvCommand, uint64_t a_u64Command, void* a_pvData,
                     uint64_t a_u64Data, uint64_t* a_pu64Returned, uint32_t a_u32TimeoutMs)
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    return m_posusbimpl->IoctlEntry(a_eosusbioctl, a_pvCommand, a_u64Command, a_pvData, a_u64Data, a_pu64Returned,
                                    a_u32TimeoutMs);
}

EOSSTS COsUsbImpl::IoctlEntry(EOSUSBIOCTL a_eosusbioctl, void* a_pvCommand, uint64_t a_u64Command, void* a_pvData,
                              uint64_t a_u64Data, uint64_t* a_pu64Returned, uint32_t a_u32TimeoutMs)
{
    OsUsbCallScope call(*this);
    OsUsbInfo* const info = Info();
    if (info == nullptr) {
        OS_LOG_ERROR("usb>>> must call init first...");
        return OS_STS_FAIL;
    }
    if (m_pstate->lIsOpen == 0) {
        OS_LOG_ERROR("m_lIsOpen isn't set...%d", a_eosusbioctl);
        return OS_STS_FAIL;
    }
    const uint32_t wire = info->osusbfind.eosusbwire;
    const uint64_t chunk = CalculateMaxChunkSize(wire, true);
    if (a_u64Data > chunk) {
        OS_LOG_ERROR("usb>>> ioctl data size exceeds max chunk size...%ld > %ld", long(a_u64Data), long(chunk));
        return OS_STS_FAIL;
    }
    if (OsUsbWireIsNetwork(int32_t(wire)))
        return IoctlSocket(a_eosusbioctl, a_pvCommand, a_u64Command, a_pvData, a_u64Data, a_pu64Returned, false,
                           a_u32TimeoutMs);
    if (OsUsbWireIsUsbLike(int32_t(wire))) {
        const EOSSTS status =
            Ioctl(a_eosusbioctl, a_pvCommand, a_u64Command, a_pvData, a_u64Data, a_pu64Returned, false, a_u32TimeoutMs);
        OS_LOG_PROGRESS("USBSTS: %d", status);
        return status;
    }
    OS_LOG_ERROR("unrecognized eosusbwire...%d", wire);
    return OS_STS_FAIL;
}

uint64_t COsUsbImpl::CalculateMaxChunkSize(uint32_t a_u32Wire, bool a_blUseCached)
{
    OsUsbState& state = *m_pstate;
    if (a_blUseCached && state.u64MaxChunkSize != 0)
        return state.u64MaxChunkSize;
    uint64_t chunk = 0;
    if (a_u32Wire == OS_USBWIRE_USB) {
        chunk = uint64_t(OsUsbCfgNumber(OS_CFG_TAG_FORCEMAXCHUNKUSB));
        if (chunk == 0) {
            const OsUsbInfo* const info = Info();
            const OsUsbOpenPipe* const pipes = state.osusbopen.aosusbopenpipe;
            if (info != nullptr && info->osusbfind.eosusbversion < kUsbVersionSlow)
                chunk = kChunkUsbSlow;
            else if (pipes[OS_USBPIPE_IMAGEFRONT].eosusbpipe != 0 && pipes[OS_USBPIPE_IMAGEREAR].eosusbpipe != 0)
                chunk = kChunkUsbTwoImages;
            else
                chunk = kChunkUsb;
        }
        OS_LOG_DEBUG("usb>>> chunk size...%u", unsigned(chunk));
        OS_LOG_DEBUG("Chunk size...%u", unsigned(chunk));
    } else if (OsUsbWireIsNetwork(int32_t(a_u32Wire))) {
        const int64_t forced = OsUsbCfgNumber(OS_CFG_TAG_FORCEMAXCHUNKSOCKET);
        // A negative low word is a fixed size in its low 31 bits, with no look at the socket.
        if (int32_t(uint32_t(forced)) < 0) {
            chunk = uint64_t(forced) & 0x7FFFFFFFu;
        } else {
            chunk = forced == 0 ? kChunkSocket : uint64_t(forced);
            unsigned long send = 0;
            unsigned long receive = 0;
            OsUsbSocketUse use(m_pstate, OS_USBPIPE_BULKIN);
            COsSocket* const socket = use.Socket();
            if (socket != nullptr && socket->GetBufferSizes(&send, &receive) == OS_STS_SUCCESS) {
                if (socket->SetBufferSizes(send, static_cast<unsigned long>(chunk)) != OS_STS_SUCCESS) {
                    socket->SetBufferSizes(send, receive);
                    OS_LOG_DEBUG("usb>>> SetBufferSizes failed for %d", int(chunk));
                } else if (socket->GetBufferSizes(&send, &receive) == OS_STS_SUCCESS && receive < chunk) {
                    chunk = receive;
                }
            }
            OS_LOG_DEBUG("usb>>> chunk size...%u (%u/%u)", unsigned(chunk), unsigned(send), unsigned(receive));
        }
    } else if (a_u32Wire == OS_USBWIRE_1394) {
        chunk = uint64_t(OsUsbCfgNumber(OS_CFG_TAG_FORCEMAXCHUNK1394));
        if (chunk == 0)
            chunk = kChunk1394;
    } else {
        OS_LOG_ERROR("unrecognized eosusbwire...%d", a_u32Wire);
        return 0;
    }
    state.u64MaxChunkSize = chunk;
    return chunk;
}

EOSSTS COsUsbImpl::SetMinimumDataXfer(void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned)
{
    if (a_pvData != nullptr) {
        if (a_u64Data != sizeof(uint32_t)) {
            OS_LOG_ERROR("usb>>> minimumdataxfer must be 4 bytes in size...%d", int(a_u64Data));
            return OS_STS_FAIL;
        }
        std::memcpy(&m_pstate->usb.u32MinimumDataXfer, a_pvData, sizeof(uint32_t));
    }
    *a_pu64Returned = a_u64Data;
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::DeviceIoSimulation(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe, int32_t a_i32Reserved,
                                      void* a_pvCommand, uint64_t a_u64Command, void* a_pvData, uint64_t a_u64Data,
                                      uint64_t*)
{
    if (a_i32Reserved != 0) {
        OS_LOG_ERROR("usb>>> unexpected IOCTL...%d on pipe %d", a_eosusbioctl, a_eosusbpipe);
        return OS_STS_FAIL;
    }
    void* const function = m_pstate->callbacks.apfn[a_eosusbpipe][OS_USBCALLBACK_SIMULATION].load();
    if (function == nullptr)
        return OS_STS_FAIL;
    const auto simulation = reinterpret_cast<OsUsbSimulationFunction>(function);
    return simulation(a_eosusbioctl, 0, a_pvCommand, a_u64Command, a_pvData, a_u64Data);
}

void COsUsbImpl::Log(EOSUSBSTYLE a_eosusbstyle, EOSUSBIOCTL a_eosusbioctl, const void* a_pvCommand,
                     uint64_t a_u64Command, const void* a_pvData, uint64_t a_u64Data, const uint64_t* a_pu64Returned,
                     uint32_t a_u32TimeoutMs)
{
    if (!OsLogIsOn())
        return;
    const EOSUSBPIPE pipe = OsUsbPipeOfIoctl(a_eosusbioctl, false);
    int32_t pipeTimeout = -1;
    switch (a_eosusbioctl) {
    case OS_USBIOCTL_BULKIN:
    case OS_USBIOCTL_BULKOUT:
    case OS_USBIOCTL_IMAGEFRONT:
    case OS_USBIOCTL_IMAGEREAR:
    case OS_USBIOCTL_LOCKIN:
    case OS_USBIOCTL_LOCKOUT:
    case OS_USBIOCTL_MGRIN:
    case OS_USBIOCTL_MGROUT:
        pipeTimeout = int32_t(m_pstate->pipes.au32Timeout[pipe]);
        break;
    default:
        break;
    }
    size_t returned = 0;
    if (a_pu64Returned != nullptr)
        returned = size_t(*a_pu64Returned);
    OsUsbTrafficLog(a_eosusbstyle, a_eosusbioctl, a_pvCommand, size_t(a_u64Command), a_pvData, size_t(a_u64Data),
                    a_pu64Returned != nullptr ? &returned : nullptr, pipeTimeout, int32_t(a_u32TimeoutMs));
}
