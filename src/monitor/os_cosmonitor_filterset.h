// One run of the filter configuration: its settings, hand-shake files and what the steps share.
#pragma once

#include <cstdint>
#include <string>

#include "network/rest/os_coswebapi.h"
#include "os_types.h"

class COsSocket;
struct OsMonitorState;

struct OsFilterSetRun
{
    explicit OsFilterSetRun(OsMonitorState& a_state) : state(a_state) {}

    OsMonitorState& state;
    int32_t i32Delay = 0; // D: the time the service gets for one bounce
    int iTls = 0;
    std::string model;
    std::string pi;
    std::string piFilterSet;
    std::string piStatus;
    std::string filter;
    std::string inquiry;
    std::string pnpList;
    bool blSingle = false; // the scanner reported single-user mode
    WebApiData data{};
    OsUsbFind* pslots = nullptr; // the scanner's records, freed with the run
    char* pszReply = nullptr;    // handed to the caller on success
};

// The model folder treated as having no network wire on USB.
inline constexpr char OS_FILTERSET_NOWIRE_MODEL[] = "vtx_m40xxwn";
inline constexpr char OS_FILTERSET_EMPTY_LIST[] = "<devicelist></devicelist>";

// The filter written, with the lock time-out and flush of the step.
EOSSTS OsFilterSetWrite(const OsFilterSetRun& a_run, const std::string& a_text, int a_iLockMs, bool a_blFlush);
// The model's .pnp.list waited for: emptied (or missing) when a_blEmpty, else grown past 50 bytes.
EOSSTS OsFilterSetWaitList(const OsFilterSetRun& a_run, bool a_blEmpty, int32_t a_i32Timeout);
// The pairing path: the scanners of the pairing ids asked, and the final bounce.
EOSSTS OsFilterSetPairing(OsFilterSetRun& a_run, const char* a_szPairingIds);
// The final bounce of the pairing and the inquiry path: the scanner's device list set and the service's answer
// taken as the reply.
EOSSTS OsFilterSetFinalBounce(OsFilterSetRun& a_run);
