// Writing a loaded document back out: re-indented into a buffer or a file, and the atom table as a listing.
#include <cstdio>
#include <cstring>
#include <string>

#include "os_cosfile.h"
#include "runtime/os_base_log.h"
#include "xml/os_cosxml_impl.h"
#include "runtime/os_base_object.h"
#include "xml/os_cosxml_mem.h"

namespace {
constexpr int32_t kMaxDumpDepth = 15;
constexpr size_t kMaxIndent = 87;
constexpr size_t kScratch = 65536;

// Writes one element and its descendants from the atom table, keeping the open elements on a stack.
class Serialiser
{
public:
    Serialiser(const char* a_szText, const OsXmlAtom* a_patoms, int32_t a_lAtoms, bool a_blCompact, int32_t a_iIndent,
               bool a_blProperties, bool a_blFile, std::string& a_out)
        : m_szText(a_szText), m_patoms(a_patoms), m_lAtoms(a_lAtoms), m_blCompact(a_blCompact), m_iIndent(a_iIndent),
          m_blProperties(a_blProperties), m_blFile(a_blFile), m_szLineBreak(a_blCompact ? "" : "\r\n"), m_out(a_out)
    {
    }

    bool Run(int32_t a_lAtom)
    {
        int32_t i = a_lAtom;
        for (;;) {
            const OsXmlAtom& atom = m_patoms[i];
            if (atom.lDepth > kMaxDumpDepth) {
                OS_LOG_ERROR("depth exceeded...");
                return false;
            }
            const int32_t next = StartTag(i);
            if (HasChild(i)) {
                m_out += m_szLineBreak;
                m_alOpen[m_lOpened++] = i;
                i = next;
                continue;
            }
            if (!Leaf(atom))
                return false;
            if (i == a_lAtom)
                return Finish();
            m_out += m_szLineBreak;
            if (CloseFinished(next))
                return Finish();
            i = next;
        }
    }

private:
    void Indent(int32_t a_lDepth)
    {
        if (m_blCompact)
            return;
        if (m_blFile) {
            // Files are indented as "%*.*s" over ten tabs: past depth 10, blanks pad in front.
            const auto depth = static_cast<size_t>(std::max(0, a_lDepth));
            m_out.append(depth > 10 ? depth - 10 : 0, ' ');
            m_out.append(std::min<size_t>(depth, 10), '\t');
            return;
        }
        m_out.append(std::min<size_t>(static_cast<size_t>(std::max(0, a_lDepth + m_iIndent)), kMaxIndent), '\t');
    }

    std::string_view Name(const OsXmlAtom& a_atom) const
    {
        return std::string_view(m_szText + a_atom.szName, static_cast<size_t>(a_atom.lName));
    }

    bool HasChild(int32_t a_i) const
    {
        for (int32_t j = a_i + 1; j < m_lAtoms; ++j) {
            if (m_patoms[j].eosxmltype == OS_XML_TYPE_PROPERTY && m_patoms[j].lDepth == m_patoms[a_i].lDepth)
                continue;
            return m_patoms[j].eosxmltype == OS_XML_TYPE_TAG && m_patoms[j].lDepth == m_patoms[a_i].lDepth + 1;
        }
        return false;
    }

    // The buffer form ends at the top element's end tag; a file ends its last line.
    bool Finish()
    {
        if (m_blFile)
            m_out += m_szLineBreak;
        return true;
    }

    // The start tag with its properties; gives the atom after them.
    int32_t StartTag(int32_t a_i)
    {
        const OsXmlAtom& atom = m_patoms[a_i];
        Indent(atom.lDepth);
        m_out += '<';
        m_out += Name(atom);
        int32_t j = a_i + 1;
        for (; j < m_lAtoms && m_patoms[j].eosxmltype == OS_XML_TYPE_PROPERTY && m_patoms[j].lDepth == atom.lDepth;
             ++j) {
            if (!m_blProperties)
                continue;
            m_out += ' ';
            m_out += Name(m_patoms[j]);
            m_out += "='";
            m_out.append(m_szText + m_patoms[j].szData, static_cast<size_t>(m_patoms[j].lData));
            m_out += '\'';
        }
        m_out += '>';
        return j;
    }

    // A leaf: its content, CDATA kept; one that does not fit the scratch fails rather than being left out.
    bool Leaf(const OsXmlAtom& atom)
    {
        const bool cdata = atom.szData >= 9 && std::memcmp(m_szText + atom.szData - 9, "<![CDATA[", 9) == 0;
        if (static_cast<size_t>(atom.lData) + (cdata ? 12 : 0) >= kScratch) {
            OS_LOG_ERROR("content too long...");
            return false;
        }
        if (cdata)
            m_out += "<![CDATA[";
        m_out.append(m_szText + atom.szData, static_cast<size_t>(atom.lData));
        if (cdata)
            m_out += "]]>";
        m_out += "</";
        m_out += Name(atom);
        m_out += '>';
        return true;
    }

    // Closes every element whose children are all written, up to one that has a further sibling at a_next; true
    // when the top element was closed too.
    bool CloseFinished(int32_t a_next)
    {
        for (;;) {
            const OsXmlAtom& parent = m_patoms[m_alOpen[m_lOpened - 1]];
            const bool sibling = a_next < m_lAtoms && m_patoms[a_next].eosxmltype == OS_XML_TYPE_TAG &&
                                 m_patoms[a_next].lDepth == parent.lDepth + 1;
            if (sibling)
                return false;
            Indent(parent.lDepth);
            m_out += "</";
            m_out += Name(parent);
            m_out += '>';
            --m_lOpened;
            if (m_lOpened == 0)
                return true;
            m_out += m_szLineBreak;
        }
    }

    const char* const m_szText;
    const OsXmlAtom* const m_patoms;
    const int32_t m_lAtoms;
    const bool m_blCompact;
    const int32_t m_iIndent;
    const bool m_blProperties;
    const bool m_blFile;
    const char* const m_szLineBreak;
    std::string& m_out;
    int32_t m_alOpen[OS_XML_MAX_DEPTH];
    int32_t m_lOpened = 0;
};

// The element at a_lAtom and its descendants, appended to a_out; false when too deep or a content too long.
bool Serialise(const char* a_szText, const OsXmlAtom* a_patoms, int32_t a_lAtoms, int32_t a_lAtom, bool a_blCompact,
               int32_t a_iIndent, bool a_blProperties, bool a_blFile, std::string& a_out)
{
    Serialiser serialiser(a_szText, a_patoms, a_lAtoms, a_blCompact, a_iIndent, a_blProperties, a_blFile, a_out);
    return serialiser.Run(a_lAtom);
}
} // namespace

EOSSTS COsXmlImpl::Dump(char* a_szOutput, size_t a_sizetOutput, const char* a_szText, int32_t a_lText, bool a_blCompact,
                        int32_t a_iIndent, bool a_blProperties)
{
    if (a_szOutput == nullptr || a_sizetOutput == 0)
        return OS_STS_FAIL;
    const bool inPlace = a_szOutput == a_szText;
    auto fail = [&](EOSSTS a_status) {
        if (!inPlace)
            *a_szOutput = '\0';
        return a_status;
    };
    if (a_szText != nullptr && *a_szText != '\0' && a_lText > 0) {
        if (const EOSSTS status = DocumentLoad(a_szText, a_lText); status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("DocumentLoad failed...");
            DocumentFree();
            return fail(status);
        }
    }
    std::string out;
    bool ok = false;
    try {
        const OsXmlAtom* current = NodeGetOsXmlAtom();
        ok = current != nullptr && Serialise(m_szText, m_posxmlatom, m_lAtomsInUse, current->lIndex, a_blCompact,
                                             a_iIndent, a_blProperties, false, out);
    } catch (...) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        ok = false;
    }
    if (a_szText != nullptr)
        DocumentFree();
    // Everything or nothing: a text that does not fit is a failure, and an in-place text stays as it was.
    if (!ok || out.size() >= a_sizetOutput)
        return fail(OS_STS_FAIL);
    std::memcpy(a_szOutput, out.c_str(), out.size() + 1);
    return OS_STS_SUCCESS;
}

EOSSTS COsXml::Prettify(char* a_szOutput, size_t a_sizetOutput, const char* a_szText, int32_t a_lText, bool a_blCompact,
                        int32_t a_iIndent, bool a_blProperties)
{
    if (a_szOutput == nullptr || a_szText == nullptr || a_lText == 0) {
        OS_LOG_ERROR("OsMemNew failed...");
        return OS_STS_FAIL;
    }
    if (*a_szText == '\0') {
        *a_szOutput = '\0';
        return OS_STS_SUCCESS;
    }
    COsXml* xml = OS_NEW(COsXml);
    if (xml == nullptr || xml->m_posxmlimpl == nullptr) {
        OS_DELETE(xml);
        OS_LOG_ERROR("OsMemNew failed...");
        return OS_STS_FAIL;
    }
    const EOSSTS status =
        xml->Dump(a_szOutput, a_sizetOutput, a_szText, a_lText, a_blCompact, a_iIndent, a_blProperties);
    OS_DELETE(xml);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Dump failed...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsXmlImpl::Dump(const char* a_szFile, bool a_blCompact, const char* a_szText, int32_t a_lText)
{
    if (a_szFile == nullptr || *a_szFile == '\0')
        return OS_STS_FAIL;
    // Loaded before the file is opened, so a malformed text cannot destroy it.
    if (a_szText != nullptr && *a_szText != '\0' && a_lText > 0) {
        if (const EOSSTS status = DocumentLoad(a_szText, a_lText); status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("DocumentLoad failed...");
            DocumentFree();
            return status;
        }
    }
    std::string out;
    bool ok = false;
    try {
        const OsXmlAtom* current = NodeGetOsXmlAtom();
        if (current == nullptr)
            OS_LOG_ERROR("depth exceeded...");
        ok = current != nullptr &&
             Serialise(m_szText, m_posxmlatom, m_lAtomsInUse, current->lIndex, a_blCompact, 0, true, true, out);
    } catch (...) {
        OS_LOG_ERROR("OsMemAlloc failed...");
    }
    if (a_szText != nullptr)
        DocumentFree();
    if (!ok)
        return OS_STS_FAIL;
    COsFile* file = OS_NEW(COsFile);
    if (file == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return OS_STS_FAIL;
    }
    EOSSTS status = file->Open(a_szFile, OS_FILEOPEN_CREATE, OS_FILEACCESS_WRITE, OS_FILESHARE_READWRITE);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Open failed...");
    } else {
        size_t written = 0;
        status = file->Write(out.data(), out.size(), &written);
        if (status == OS_STS_SUCCESS && written != out.size())
            status = OS_STS_FAIL;
        if (status != OS_STS_SUCCESS)
            OS_LOG_ERROR("Write failed...");
        file->Close();
    }
    OS_DELETE(file);
    return status;
}

void COsXmlImpl::Dump()
{
    static const char* const kTypes[] = {"OS_XML_TYPE_UNDEFINED", "OS_XML_TYPE_TAG", "OS_XML_TYPE_PROPERTY",
                                         "OS_XML_TYPE_TEXT", "OS_XML_TYPE_LAST"};
    std::printf("pod.m_lAllocatedAtoms=%d\n", m_lAllocatedAtoms);
    std::printf("pod.m_lAtomsInUse=%d\n", m_lAtomsInUse);
    for (int32_t i = 0; i < m_lAtomsInUse; ++i) {
        const OsXmlAtom& atom = m_posxmlatom[i];
        std::printf("\nAtom %d:\n", i);
        std::printf("-------------------------------------------------------\n");
        std::printf("OsXmlAtom : this=%p\n", static_cast<const void*>(&atom));
        std::printf("eosxmltype=%s\n", atom.eosxmltype <= OS_XML_TYPE_LAST ? kTypes[atom.eosxmltype] : "<<invalid>>");
        std::printf("lDepth=%d lIndex=%d\n", atom.lDepth, atom.lIndex);
        if (m_szText != nullptr) {
            std::printf("szName,lName=%d,%d \"%.*s\"\n", atom.szName, atom.lName, atom.lName, m_szText + atom.szName);
            std::printf("szData,lData=%d,%d \"%.*s\"\n", atom.szData, atom.lData, atom.lData, m_szText + atom.szData);
        } else {
            std::printf("szName,lName=%d (szData=null)\n", atom.lName);
            std::printf("szData,lData=%d (szData=null)\n", atom.lData);
        }
        if (const OsXmlCallbacks* c = atom.pCallbacks) {
            std::printf("pCallbacks=%s%p:\n", "", static_cast<const void*>(c));
            std::printf("\tpvObjectEnter=%s%p\tosxmlcallbackfunctionEnter=%s%p\n", "", c->pvObjectEnter, "",
                        reinterpret_cast<void*>(c->osxmlcallbackfunctionEnter));
            std::printf("\tpvObjectExit =%s%p\tosxmlcallbackfunctionExit =%s%p\n", "", c->pvObjectExit, "",
                        reinterpret_cast<void*>(c->osxmlcallbackfunctionExit));
            std::printf("\tpvObjectUnknown =%s%p\tosxmlcallbackfunctionUnknown =%s%p\n", "", c->pvObjectUnknown, "",
                        reinterpret_cast<void*>(c->osxmlcallbackfunctionUnknown));
            std::printf("\tpvObjectUnordered =%s%p\tosxmlcallbackfunctionUnordered =%s%p\n", "", c->pvObjectUnordered,
                        "", reinterpret_cast<void*>(c->osxmlcallbackfunctionUnordered));
            std::printf("\n\tpvNameArg=%s%p\n", "", c->pvNameArg);
        } else {
            std::printf("pCallbacks=null");
        }
        std::printf("-------------------------------------------------------\n\n");
    }
}
