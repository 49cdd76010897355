// Password-based sealing of bytes: AES-256-GCM under a key stretched from the password with PBKDF2-HMAC-SHA256,
// through the system's libcrypto, loaded on first use.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "os_cosstring.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_loader.h"

namespace {

// A sealed text: salt | nonce | ciphertext (as long as the plain text) | tag. Stored texts depend on every
// figure here, the iteration count included.
constexpr size_t kSaltBytes = 16;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kKeyBytes = 32;
constexpr size_t kOverhead = kSaltBytes + kNonceBytes + kTagBytes;
// About 30 ms a call on a current core: dear for whoever guesses passwords, cheap for a single seal or open.
constexpr int kIterations = 100000;
constexpr char kLibrary[] = "libcrypto.so.3";

struct CryptoTable
{
    decltype(&RAND_bytes) pfnRandBytes;
    decltype(&PKCS5_PBKDF2_HMAC) pfnPbkdf2HmacSha;
    decltype(&EVP_sha256) pfnSha256;
    decltype(&EVP_aes_256_gcm) pfnAes256Gcm;
    decltype(&EVP_CIPHER_CTX_new) pfnCtxNew;
    decltype(&EVP_CIPHER_CTX_free) pfnCtxFree;
    decltype(&EVP_CIPHER_CTX_ctrl) pfnCtxCtrl;
    decltype(&EVP_EncryptInit_ex) pfnEncryptInit;
    decltype(&EVP_EncryptUpdate) pfnEncryptUpdate;
    decltype(&EVP_EncryptFinal_ex) pfnEncryptFinal;
    decltype(&EVP_DecryptInit_ex) pfnDecryptInit;
    decltype(&EVP_DecryptUpdate) pfnDecryptUpdate;
    decltype(&EVP_DecryptFinal_ex) pfnDecryptFinal;
    decltype(&OPENSSL_cleanse) pfnCleanse;
};

std::once_flag s_onceCrypto;
OsLibrary s_oslibraryCrypto;
CryptoTable s_table{};
bool s_blLoaded = false;
const char* s_szMissing = nullptr;

// libcrypto registers exit handlers of its own, so its code stays mapped after the handle is closed.
void LoadCrypto()
{
    CryptoTable& t = s_table;
    s_blLoaded = s_oslibraryCrypto.Load(kLibrary, true, s_szMissing,
                                        {
                                            OsLibrary::Slot("RAND_bytes", t.pfnRandBytes),
                                            OsLibrary::Slot("PKCS5_PBKDF2_HMAC", t.pfnPbkdf2HmacSha),
                                            OsLibrary::Slot("EVP_sha256", t.pfnSha256),
                                            OsLibrary::Slot("EVP_aes_256_gcm", t.pfnAes256Gcm),
                                            OsLibrary::Slot("EVP_CIPHER_CTX_new", t.pfnCtxNew),
                                            OsLibrary::Slot("EVP_CIPHER_CTX_free", t.pfnCtxFree),
                                            OsLibrary::Slot("EVP_CIPHER_CTX_ctrl", t.pfnCtxCtrl),
                                            OsLibrary::Slot("EVP_EncryptInit_ex", t.pfnEncryptInit),
                                            OsLibrary::Slot("EVP_EncryptUpdate", t.pfnEncryptUpdate),
                                            OsLibrary::Slot("EVP_EncryptFinal_ex", t.pfnEncryptFinal),
                                            OsLibrary::Slot("EVP_DecryptInit_ex", t.pfnDecryptInit),
                                            OsLibrary::Slot("EVP_DecryptUpdate", t.pfnDecryptUpdate),
                                            OsLibrary::Slot("EVP_DecryptFinal_ex", t.pfnDecryptFinal),
                                            OsLibrary::Slot("OPENSSL_cleanse", t.pfnCleanse),
                                        });
}

// The table, or null after logging why there is none; loaded once per process, whichever thread comes first.
const CryptoTable* Crypto()
{
    std::call_once(s_onceCrypto, LoadCrypto);
    if (s_blLoaded)
        return &s_table;
    if (s_szMissing != nullptr)
        OS_LOG_ERROR("libcrypto can't load all functions...<%s> %s", kLibrary, s_szMissing);
    else
        OS_LOG_ERROR("libcrypto not installed...<%s>", kLibrary);
    return nullptr;
}

// The cipher context and the key, released and wiped on every way out.
class Sealer
{
public:
    explicit Sealer(const CryptoTable& crypto) noexcept : m_crypto(crypto), m_pctx(crypto.pfnCtxNew()) {}
    ~Sealer()
    {
        m_crypto.pfnCleanse(m_key, sizeof m_key);
        if (m_pctx != nullptr)
            m_crypto.pfnCtxFree(m_pctx);
    }
    Sealer(const Sealer&) = delete;
    Sealer& operator=(const Sealer&) = delete;

    bool DeriveKey(const char* password, size_t length, const unsigned char* salt) noexcept
    {
        return m_pctx != nullptr && m_crypto.pfnPbkdf2HmacSha(password, int(length), salt, int(kSaltBytes), kIterations,
                                                              m_crypto.pfnSha256(), int(kKeyBytes), m_key) == 1;
    }

    // Ciphertext of count bytes into out, then the tag.
    bool Seal(const unsigned char* nonce, const unsigned char* in, int count, unsigned char* out,
              unsigned char* tag) noexcept
    {
        const CryptoTable& c = m_crypto;
        int written = 0;
        int last = 0;
        return c.pfnEncryptInit(m_pctx, c.pfnAes256Gcm(), nullptr, nullptr, nullptr) == 1 &&
               c.pfnCtxCtrl(m_pctx, EVP_CTRL_GCM_SET_IVLEN, int(kNonceBytes), nullptr) == 1 &&
               c.pfnEncryptInit(m_pctx, nullptr, nullptr, m_key, nonce) == 1 &&
               (count == 0 || c.pfnEncryptUpdate(m_pctx, out, &written, in, count) == 1) &&
               c.pfnEncryptFinal(m_pctx, out + written, &last) == 1 && written + last == count &&
               c.pfnCtxCtrl(m_pctx, EVP_CTRL_GCM_GET_TAG, int(kTagBytes), tag) == 1;
    }

    // The plain text of count bytes into out; false when the tag does not match.
    bool Open(const unsigned char* nonce, const unsigned char* in, int count, const unsigned char* tag,
              unsigned char* out) noexcept
    {
        const CryptoTable& c = m_crypto;
        unsigned char expected[kTagBytes];
        std::memcpy(expected, tag, sizeof expected);
        int written = 0;
        int last = 0;
        return c.pfnDecryptInit(m_pctx, c.pfnAes256Gcm(), nullptr, nullptr, nullptr) == 1 &&
               c.pfnCtxCtrl(m_pctx, EVP_CTRL_GCM_SET_IVLEN, int(kNonceBytes), nullptr) == 1 &&
               c.pfnDecryptInit(m_pctx, nullptr, nullptr, m_key, nonce) == 1 &&
               (count == 0 || c.pfnDecryptUpdate(m_pctx, out, &written, in, count) == 1) &&
               c.pfnCtxCtrl(m_pctx, EVP_CTRL_GCM_SET_TAG, int(kTagBytes), expected) == 1 &&
               c.pfnDecryptFinal(m_pctx, out + written, &last) == 1 && written + last == count;
    }

private:
    const CryptoTable& m_crypto;
    EVP_CIPHER_CTX* m_pctx;
    unsigned char m_key[kKeyBytes] = {};
};

// A working buffer, wiped before it is freed: it may hold plain text.
class Scratch
{
public:
    Scratch(const CryptoTable& crypto, size_t size) noexcept
        : m_crypto(crypto), m_size(size), m_pbyData(new (std::nothrow) unsigned char[size == 0 ? 1 : size])
    {
    }
    ~Scratch()
    {
        if (m_pbyData != nullptr)
            m_crypto.pfnCleanse(m_pbyData.get(), m_size);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    unsigned char* Data() const noexcept { return m_pbyData.get(); }

private:
    const CryptoTable& m_crypto;
    size_t m_size;
    std::unique_ptr<unsigned char[]> m_pbyData;
};

// The password's length, or 0 when it is missing, empty or too long for the key derivation.
size_t PasswordLength(const char* password)
{
    if (password == nullptr)
        return 0;
    const size_t length = strnlen(password, size_t(INT_MAX) + 1);
    return length > size_t(INT_MAX) ? 0 : length;
}

bool SealInto(const CryptoTable& crypto, unsigned char* out, const unsigned char* in, const char* password,
              size_t passwordLength, int32_t count)
{
    unsigned char* const salt = out;
    unsigned char* const nonce = salt + kSaltBytes;
    unsigned char* const body = nonce + kNonceBytes;
    unsigned char* const tag = body + count;
    if (crypto.pfnRandBytes(salt, int(kSaltBytes)) != 1 || crypto.pfnRandBytes(nonce, int(kNonceBytes)) != 1) {
        OS_LOG_ERROR("RAND_bytes failed...");
        return false;
    }
    Sealer sealer(crypto);
    if (!sealer.DeriveKey(password, passwordLength, salt) || !sealer.Seal(nonce, in, count, body, tag)) {
        OS_LOG_ERROR("Encrypt failed...");
        return false;
    }
    return true;
}

bool OpenInto(const CryptoTable& crypto, unsigned char* out, const unsigned char* in, const char* password,
              size_t passwordLength, int32_t count)
{
    const unsigned char* const salt = in;
    const unsigned char* const nonce = salt + kSaltBytes;
    const unsigned char* const body = nonce + kNonceBytes;
    const unsigned char* const tag = body + count;
    Sealer sealer(crypto);
    if (!sealer.DeriveKey(password, passwordLength, salt)) {
        OS_LOG_ERROR("Decrypt failed...");
        return false;
    }
    // A wrong password and a changed or cut text look the same here, and are meant to.
    if (!sealer.Open(nonce, body, count, tag, out)) {
        OS_LOG_ALWAYS("Decrypt failed, the text is damaged or the password wrong...");
        return false;
    }
    return true;
}

// Both directions work in a scratch buffer and copy the result out only when it is whole, so that a failure
// leaves the output as it was and the output may be the input itself.
template <class Step> EOSSTS InScratch(void* output, size_t resultSize, Step step)
{
    try {
        const CryptoTable* const crypto = Crypto();
        if (crypto == nullptr)
            return OS_STS_FAIL;
        const Scratch result(*crypto, resultSize);
        if (result.Data() == nullptr) {
            OS_LOG_ERROR("OsMemAlloc failed...");
            return OS_STS_LOWMEMORY;
        }
        if (!step(*crypto, result.Data()))
            return OS_STS_FAIL;
        if (resultSize != 0)
            std::memcpy(output, result.Data(), resultSize);
        return OS_STS_SUCCESS;
    }
    OS_CATCH_ALL
    {
        return OS_STS_FAIL;
    }
}

} // namespace

EOSSTS COsString::Encrypt(void* output, size_t outputSize, const void* input, const char* text, int32_t number)
{
    const size_t passwordLength = PasswordLength(text);
    // As for the digest, a null pointer is refused only where bytes are read or written: an empty vector's data()
    // is null.
    if (output == nullptr || (input == nullptr && number != 0) || passwordLength == 0 || number < 0 ||
        size_t(number) > size_t(INT_MAX) - kOverhead || outputSize < size_t(number) + kOverhead) {
        OS_LOG_ALWAYS("Bad argument...");
        return OS_STS_BADARG;
    }
    return InScratch(output, size_t(number) + kOverhead, [&](const CryptoTable& crypto, unsigned char* sealed) {
        return SealInto(crypto, sealed, static_cast<const unsigned char*>(input), text, passwordLength, number);
    });
}

EOSSTS COsString::Decrypt(void* output, size_t outputSize, const void* input, const char* text, int32_t number)
{
    const size_t passwordLength = PasswordLength(text);
    if ((output == nullptr && number != int32_t(kOverhead)) || input == nullptr || passwordLength == 0 ||
        number < int32_t(kOverhead) || outputSize < size_t(number) - kOverhead) {
        OS_LOG_ALWAYS("Bad argument...");
        return OS_STS_BADARG;
    }
    const int32_t plainSize = number - int32_t(kOverhead);
    return InScratch(output, size_t(plainSize), [&](const CryptoTable& crypto, unsigned char* plain) {
        return OpenInto(crypto, plain, static_cast<const unsigned char*>(input), text, passwordLength, plainSize);
    });
}
