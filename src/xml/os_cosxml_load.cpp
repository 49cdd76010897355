// Loading a text of the dialect into the flat atom table, in one pass and without per-node allocation.
#include <algorithm>
#include <cstring>

#include "runtime/os_base_log.h"
#include "os_cosfile.h"
#include "xml/os_cosxml_impl.h"
#include "runtime/os_base_object.h"
#include "xml/os_cosxml_mem.h"

namespace {
bool IsWhite(char a_c)
{
    return a_c == '\t' || a_c == ' ' || a_c == '\r' || a_c == '\n';
}
} // namespace

// The reader over one text copy; every refusal logs its line and makes Run() return false.
class COsXmlLoader
{
public:
    COsXmlLoader(COsXmlImpl& a_impl, int32_t a_lLength) : m_impl(a_impl), m_s(a_impl.m_szText), m_n(a_lLength) {}

    bool Run()
    {
        int32_t p = 0;
        while (p < m_n) {
            const char* lt = static_cast<const char*>(std::memchr(m_s + p, '<', static_cast<size_t>(m_n - p)));
            if (lt == nullptr)
                break;
            p = static_cast<int32_t>(lt - m_s);
            const char c = At(p + 1);
            bool ok = false;
            if (c == '/')
                ok = EndTag(p);
            else if (c == '?')
                ok = Prolog(p);
            else if (c == '!')
                ok = Cdata(p);
            else
                ok = StartTag(p);
            if (!ok)
                return false;
            p = m_p;
        }
        if (m_d != -1) {
            OS_LOG_ALWAYS("XML abort...nesting problem in document.");
            return false;
        }
        return true;
    }

private:
    char At(int32_t a_i) const { return a_i < m_n ? m_s[a_i] : '\0'; }

    int32_t Find(int32_t a_i, char a_c) const
    {
        if (a_i >= m_n)
            return -1;
        const void* hit = std::memchr(m_s + a_i, a_c, static_cast<size_t>(m_n - a_i));
        return hit == nullptr ? -1 : static_cast<int32_t>(static_cast<const char*>(hit) - m_s);
    }

    OsXmlAtom* Append(EOSXMLTYPE a_type, int32_t a_lDepth, int32_t a_p)
    {
        if (m_impl.m_lAtomsInUse >= m_impl.m_lAllocatedAtoms && !m_impl.GrowAtoms()) {
            OS_LOG_ALWAYS("XML abort...out of memory. pos=<%d>", a_p);
            return nullptr;
        }
        OsXmlAtom* atom = &m_impl.m_posxmlatom[m_impl.m_lAtomsInUse];
        atom->eosxmltype = a_type;
        atom->lDepth = a_lDepth;
        atom->lIndex = m_impl.m_lAtomsInUse++;
        return atom;
    }

    // "</name>" of the innermost open element.
    bool EndTag(int32_t p)
    {
        if (m_d < 0) {
            OS_LOG_ALWAYS("XML abort...more closing tags than opens. pos=<%d>", p);
            return false;
        }
        const int32_t gt = Find(p + 2, '>');
        if (gt < 0 || gt == p + 2) {
            OS_LOG_ALWAYS("XML abort...didn't find '>' in closing tag.  pos=<%d>", p);
            return false;
        }
        OsXmlAtom& open = m_impl.m_posxmlatom[m_alDepthAtom[m_d]];
        if (p + 2 + open.lName >= m_n) {
            OS_LOG_ALWAYS("XML abort...ran out of buffer.  pos=<%d>", p);
            return false;
        }
        if (std::memcmp(m_s + p + 2, m_s + open.szName, static_cast<size_t>(open.lName)) != 0 ||
            m_s[p + 2 + open.lName] != '>') {
            OS_LOG_ALWAYS("XML abort...tags out of synch (closing doesn't match opening) %d %d %d %.64s", open.szName,
                          p + 2, m_n, m_s);
            return false;
        }
        if (open.lData < 0)
            open.lData = ~open.lData;
        else
            open.lData = p - open.szData < 0 ? 0 : p - open.szData;
        --m_d;
        m_p = p + 2 + open.lName + 1;
        return true;
    }

    // "<?" and properties, each followed by a blank or by "?>".
    bool Prolog(int32_t p)
    {
        int32_t pos = p + 2;
        for (;;) {
            const int32_t eq = Find(pos, '=');
            if (eq < 0 || eq == pos) {
                OS_LOG_ALWAYS("XML abort...didn't find '=' in property name. pos=<%d>", pos);
                return false;
            }
            if (At(eq + 1) != '\'') {
                OS_LOG_ALWAYS("XML abort...expected single quote. pos=<%d>", eq);
                return false;
            }
            const int32_t close = Find(eq + 2, '\'');
            if (close < 0 || close == eq + 2) {
                OS_LOG_ALWAYS("XML abort...didn't find ending single quote in property. pos=<%d>", eq);
                return false;
            }
            if (m_impl.m_lPrologInUse >= m_impl.m_lAllocatedProlog && !m_impl.GrowProlog()) {
                OS_LOG_ALWAYS("XML abort...out of memory. pos=<%d>", pos);
                return false;
            }
            OsXmlAtom& atom = m_impl.m_posxmlatomProlog[m_impl.m_lPrologInUse];
            atom = OsXmlAtom{OS_XML_TYPE_PROPERTY, 0,      m_impl.m_lPrologInUse, pos, eq - pos, eq + 2,
                             close - eq - 2,       nullptr};
            ++m_impl.m_lPrologInUse;
            const char after = At(close + 1);
            if (after == ' ') {
                pos = close + 2;
                continue;
            }
            if (after != '?') {
                OS_LOG_ALWAYS("XML abort...expected '?' character. pos=<%d>", close + 1);
                return false;
            }
            if (At(close + 2) != '>') {
                OS_LOG_ALWAYS("XML abort...expected '>'. pos=<%d>", close + 2);
                return false;
            }
            m_p = close + 3;
            return true;
        }
    }

    // "<![CDATA[...]]>" inside an element: the last one becomes the element's content.
    bool Cdata(int32_t p)
    {
        if (m_d < 0) {
            OS_LOG_ALWAYS("XML abort...get have a problem");
            return false;
        }
        static constexpr char kOpen[] = "[CDATA[";
        if (m_n - (p + 2) < 7 || std::memcmp(m_s + p + 2, kOpen, 7) != 0) {
            OS_LOG_ALWAYS("XML abort...invalid CDATA section. pos=<%d>", p);
            return false;
        }
        const int32_t start = p + 9;
        const char* end = static_cast<const char*>(memmem(m_s + start, static_cast<size_t>(m_n - start), "]]>", 3));
        if (end == nullptr) {
            OS_LOG_ALWAYS("XML abort...invalid CDATA section. pos=<%d>", p);
            return false;
        }
        OsXmlAtom& open = m_impl.m_posxmlatom[m_alDepthAtom[m_d]];
        open.szData = start;
        open.lData = ~static_cast<int32_t>(end - (m_s + start));
        m_p = static_cast<int32_t>(end - m_s) + 3;
        return true;
    }

    bool StartTag(int32_t p)
    {
        if (m_d + 1 >= OS_XML_MAX_DEPTH) {
            OS_LOG_ALWAYS("XML abort...exceeded max tag depth. pos=<%d>", p);
            return false;
        }
        int32_t e = p + 1;
        while (e < m_n && m_s[e] != '>' && m_s[e] != '/' && m_s[e] != ' ')
            ++e;
        if (e >= m_n || e == p + 1) {
            OS_LOG_ALWAYS("XML abort...can't find ' ' or '>' or '/>' in tag. pos=<%d>", p);
            return false;
        }
        const int32_t depth = m_d + 1;
        OsXmlAtom* element = Append(OS_XML_TYPE_TAG, depth, p);
        if (element == nullptr)
            return false;
        const int32_t index = element->lIndex;
        element->szName = p + 1;
        element->lName = e - (p + 1);
        char end = m_s[e];
        if (end == ' ' && !Properties(e, depth, end))
            return false;
        OsXmlAtom& atom = m_impl.m_posxmlatom[index];
        if (end == '>') {
            atom.szData = e + 1;
            m_d = depth;
            m_alDepthAtom[m_d] = index;
            m_p = e + 1;
        } else {
            // The character after "/" is skipped unexamined.
            atom.szData = e + 2;
            atom.lData = 0;
            m_p = e + 2;
        }
        return true;
    }

    // Properties after the blank at a_e; on success a_e is at the closing ">" or "/".
    bool Properties(int32_t& a_e, int32_t a_lDepth, char& a_end)
    {
        int32_t pos = a_e + 1;
        for (;;) {
            while (pos < m_n && IsWhite(m_s[pos]))
                ++pos;
            const int32_t eq = Find(pos, '=');
            if (eq < 0 || eq == pos) {
                OS_LOG_ALWAYS("XML abort...can't find '=' in property. pos=<%d>", pos);
                return false;
            }
            if (At(eq + 1) != '\'') {
                OS_LOG_ALWAYS("XML abort...can't find ' after '=' in property (spaces after = not allowed). pos=<%d>",
                              eq);
                return false;
            }
            const int32_t close = Find(eq + 2, '\'');
            if (close < 0 || close == eq + 2) {
                OS_LOG_ALWAYS("XML abort...can't find closing ' in property data.  pos=<%d>", eq);
                return false;
            }
            OsXmlAtom* property = Append(OS_XML_TYPE_PROPERTY, a_lDepth, pos);
            if (property == nullptr)
                return false;
            property->szName = pos;
            property->lName = eq - pos;
            property->szData = eq + 2;
            property->lData = close - eq - 2;
            const char after = At(close + 1);
            if (after == ' ') {
                pos = close + 2;
                continue;
            }
            if (after == '>' || after == '/') {
                a_e = close + 1;
                a_end = after;
                return true;
            }
            OS_LOG_ALWAYS("XML abort...expected closing bracket '>' or '/>'.  pos=<%d>", close + 1);
            return false;
        }
    }

    COsXmlImpl& m_impl;
    char* m_s;
    int32_t m_n;
    int32_t m_d = -1;
    int32_t m_p = 0; // where the scan goes on after a step
    int32_t m_alDepthAtom[OS_XML_MAX_DEPTH] = {};
};

COsXmlImpl::COsXmlImpl(COsXml* a_posxml) : m_posxml(a_posxml) {}

COsXmlImpl::~COsXmlImpl()
{
    DispatchFree();
    OS_DELETE(m_posfile);
    OS_XML_FREE(m_szText);
    OS_XML_FREE(m_posxmlatom);
    OS_XML_FREE(m_posxmlatomProlog);
}

namespace {
// Moves the atoms in use into a new array of capacity + 1 atoms; false and nothing changed when memory is short.
// The table at least doubles, the increment being the smallest step, so that a huge text is copied only a few
// times and not once every increment.
bool GrowAtomArray(OsXmlAtom*& a_patoms, int32_t& a_lAllocated, int32_t a_lInUse, int32_t a_lIncrement)
{
    const int64_t wanted = int64_t(a_lAllocated) + std::max<int64_t>(a_lIncrement, a_lAllocated);
    const int64_t limit = INT32_MAX - 1;
    if (a_lAllocated >= limit)
        return false;
    const auto capacity = static_cast<int32_t>(std::min(wanted, limit));
    auto* atoms = static_cast<OsXmlAtom*>(OS_XML_ALLOC((static_cast<size_t>(capacity) + 1) * sizeof(OsXmlAtom)));
    if (atoms == nullptr)
        return false;
    if (a_patoms != nullptr)
        std::memcpy(atoms, a_patoms, static_cast<size_t>(a_lInUse) * sizeof(OsXmlAtom));
    OS_XML_FREE(a_patoms);
    a_patoms = atoms;
    a_lAllocated = capacity;
    return true;
}
} // namespace

bool COsXmlImpl::GrowAtoms()
{
    return GrowAtomArray(m_posxmlatom, m_lAllocatedAtoms, m_lAtomsInUse, m_lAtomIncrement);
}

bool COsXmlImpl::GrowProlog()
{
    return GrowAtomArray(m_posxmlatomProlog, m_lAllocatedProlog, m_lPrologInUse, 8);
}

void COsXmlImpl::ResetAfterFailure()
{
    OS_XML_FREE(m_szText);
    m_szText = nullptr;
    m_lTextSize = 0;
    m_lTextLength = -1;
    // The text is gone, so no name or content may be put back into it either.
    ClearLastLoad();
}

void COsXmlImpl::ClearLastLoad()
{
    // Only what the last load used is dirty; the rest of the table is zero already.
    if (m_posxmlatom != nullptr)
        std::memset(m_posxmlatom, 0, (static_cast<size_t>(m_lAtomsInUse) + 1) * sizeof(OsXmlAtom));
    m_lAtomsInUse = 0;
    m_lPrologInUse = 0;
    std::memset(m_aposxmlatomNode, 0, sizeof(m_aposxmlatomNode));
    m_lCurrentNode = 0;
    m_pcNameFix = nullptr;
    m_pcContentFix = nullptr;
}

EOSSTS COsXmlImpl::TakeText(const char* document, int32_t length)
{
    // Room for the text and two NULs: a self-closed element at the very end has its content behind the first.
    if (m_szText == nullptr || m_lTextSize < length + 2) {
        OS_XML_FREE(m_szText);
        m_lTextSize = 0;
        m_szText =
            static_cast<char*>(OS_XML_ALLOC(static_cast<size_t>(length) + static_cast<size_t>(m_lAtomIncrement) + 1));
        if (m_szText == nullptr) {
            OS_LOG_ALWAYS("OsMemAlloc failed...");
            m_lTextLength = -1;
            return OS_STS_LOWMEMORY;
        }
        m_lTextSize = length + m_lAtomIncrement + 1;
    }
    std::memcpy(m_szText, document, static_cast<size_t>(length));
    m_szText[length] = '\0';
    m_szText[length + 1] = '\0';
    m_lTextLength = length;
    return OS_STS_SUCCESS;
}

EOSSTS COsXmlImpl::DocumentLoad(const char* a_szDocument, int32_t a_lDocumentLength)
{
    if (a_szDocument == nullptr) {
        OS_LOG_ALWAYS("a_szDocument is null...");
        return OS_STS_FAIL;
    }
    if (a_lDocumentLength < 7) {
        OS_LOG_ALWAYS("a_lDocumentLength is too small...");
        return OS_STS_FAIL;
    }
    auto n = static_cast<int32_t>(strnlen(a_szDocument, static_cast<size_t>(a_lDocumentLength)));

    ClearLastLoad();
    if (m_posxmlatom == nullptr && !GrowAtoms()) {
        OS_LOG_ALWAYS("XML abort...out of memory. pos=<%d>", 0);
        ResetAfterFailure();
        return OS_STS_FAIL;
    }

    int32_t skip = 0;
    while (skip < n && IsWhite(a_szDocument[skip]))
        ++skip;
    n -= skip;
    if (const EOSSTS taken = TakeText(a_szDocument + skip, n); taken != OS_STS_SUCCESS)
        return taken;

    if (n >= 1) {
        if (m_szText[0] != '<') {
            OS_LOG_ALWAYS("XML abort...first char not <");
            ResetAfterFailure();
            return OS_STS_FAIL;
        }
        COsXmlLoader loader(*this, n);
        if (!loader.Run()) {
            ResetAfterFailure();
            return OS_STS_FAIL;
        }
    }
    m_u32State = OS_XML_STATE_LOADED;
    m_lCurrentNode = 0;
    m_aposxmlatomNode[0] = &m_posxmlatom[0];
    return OS_STS_SUCCESS;
}

void COsXmlImpl::DocumentFree()
{
    if (m_posxmlatom != nullptr)
        std::memset(m_posxmlatom, 0, (static_cast<size_t>(m_lAtomsInUse) + 1) * sizeof(OsXmlAtom));
    m_lAtomsInUse = 0;
    m_lPrologInUse = 0;
    m_lTextLength = -1;
    std::memset(m_aposxmlatomNode, 0, sizeof(m_aposxmlatomNode));
    m_lCurrentNode = 0;
    m_pcNameFix = nullptr;
    m_pcContentFix = nullptr;
    m_u32State = OS_XML_STATE_FREE;
}

void COsXmlImpl::DocumentSetStateSkip()
{
    if (m_u32State != OS_XML_STATE_FREE)
        OS_LOG_ERROR("Setting to skip something that wasn't free...");
    m_u32State = OS_XML_STATE_SKIP;
}

int32_t COsXmlImpl::SetAtomIncrement(int32_t a_lIncrement)
{
    const int32_t previous = m_lAtomIncrement;
    if (a_lIncrement > 255)
        m_lAtomIncrement = a_lIncrement;
    return previous;
}

int32_t COsXmlImpl::SetDispatchAtomIncrement(int32_t a_lIncrement)
{
    const int32_t previous = m_lDispatchAtomIncrement;
    if (a_lIncrement > 255)
        m_lDispatchAtomIncrement = a_lIncrement;
    return previous;
}

char* COsXmlImpl::GetData()
{
    const size_t length = (m_szText != nullptr && m_lTextLength > 0) ? static_cast<size_t>(m_lTextLength) : 0;
    auto* copy = static_cast<char*>(OS_XML_ALLOC(length + 1));
    if (copy == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return nullptr;
    }
    if (length > 0)
        std::memcpy(copy, m_szText, length);
    return copy;
}

EOSSTS COsXmlImpl::DocumentGetProperty(const char* a_szProperty, char* a_szValue, int32_t a_lValue)
{
    if (a_szProperty == nullptr) {
        OS_LOG_ALWAYS("a_szProperty is null...");
        return OS_STS_FAIL;
    }
    if (a_szValue == nullptr) {
        OS_LOG_ALWAYS("a_szValue is null...");
        return OS_STS_FAIL;
    }
    if (a_lValue < 1) {
        OS_LOG_ALWAYS("a_lValue is too small...%ld", static_cast<long>(a_lValue));
        return OS_STS_FAIL;
    }
    *a_szValue = '\0';
    if (!IsLoaded()) {
        OS_LOG_ALWAYS("Must call COsXmlImpl::Load first...");
        return OS_STS_FAIL;
    }
    if (m_posxmlatomProlog == nullptr)
        return OS_STS_ENDOFLIST;
    for (int32_t i = 0; i < m_lPrologInUse; ++i) {
        const OsXmlAtom& atom = m_posxmlatomProlog[i];
        if (EOSSTS status; TakeProperty(atom, a_szProperty, a_szValue, a_lValue, status))
            return status;
    }
    return OS_STS_FAIL;
}

namespace {
void CopyProperty(OsXmlProperty& a_record, const char* a_szText, const OsXmlAtom& a_atom)
{
    const size_t name = std::min<size_t>(static_cast<size_t>(a_atom.lName), sizeof(a_record.szName) - 1);
    const size_t value = std::min<size_t>(static_cast<size_t>(a_atom.lData), sizeof(a_record.szValue) - 1);
    std::memcpy(a_record.szName, a_szText + a_atom.szName, name);
    a_record.szName[name] = '\0';
    std::memcpy(a_record.szValue, a_szText + a_atom.szData, value);
    a_record.szValue[value] = '\0';
}
} // namespace

OsXmlProperty* COsXmlImpl::DocumentGetProperty()
{
    if (!IsLoaded()) {
        OS_LOG_ALWAYS("Must call COsXmlImpl::Load first...");
        return nullptr;
    }
    auto* list =
        static_cast<OsXmlProperty*>(OS_XML_ALLOC((static_cast<size_t>(m_lPrologInUse) + 1) * sizeof(OsXmlProperty)));
    if (list == nullptr) {
        OS_LOG_ALWAYS("OsMemAlloc failed...");
        return nullptr;
    }
    for (int32_t i = 0; i < m_lPrologInUse; ++i)
        CopyProperty(list[i], m_szText, m_posxmlatomProlog[i]);
    return list;
}

OsXmlProperty* COsXmlImpl::NodeGetProperty()
{
    if (!IsLoaded()) {
        OS_LOG_ALWAYS("Must call COsXmlImpl::Load first...");
        return nullptr;
    }
    constexpr int32_t kRecords = 64;
    auto* list = static_cast<OsXmlProperty*>(OS_XML_ALLOC(kRecords * sizeof(OsXmlProperty)));
    if (list == nullptr) {
        OS_LOG_ALWAYS("OsMemAlloc failed...");
        return nullptr;
    }
    if (!CurrentIsElement())
        return list;
    const OsXmlAtom* element = m_aposxmlatomNode[m_lCurrentNode];
    int32_t count = 0;
    for (int32_t i = element->lIndex + 1; i < m_lAtomsInUse && count < kRecords - 1; ++i) {
        const OsXmlAtom& atom = m_posxmlatom[i];
        if (atom.eosxmltype != OS_XML_TYPE_PROPERTY || atom.lDepth != element->lDepth)
            break;
        CopyProperty(list[count++], m_szText, atom);
    }
    return list;
}
