// Whether a test tool stands in for the scanner service.
#pragma once

// VTX_LEXTSTASQESCANNERSERVICE, read once a process.
bool IsLexTstAsQeScannerService();
