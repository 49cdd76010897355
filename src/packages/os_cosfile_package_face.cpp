// The package operations of the file object's public face: each forwards to the implementation.
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_impl.h"

EOSSTS COsFile::Package(const char* a_szPackage, const char* a_szSource, bool a_blImages,
                        EOSFILEPACKAGE a_eosfilepackage, bool a_blRecurse, EOSFILECOMPRESSION a_eosfilecompression,
                        OsFilePackageCallback a_pfnCallback, const char* a_szName)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->Package(a_szPackage, a_szSource, a_blImages, a_eosfilepackage, a_blRecurse,
                                  a_eosfilecompression, a_pfnCallback, a_szName);
}

EOSSTS COsFile::Unpackage(const char* a_szDestination, const char* a_szPackage, bool a_blKeep,
                          OsFilePackageCallback a_pfnCallback, OsFilePackageProgress* a_posprogress, bool a_blDump)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->Unpackage(a_szDestination, a_szPackage, a_blKeep, a_pfnCallback, a_posprogress, a_blDump);
}

EOSSTS COsFile::PackageBegin(OsFilePackageDetails* a_posdetails, bool a_blImages, OsFilePackageCallback a_pfnCallback,
                             void* a_pvContext)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->PackageBegin(a_posdetails, a_blImages, a_pfnCallback, a_pvContext);
}

EOSSTS COsFile::PackageAdd(OsFilePackageDetails* a_posdetails, const char* a_szPath, const char* a_szName,
                           bool a_blRecurse, bool a_blDeleteAfter)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->PackageAdd(a_posdetails, a_szPath, a_szName, a_blRecurse, a_blDeleteAfter);
}

EOSSTS COsFile::PackageCreate(OsFilePackageDetails* a_posdetails, const char* a_szPath, bool a_blOverwrite)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->PackageCreate(a_posdetails, a_szPath, a_blOverwrite);
}

void COsFile::PackageEnd(OsFilePackageDetails* a_posdetails)
{
    OS_REQUIRE_IMPL(m_posfileimpl);
    m_posfileimpl->PackageEnd(a_posdetails);
}
