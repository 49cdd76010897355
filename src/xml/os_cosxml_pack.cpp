// The packed form: element structure and leaf contents as a byte string of tokens, names and values optionally
// replaced by offsets into a dictionary shared by writer and reader.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runtime/os_base_log.h"
#include "xml/os_cosxml_impl.h"
#include "runtime/os_base_object.h"
#include "xml/os_cosxml_mem.h"

namespace {
constexpr size_t kMaxName = 64;
// PackAtoms refuses contents of this size or more, which lets ParseNumber copy a value and its NUL
// into an array of the same size.
constexpr size_t kMaxContent = 1024;
// An offset is split over four bits of the token byte and the eight of the next, twelve in all, so
// 4095 is the largest that fits.
constexpr size_t kMaxOffset = 4095;
// Both the size of the block COsXml::Unpack allocates and the limit Unpacker::Append checks
// against, so the two cannot drift apart.
constexpr size_t kUnpackSize = 65536;
// Elements the unpacker can hold open at once, a leaf counted until its value closes it. An
// eleventh makes the unpacking fail.
constexpr int kMaxOpen = 10;
constexpr size_t kMaxUnpackIndent = 20;

// The offset of a dictionary entry equal to a_sv, or -1.
long DictionaryFind(const char* a_szDictionary, std::string_view a_sv)
{
    if (a_szDictionary == nullptr)
        return -1;
    // Entries are NUL-terminated strings set end to end, with an empty one as end mark. With the
    // entries a and bc, the name bc has offset 2. An empty a_sv gives -1, as the loop stops at the
    // end mark before comparing it.
    for (const char* entry = a_szDictionary; *entry != '\0'; entry += std::strlen(entry) + 1) {
        if (a_sv == entry)
            return static_cast<long>(entry - a_szDictionary);
    }
    return -1;
}

// Bytes of the dictionary up to and including its ending empty string.
size_t DictionarySize(const char* a_szDictionary)
{
    if (a_szDictionary == nullptr)
        return 0;
    const char* entry = a_szDictionary;
    while (*entry != '\0')
        entry += std::strlen(entry) + 1;
    return static_cast<size_t>(entry - a_szDictionary) + 1;
}

// Appends tokens to a buffer of fixed size that it does not own. After a false result the packing
// must stop, since the first bytes of an unfinished token may already stand in the buffer.
class Packer
{
public:
    Packer(uint8_t* a_pu8Out, size_t a_sizetOut, const char* a_szDictionary)
        : m_pu8Out(a_pu8Out), m_sizetOut(a_sizetOut), m_szDictionary(a_szDictionary)
    {
    }

    bool Put(const void* a_pv, size_t a_n)
    {
        if (m_sizetUsed + a_n > m_sizetOut) {
            OS_LOG_ERROR("overflow...");
            return false;
        }
        std::memcpy(m_pu8Out + m_sizetUsed, a_pv, a_n);
        m_sizetUsed += a_n;
        return true;
    }

    bool Token(uint8_t a_u8) { return Put(&a_u8, 1); }

    // A name or text: by dictionary offset when it is an entry, else literally with its NUL.
    bool Named(std::string_view a_sv, uint8_t a_u8Plain, uint8_t a_u8Dict)
    {
        const long offset = DictionaryFind(m_szDictionary, a_sv);
        if (offset < 0) {
            if (!Token(a_u8Plain) || !Put(a_sv.data(), a_sv.size()))
                return false;
            return Token(0);
        }
        if (static_cast<size_t>(offset) > kMaxOffset) {
            OS_LOG_ERROR("offset overflow...");
            return false;
        }
        // The low four bits of the offset go above the token in the first byte, the upper eight
        // into the second. Offset 18 is 0x12, so the first byte is 0x20 plus the token and the
        // second is 0x01. Unpacker::Entry joins them again.
        const uint8_t bytes[2] = {static_cast<uint8_t>(a_u8Dict | ((offset & 0xF) << 4)),
                                  static_cast<uint8_t>(offset >> 4)};
        return Put(bytes, 2);
    }

    bool Content(std::string_view a_sv)
    {
        long long value = 0;
        if (ParseNumber(a_sv, value)) {
            const auto bits = static_cast<uint32_t>(value);
            // The size follows from the magnitude, also for negative numbers, because the unpacker
            // fills the missing upper bytes with 0xFF. 300 is stored as 2C 01; -255 is FFFFFF01,
            // so the single byte 01 is enough.
            int bytes = 4;
            if (value >= 0)
                bytes = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFF ? 3 : 4;
            else
                bytes = -value < 0x100 ? 1 : -value < 0x10000 ? 2 : -value <= 0xFFFFFF ? 3 : 4;
            // The tokens for one to four bytes must have consecutive values for each sign: the
            // size is added here and taken back out in Unpacker::Step.
            const uint8_t token =
                static_cast<uint8_t>((value >= 0 ? OS_XML_PACKTOKEN_UINT8 : OS_XML_PACKTOKEN_INT8) + bytes - 1);
            const uint8_t le[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                   static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
            return Token(token) && Put(le, static_cast<size_t>(bytes));
        }
        return Named(a_sv, OS_XML_PACKTOKEN_TEXT, OS_XML_PACKTOKEN_TEXT_DICT);
    }

    size_t Used() const { return m_sizetUsed; }

private:
    // Only numbers that the tokens hold whole; larger ones stay text so that nothing is cut.
    static bool ParseNumber(std::string_view a_sv, long long& a_llValue)
    {
        if (a_sv.empty())
            return false;
        char digits[kMaxContent];
        // The view has no NUL of its own behind it, so strtoll would read on into the text that
        // follows; the copy gives it an end.
        std::memcpy(digits, a_sv.data(), a_sv.size());
        digits[a_sv.size()] = '\0';
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an old error would
        // otherwise turn a good number into text.
        errno = 0;
        const long long value = std::strtoll(digits, &end, 10);
        if (errno != 0 || end == digits || *end != '\0' || value < -2147483648LL || value > 4294967295LL)
            return false;
        // strtoll accepts leading white space of every kind; the form allows only blanks.
        for (const char* c = digits; c < end && (*c < '0' || *c > '9') && *c != '-' && *c != '+'; ++c) {
            if (*c != ' ')
                return false;
        }
        a_llValue = value;
        return true;
    }

    uint8_t* m_pu8Out;
    size_t m_sizetOut;
    const char* m_szDictionary;
    size_t m_sizetUsed = 0;
};

bool HasChildElement(const OsXmlAtom* a_patoms, int32_t a_lAtoms, int32_t a_i)
{
    for (int32_t j = a_i + 1; j < a_lAtoms; ++j) {
        if (a_patoms[j].eosxmltype == OS_XML_TYPE_PROPERTY && a_patoms[j].lDepth == a_patoms[a_i].lDepth)
            continue;
        return a_patoms[j].eosxmltype == OS_XML_TYPE_TAG && a_patoms[j].lDepth == a_patoms[a_i].lDepth + 1;
    }
    return false;
}
} // namespace

namespace {

// Every element of the loaded document, as tokens of the packed form.
bool PackAtoms(Packer& packer, const COsXmlImpl& impl)
{
    const OsXmlAtom* atoms = impl.Atoms();
    const int32_t count = impl.GetAtomsInuse();
    const char* text = impl.Text();
    bool ok = count > 0 && atoms[0].eosxmltype == OS_XML_TYPE_TAG;
    int32_t openDepths[OS_XML_MAX_DEPTH];
    int32_t opened = 0;
    // For <a><b>1</b><c>x</c></a> this writes a start token for a, a leaf token and a number for
    // b, a leaf token and a text for c, then one end token for a. Leaves get no end token, as
    // their value closes them. Properties are left out, and so is text standing directly in an
    // element that has child elements.
    for (int32_t i = 0; ok && i < count; ++i) {
        const OsXmlAtom& atom = atoms[i];
        if (atom.eosxmltype != OS_XML_TYPE_TAG)
            continue;
        if (i > 0 && atom.lDepth == 0)
            break;
        if (static_cast<size_t>(atom.lName) >= kMaxName) {
            OS_LOG_ERROR("name too long...");
            ok = false;
            break;
        }
        const std::string_view name(text + atom.szName, static_cast<size_t>(atom.lName));
        if (HasChildElement(atoms, count, i)) {
            ok = packer.Named(name, OS_XML_PACKTOKEN_TAG_START, OS_XML_PACKTOKEN_TAG_START_DICT);
            // The depths on this stack rise from bottom to top, since an element is pushed before
            // its children are reached. The closing loop below relies on that.
            openDepths[opened++] = atom.lDepth;
            continue;
        }
        if (static_cast<size_t>(atom.lData) >= kMaxContent) {
            OS_LOG_ERROR("content too long...");
            ok = false;
            break;
        }
        ok = packer.Named(name, OS_XML_PACKTOKEN_LEAF_START, OS_XML_PACKTOKEN_LEAF_START_DICT) &&
             packer.Content(std::string_view(text + atom.szData, static_cast<size_t>(atom.lData)));
        // Close what has no further child, up to an element whose next sibling comes.
        int32_t next = i + 1;
        while (next < count && atoms[next].eosxmltype != OS_XML_TYPE_TAG)
            ++next;
        // At the end of the atoms -1 closes whatever is still open. With open depths 0, 1 and 2
        // and a next tag of depth 1, the elements of depth 2 and 1 get an end token and the root
        // stays open.
        const int32_t nextDepth = next < count ? atoms[next].lDepth : -1;
        while (ok && opened > 0 && openDepths[opened - 1] >= nextDepth) {
            ok = packer.Token(OS_XML_PACKTOKEN_TAG_END);
            --opened;
        }
        if (opened == 0)
            break;
    }
    return ok;
}

} // namespace

// Returns 1 with a block that passes to the caller, or 0 on failure. Unless an argument was null,
// a failure leaves the outputs null and 0.
int COsXml::Pack(uint8_t** a_ppu8Packed, size_t* a_psizetPacked, const char* a_szText, const char* a_szDictionary)
{
    if (a_ppu8Packed == nullptr || a_psizetPacked == nullptr || a_szText == nullptr) {
        OS_LOG_ERROR("null arg...");
        return 0;
    }
    *a_ppu8Packed = nullptr;
    *a_psizetPacked = 0;
    COsXml* xml = OS_NEW(COsXml);
    if (xml == nullptr || xml->m_posxmlimpl == nullptr) {
        OS_DELETE(xml);
        OS_LOG_ERROR("OsXml failed...");
        return 0;
    }
    // The output gets as many bytes as the text has, so a packed form that would be longer than
    // its text fails in Packer::Put.
    const size_t size = std::strlen(a_szText);
    OsXmlMemBlock output(OS_XML_ALLOC(size));
    bool ok = output.Get() != nullptr;
    if (!ok)
        OS_LOG_ERROR("OsXml failed...");
    if (ok && xml->DocumentLoad(a_szText) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("DocumentLoad failed...");
        ok = false;
    }
    Packer packer(static_cast<uint8_t*>(output.Get()), size, a_szDictionary);
    ok = ok && PackAtoms(packer, *xml->m_posxmlimpl);
    OS_DELETE(xml);
    if (!ok)
        return 0;
    *a_ppu8Packed = static_cast<uint8_t*>(output.Release());
    *a_psizetPacked = packer.Used();
    return 1;
}

namespace {
// Run splits the bytes into tokens and texts, Step writes each of them, and m_aszOpen keeps the
// names for the end tags. Those names point into the packed bytes or the dictionary, so both must
// stay in place until Run has returned.
class Unpacker
{
public:
    Unpacker(char* a_szOut, const char* a_szDictionary, int32_t a_iIndent)
        : m_szOut(a_szOut), m_szDictionary(a_szDictionary), m_sizetDictionary(DictionarySize(a_szDictionary)),
          m_iIndent(a_iIndent)
    {
    }

    bool Append(const char* a_szFormat, ...) OS_PRINTF(2, 3)
    {
        va_list args;
        va_start(args, a_szFormat);
        // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): va_start is just above
        const int written = std::vsnprintf(m_szOut + m_sizetUsed, kUnpackSize - m_sizetUsed, a_szFormat, args);
        va_end(args);
        // vsnprintf returns the length the whole text would have had, so a sum that reaches the
        // limit means it was cut. Equality is already too much, because the NUL needs the last
        // byte.
        if (written < 0 || m_sizetUsed + static_cast<size_t>(written) >= kUnpackSize) {
            OS_LOG_ERROR("output overflow...");
            return false;
        }
        m_sizetUsed += static_cast<size_t>(written);
        return true;
    }

    bool Indent(int a_iDepth)
    {
        // The sum is held between 0 and 20, so a negative a_iIndent gives no tabs instead of a
        // negative count.
        const auto tabs = std::min<size_t>(static_cast<size_t>(std::max(0, a_iDepth + m_iIndent)), kMaxUnpackIndent);
        return Append("%.*s", static_cast<int>(tabs), "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t");
    }

    // A dictionary entry by the offset in the token byte and the next byte.
    const char* Entry(const uint8_t* a_pu8, size_t a_sizetLeft)
    {
        if (a_sizetLeft < 2) {
            OS_LOG_ERROR("truncated offset...");
            return nullptr;
        }
        const size_t offset = static_cast<size_t>(a_pu8[0] >> 4) | (static_cast<size_t>(a_pu8[1]) << 4);
        // The size counts the end mark as its last byte, and an offset on it is refused: with size
        // 6 the offsets 0 to 4 pass. Without a dictionary the size is 0 and every offset fails, so
        // the null pointer is not used.
        if (offset + 1 >= m_sizetDictionary) {
            OS_LOG_ERROR("offset outside the dictionary...%zu", offset);
            return nullptr;
        }
        return m_szDictionary + offset;
    }

    bool Run(const uint8_t* a_pu8, size_t a_sizet)
    {
        size_t at = 0;
        while (at < a_sizet) {
            const uint8_t token = a_pu8[at] & 0x0F;
            const size_t left = a_sizet - at;
            const char* text = nullptr;
            switch (token) {
            case OS_XML_PACKTOKEN_TAG_START:
            case OS_XML_PACKTOKEN_LEAF_START:
            case OS_XML_PACKTOKEN_TEXT: {
                // The search covers the bytes left behind the token, so a text whose NUL is
                // missing from the input is refused, and the later use as a C string stays within
                // the input.
                const void* nul = std::memchr(a_pu8 + at + 1, '\0', left - 1);
                if (nul == nullptr) {
                    OS_LOG_ERROR("truncated text...");
                    return false;
                }
                text = reinterpret_cast<const char*>(a_pu8 + at + 1);
                at = static_cast<size_t>(static_cast<const uint8_t*>(nul) - a_pu8) + 1;
                break;
            }
            case OS_XML_PACKTOKEN_TAG_START_DICT:
            case OS_XML_PACKTOKEN_LEAF_START_DICT:
            case OS_XML_PACKTOKEN_TEXT_DICT:
                if ((text = Entry(a_pu8 + at, left)) == nullptr)
                    return false;
                at += 2;
                break;
            case OS_XML_PACKTOKEN_TAG_END:
                ++at;
                break;
            default:
                if (token > OS_XML_PACKTOKEN_INT32) {
                    OS_LOG_ERROR("bad token...%d", token);
                    return false;
                }
                // Steps over the token itself; for a number Step then reads the value bytes and
                // moves the position past them.
                ++at;
                break;
            }
            if (!Step(token, text, a_pu8, a_sizet, at))
                return false;
        }
        if (m_sizetUsed > 0 && m_szOut[m_sizetUsed - 1] == '\n')
            m_szOut[--m_sizetUsed] = '\0';
        return true;
    }

private:
    bool Push(const char* a_szName)
    {
        if (m_iOpen >= kMaxOpen) {
            OS_LOG_ERROR("too deep...");
            return false;
        }
        m_aszOpen[m_iOpen++] = a_szName;
        return true;
    }

    bool EndLeaf()
    {
        if (m_iOpen == 0) {
            OS_LOG_ERROR("iAutoEndTag underflow...");
            return false;
        }
        // The value of a leaf is followed by its end tag on the same line, without indentation.
        return Append("</%s>\n", m_aszOpen[--m_iOpen]);
    }

    bool Step(uint8_t a_u8Token, const char* a_szText, const uint8_t* a_pu8, size_t a_sizet, size_t& a_at)
    {
        switch (a_u8Token) {
        case OS_XML_PACKTOKEN_TAG_START:
        case OS_XML_PACKTOKEN_TAG_START_DICT:
            // Indent comes before Push, so an element is indented by the number of its ancestors.
            // The end tag pops first and so reaches the same depth.
            return Indent(m_iOpen) && Push(a_szText) && Append("<%s>\n", a_szText);
        case OS_XML_PACKTOKEN_LEAF_START:
        case OS_XML_PACKTOKEN_LEAF_START_DICT:
            return Indent(m_iOpen) && Push(a_szText) && Append("<%s>", a_szText);
        case OS_XML_PACKTOKEN_TAG_END: {
            if (m_iOpen == 0) {
                OS_LOG_ERROR("OS_XML_PACKTOKEN_TAG_END underflow...");
                return false;
            }
            const char* name = m_aszOpen[--m_iOpen];
            if (name[0] == '@')
                return Append("</%s>\n", name + 1);
            return Indent(m_iOpen) && Append("</%s>\n", name);
        }
        case OS_XML_PACKTOKEN_TEXT:
            // Literal text goes into CDATA so that markup characters in it remain text. An empty
            // one writes nothing between the tags.
            return (*a_szText == '\0' || Append("<![CDATA[%s]]>", a_szText)) && EndLeaf();
        case OS_XML_PACKTOKEN_TEXT_DICT:
            return Append("%s", a_szText) && EndLeaf();
        default: {
            const bool negative = a_u8Token >= OS_XML_PACKTOKEN_INT8;
            const size_t bytes =
                static_cast<size_t>(a_u8Token - (negative ? OS_XML_PACKTOKEN_INT8 : OS_XML_PACKTOKEN_UINT8)) + 1;
            if (a_sizet - a_at < bytes) {
                OS_LOG_ERROR("truncated number...");
                return false;
            }
            // A negative value starts as all ones and has its low bytes replaced one by one: -300
            // arrives as D4 FE, which makes FFFFFFFF first FFFFFFD4 and then FFFFFED4.
            uint32_t value = negative ? 0xFFFFFFFFu : 0;
            for (size_t b = 0; b < bytes; ++b) {
                value &= ~(0xFFu << (8 * b));
                value |= static_cast<uint32_t>(a_pu8[a_at + b]) << (8 * b);
            }
            a_at += bytes;
            const bool ok = negative ? Append("%d", static_cast<int32_t>(value)) : Append("%u", value);
            return ok && EndLeaf();
        }
        }
    }

    char* m_szOut;
    const char* m_szDictionary;
    size_t m_sizetDictionary;
    int32_t m_iIndent;
    size_t m_sizetUsed = 0;
    const char* m_aszOpen[kMaxOpen] = {};
    int m_iOpen = 0;
};
} // namespace

// Returns 1 with a text that passes to the caller. On failure the result is 0 and *a_pszText is
// null, also when the text would outgrow kUnpackSize.
int COsXml::Unpack(char** a_pszText, const uint8_t* a_pu8Packed, size_t a_sizetPacked, const char* a_szDictionary,
                   int32_t a_iIndent)
{
    if (a_pszText == nullptr || a_pu8Packed == nullptr || a_sizetPacked == 0) {
        OS_LOG_ERROR("null arg...");
        if (a_pszText != nullptr)
            *a_pszText = nullptr;
        return 0;
    }
    *a_pszText = nullptr;
    OsXmlMemBlock output(OS_XML_ALLOC(kUnpackSize));
    if (output.Get() == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return 0;
    }
    Unpacker unpacker(static_cast<char*>(output.Get()), a_szDictionary, a_iIndent);
    if (!unpacker.Run(a_pu8Packed, a_sizetPacked))
        return 0;
    *a_pszText = static_cast<char*>(output.Release());
    return 1;
}
