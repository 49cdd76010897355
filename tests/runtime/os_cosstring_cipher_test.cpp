// Password-based sealing: round trips, tampering, refused arguments, the layout checked with libcrypto directly,
// and a system without libcrypto.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "os_coslog_fixture.h"
#include "os_cosstring.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr char kPassword[] = "correct horse";
// 16 bytes of salt and 12 of nonce before the body, and a 16-byte tag after it. The body is as
// long as the plain text, so 10 bytes seal to 54.
constexpr size_t kOverhead = 44;
// Outputs are filled with this before a call, so that a write shows as a changed byte.
constexpr unsigned char kUntouched = 0xA5;

// The factor is odd, so all 256 byte values occur before the pattern repeats. It starts 7, 138,
// 13.
Bytes Pattern(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    return bytes;
}

// The output is exactly the sealed size, the least that Encrypt accepts. On failure the test is
// marked failed, but the buffer is still returned.
Bytes Seal(const Bytes& plain, const char* password = kPassword)
{
    Bytes sealed(plain.size() + kOverhead);
    EXPECT_EQ(COsString::Encrypt(sealed.data(), sealed.size(), plain.data(), password, int32_t(plain.size())),
              OS_STS_SUCCESS);
    return sealed;
}

// The status of opening the sealed text, with the output, which must hold kUntouched everywhere on failure.
EOSSTS Open(const Bytes& sealed, Bytes& plain, const char* password = kPassword)
{
    // Eight bytes more than the plain text needs, so that a write past its end is seen. A text
    // shorter than the overhead gets 8 in all, because the subtraction would wrap around in
    // size_t.
    plain.assign(sealed.size() < kOverhead ? 8 : sealed.size() - kOverhead + 8, kUntouched);
    return COsString::Decrypt(plain.data(), plain.size(), sealed.data(), password, int32_t(sealed.size()));
}

bool Untouched(const Bytes& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == kUntouched; });
}

// Where Debian keeps the libcrypto that the loader finds by its name.
constexpr char kLibcryptoFile[] = "/usr/lib/x86_64-linux-gnu/libcrypto.so.3";

// Runs first, while this process has not loaded libcrypto: a child hides the library in a mount namespace of
// its own and must be refused, with a line in the log.
TEST(StringCipher, WithoutLibcryptoBothFail)
{
    // RTLD_NOLOAD finds the library without loading it. Once it is in the process, hiding its file
    // has no effect, so the test would prove nothing.
    if (dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_NOLOAD) != nullptr)
        GTEST_SKIP() << "libcrypto is already loaded in this process";
    struct stat info
    {
    };
    if (::stat(kLibcryptoFile, &info) != 0)
        GTEST_SKIP() << kLibcryptoFile << " is not where this system keeps libcrypto";
    const std::string empty = "/tmp/empty-libcrypto";
    // A bind mount of a file needs a file as its source. An empty one is no valid library, so
    // loading it fails.
    ASSERT_EQ(::close(::open(empty.c_str(), O_CREAT | O_WRONLY, 0644)), 0);

    // The hidden file and the failed load stay in the child and leave the other tests alone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The mounts are made private before the bind, or it could spread from this namespace to
        // the rest of the system. Exit status 10 means that the setup was refused, for instance
        // for lack of rights.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(empty.c_str(), kLibcryptoFile, nullptr, MS_BIND, nullptr) != 0)
            ::_exit(10);
        // At most 4, so it cannot be mistaken for the 10 above.
        int failures = 0;
        {
            // Lives in its own block because _exit runs no destructors.
            vtxtest::LogFile log(1);
            Bytes out(64, kUntouched);
            // 64 bytes are more than the overhead, so Decrypt gets past its length check and fails
            // for want of the library, with OS_STS_FAIL and not OS_STS_BADARG.
            Bytes sealed(64, 1);
            failures += COsString::Encrypt(out.data(), out.size(), "abc", kPassword, 3) != OS_STS_FAIL;
            failures += COsString::Decrypt(out.data(), out.size(), sealed.data(), kPassword, 64) != OS_STS_FAIL;
            failures += !Untouched(out);
            failures += !log.Contains("libcrypto not installed...<libcrypto.so.3>");
        }
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 10) << "the child could not hide libcrypto";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Also the first use of the process, when the threads race to load libcrypto.
TEST(StringCipher, ThreadsSealAndOpenAtOnce)
{
    std::vector<std::thread> threads;
    threads.reserve(4);
    // The threads count their successes here, and the main thread makes the one check after
    // joining them.
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while threads run. good may be a reference,
        // since the joins come before it goes out of scope.
        threads.emplace_back([t, &good] {
            // Each thread has its own length and password, so state mixed up between threads would
            // make a round trip fail.
            const Bytes plain = Pattern(1000 + size_t(t));
            Bytes sealed(plain.size() + kOverhead);
            Bytes opened(plain.size());
            const std::string password = "password " + std::to_string(t);
            if (COsString::Encrypt(sealed.data(), sealed.size(), plain.data(), password.c_str(),
                                   int32_t(plain.size())) == OS_STS_SUCCESS &&
                COsString::Decrypt(opened.data(), opened.size(), sealed.data(), password.c_str(),
                                   int32_t(sealed.size())) == OS_STS_SUCCESS &&
                opened == plain)
                ++good;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(good, 4);
}

// With size 0 the sealed text is the 44 bytes of overhead alone, and opening it succeeds with
// nothing written.
TEST(StringCipher, RoundTripsOfSeveralSizes)
{
    for (const size_t size : {size_t(0), size_t(1), size_t(100000)}) {
        SCOPED_TRACE(size);
        const Bytes plain = Pattern(size);
        const Bytes sealed = Seal(plain);
        ASSERT_EQ(sealed.size(), size + kOverhead);
        Bytes opened;
        ASSERT_EQ(Open(sealed, opened), OS_STS_SUCCESS);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened.begin()));
        // Only the plain text's bytes are written.
        EXPECT_TRUE(
            std::all_of(opened.begin() + long(size), opened.end(), [](unsigned char b) { return b == kUntouched; }));
    }
}

// The body starts 28 bytes into the output, so writing salt and nonce first would destroy the
// start of a plain text in the same buffer. Opening moves the body the other way.
TEST(StringCipher, OutputMayBeTheInput)
{
    const Bytes plain = Pattern(100);
    Bytes buffer = plain;
    // Grown before the call, because resize may move the bytes and the output needs room for the
    // overhead.
    buffer.resize(plain.size() + kOverhead);
    ASSERT_EQ(COsString::Encrypt(buffer.data(), buffer.size(), buffer.data(), kPassword, int32_t(plain.size())),
              OS_STS_SUCCESS);
    EXPECT_FALSE(std::equal(plain.begin(), plain.end(), buffer.begin() + 28));
    ASSERT_EQ(COsString::Decrypt(buffer.data(), buffer.size(), buffer.data(), kPassword, int32_t(buffer.size())),
              OS_STS_SUCCESS);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin()));
}

// A nonce used again under the same key lets two GCM texts be compared with each other, so equal
// input must not give equal output.
TEST(StringCipher, SealingTheSameTextTwiceDiffers)
{
    const Bytes plain = Pattern(32);
    const Bytes first = Seal(plain);
    const Bytes second = Seal(plain);
    // Salt, nonce and so the body each differ.
    EXPECT_FALSE(std::equal(first.begin(), first.begin() + 16, second.begin()));
    EXPECT_FALSE(std::equal(first.begin() + 16, first.begin() + 28, second.begin() + 16));
    EXPECT_FALSE(std::equal(first.begin() + 28, first.end(), second.begin() + 28));
    EXPECT_FALSE(std::equal(plain.begin(), plain.end(), first.begin() + 28));
}

TEST(StringCipher, WrongPasswordChangedOrCutTextsFailWritingNothing)
{
    vtxtest::LogFile log(1);
    const Bytes plain = Pattern(50);
    const Bytes sealed = Seal(plain);
    Bytes out;
    EXPECT_EQ(Open(sealed, out, "correct horsf"), OS_STS_FAIL);
    EXPECT_TRUE(Untouched(out));

    struct Flip
    {
        const char* part;
        size_t offset;
    };
    // One bit is flipped in each part of the 94 bytes: salt 0 to 15, nonce 16 to 27, body 28 to 77
    // and tag 78 to 93. Offset 93 is the last byte, which shows that the whole tag is compared.
    for (const Flip& flip : {Flip{"salt", 3}, Flip{"nonce", 20}, Flip{"body", 28 + 25}, Flip{"tag", 50 + 28 + 15}}) {
        SCOPED_TRACE(flip.part);
        Bytes changed = sealed;
        changed[flip.offset] ^= 0x01;
        EXPECT_EQ(Open(changed, out), OS_STS_FAIL);
        EXPECT_TRUE(Untouched(out));
    }
    // Leaves 93, 78 and 44 bytes. Even the shortest still has the length of an empty sealed text,
    // so it is the tag that fails and not the argument check.
    for (const size_t cut : {size_t(1), size_t(16), plain.size()}) {
        SCOPED_TRACE(cut);
        const Bytes shorter(sealed.begin(), sealed.end() - long(cut));
        EXPECT_EQ(Open(shorter, out), OS_STS_FAIL);
        EXPECT_TRUE(Untouched(out));
    }
    EXPECT_TRUE(log.Contains("VA Decrypt failed, the text is damaged or the password wrong..."));
    // The log names the failure but must not carry the password.
    EXPECT_FALSE(log.Contains(kPassword));
}

TEST(StringCipher, BadArgumentsAreRefusedWritingNothing)
{
    vtxtest::LogFile log(1);
    const Bytes plain = Pattern(10);
    const Bytes sealed = Seal(plain);
    Bytes out(100, kUntouched);
    const char* const empty = "";
    // One call with a single argument wrong and the others good, so that a refusal can be traced
    // to that argument. number is the input's length in bytes.
    struct Case
    {
        const char* name;
        bool decrypt;
        unsigned char* output;
        size_t outputSize;
        const void* input;
        const char* password;
        int32_t number;
    };
    // INT32_MAX - 43 bytes would seal to INT32_MAX + 1, a length that Decrypt's int32_t cannot
    // express. That row passes SIZE_MAX so that the output size is not the reason, and it must be
    // refused before the 10-byte input is read.
    const Case cases[] = {
        {"encrypt null output", false, nullptr, 100, plain.data(), kPassword, 10},
        {"encrypt null input", false, out.data(), 100, nullptr, kPassword, 10},
        {"encrypt null password", false, out.data(), 100, plain.data(), nullptr, 10},
        {"encrypt empty password", false, out.data(), 100, plain.data(), empty, 10},
        {"encrypt negative number", false, out.data(), 100, plain.data(), kPassword, -1},
        {"encrypt output one short", false, out.data(), 10 + kOverhead - 1, plain.data(), kPassword, 10},
        {"encrypt beyond a sealed text's reach", false, out.data(), SIZE_MAX, plain.data(), kPassword, INT32_MAX - 43},
        {"decrypt null output", true, nullptr, 100, sealed.data(), kPassword, 54},
        {"decrypt null input", true, out.data(), 100, nullptr, kPassword, 54},
        {"decrypt null password", true, out.data(), 100, sealed.data(), nullptr, 54},
        {"decrypt empty password", true, out.data(), 100, sealed.data(), empty, 54},
        {"decrypt negative number", true, out.data(), 100, sealed.data(), kPassword, -1},
        {"decrypt shorter than the overhead", true, out.data(), 100, sealed.data(), kPassword, 43},
        {"decrypt output one short", true, out.data(), 9, sealed.data(), kPassword, 54},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EOSSTS status = c.decrypt ? COsString::Decrypt(c.output, c.outputSize, c.input, c.password, c.number)
                                        : COsString::Encrypt(c.output, c.outputSize, c.input, c.password, c.number);
        EXPECT_EQ(status, OS_STS_BADARG);
        EXPECT_TRUE(Untouched(out));
    }
    // Each refused call must leave one line. Both texts have to match, so other lines in the log
    // are not counted.
    size_t lines = 0;
    for (const std::string& line : log.Lines())
        lines += line.find("os_cosstring_cipher") != std::string::npos &&
                 line.find("VA Bad argument...") != std::string::npos;
    EXPECT_EQ(lines, std::size(cases));
    // The least that is accepted: an output of exactly the result's size, and no pointer where no byte is read
    // or written.
    Bytes exact(44, kUntouched);
    EXPECT_EQ(COsString::Encrypt(exact.data(), exact.size(), nullptr, kPassword, 0), OS_STS_SUCCESS);
    // An empty plain text needs no output, so a null pointer with size 0 is accepted here, while
    // the table refuses null with size 100.
    EXPECT_EQ(COsString::Decrypt(nullptr, 0, exact.data(), kPassword, 44), OS_STS_SUCCESS);
    EXPECT_EQ(COsString::Decrypt(out.data(), 0, exact.data(), kPassword, 44), OS_STS_SUCCESS);
    EXPECT_TRUE(Untouched(out));
}

// libcrypto called directly, as another program that reads or writes these texts would.
class Libcrypto
{
public:
    // RTLD_LOCAL keeps the library's names out of the global lookup, so the functions are reached
    // through the pointers below.
    Libcrypto() : m_handle(dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL))
    {
        // The pointers stay null, and Loaded then answers false.
        if (m_handle == nullptr)
            return;
        Take(m_pbkdf2, "PKCS5_PBKDF2_HMAC");
        Take(m_sha256, "EVP_sha256");
        Take(m_gcm, "EVP_aes_256_gcm");
        Take(m_ctxNew, "EVP_CIPHER_CTX_new");
        Take(m_ctxFree, "EVP_CIPHER_CTX_free");
        Take(m_cipherInit, "EVP_CipherInit_ex");
        Take(m_cipherUpdate, "EVP_CipherUpdate");
        Take(m_cipherFinal, "EVP_CipherFinal_ex");
        Take(m_ctrl, "EVP_CIPHER_CTX_ctrl");
    }
    ~Libcrypto()
    {
        if (m_handle != nullptr)
            dlclose(m_handle);
    }
    // A copy would close the same handle a second time.
    Libcrypto(const Libcrypto&) = delete;
    Libcrypto& operator=(const Libcrypto&) = delete;

    // One missing function is enough for false. Crypt calls the pointers unchecked, so ask this
    // first.
    bool Loaded() const
    {
        return m_pbkdf2 && m_sha256 && m_gcm && m_ctxNew && m_ctxFree && m_cipherInit && m_cipherUpdate &&
               m_cipherFinal && m_ctrl;
    }

    // GCM over body with the key from the password and salt; the tag is written when sealing, checked when
    // opening. False when libcrypto refuses, which for opening means a tag that does not match.
    bool Crypt(bool seal, const std::string& password, const unsigned char* salt, const unsigned char* nonce,
               const Bytes& in, Bytes& out, unsigned char* tag)
    {
        unsigned char key[32];
        // The key is PBKDF2 with HMAC-SHA-256 over the 16-byte salt, 100000 rounds, 32 bytes for
        // AES-256. Each of these values is part of the format: another round count gives another
        // key, and the tag no longer matches.
        if (m_pbkdf2(password.data(), int(password.size()), salt, 16, 100000, m_sha256(), 32, key) != 1)
            return false;
        EVP_CIPHER_CTX* const ctx = m_ctxNew();
        out.assign(in.size(), 0);
        int written = 0;
        int last = 0;
        const int enc = seal ? 1 : 0;
        // The first call sets the cipher alone, because the nonce's length has to be set before
        // the nonce. The key and nonce follow in the second one.
        bool ok = m_cipherInit(ctx, m_gcm(), nullptr, nullptr, nullptr, enc) == 1 &&
                  m_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
                  m_cipherInit(ctx, nullptr, nullptr, key, nonce, enc) == 1 &&
                  (in.empty() || m_cipherUpdate(ctx, out.data(), &written, in.data(), int(in.size())) == 1);
        // When opening, the expected tag must be in place before the final call, which does the
        // comparison.
        if (ok && !seal)
            ok = m_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1;
        ok = ok && m_cipherFinal(ctx, out.data() + written, &last) == 1;
        // When sealing, the tag exists only after the final call.
        if (ok && seal)
            ok = m_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
        // Reached after a failed step too, since the steps are chained through ok and do not
        // return early.
        m_ctxFree(ctx);
        return ok;
    }

private:
    // The type comes from the member passed in. A name that is not found leaves the slot null.
    template <class F> void Take(F& slot, const char* name) { slot = reinterpret_cast<F>(dlsym(m_handle, name)); }

    void* m_handle;
    // decltype takes the signatures from the OpenSSL headers without calling the functions, so the
    // test needs no link to libcrypto for them.
    decltype(&PKCS5_PBKDF2_HMAC) m_pbkdf2 = nullptr;
    decltype(&EVP_sha256) m_sha256 = nullptr;
    decltype(&EVP_aes_256_gcm) m_gcm = nullptr;
    decltype(&EVP_CIPHER_CTX_new) m_ctxNew = nullptr;
    decltype(&EVP_CIPHER_CTX_free) m_ctxFree = nullptr;
    decltype(&EVP_CipherInit_ex) m_cipherInit = nullptr;
    decltype(&EVP_CipherUpdate) m_cipherUpdate = nullptr;
    decltype(&EVP_CipherFinal_ex) m_cipherFinal = nullptr;
    decltype(&EVP_CIPHER_CTX_ctrl) m_ctrl = nullptr;
};

// A mistake made alike in Encrypt and Decrypt would pass the round trips. Here each is paired with
// an independent counterpart.
TEST(StringCipher, LayoutIsSaltNonceBodyTagUnderPbkdf2AndGcm)
{
    Libcrypto crypto;
    ASSERT_TRUE(crypto.Loaded());
    const Bytes plain = Pattern(300);

    // What the library seals, libcrypto opens.
    Bytes sealed = Seal(plain);
    const Bytes body(sealed.begin() + 28, sealed.end() - 16);
    Bytes opened;
    // The tag follows the 300-byte body, at offset 328. Its parameter is not const because Crypt
    // writes it when sealing.
    ASSERT_TRUE(crypto.Crypt(false, kPassword, sealed.data(), sealed.data() + 16, body, opened, &sealed[28 + 300]));
    EXPECT_EQ(opened, plain);

    // What libcrypto seals, the library opens.
    const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char nonce[12] = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    Bytes cipher;
    unsigned char tag[16];
    ASSERT_TRUE(crypto.Crypt(true, "other secret", salt, nonce, plain, cipher, tag));
    // Put together in the order of the layout: 16 + 12 + 300 + 16 = 344 bytes.
    Bytes foreign(salt, salt + 16);
    foreign.insert(foreign.end(), nonce, nonce + 12);
    foreign.insert(foreign.end(), cipher.begin(), cipher.end());
    foreign.insert(foreign.end(), tag, tag + 16);
    ASSERT_EQ(Open(foreign, opened, "other secret"), OS_STS_SUCCESS);
    // Compares the plain text's length, as Open leaves 8 filler bytes after it.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened.begin()));
}

} // namespace
