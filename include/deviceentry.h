// The device layer's exported plain functions: one XML task in and one reply out, and raw I/O control of the
// open scanner by numeric code.
#pragma once

#include "os_cosusb_codes.h"
#include "os_types.h"

struct OsUsbCallback;

extern "C" {
// One XML task of the device's command set; the first must hold interfaceopen. The reply is never null ("fail" on
// every failure), belongs to the library and stays valid until the calling thread's next call of this entry: each
// thread is given its own copy (of the 64 threads that called last). Any thread: tasks run one at a time,
// under one lock that also covers the device's creation and deletion. A task sent on the thread that runs a task (by
// a device manager or a callback) is answered "busy" at once. Callbacks come from the library's own threads, never
// from the thread that runs a task nor with its lock held, and may call any entry.
OS_EXPORT const char* ScannerEntry(const char* a_szTask);
// Raw I/O control of the open scanner by code, with the pipe's own time-out or the one given (ms). The transfer's
// status, OS_STS_FAIL without a device. Takes no task lock: runs beside a task, each pipe waiting for its own
// transfer. While a task is still making the device, a call from another thread waits for that task. A close cancels
// the transfers still running and deletes the device once they have returned; a call made while it does so gets
// OS_STS_FAIL. Code 38 closes the device (OS_STS_SUCCESS); sent from inside a task (by a device manager or a
// callback), once that task has returned. While legacy button monitoring runs, its own connection takes every code.
OS_EXPORT EOSSTS DeviceControl(EOSUSBIOCTL a_eosusbioctl, unsigned char* a_pu8In, unsigned int a_uIn,
                               unsigned char* a_pu8Out, unsigned int a_uOut, unsigned int* a_puReturned);
OS_EXPORT EOSSTS DeviceControlWithTimeout(EOSUSBIOCTL a_eosusbioctl, unsigned char* a_pu8In, unsigned int a_uIn,
                                          unsigned char* a_pu8Out, unsigned int a_uOut, unsigned int* a_puReturned,
                                          unsigned int a_uTimeout);
// Rebuilds this model's filter file of the scanner service from its device list: the static text "success" or
// "fail".
OS_EXPORT const char* PrimeFilterFile();
// The presence monitor's entry: configure, monitor and register-callback roles. The reply is never null,
// belongs to the library and stays valid until the calling thread's next call of this entry. Any thread: one lock
// covers the object's creation, its tasks and its detachment; a closed object's watches and transport end after that
// lock is let go, so that their callbacks ("filtersupdated", pnpchange) may call this entry. A task from the thread
// that runs one is answered "busy".
OS_EXPORT const char* DeviceEvent(const char* a_szTask);
// Button monitoring of scanners that report presses over HTTP, and of older USB scanners through their driver.
// Replies as DeviceEvent; tasks run one at a time, except that interfaceclose and monitorend may end a running one.
// A task from the thread that runs one is answered "busy".
OS_EXPORT const char* DeviceEventHttp(const char* a_szTask);
OS_EXPORT const char* DeviceEventLegacy(const char* a_szTask);
// Starts the program of a pressed button from the model's .buttons file; a null or empty folder is the current
// model. Any thread; a second press within the debounce time is dropped.
OS_EXPORT void Spawn(unsigned char a_u8Button, const char* a_szFolder);
// Launches the button named by the fourth byte of a connection's interrupt data: 0 handled, 1 bad argument. A
// connection callback, on its interrupt thread.
OS_EXPORT int InterruptIoctlStatusCallback(OsUsbCallback* a_posusbcallback);
}
