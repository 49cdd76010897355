// Moving the current node over the element atoms and copying names, contents and properties out.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "runtime/os_base_log.h"
#include "xml/os_cosxml_impl.h"

namespace {
constexpr char kCdataOpen[] = "<![CDATA[";
// Must equal the length of kCdataOpen without its NUL: NodeContentIsCdata steps back by it, and
// NodeGetContent writes the content at this position behind the marker.
constexpr int32_t kCdataOpenLength = 9;
} // namespace

bool COsXmlImpl::CurrentIsElement() const
{
    const OsXmlAtom* atom = m_aposxmlatomNode[m_lCurrentNode];
    return atom != nullptr && atom->eosxmltype == OS_XML_TYPE_TAG;
}

bool COsXmlImpl::RequireDocument(bool a_blErrorFlag)
{
    if (IsLoaded())
        return true;
    if (a_blErrorFlag)
        OS_LOG_ERROR("Must call COsXmlImpl::Load first...");
    else
        OS_LOG_ALWAYS("Must call COsXmlImpl::Load first...");
    return false;
}

// Keeps two refusals apart: OS_STS_FAIL when no document is loaded, OS_STS_ENDOFLIST when one is
// loaded but the current slot holds no element. NodeChild, NodeSibling and NodePush hand the
// status on unchanged, so a walking loop can tell its end from a missing load.
EOSSTS COsXmlImpl::RequireElement(bool a_blErrorFlag)
{
    if (!RequireDocument(a_blErrorFlag))
        return OS_STS_FAIL;
    return CurrentIsElement() ? OS_STS_SUCCESS : OS_STS_ENDOFLIST;
}

EOSSTS COsXmlImpl::NodeRewind()
{
    if (!RequireDocument(false))
        return OS_STS_FAIL;
    // Clearing the upper slots drops all positions saved by NodePush. Slot 0 is left out because
    // it gets the first atom just below.
    std::fill(std::begin(m_aposxmlatomNode) + 1, std::end(m_aposxmlatomNode), nullptr);
    m_lCurrentNode = 0;
    m_aposxmlatomNode[0] = &m_posxmlatom[0];
    return OS_STS_SUCCESS;
}

// Replaces the current node at the same stack level, so the way back to the parent is a NodePush
// made before this call. On OS_STS_ENDOFLIST the current node stays where it was.
EOSSTS COsXmlImpl::NodeChild()
{
    if (const EOSSTS status = RequireElement(); status != OS_STS_SUCCESS)
        return status;
    const OsXmlAtom* current = m_aposxmlatomNode[m_lCurrentNode];
    // The element's own properties carry its depth and are passed over; the first other atom
    // decides. Below an element of depth 1 it must be a tag of depth 2, while a tag of depth 1 or
    // 0 means that there is no child.
    for (int32_t i = current->lIndex + 1; i < m_lAtomsInUse; ++i) {
        OsXmlAtom& atom = m_posxmlatom[i];
        if (atom.eosxmltype == OS_XML_TYPE_PROPERTY && atom.lDepth == current->lDepth)
            continue;
        if (atom.eosxmltype == OS_XML_TYPE_TAG && atom.lDepth == current->lDepth + 1) {
            m_aposxmlatomNode[m_lCurrentNode] = &atom;
            return OS_STS_SUCCESS;
        }
        break;
    }
    return OS_STS_ENDOFLIST;
}

EOSSTS COsXmlImpl::NodeSibling()
{
    if (const EOSSTS status = RequireElement(); status != OS_STS_SUCCESS)
        return status;
    const OsXmlAtom* current = m_aposxmlatomNode[m_lCurrentNode];
    // Deeper atoms belong to the current element and are skipped; a shallower one means that the
    // parent has ended. From depth 2, with following atoms of depth 3, 3 and 2, the first two are
    // passed and the third becomes current if it is a tag.
    for (int32_t i = current->lIndex + 1; i < m_lAtomsInUse; ++i) {
        OsXmlAtom& atom = m_posxmlatom[i];
        if (atom.lDepth > current->lDepth)
            continue;
        if (atom.lDepth < current->lDepth)
            break;
        if (atom.eosxmltype == OS_XML_TYPE_PROPERTY)
            continue;
        if (atom.eosxmltype == OS_XML_TYPE_TAG) {
            m_aposxmlatomNode[m_lCurrentNode] = &atom;
            return OS_STS_SUCCESS;
        }
        break;
    }
    return OS_STS_ENDOFLIST;
}

EOSSTS COsXmlImpl::NodePush()
{
    if (const EOSSTS status = RequireElement(); status != OS_STS_SUCCESS)
        return status;
    // The new level must stay below OS_XML_MAX_DEPTH. The level below keeps its element, and the
    // copy on top is what NodeChild and NodeSibling then move.
    if (m_lCurrentNode + 1 >= OS_XML_MAX_DEPTH) {
        OS_LOG_ALWAYS("pod.m_lCurrentNode is in trouble...%d", m_lCurrentNode);
        return OS_STS_LOWMEMORY;
    }
    m_aposxmlatomNode[m_lCurrentNode + 1] = m_aposxmlatomNode[m_lCurrentNode];
    ++m_lCurrentNode;
    return OS_STS_SUCCESS;
}

EOSSTS COsXmlImpl::NodePop()
{
    if (!RequireDocument(false))
        return OS_STS_FAIL;
    // A pop at the lowest level changes nothing and still reports success.
    if (m_lCurrentNode > 0) {
        m_aposxmlatomNode[m_lCurrentNode] = nullptr;
        --m_lCurrentNode;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsXmlImpl::NodeGetName(char* a_szName, int32_t a_lName)
{
    if (a_szName == nullptr) {
        OS_LOG_ALWAYS("a_szName is null...");
        return OS_STS_FAIL;
    }
    if (a_lName < 1) {
        OS_LOG_ALWAYS("a_lName is too small...%d", a_lName);
        return OS_STS_FAIL;
    }
    if (!CurrentIsElement())
        return OS_STS_ENDOFLIST;
    const OsXmlAtom* current = m_aposxmlatomNode[m_lCurrentNode];
    // The name needs one byte more for its NUL: 5 bytes of name fit a buffer of 6, while a buffer
    // of 5 is refused and left untouched.
    if (a_lName <= current->lName) {
        OS_LOG_ALWAYS("a_lName is too small...%d", a_lName);
        return OS_STS_LOWMEMORY;
    }
    std::memcpy(a_szName, m_szText + current->szName, static_cast<size_t>(current->lName));
    a_szName[current->lName] = '\0';
    return OS_STS_SUCCESS;
}

int32_t COsXmlImpl::NodeGetDepth()
{
    if (RequireElement() != OS_STS_SUCCESS)
        return -1;
    return m_aposxmlatomNode[m_lCurrentNode]->lDepth;
}

bool COsXmlImpl::NodeContentIsCdata()
{
    const OsXmlAtom* current = m_aposxmlatomNode[m_lCurrentNode];
    // The data begins behind the opening marker, so CDATA shows in the nine bytes before szData.
    // The offset is tested first, since data nearer to the start of the text has no nine bytes
    // before it.
    return current != nullptr && current->szData >= kCdataOpenLength &&
           std::memcmp(m_szText + current->szData - kCdataOpenLength, kCdataOpen, kCdataOpenLength) == 0;
}

EOSSTS COsXmlImpl::NodeGetContent(char* a_szContent, int32_t a_lContent, bool a_blKeepCdata)
{
    if (const EOSSTS status = RequireElement(); status != OS_STS_SUCCESS)
        return status;
    if (a_szContent == nullptr || a_lContent < 1)
        return OS_STS_FAIL;
    const OsXmlAtom* current = m_aposxmlatomNode[m_lCurrentNode];
    const auto length = static_cast<size_t>(current->lData);
    if (a_blKeepCdata && NodeContentIsCdata()) {
        // Twelve is nine bytes of opening marker and three of closing marker. Content of 3 bytes
        // takes 3 + 12 + 1 = 16 with the NUL, so a size of 15 is refused. The four bytes copied
        // from "]]>" below bring the NUL along.
        if (static_cast<size_t>(a_lContent) <= length + 12)
            return OS_STS_LOWMEMORY;
        std::memcpy(a_szContent, kCdataOpen, kCdataOpenLength);
        std::memcpy(a_szContent + kCdataOpenLength, m_szText + current->szData, length);
        std::memcpy(a_szContent + kCdataOpenLength + length, "]]>", 4);
        return OS_STS_SUCCESS;
    }
    if (static_cast<size_t>(a_lContent) <= length)
        return OS_STS_LOWMEMORY;
    std::memcpy(a_szContent, m_szText + current->szData, length);
    a_szContent[length] = '\0';
    return OS_STS_SUCCESS;
}

// Gives the place of the content instead of a copy. The offset counts from the start of the loaded
// text, and for CDATA it points behind the opening marker.
EOSSTS COsXmlImpl::NodeGetContentLocation(int32_t* a_plOffset, int32_t* a_plSize)
{
    if (a_plOffset == nullptr) {
        OS_LOG_ALWAYS("a_plOffset is null...");
        return OS_STS_FAIL;
    }
    if (a_plSize == nullptr) {
        OS_LOG_ALWAYS("a_plSize is null...");
        return OS_STS_FAIL;
    }
    if (const EOSSTS status = RequireElement(); status != OS_STS_SUCCESS)
        return status;
    *a_plOffset = m_aposxmlatomNode[m_lCurrentNode]->szData;
    *a_plSize = m_aposxmlatomNode[m_lCurrentNode]->lData;
    return OS_STS_SUCCESS;
}

EOSSTS COsXmlImpl::NodeGetProperty(const char* a_szProperty, char* a_szValue, int32_t a_lValue)
{
    if (a_szProperty == nullptr || a_szValue == nullptr || a_lValue <= 0)
        return OS_STS_FAIL;
    *a_szValue = '\0';
    if (const EOSSTS status = RequireElement(true); status != OS_STS_SUCCESS)
        return status;
    const OsXmlAtom* element = m_aposxmlatomNode[m_lCurrentNode];
    // Properties have the depth of their element. The first atom of that depth that is no
    // property, or a shallower one, ends the search, so a sibling's properties are not reached.
    for (int32_t i = element->lIndex + 1; i < m_lAtomsInUse; ++i) {
        const OsXmlAtom& atom = m_posxmlatom[i];
        if (atom.lDepth > element->lDepth)
            continue;
        if (atom.eosxmltype != OS_XML_TYPE_PROPERTY || atom.lDepth != element->lDepth)
            break;
        // A query that begins with a stored name finds it; other modules' tasks rely on that.
        if (EOSSTS status; TakeProperty(atom, a_szProperty, a_szValue, a_lValue, status))
            return status;
    }
    return OS_STS_FAIL;
}

OsXmlAtom* COsXmlImpl::NodeGetOsXmlAtom()
{
    return CurrentIsElement() ? m_aposxmlatomNode[m_lCurrentNode] : nullptr;
}

OsXmlAtom* COsXmlImpl::NodeLastPushed()
{
    return m_lCurrentNode > 0 ? m_aposxmlatomNode[m_lCurrentNode - 1] : nullptr;
}

// Makes a part of the loaded text a C string without copying: the byte behind it is saved and
// overwritten with a NUL. The matching Fix method must run before the next pointer call of the
// same kind, or the saved byte is lost and the text stays cut there.
char* COsXmlImpl::TerminateText(int32_t a_lStart, int32_t a_lLength, char*& a_pcFix, char& a_cFix)
{
    a_pcFix = m_szText + a_lStart + a_lLength;
    a_cFix = *a_pcFix;
    *a_pcFix = '\0';
    return m_szText + a_lStart;
}

char* COsXmlImpl::NodeGetNamePointer()
{
    OsXmlAtom* current = NodeGetOsXmlAtom();
    if (current == nullptr)
        return nullptr;
    return TerminateText(current->szName, current->lName, m_pcNameFix, m_cNameFix);
}

void COsXmlImpl::NodeGetNameFix()
{
    // The null test lets a Fix without a pointer call, or a second Fix, do nothing.
    if (m_pcNameFix != nullptr)
        *m_pcNameFix = m_cNameFix;
    m_pcNameFix = nullptr;
}

char* COsXmlImpl::NodeGetContentPointer()
{
    OsXmlAtom* current = NodeGetOsXmlAtom();
    if (current == nullptr)
        return nullptr;
    return TerminateText(current->szData, current->lData, m_pcContentFix, m_cContentFix);
}

void COsXmlImpl::NodeGetContentFix()
{
    if (m_pcContentFix != nullptr)
        *m_pcContentFix = m_cContentFix;
    m_pcContentFix = nullptr;
}
