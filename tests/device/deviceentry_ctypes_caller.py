"""A foreign caller of the installed library: loads it with ctypes, opens a standalone device, asks for the
version, closes, and prints each reply's status word. Exits 0 only when every word is the expected one."""
import ctypes
import os
import re
import sys

TASK = ("<task bytes='00000000000000000000' id='%020d' reply='00000000000000000000'>\n%s\n</task>")


def status(reply):
    found = re.search(r"<status>([^<]*)</status>", reply)
    return found.group(1) if found else ""


def main(library):
    # A sanitizer run time preloaded for the library is not for the programs the library starts.
    os.environ.pop("LD_PRELOAD", None)
    device = ctypes.CDLL(library)
    device.ScannerEntry.restype = ctypes.c_char_p
    device.ScannerEntry.argtypes = [ctypes.c_char_p]
    steps = [
        ("<interfaceopen><standalone>true</standalone></interfaceopen>", "success"),
        ("<getversionuser/>", "success"),
        ("<scanbegin/>", "invalidstate"),
        ("<interfaceclose/>", "success"),
    ]
    good = True
    for number, (body, expected) in enumerate(steps, start=1):
        reply = device.ScannerEntry((TASK % (number, body)).encode()).decode()
        word = status(reply)
        print("%-70s %s" % (body, word))
        good = good and word == expected
        if body == "<getversionuser/>" and "<versiondevice>" not in reply:
            print("no versiondevice in: " + reply)
            good = False
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
