// The device layer's exported plain functions: one XML task in and one reply out, and raw I/O control of the
// open scanner by numeric code.
#pragma once

#include "os_cosusb_codes.h"
#include "os_types.h"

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
}
