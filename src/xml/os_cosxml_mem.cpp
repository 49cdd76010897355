// Tracked memory for the XML module.
#include "xml/os_cosxml_mem.h"

#include <cstdlib>

#include "os_cosmem.h"

void* OsXmlMemAlloc(size_t a_sizetBytes, const char* a_szFile, int a_iLine)
{
    if (COsMem* mem = g_posmem)
        return mem->Alloc(a_sizetBytes, a_szFile, a_iLine);
    // Before the services start: plain zeroed memory.
    return std::calloc(1, a_sizetBytes == 0 ? 1 : a_sizetBytes);
}

void OsXmlMemFree(void* a_pvMem, const char* a_szFile, int a_iLine)
{
    if (a_pvMem == nullptr)
        return;
    if (COsMem* mem = g_posmem)
        mem->Free(a_pvMem, a_szFile, a_iLine);
    else
        std::free(a_pvMem);
}
