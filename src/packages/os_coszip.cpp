// The zip object's public face: every call forwards to the implementation.
#include "packages/os_coszip_impl.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

// Builds the CRC tables when an implementation object is made, and passes the public calls on to
// that object. COsZip creates its implementation in the constructor and deletes it in the
// destructor. Buffers, cipher keys and result marks live in the implementation, so one COsZip
// should not run two operations at once.
COsZipImpl::COsZipImpl()
{
    // Entry n is the CRC remainder of the single byte n, worked out bit by bit from the low end.
    // For n = 128, seven shifts bring it to 1 and the eighth step yields 0xEDB88320.
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        m_au32Crc[0][n] = c;
    }
    // Each further table gives the effect of a byte followed by one more zero byte. The first
    // table must be complete before this loop, as any of its 256 entries may be looked up.
    for (uint32_t n = 0; n < 256; ++n) {
        for (int slice = 1; slice < 8; ++slice)
            m_au32Crc[slice][n] = (m_au32Crc[slice - 1][n] >> 8) ^ m_au32Crc[0][m_au32Crc[slice - 1][n] & 0xFF];
    }
}

COsZipImpl::~COsZipImpl() = default;

COsZip::COsZip() : m_poszipimpl(OS_NEW(COsZipImpl)) {}

COsZip::~COsZip()
{
    OS_DELETE(m_poszipimpl);
}

// Goes to a static function, so the comment is not tied to this object and no implementation is
// needed.
void COsZip::SetComment(const char* a_szComment)
{
    COsZipImpl::SetComment(a_szComment);
}

// The last argument is accepted but has no effect.
EOSSTS COsZip::CompressStart(const char* a_szZipPath, const char* a_szPassword, bool a_blUseBaseName, bool)
{
    // The macro is given the status to answer with if there is no implementation object.
    OS_REQUIRE_IMPL(m_poszipimpl, OS_STS_FAIL);
    return m_poszipimpl->CompressStart(a_szZipPath, a_szPassword, a_blUseBaseName);
}

EOSSTS COsZip::CompressItem(OsFileInfo* a_posfileinfo, bool a_blCompress, OsFilePackageCallback a_pfnCallback,
                            OsFilePackageProgress* a_posprogress, unsigned char** a_ppu8Mapping,
                            const char* a_szPassword, const char* a_szName, const char* a_szItemType)
{
    OS_REQUIRE_IMPL(m_poszipimpl, OS_STS_FAIL);
    return m_poszipimpl->CompressItem(a_posfileinfo, a_blCompress, a_pfnCallback, a_posprogress, a_ppu8Mapping,
                                      a_szPassword, a_szName, a_szItemType);
}

EOSSTS COsZip::CompressFinalize(EOSSTS a_eosstsStatus, const char* a_szComment)
{
    OS_REQUIRE_IMPL(m_poszipimpl, OS_STS_FAIL);
    return m_poszipimpl->CompressFinalize(a_eosstsStatus, a_szComment);
}

EOSSTS COsZip::Compress(const char* a_szZipPath, const char* a_szPassword, const char* a_szComment,
                        const char* a_szSource, bool a_blCompress, OsFilePackageCallback a_pfnCallback,
                        OsFilePackageProgress* a_posprogress)
{
    OS_REQUIRE_IMPL(m_poszipimpl, OS_STS_FAIL);
    return m_poszipimpl->Compress(a_szZipPath, a_szPassword, a_szComment, a_szSource, a_blCompress, a_pfnCallback,
                                  a_posprogress);
}

EOSSTS COsZip::GetBasePath(char* a_szBuffer, unsigned long a_ulSize)
{
    OS_REQUIRE_IMPL(m_poszipimpl, OS_STS_FAIL);
    return m_poszipimpl->GetBasePath(a_szBuffer, a_ulSize);
}

EOSSTS COsZip::GetZipFilename(char* a_szBuffer, unsigned long a_ulSize)
{
    OS_REQUIRE_IMPL(m_poszipimpl, OS_STS_FAIL);
    return m_poszipimpl->GetZipFilename(a_szBuffer, a_ulSize);
}

// A null password is passed along as it is; an encrypted entry is refused later if the password
// that reaches it is null or empty.
EOSSTS COsZip::Decompress(const char* a_szZipPath, const char* a_szPassword, const char* a_szDestination,
                          OsFilePackageCallback a_pfnCallback, OsFilePackageProgress* a_posprogress, bool a_blMoveUp)
{
    OS_REQUIRE_IMPL(m_poszipimpl, OS_STS_FAIL);
    return m_poszipimpl->Decompress(a_szZipPath, a_szPassword, a_szDestination, a_pfnCallback, a_posprogress,
                                    a_blMoveUp);
}

EOSSTS COsZip::GetComment(const char* a_szZipPath, char** a_pszComment)
{
    OS_REQUIRE_IMPL(m_poszipimpl, OS_STS_FAIL);
    return m_poszipimpl->GetComment(a_szZipPath, a_pszComment);
}
