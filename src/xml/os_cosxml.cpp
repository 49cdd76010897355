// The public face of COsXml: every call checks the implementation and forwards.
#include "os_cosxml.h"

#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "xml/os_cosxml_mem.h"
#include "xml/os_cosxml_impl.h"

#define OS_XML_IMPL(...)                                                                                               \
    do {                                                                                                               \
        if (m_posxmlimpl == nullptr) [[unlikely]] {                                                                    \
            OS_LOG_ALWAYS("xml>>> m_posxmlimpl is null...");                                                           \
            return __VA_ARGS__;                                                                                        \
        }                                                                                                              \
    } while (0)

COsXml::COsXml() : m_posxmlimpl(OS_NEW(COsXmlImpl, this)) {}

COsXml::~COsXml()
{
    OS_DELETE(m_posxmlimpl);
}

EOSSTS COsXml::DocumentLoad(const char* a_szDocument)
{
    OS_XML_IMPL(OS_STS_FAIL);
    if (a_szDocument == nullptr)
        return m_posxmlimpl->DocumentLoad(nullptr, 0);
    const size_t length = std::char_traits<char>::length(a_szDocument);
    return m_posxmlimpl->DocumentLoad(a_szDocument, length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length));
}

EOSSTS COsXml::DocumentLoad(const char* a_szDocument, int32_t a_lDocumentLength)
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->DocumentLoad(a_szDocument, a_lDocumentLength);
}

void COsXml::DocumentFree()
{
    OS_XML_IMPL();
    m_posxmlimpl->DocumentFree();
}

uint32_t COsXml::DocumentGetState()
{
    OS_XML_IMPL(0);
    return m_posxmlimpl->DocumentGetState();
}

void COsXml::DocumentSetStateSkip()
{
    OS_XML_IMPL();
    m_posxmlimpl->DocumentSetStateSkip();
}

int32_t COsXml::GetAtomsInuse()
{
    OS_XML_IMPL(0);
    return m_posxmlimpl->GetAtomsInuse();
}

int32_t COsXml::SetAtomIncrement(int32_t a_lIncrement)
{
    OS_XML_IMPL(0);
    return m_posxmlimpl->SetAtomIncrement(a_lIncrement);
}

int32_t COsXml::SetDispatchAtomIncrement(int32_t a_lIncrement)
{
    OS_XML_IMPL(0);
    return m_posxmlimpl->SetDispatchAtomIncrement(a_lIncrement);
}

char* COsXml::GetData()
{
    OS_XML_IMPL(nullptr);
    return m_posxmlimpl->GetData();
}

EOSSTS COsXml::DocumentGetProperty(const char* a_szProperty, char* a_szValue, int32_t a_lValue)
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->DocumentGetProperty(a_szProperty, a_szValue, a_lValue);
}

OsXmlProperty* COsXml::DocumentGetProperty()
{
    OS_XML_IMPL(nullptr);
    return m_posxmlimpl->DocumentGetProperty();
}

EOSSTS COsXml::NodeRewind()
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->NodeRewind();
}

EOSSTS COsXml::NodeChild()
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->NodeChild();
}

EOSSTS COsXml::NodeSibling()
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->NodeSibling();
}

EOSSTS COsXml::NodePush()
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->NodePush();
}

EOSSTS COsXml::NodePop()
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->NodePop();
}

EOSSTS COsXml::NodeGetName(char* a_szName, int32_t a_lName)
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->NodeGetName(a_szName, a_lName);
}

int32_t COsXml::NodeGetDepth()
{
    OS_XML_IMPL(-1);
    return m_posxmlimpl->NodeGetDepth();
}

EOSSTS COsXml::NodeGetContent(char* a_szContent, int32_t a_lContent, bool a_blKeepCdata)
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->NodeGetContent(a_szContent, a_lContent, a_blKeepCdata);
}

EOSSTS COsXml::NodeGetContentLocation(int32_t* a_plOffset, int32_t* a_plSize)
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->NodeGetContentLocation(a_plOffset, a_plSize);
}

EOSSTS COsXml::NodeGetProperty(const char* a_szProperty, char* a_szValue, int32_t a_lValue)
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->NodeGetProperty(a_szProperty, a_szValue, a_lValue);
}

OsXmlProperty* COsXml::NodeGetProperty()
{
    OS_XML_IMPL(nullptr);
    return m_posxmlimpl->NodeGetProperty();
}

EOSSTS COsXml::DispatchAddObject(const char* a_szObjectName, const char* a_szClassName, void* a_pvDispatchObj)
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->DispatchAddObject(a_szObjectName, a_szClassName, a_pvDispatchObj);
}

EOSSTS COsXml::DispatchLoad(const char* a_szTemplate)
{
    return DispatchLoad(a_szTemplate, COsXmlImpl::DefaultModule());
}

EOSSTS COsXml::DispatchLoad(const char* a_szTemplate, int32_t a_lTemplate)
{
    return DispatchLoad(a_szTemplate, a_lTemplate, COsXmlImpl::DefaultModule());
}

EOSSTS COsXml::DispatchLoad(const char* a_szTemplate, void* a_pvHmodule)
{
    OS_XML_IMPL(OS_STS_FAIL);
    if (a_szTemplate == nullptr) {
        OS_LOG_ALWAYS("a_szTemplate is null...");
        return OS_STS_FAIL;
    }
    const size_t length = std::char_traits<char>::length(a_szTemplate);
    return m_posxmlimpl->DispatchLoad(a_szTemplate, length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length),
                                      a_pvHmodule);
}

EOSSTS COsXml::DispatchLoad(const char* a_szTemplate, int32_t a_lTemplate, void* a_pvHmodule)
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->DispatchLoad(a_szTemplate, a_lTemplate, a_pvHmodule);
}

EOSSTS COsXml::Dispatch(void* a_pvArg)
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->Dispatch(a_pvArg);
}

EOSSTS COsXml::DocumentLoadAndDispatch(const char* a_szDocument, void* a_pvArg)
{
    OS_XML_IMPL(OS_STS_FAIL);
    if (a_szDocument == nullptr)
        return m_posxmlimpl->DocumentLoadAndDispatch(nullptr, 0, a_pvArg);
    const size_t length = std::char_traits<char>::length(a_szDocument);
    return m_posxmlimpl->DocumentLoadAndDispatch(
        a_szDocument, length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length), a_pvArg);
}

EOSSTS COsXml::DocumentLoadAndDispatch(const char* a_szDocument, int32_t a_lDocumentLength, void* a_pvArg)
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->DocumentLoadAndDispatch(a_szDocument, a_lDocumentLength, a_pvArg);
}

void COsXml::DispatchFree()
{
    OS_XML_IMPL();
    m_posxmlimpl->DispatchFree();
}

int32_t COsXml::GetTaskPropertyLong(const char* a_szProperty, int32_t a_lAtom)
{
    OS_XML_IMPL(-999);
    return m_posxmlimpl->GetTaskPropertyLong(a_szProperty, a_lAtom);
}

EOSSTS COsXml::Dump(char* a_szOutput, size_t a_sizetOutput, const char* a_szText, int32_t a_lText, bool a_blCompact,
                    int32_t a_iIndent, bool a_blProperties)
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->Dump(a_szOutput, a_sizetOutput, a_szText, a_lText, a_blCompact, a_iIndent, a_blProperties);
}

EOSSTS COsXml::Dump(const char* a_szFile, bool a_blCompact, const char* a_szText, int32_t a_lText)
{
    OS_XML_IMPL(OS_STS_FAIL);
    return m_posxmlimpl->Dump(a_szFile, a_blCompact, a_szText, a_lText);
}

void COsXml::Dump()
{
    OS_XML_IMPL();
    m_posxmlimpl->Dump();
}
