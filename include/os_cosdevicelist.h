// A thread-safe list of found-scanner records, with its XML form and the list files of the scanner service.
// Look-ups return with the list's lock held in every outcome; the caller ends with LinkUnlock.
// Any thread may use a list. The lock is a spin lock and not recursive: while holding it, call only LinkGetNext,
// LinkRemove without locking, LinkRemoveRecord, LinkCreate with an insertion point, and the static record helpers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "os_cosusbfind.h"
#include "os_types.h"

class COsDeviceListImpl;
class COsDnsResolver;

// Called under the list's lock with a copy of the record: it must not take that lock again nor keep the pointer.
using OsDeviceListCallback = void (*)(OsUsbFind* a_posusbfind, void* a_pvArg);

class OS_EXPORT COsDeviceList
{
public:
    COsDeviceList();
    ~COsDeviceList();
    COsDeviceList(const COsDeviceList&) = delete;
    COsDeviceList& operator=(const COsDeviceList&) = delete;

    // The list lock and plain list operations. Records stay the list's; a pointer is valid only while the lock is
    // held. The first record or null; with the lock flag the lock is taken and stays held, also on an empty list.
    OsUsbFind* LinkGetFirstAndLock(const char* a_szCaller, const char* a_szFile, int a_iLine, bool a_blLock);
    // The record after this one, or null at the end or for a null record; the caller holds the lock.
    OsUsbFind* LinkGetNext(OsUsbFind* a_posusbfind);
    void LinkUnlock();
    // Adds a copy at the tail, after the given record or as the new head; false when no slot could be had. With an
    // insertion point or the new-head flag the caller holds the lock, which is released on return, also on failure.
    bool LinkCreate(const OsUsbFind* a_posusbfind, OsUsbFind* a_posusbfindAfter = nullptr, bool a_blNewHead = false);
    // Adds a copy at the tail and returns the new element, or null; the caller ends with LinkUnlock either way.
    OsUsbFind* LinkCreateAndLock(const OsUsbFind* a_posusbfind);
    // These two take the lock themselves.
    bool LinkIsEmpty();
    void LinkRemoveAll();
    // Removes the first record of the key's wire and ids whose serial number agrees (or either is empty). With the
    // lock flag false the caller holds the lock.
    void LinkRemove(const OsUsbFind* a_posusbfindKey, bool a_blLock);
    // Removes exactly this record of the list (not another one with the same ids); the caller holds the lock.
    void LinkRemoveRecord(const OsUsbFind* a_posusbfindRecord);

    // Look-ups: the matching record (still the list's) or null; both return with the lock held, found or not.
    OsUsbFind* FindAndLock(const char* a_szCaller, const char* a_szFile, int a_iLine, const OsUsbFind* a_posusbfindKey,
                           bool a_blCache, bool a_blIdsOnly);
    OsUsbFind* FindDnsAndLock(const char* a_szCaller, const char* a_szFile, int a_iLine,
                              const OsUsbFind* a_posusbfindKey);
    // A new list of copies (the caller deletes it), null when nothing matched the filter's wire or memory ran out.
    // Takes the source's lock: never call it while holding that lock.
    static COsDeviceList* GetSnapshot(COsDeviceList* a_posdevicelist, const OsUsbFind* a_posusbfindFilter);

    // The found/not-found sweep of a discovery scan; staticip records are never swept. Both take the lock; the
    // callback is told of each removed record under it.
    void DeviceFoundClearAll();
    void DeviceFoundRemoveIfNotFound(OsDeviceListCallback a_pfnCallback, void* a_pvArg);

    // The field-wise merge: texts when not empty and fitting, numbers when not zero, flags only set. True; false
    // for a null target (or source). A record inside a list is merged only under that list's lock.
    static bool
    Update(OsUsbFind* a_posusbfind, EOSUSBWIRE a_eosusbwire, const char* a_szGroup, const char* a_szModelName,
           const char* a_szSerialNumber, uint64_t a_sizetMaxChunkSize, void* a_pvHandle, EOSUSBVERSION a_eosusbversion,
           int32_t a_lVid, int32_t a_lPid, const OsScsiInquiry* a_posscsiinquiry, EOSUSBCONNECTION a_eosusbconnection,
           const char* a_szAddress, const char* a_szDeviceFileName, const char* a_szDeviceType,
           const char* a_szFlatbedIntegrated, EOSUSBFINDFLAGS a_eosusbfindflags, bool a_blSimDefault,
           EOSUSBMONITORACTION a_eosusbmonitoraction, bool a_blDeviceConfig, const char* a_szDeviceFriendlyName,
           const char* a_szFolder, const char* a_szMfg, const char* a_szMdl, bool a_blComplete, bool a_blFound,
           const char* a_szDirectory, const char* a_szResourceModelName, const char* a_szResourceDeviceType,
           const char* a_szResourceDeviceFileName, const char* a_szDeviceApi, uint32_t a_u32AdapterIndex,
           const char* a_szNicSuffix, const char* a_szNicDescription, const char* a_szNicFriendlyName,
           const char* a_szNicGuid, const OsUsbSsidName* a_posusbssidname, const char* a_szSsidAdhoc, uint32_t a_u32Mtu,
           const char* a_szIpdns, const char* a_szIpv4, const char* a_szIpv6, const uint8_t* a_pu8Ipv4,
           const uint8_t* a_pu8Ipv6, const char* a_szLockPortIn, const char* a_szLockPortOut,
           const char* a_szEventPortIn, const char* a_szServiceName, uint32_t a_u32Ttl, const char* a_szHostName,
           const char* a_szMdnsName, uint16_t a_u16Priority, uint16_t a_u16Weight, const char* a_szNetSerialNumber,
           const uint8_t* a_pu8Text, bool a_blStaticipOnline, EOSSOCKETTLS a_eossockettls,
           EOSMDNSNEEDED a_eosmdnsneeded, int32_t a_lRev, const char* a_szUsbSerialNumber,
           const char* a_szMinimumSerialNumber, const char* a_szMaximumSerialNumber, int64_t a_llTimeSeen);
    static bool Update(OsUsbFind* a_posusbfindTarget, const OsUsbFind* a_posusbfindSource);
    // On marks a network record as gone (refused for staticip); off clears the mark and rearms the countdown.
    static void SetSurpriseRemoval(OsUsbFind* a_posusbfind, bool a_blOn);
    // True once the countdown of a marked record has run out; before that each call counts down, clears the mark
    // and sets the flag. False for a null or unmarked record.
    static bool GetSurpriseRemoval(OsUsbFind* a_posusbfind, bool* a_pblRemoved);

    // Serial numbers as 64-bit numbers: the leading decimal digits, 0 without any, saturating.
    static uint64_t SerialNumberToNumber(const char* a_szSerialNumber);

    // Device-list XML.
    // Empties the list and reads the text, the current model's device configuration, or with all every installed
    // model's: OS_STS_SUCCESS or OS_STS_FAIL (a failing model of all is only logged).
    EOSSTS Load(bool a_blAll, const char* a_szText);
    // Adds the entries of the text or of the library's device configuration; true also when the model does not
    // use the scanner service (nothing is added), false when the text cannot be read.
    bool LoadHelper(const char* a_szLibraryPath, const char* a_szText);
    // A new zero-filled array of 65 records (at most 64 entries, a zero record after them); freed with COsMem::Free.
    static OsUsbFind* ParseDeviceList(const char* a_szLibraryPath, const char* a_szText);
    // The list (or, without one, the record) as XML: the buffer, cleared first, or without one a new 256 KiB buffer
    // that the caller frees with COsMem::Free; null when the text does not fit or memory runs out. Takes the list's
    // lock and resolves names while holding it.
    static char* CreateDeviceList(COsDeviceList* a_posdevicelist, bool a_blPnpList, const OsUsbFind* a_posusbfind,
                                  char* a_szBuffer, size_t a_sizetBuffer, const OsUsbFind* a_posusbfindFilter,
                                  bool a_blStaticDuplicates, bool a_blAddressChoice, COsDnsResolver* a_posdnsresolver,
                                  bool a_blStoredAddress, bool a_blProcessId, bool a_blNoUsb);
    // Whether the library's model uses the scanner service. Every output is optional; the text output receives
    // its configuration's device list, freed by the caller with COsMem::Free (null when the library is missing).
    static bool IsQeScannerServiceSupported(const char* a_szLibraryPath, char** a_pszText, bool* a_pblNetworkCapable,
                                            bool* a_pblNotSpecialFolder);

    // List files of the scanner service.
    // Writes the list into the named list file, or deletes the file (a pattern such as "*.pnp.list") for a null
    // list: OS_STS_SUCCESS (also when unchanged or not armed), OS_STS_BADARG for a bad name, else OS_STS_FAIL or
    // the write's status. Two updates of one name are serialised; the caller text and line are for the log.
    static EOSSTS UpdateFile(const char* a_szName, COsDeviceList* a_posdevicelist, const OsUsbFind* a_posusbfindFilter,
                             COsDnsResolver* a_posdnsresolver, COsDeviceList* a_posdevicelistStatic,
                             bool a_blStoredAddress, bool a_blStaticDuplicates, const char* a_szCaller, int a_iLine);
    // Empties (or, without a user name, deletes) the current user's copies of the model lists.
    static void ClearUserPnpListFiles();
    // Keeps the ADF scanners' pairings with accessory flatbeds in step with a model list that has just changed;
    // all three null refresh the pairings of models whose drivers do not use the scanner service.
    static void ManageAccessoryFlatbed(const char* a_szText, const char* a_szName, const char* a_szPath);

    // Set by the presence monitor while it runs in the scanner service; list files are written only then.
    static std::atomic<bool> s_blOsDeviceListUpdateFileArmed;

private:
    friend class COsDeviceListImpl;
    COsDeviceListImpl* m_posdevicelistimpl;
};
