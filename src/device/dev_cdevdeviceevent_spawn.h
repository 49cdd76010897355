// The button program launch's process-wide state.
#pragma once

// Forgets the last accepted press, so that a test's first press is not debounced by an earlier one.
void DevEventSpawnResetForTest();
