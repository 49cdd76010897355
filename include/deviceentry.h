// The device layer's exported plain functions: one XML task in and one reply out, and raw I/O control of the
// open scanner by numeric code.
#pragma once

#include "os_cosusb_codes.h"
#include "os_types.h"

struct OsUsbCallback;

extern "C" {
// The reply is never null and stays valid until the next call.
OS_EXPORT const char* ScannerEntry(const char* a_szTask);
OS_EXPORT EOSSTS DeviceControl(EOSUSBIOCTL a_eosusbioctl, unsigned char* a_pu8In, unsigned int a_uIn,
                               unsigned char* a_pu8Out, unsigned int a_uOut, unsigned int* a_puReturned);
OS_EXPORT EOSSTS DeviceControlWithTimeout(EOSUSBIOCTL a_eosusbioctl, unsigned char* a_pu8In, unsigned int a_uIn,
                                          unsigned char* a_pu8Out, unsigned int a_uOut, unsigned int* a_puReturned,
                                          unsigned int a_uTimeout);
// Rebuilds this model's filter file of the scanner service from its device list: "success" or "fail".
OS_EXPORT const char* PrimeFilterFile();
// The presence monitor's entry: configure, monitor and register-callback roles. The reply is never null.
OS_EXPORT const char* DeviceEvent(const char* a_szTask);
// Button monitoring of scanners that report presses over HTTP, and of older USB scanners through their driver.
OS_EXPORT const char* DeviceEventHttp(const char* a_szTask);
OS_EXPORT const char* DeviceEventLegacy(const char* a_szTask);
// Starts the program of a pressed button from the model's .buttons file; a null or empty folder is the current
// model.
OS_EXPORT void Spawn(unsigned char a_u8Button, const char* a_szFolder);
// Launches the button named by the fourth byte of a connection's interrupt data: 0 handled, 1 bad argument.
OS_EXPORT int InterruptIoctlStatusCallback(OsUsbCallback* a_posusbcallback);
}
