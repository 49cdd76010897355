// Filter files of the scanner service: what the monitor and the priming of a model's filter share.
#pragma once

// Removes the elements that never belong in a filter or pnp-list text written from a device configuration
// (simdefault, usenewpnplist, uselocalfolder, validate, compname), every occurrence with its indentation and line
// break, in place; with prettify the text is then re-indented in the same buffer of size bytes.
void FilterPnpListTagCleanup(char* text, unsigned long size, bool prettify);
