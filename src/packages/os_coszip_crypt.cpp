// The zip CRC-32 and the traditional zip cipher, and the passwords of the protected log archives.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "os_build.h"
#include "os_coscfg.h"
#include "packages/os_coszip_impl.h"
#include "runtime/os_base_log.h"

// Computes the zip CRC-32, runs the traditional zip cipher and looks up the passwords for log
// archives. The cipher's state is three keys that advance with every plain byte, so
// CryptInitialize must come before an entry's first byte and the data must then pass through in
// order, without gaps. The key steps use the first CRC table, which the constructor fills.
// GetPassword answers from one buffer shared by the whole process.
uint32_t COsZipImpl::CrcUpdate(uint32_t crc, const uint8_t* data, size_t size) const
{
    // Eight bytes a step through the sliced table.
    while (size >= 8) {
        // The bytes are put together by hand, low byte first, so the result does not depend on the
        // machine's byte order or on alignment.
        const uint32_t low =
            crc ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24);
        // The first byte has seven more behind it in the step and uses table 7; the eighth has
        // none and uses table 0.
        crc = m_au32Crc[7][low & 0xFF] ^ m_au32Crc[6][(low >> 8) & 0xFF] ^ m_au32Crc[5][(low >> 16) & 0xFF] ^
              m_au32Crc[4][low >> 24] ^ m_au32Crc[3][data[4]] ^ m_au32Crc[2][data[5]] ^ m_au32Crc[1][data[6]] ^
              m_au32Crc[0][data[7]];
        data += 8;
        size -= 8;
    }
    // Takes the up to seven bytes left over: 21 bytes make two steps of eight and five single
    // ones.
    while (size-- > 0)
        crc = m_au32Crc[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    // This is the raw register. The caller starts it at all ones and inverts it at the end.
    return crc;
}

// Takes the plain byte, never the cipher byte. The order matters, as the second key uses the new
// first key and the third uses the new second.
void COsZipImpl::CryptUpdateKeys(uint8_t plain)
{
    m_au32Keys[0] = m_au32Crc[0][(m_au32Keys[0] ^ plain) & 0xFF] ^ (m_au32Keys[0] >> 8);
    m_au32Keys[1] = (m_au32Keys[1] + (m_au32Keys[0] & 0xFF)) * 134775813u + 1;
    m_au32Keys[2] = m_au32Crc[0][(m_au32Keys[2] ^ (m_au32Keys[1] >> 24)) & 0xFF] ^ (m_au32Keys[2] >> 8);
}

// Restarts the keys for a new entry. A null or empty password leaves just the three starting
// values.
void COsZipImpl::CryptInitialize(const unsigned char* password)
{
    m_au32Keys[0] = 0x12345678u;
    m_au32Keys[1] = 0x23456789u;
    m_au32Keys[2] = 0x34567890u;
    for (; password != nullptr && *password != '\0'; ++password)
        CryptUpdateKeys(*password);
}

// Gives the next mask byte without moving the keys; the caller must follow with CryptUpdateKeys.
// Straight after the starting values, temp is 0x7892 and the result is 0xAB.
uint8_t COsZipImpl::CryptDecryptByte() const
{
    const uint32_t temp = (m_au32Keys[2] | 2) & 0xFFFF; // unsigned: the product overflows an int
    return uint8_t((temp * (temp ^ 1)) >> 8);
}

uint8_t COsZipImpl::CryptEncryptByte(uint8_t plain)
{
    // The mask must be taken before the update, which changes the key it comes from.
    const uint8_t cipher = plain ^ CryptDecryptByte();
    CryptUpdateKeys(plain);
    return cipher;
}

EOSSTS COsZipImpl::CryptEncrypt(unsigned char* out, unsigned long outSize, const unsigned char* in,
                                unsigned long inSize)
{
    if (outSize < inSize) {
        OS_LOG_ERROR("buffer too small...%d %d", int(outSize), int(inSize));
        return OS_STS_FAIL;
    }
    for (unsigned long i = 0; i < inSize; ++i)
        out[i] = CryptEncryptByte(in[i]);
    return OS_STS_SUCCESS;
}

EOSSTS COsZipImpl::CryptDecrypt(bool first, unsigned int crc, unsigned char* out, unsigned long outSize,
                                const unsigned char* in, unsigned long inSize, unsigned long* produced)
{
    *produced = 0;
    // Counts the input bytes taken up by the encryption header, none except in the first chunk.
    unsigned long at = 0;
    if (first) {
        if (inSize < OS_ZIP_CRYPTHEADER) {
            OS_LOG_ERROR("password failed...");
            return OS_STS_FILE_ACCESSDENIED;
        }
        uint8_t header[OS_ZIP_CRYPTHEADER];
        // The header is decrypted even though its content is dropped, because its plain bytes
        // advance the keys for the data behind it.
        for (size_t i = 0; i < OS_ZIP_CRYPTHEADER; ++i) {
            header[i] = in[i] ^ CryptDecryptByte();
            CryptUpdateKeys(header[i]);
        }
        // Only one byte is compared: a crc of 0xA1B2C3D4 expects 0xA1. About one wrong password in
        // 256 gets past this and shows up only in the data.
        if (header[11] != uint8_t(crc >> 24)) {
            OS_LOG_ERROR("password failed...");
            return OS_STS_FILE_ACCESSDENIED;
        }
        at = OS_ZIP_CRYPTHEADER;
    }
    if (outSize < inSize - at) {
        OS_LOG_ERROR("buffer too small...%d %d", int(outSize), int(inSize - at));
        return OS_STS_FAIL;
    }
    // Works in place, since the write position never runs ahead of the read position.
    for (unsigned long i = at; i < inSize; ++i) {
        const uint8_t plain = in[i] ^ CryptDecryptByte();
        CryptUpdateKeys(plain);
        out[i - at] = plain;
    }
    *produced = inSize - at;
    return OS_STS_SUCCESS;
}

namespace {

// The process-wide answer of GetPassword.
char s_szPassword[512];

// Material is the password written as hexadecimal digits: anything else, or a password that would not fit,
// yields empty text.
std::string Derive(const char* material)
{
    // Two digits make one character, so "414243" gives "ABC". At most 511 characters pass, which
    // leaves room for the terminator.
    const size_t length = material != nullptr ? std::strlen(material) : 0;
    if (length == 0 || length % 2 != 0 || length / 2 >= sizeof s_szPassword)
        return {};
    std::string password;
    for (size_t i = 0; i < length; i += 2) {
        // Both digits are checked because strtoul alone would also accept a sign or a leading
        // space.
        if (std::isxdigit(static_cast<unsigned char>(material[i])) == 0 ||
            std::isxdigit(static_cast<unsigned char>(material[i + 1])) == 0)
            return {};
        const char pair[3] = {material[i], material[i + 1], '\0'};
        const auto byte = char(std::strtoul(pair, nullptr, 16));
        // A zero byte would cut the password short when it is read as a C string.
        if (byte == '\0')
            return {};
        password.push_back(byte);
    }
    return password;
}

} // namespace

// The result stays valid only until the next call from anywhere in the process, so callers should
// copy it. An unknown log type or a lack of material gives empty text, never null.
const char* COsZip::GetPassword(const char* a_szLogType, const char* a_szBrand, const char* a_szMaterial)
{
    s_szPassword[0] = '\0';
    if (a_szLogType == nullptr)
        return s_szPassword;
    const bool trace = strcasecmp(a_szLogType, "trace") == 0;
    if (!trace && strcasecmp(a_szLogType, "service") != 0 && strcasecmp(a_szLogType, "drvlet") != 0)
        return s_szPassword;
    const char* const configured = COsCfg::GetBrandValue("companynameshort");
    // Trace logs are always protected with the maker's own material, whatever brand is given or configured.
    const char* brand = a_szBrand != nullptr && a_szBrand[0] != '\0' ? a_szBrand : configured;
    if (trace)
        brand = OS_BUILD_BRAND_COMPANYNAMESHORT;
    std::string material;
    // Given material counts only together with a given brand that matches the one in use. For a
    // trace log that brand is the built-in one, so material given for another brand is passed
    // over.
    if (a_szMaterial != nullptr && a_szMaterial[0] != '\0' && a_szBrand != nullptr && a_szBrand[0] != '\0' &&
        strcasecmp(a_szBrand, brand) == 0)
        material = a_szMaterial;
    else if (strcasecmp(brand, configured) == 0)
        material = COsCfg::GetBrandValue(trace ? "tlg" : "slg");
    // No brand has material built in: one that is neither given nor configured has no password here.
    const std::string password = Derive(material.c_str());
    // Derive keeps the length below the buffer size, so the copy with its terminator fits.
    std::memcpy(s_szPassword, password.c_str(), password.size() + 1);
    return s_szPassword;
}

const char* COsZip::MakePassword(const char*, const char*, const char*)
{
    return nullptr;
}
