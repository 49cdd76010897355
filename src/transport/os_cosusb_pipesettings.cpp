// The pipe settings that the USB and the socket path answer alike: a pipe's time-out, its retry setting and the
// chunk sizes. Each path passes what differs; a wrong size is logged under the calling path's file, which is what
// the log filters of each path match.
#include <cstring>

#include "runtime/os_base_log.h"
#include "transport/os_cosusb_impl.h"

namespace {

constexpr uint64_t kRetrySize = 2 * sizeof(int32_t);
// A bulk-out chunk query of this size asks for the packet size, as four bytes.
constexpr uint64_t kChunkQueryPacket = 63;
constexpr uint64_t kChunkInterrupt = 8;

} // namespace

EOSSTS COsUsbImpl::PipeSetTimeout(EOSUSBPIPE a_eosusbpipe, const void* a_pvCommand, uint64_t a_u64Command,
                                  void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned, uint32_t a_u32DefaultMs,
                                  const char* a_szFile, int a_iLine)
{
    if (a_pvCommand != nullptr && a_u64Command != sizeof(uint32_t)) {
        OS_LOG_AT(a_szFile, a_iLine, OS_LOG_FLAG_ERROR,
                  "usb>>> timeout command value must be exactly four bytes in size...%d", int(a_u64Command));
        return OS_STS_FAIL;
    }
    if (a_pvData != nullptr && a_u64Data != sizeof(uint32_t)) {
        OS_LOG_AT(a_szFile, a_iLine, OS_LOG_FLAG_ERROR,
                  "usb>>> timeout data return must be exactly four bytes in size...%d", int(a_u64Data));
        return OS_STS_FAIL;
    }
    uint32_t value = a_u32DefaultMs;
    if (a_pvCommand != nullptr)
        std::memcpy(&value, a_pvCommand, sizeof value);
    const uint32_t previous = SetTimeout(a_eosusbpipe, value);
    if (a_pvData != nullptr) {
        std::memcpy(a_pvData, &previous, sizeof previous);
        *a_pu64Returned = sizeof previous;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::PipeSetRetry(EOSUSBPIPE a_eosusbpipe, const void* a_pvCommand, uint64_t a_u64Command, void* a_pvData,
                                uint64_t a_u64Data, uint64_t* a_pu64Returned, const char* a_szFile, int a_iLine)
{
    if (a_pvCommand != nullptr && a_u64Command != kRetrySize) {
        OS_LOG_AT(a_szFile, a_iLine, OS_LOG_FLAG_ERROR,
                  "usb>>> retry command value must be exactly eight bytes in size...%d", int(a_u64Command));
        return OS_STS_FAIL;
    }
    if (a_pvData != nullptr && a_u64Data != kRetrySize) {
        OS_LOG_AT(a_szFile, a_iLine, OS_LOG_FLAG_ERROR,
                  "usb>>> retry data return must be exactly eight bytes in size...%d", int(a_u64Data));
        return OS_STS_FAIL;
    }
    int32_t* const setting = m_pstate->pipes.ai32Retry[a_eosusbpipe];
    if (a_pvCommand != nullptr)
        std::memcpy(setting, a_pvCommand, kRetrySize);
    else
        setting[0] = setting[1] = 0;
    if (a_pvData != nullptr) {
        std::memcpy(a_pvData, setting, kRetrySize);
        *a_pu64Returned = a_u64Data;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::PipeChunkSize(EOSUSBIOCTL a_eosusbioctl, void* a_pvData, uint64_t a_u64Data,
                                 uint64_t* a_pu64Returned, uint32_t a_u32Packet, uint64_t a_u64Control,
                                 const char* a_szFile, int a_iLine)
{
    if (a_pvData == nullptr) {
        *a_pu64Returned = a_u64Data;
        return OS_STS_SUCCESS;
    }
    if (a_eosusbioctl == OS_USBIOCTL_GETCHUNKSIZEBULKOUT && a_u64Data == kChunkQueryPacket) {
        std::memcpy(a_pvData, &a_u32Packet, sizeof a_u32Packet);
        *a_pu64Returned = sizeof a_u32Packet;
        return OS_STS_SUCCESS;
    }
    if (a_u64Data != sizeof(uint32_t) && a_u64Data != sizeof(uint64_t)) {
        OS_LOG_AT(a_szFile, a_iLine, OS_LOG_FLAG_ERROR,
                  "usb>>> getchunksize data return must be 4 or 8 bytes in size...%d", int(a_u64Data));
        return OS_STS_FAIL;
    }
    uint64_t answer = CalculateMaxChunkSize(Info()->osusbfind.eosusbwire, true);
    if (a_eosusbioctl == OS_USBIOCTL_GETCHUNKSIZECONTROL)
        answer = a_u64Control;
    else if (a_eosusbioctl == OS_USBIOCTL_GETCHUNKSIZEINTERRUPT)
        answer = kChunkInterrupt;
    if (a_u64Data == sizeof(uint32_t)) {
        const uint32_t narrow = uint32_t(answer);
        std::memcpy(a_pvData, &narrow, sizeof narrow);
    } else {
        std::memcpy(a_pvData, &answer, sizeof answer);
    }
    *a_pu64Returned = a_u64Data;
    return OS_STS_SUCCESS;
}
