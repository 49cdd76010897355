// The template dispatcher: handlers named in a template's properties are resolved once, at template load, to
// exported static members of the receiving classes; a dispatch then walks document and template side by side.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "xml/os_cosxml_mem.h"
#include "xml/os_cosxml_impl.h"

namespace {
constexpr int32_t kObjectIncrement = 256;
constexpr int32_t kCallbackValue = 128;
constexpr int32_t kSymbol = 512; // the symbol text of a handler

enum ESituation
{
    kEnter,
    kExit,
    kUnknown,
    kUnordered,
};

bool HasHexPrefix(const char* a_sz)
{
    return a_sz[0] == '0' && (a_sz[1] == 'x' || a_sz[1] == 'X');
}

} // namespace

void* COsXmlImpl::DefaultModule()
{
    return COsCfg::GetHmodule();
}

void* COsXmlImpl::LookupSymbol(const char* a_szSymbol)
{
    if (m_posfile == nullptr && (m_posfile = OS_NEW(COsFile)) == nullptr) {
        OS_LOG_ALWAYS("OsMemNew failed...%s", "COsFile");
        return nullptr;
    }
    return m_posfile->SharedLibraryGetProc(a_szSymbol, m_pvHmodule, OS_FILEMANGLE_XMLCALLBACK);
}

EOSSTS COsXmlImpl::DispatchAddObject(const char* a_szObjectName, const char* a_szClassName, void* a_pvDispatchObj)
{
    if (a_szObjectName == nullptr || *a_szObjectName == '\0') {
        OS_LOG_ALWAYS("a_szObjectName is null or empty...");
        return OS_STS_FAIL;
    }
    if (a_szClassName == nullptr || *a_szClassName == '\0') {
        OS_LOG_ALWAYS("a_szClassName is null or empty...");
        return OS_STS_FAIL;
    }
    if (a_pvDispatchObj == nullptr) {
        OS_LOG_ALWAYS("a_pvDispatchObj is null...");
        return OS_STS_FAIL;
    }
    // The table keeps an empty entry behind the last one, where a search ends. It doubles when full, and the
    // count says where the next entry goes: growing by a fixed step and searching for the end made many adds
    // take time by the square of their number.
    if (m_pobjects == nullptr || m_lObjectsInUse == m_lAllocatedObjects - 1) {
        if (m_lAllocatedObjects > INT32_MAX / 2) {
            OS_LOG_ALWAYS("xml>>> DispatchAddObject failed...");
            return OS_STS_FAIL;
        }
        const int32_t capacity = m_pobjects == nullptr ? kObjectIncrement : m_lAllocatedObjects * 2;
        OS_LOG_DEBUG("xml>>> growing the dispatch object map...%d -> %d", m_lAllocatedObjects, capacity);
        auto* objects = static_cast<OsXmlDispatchObject*>(OS_XML_ALLOC(size_t(capacity) * sizeof(OsXmlDispatchObject)));
        if (objects == nullptr) {
            OS_LOG_ALWAYS("OsMemAlloc failed...");
            return OS_STS_FAIL;
        }
        if (m_pobjects != nullptr)
            std::memcpy(objects, m_pobjects, static_cast<size_t>(m_lObjectsInUse) * sizeof(OsXmlDispatchObject));
        OS_XML_FREE(m_pobjects);
        m_pobjects = objects;
        m_lAllocatedObjects = capacity;
    }
    const int32_t slot = m_lObjectsInUse++;
    m_pobjects[slot] = OsXmlDispatchObject{a_szObjectName, a_szClassName, a_pvDispatchObj};
    return OS_STS_SUCCESS;
}

namespace {

// The registered object that the property names; null, logged, when there is none.
const OsXmlDispatchObject* FindObject(const OsXmlDispatchObject* objects, const char* value, int length)
{
    if (objects == nullptr) {
        OS_LOG_ALWAYS("Must call DispatchAddObject first (null list)...");
        return nullptr;
    }
    const OsXmlDispatchObject* entry = objects;
    while (entry->pvObject != nullptr && std::strncmp(entry->szObjectName, value, static_cast<size_t>(length)) != 0)
        ++entry;
    if (entry->pvObject == nullptr) {
        OS_LOG_ALWAYS("could not find <%.*s> in object list. Declare objects in DispatchAddObject() before "
                      "calling DispatchLoad()",
                      length, value);
        return nullptr;
    }
    return entry;
}

} // namespace

EOSSTS COsXmlImpl::BindCallback(const char* a_szValue, void** a_ppvObject, OsXmlCallbackFunction* a_ppfn)
{
    if (a_szValue == nullptr) {
        OS_LOG_ALWAYS("a_szProperty is null");
        return OS_STS_FAIL;
    }
    if (a_ppvObject == nullptr) {
        OS_LOG_ALWAYS("a_pvObject is null");
        return OS_STS_FAIL;
    }
    if (a_ppfn == nullptr) {
        OS_LOG_ALWAYS("a_pvCallbackFunction is null");
        return OS_STS_FAIL;
    }
    const char* dot = std::strchr(a_szValue, '.');
    if (dot == nullptr) {
        OS_LOG_ALWAYS("callback property must be 'object.function'...");
        return OS_STS_FAIL;
    }
    const int objectLength = static_cast<int>(dot - a_szValue);
    void* object = nullptr;
    const char* className = nullptr;
    if (HasHexPrefix(a_szValue)) {
        object = reinterpret_cast<void*>(std::strtoull(a_szValue + 2, nullptr, 16));
    } else {
        const OsXmlDispatchObject* const entry = FindObject(m_pobjects, a_szValue, objectLength);
        if (entry == nullptr)
            return OS_STS_FAIL;
        object = entry->pvObject;
        className = entry->szClassName;
    }
    if (object == nullptr) {
        OS_LOG_ALWAYS("object <%.*s> evaluates to NULL ", objectLength, a_szValue);
        return OS_STS_FAIL;
    }
    const char* function = dot + 1;
    char symbol[kSymbol] = "";
    OsXmlCallbackFunction handler = nullptr;
    if (HasHexPrefix(function)) {
        handler = reinterpret_cast<OsXmlCallbackFunction>(std::strtoull(function + 2, nullptr, 16));
    } else {
        const int written = className != nullptr ? std::snprintf(symbol, sizeof(symbol), "%s_%s", className, function)
                                                 : std::snprintf(symbol, sizeof(symbol), "%s", function);
        if (written > 0 && static_cast<size_t>(written) < sizeof(symbol))
            handler = reinterpret_cast<OsXmlCallbackFunction>(LookupSymbol(symbol));
    }
    if (handler == nullptr) {
        OS_LOG_ALWAYS("callback function <%s> evaluates to NULL", symbol);
        return OS_STS_FAIL;
    }
    *a_ppvObject = object;
    *a_ppfn = handler;
    return OS_STS_SUCCESS;
}

// The value of a template element's own property; values of kCallbackValue characters or more count as absent.
EOSSTS COsXmlImpl::OwnProperty(int32_t a_lAtom, const char* a_szProperty, char* a_szValue, int32_t a_lValue) const
{
    const OsXmlAtom& element = m_posxmlatom[a_lAtom];
    for (int32_t i = a_lAtom + 1; i < m_lAtomsInUse; ++i) {
        const OsXmlAtom& atom = m_posxmlatom[i];
        if (atom.eosxmltype != OS_XML_TYPE_PROPERTY || atom.lDepth != element.lDepth)
            break;
        if (EOSSTS status; TakeProperty(atom, a_szProperty, a_szValue, a_lValue, status))
            return status;
    }
    return OS_STS_FAIL;
}

bool COsXmlImpl::TakeProperty(const OsXmlAtom& a_atom, const char* a_szProperty, char* a_szValue, int32_t a_lValue,
                              EOSSTS& a_eStatus) const
{
    if (std::strncmp(a_szProperty, m_szText + a_atom.szName, static_cast<size_t>(a_atom.lName)) != 0)
        return false;
    if (a_lValue <= a_atom.lData) {
        a_eStatus = OS_STS_LOWMEMORY;
        return true;
    }
    std::memcpy(a_szValue, m_szText + a_atom.szData, static_cast<size_t>(a_atom.lData));
    a_szValue[a_atom.lData] = '\0';
    a_eStatus = OS_STS_SUCCESS;
    return true;
}

EOSSTS COsXmlImpl::BindTemplate()
{
    COsXmlImpl& tmpl = *m_posxmlTemplate->GetImpl();
    OsXmlCallbacks* parents[OS_XML_MAX_DEPTH] = {};
    int32_t record = 0;
    char value[kCallbackValue];
    for (int32_t i = 0; i < tmpl.m_lAtomsInUse; ++i) {
        OsXmlAtom& atom = tmpl.m_posxmlatom[i];
        if (atom.eosxmltype != OS_XML_TYPE_TAG)
            continue;
        // Only the first top-level element is bound.
        if (atom.lDepth == 0 && record != 0)
            break;
        OsXmlCallbacks& callbacks = m_posxmlcallbacks[record++];
        atom.pCallbacks = &callbacks;
        parents[atom.lDepth] = &callbacks;
        const OsXmlCallbacks* parent = atom.lDepth > 0 ? parents[atom.lDepth - 1] : nullptr;
        struct Slot
        {
            const char* name;
            void** object;
            OsXmlCallbackFunction* handler;
            bool inherited;
        } slots[] = {
            {"enter", &callbacks.pvObjectEnter, &callbacks.osxmlcallbackfunctionEnter, false},
            {"exit", &callbacks.pvObjectExit, &callbacks.osxmlcallbackfunctionExit, false},
            {"unknown", &callbacks.pvObjectUnknown, &callbacks.osxmlcallbackfunctionUnknown, true},
            {"unordered", &callbacks.pvObjectUnordered, &callbacks.osxmlcallbackfunctionUnordered, true},
        };
        for (const Slot& slot : slots) {
            if (tmpl.OwnProperty(i, slot.name, value, sizeof(value)) == OS_STS_SUCCESS) {
                if (const EOSSTS status = BindCallback(value, slot.object, slot.handler); status != OS_STS_SUCCESS)
                    return status;
            } else if (slot.inherited && parent != nullptr) {
                // Same member offsets in both records.
                const auto offset =
                    reinterpret_cast<const char*>(slot.object) - reinterpret_cast<const char*>(&callbacks);
                const auto hoffset =
                    reinterpret_cast<const char*>(slot.handler) - reinterpret_cast<const char*>(&callbacks);
                std::memcpy(slot.object, reinterpret_cast<const char*>(parent) + offset, sizeof(void*));
                std::memcpy(slot.handler, reinterpret_cast<const char*>(parent) + hoffset,
                            sizeof(OsXmlCallbackFunction));
            }
        }
        if (tmpl.OwnProperty(i, "user", value, sizeof(value)) == OS_STS_SUCCESS)
            callbacks.pvNameArg = HasHexPrefix(value) ? reinterpret_cast<void*>(std::strtoull(value + 2, nullptr, 16))
                                                      : LookupSymbol(value);
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsXmlImpl::DispatchLoad(const char* a_szTemplate, int32_t a_lTemplate, void* a_pvHmodule)
{
    if (a_szTemplate == nullptr) {
        OS_LOG_ALWAYS("a_szTemplate is NULL...");
        return OS_STS_FAIL;
    }
    if (m_posxmlTemplate == nullptr) {
        m_posxmlTemplate = OS_NEW(COsXml);
        if (m_posxmlTemplate == nullptr || m_posxmlTemplate->GetImpl() == nullptr) {
            OS_DELETE(m_posxmlTemplate);
            OS_LOG_ALWAYS("new failed...");
            return OS_STS_FAIL;
        }
        m_posxmlTemplate->SetAtomIncrement(m_lDispatchAtomIncrement);
    }
    m_pvHmodule = a_pvHmodule;
    if (m_posxmlTemplate->DocumentLoad(a_szTemplate, a_lTemplate) != OS_STS_SUCCESS) {
        OS_LOG_ALWAYS("DocumentLoad failed...");
        return OS_STS_FAIL;
    }
    OS_XML_FREE(m_posxmlcallbacks);
    COsXmlImpl& tmpl = *m_posxmlTemplate->GetImpl();
    m_posxmlcallbacks = static_cast<OsXmlCallbacks*>(
        OS_XML_ALLOC((static_cast<size_t>(tmpl.m_lAtomsInUse) + 1) * sizeof(OsXmlCallbacks)));
    if (m_posxmlcallbacks == nullptr) {
        OS_LOG_ALWAYS("OsMemAlloc failed...");
        return OS_STS_FAIL;
    }
    if (tmpl.m_lAtomsInUse == 0 || tmpl.m_posxmlatom[0].eosxmltype != OS_XML_TYPE_TAG) {
        OS_LOG_ALWAYS("NodeGetOsXmlAtom failed...");
        return OS_STS_FAIL;
    }
    if (const EOSSTS status = BindTemplate(); status != OS_STS_SUCCESS)
        return status;
    tmpl.NodeRewind();
    return OS_STS_SUCCESS;
}

void COsXmlImpl::DispatchFree()
{
    OS_DELETE(m_posxmlTemplate);
    OS_XML_FREE(m_posxmlcallbacks);
    m_posxmlcallbacks = nullptr;
    OS_XML_FREE(m_pobjects);
    m_pobjects = nullptr;
    m_lAllocatedObjects = 0;
    m_lObjectsInUse = 0;
}

OsXmlAtom* COsXmlImpl::ChildElement(OsXmlAtom* a_patom)
{
    for (int32_t i = a_patom->lIndex + 1; i < m_lAtomsInUse; ++i) {
        OsXmlAtom& atom = m_posxmlatom[i];
        if (atom.eosxmltype == OS_XML_TYPE_PROPERTY && atom.lDepth == a_patom->lDepth)
            continue;
        return atom.eosxmltype == OS_XML_TYPE_TAG && atom.lDepth == a_patom->lDepth + 1 ? &atom : nullptr;
    }
    return nullptr;
}

OsXmlAtom* COsXmlImpl::SiblingElement(OsXmlAtom* a_patom)
{
    for (int32_t i = a_patom->lIndex + 1; i < m_lAtomsInUse; ++i) {
        OsXmlAtom& atom = m_posxmlatom[i];
        if (atom.lDepth > a_patom->lDepth || atom.eosxmltype == OS_XML_TYPE_PROPERTY)
            continue;
        return atom.lDepth == a_patom->lDepth && atom.eosxmltype == OS_XML_TYPE_TAG ? &atom : nullptr;
    }
    return nullptr;
}

OsXmlAtom* COsXmlImpl::ParentElement(OsXmlAtom* a_patom)
{
    for (int32_t i = a_patom->lIndex - 1; i >= 0; --i) {
        OsXmlAtom& atom = m_posxmlatom[i];
        if (atom.eosxmltype == OS_XML_TYPE_TAG && atom.lDepth == a_patom->lDepth - 1)
            return &atom;
    }
    return nullptr;
}

EOSSTS COsXmlImpl::CallHandler(OsXmlCallbacks* a_pcallbacks, int a_iSituation, int32_t a_lDepth, void* a_pvArg)
{
    if (a_pcallbacks == nullptr)
        return OS_STS_SUCCESS;
    void* object = nullptr;
    OsXmlCallbackFunction handler = nullptr;
    switch (a_iSituation) {
    case kEnter:
        object = a_pcallbacks->pvObjectEnter;
        handler = a_pcallbacks->osxmlcallbackfunctionEnter;
        break;
    case kExit:
        object = a_pcallbacks->pvObjectExit;
        handler = a_pcallbacks->osxmlcallbackfunctionExit;
        break;
    case kUnknown:
        object = a_pcallbacks->pvObjectUnknown;
        handler = a_pcallbacks->osxmlcallbackfunctionUnknown;
        break;
    default:
        object = a_pcallbacks->pvObjectUnordered;
        handler = a_pcallbacks->osxmlcallbackfunctionUnordered;
        break;
    }
    if (object == nullptr || handler == nullptr)
        return OS_STS_SUCCESS;
    OsXmlCallback callback{object, m_posxml, a_lDepth, nullptr, nullptr, a_pcallbacks->pvNameArg, a_pvArg};
    callback.szName = NodeGetNamePointer();
    callback.szData = NodeGetContentPointer();
    const EOSSTS status = handler(&callback);
    NodeGetContentFix();
    NodeGetNameFix();
    return status;
}

namespace {
// A navigation result other than success and end of list ends the walk with that status.
EOSSTS NavigationError(EOSSTS a_status)
{
    OS_LOG_ALWAYS("XML error...%d", static_cast<int>(a_status));
    return a_status;
}
} // namespace

// One document element against the template level whose current position is a_patomTemplate.
EOSSTS COsXmlImpl::WalkElement(int32_t a_lDepth, OsXmlAtom*& a_patomTemplate, OsXmlCallbacks* a_pcallbacksParent,
                               void* a_pvArg)
{
    COsXmlImpl& tmpl = *m_posxmlTemplate->GetImpl();
    OsXmlAtom* element = m_aposxmlatomNode[m_lCurrentNode];
    // The top level is told by depth: an unbound template element has no record to pass down.
    const bool top = a_lDepth == 0;
    OsXmlAtom* const start = a_patomTemplate;
    OsXmlAtom* candidate = start;
    OsXmlAtom* found = nullptr;
    bool searched = false;
    while (candidate != nullptr) {
        if (candidate->lName == element->lName &&
            std::memcmp(tmpl.m_szText + candidate->szName, m_szText + element->szName,
                        static_cast<size_t>(element->lName)) == 0) {
            found = candidate;
            break;
        }
        OsXmlAtom* next = tmpl.SiblingElement(candidate);
        if (next == nullptr && !top)
            next = tmpl.ChildElement(tmpl.ParentElement(candidate));
        searched = true;
        candidate = next == start ? nullptr : next;
    }
    if (found == nullptr)
        return CallHandler(top ? tmpl.m_posxmlatom[0].pCallbacks : a_pcallbacksParent, kUnknown, a_lDepth, a_pvArg);

    a_patomTemplate = found;
    OsXmlCallbacks* callbacks = found->pCallbacks;
    EOSSTS status = OS_STS_SUCCESS;
    if (searched && (status = CallHandler(top ? callbacks : a_pcallbacksParent, kUnordered, a_lDepth, a_pvArg)) != 0)
        return status;
    if ((status = CallHandler(callbacks, kEnter, a_lDepth, a_pvArg)) != OS_STS_SUCCESS)
        return status;
    if (ChildElement(element) == nullptr)
        return CallHandler(callbacks, kExit, a_lDepth, a_pvArg);

    if ((status = NodePush()) != OS_STS_SUCCESS)
        return NavigationError(status);
    if ((status = NodeChild()) != OS_STS_SUCCESS)
        return NavigationError(status);
    OsXmlAtom* child = tmpl.ChildElement(found);
    if (child == nullptr) {
        // A template leaf hands every child of the element to its own "unknown" handler.
        do {
            if ((status = CallHandler(callbacks, kUnknown, a_lDepth + 1, a_pvArg)) != OS_STS_SUCCESS)
                return status;
        } while ((status = NodeSibling()) == OS_STS_SUCCESS);
        if (status != OS_STS_ENDOFLIST)
            return NavigationError(status);
    } else if ((status = WalkSiblings(a_lDepth + 1, child, callbacks, a_pvArg)) != OS_STS_SUCCESS) {
        return status;
    }
    NodePop();
    return CallHandler(callbacks, kExit, a_lDepth, a_pvArg);
}

// The document element at the current node and its following siblings, one template level.
EOSSTS COsXmlImpl::WalkSiblings(int32_t a_lDepth, OsXmlAtom*& a_patomTemplate, OsXmlCallbacks* a_pcallbacksParent,
                                void* a_pvArg)
{
    COsXmlImpl& tmpl = *m_posxmlTemplate->GetImpl();
    for (;;) {
        if (const EOSSTS status = WalkElement(a_lDepth, a_patomTemplate, a_pcallbacksParent, a_pvArg);
            status != OS_STS_SUCCESS)
            return status;
        if (a_lDepth == 0)
            return OS_STS_SUCCESS;
        const EOSSTS status = NodeSibling();
        if (status == OS_STS_ENDOFLIST)
            return OS_STS_SUCCESS;
        if (status != OS_STS_SUCCESS)
            return NavigationError(status);
        OsXmlAtom* next = tmpl.SiblingElement(a_patomTemplate);
        if (next == nullptr)
            next = tmpl.ChildElement(tmpl.ParentElement(a_patomTemplate));
        a_patomTemplate = next;
    }
}

EOSSTS COsXmlImpl::Dispatch(void* a_pvArg)
{
    // A template whose last load failed has no elements to walk beside.
    const COsXmlImpl* loaded = m_posxmlTemplate != nullptr ? m_posxmlTemplate->GetImpl() : nullptr;
    if (loaded == nullptr || !loaded->IsLoaded() || loaded->GetAtomsInuse() == 0 || m_posxmlcallbacks == nullptr ||
        m_u32State != OS_XML_STATE_LOADED) {
        OS_LOG_ALWAYS("Must call DispatchLoad first...");
        return OS_STS_FAIL;
    }
    if (m_lAtomsInUse == 0 || !IsLoaded()) {
        OS_LOG_ALWAYS("Must call COsXmlImpl::DocumentLoad first...");
        return OS_STS_FAIL;
    }
    if (!CurrentIsElement())
        return OS_STS_ENDOFLIST;
    COsXmlImpl& tmpl = *m_posxmlTemplate->GetImpl();
    const int32_t startLevel = m_lCurrentNode;
    EOSSTS status = NodePush();
    if (status != OS_STS_SUCCESS) {
        status = NavigationError(status);
    } else {
        tmpl.NodeRewind();
        OsXmlAtom* position = &tmpl.m_posxmlatom[0];
        status = WalkSiblings(0, position, nullptr, a_pvArg);
    }
    // Back at the start position whatever happened.
    while (m_lCurrentNode > startLevel)
        NodePop();
    tmpl.NodeRewind();
    return status;
}

int32_t COsXmlImpl::GetTaskPropertyLong(const char* a_szProperty, int32_t a_lAtom)
{
    const bool log = OsLogIsOn();
    if (a_szProperty == nullptr || a_lAtom < 0 || a_lAtom >= m_lAtomsInUse || m_szText == nullptr ||
        m_posxmlatom[a_lAtom].eosxmltype != OS_XML_TYPE_PROPERTY || m_posxmlatom[a_lAtom].lDepth != 0 ||
        static_cast<size_t>(m_posxmlatom[a_lAtom].lName) != std::strlen(a_szProperty) ||
        std::memcmp(m_szText + m_posxmlatom[a_lAtom].szName, a_szProperty, std::strlen(a_szProperty)) != 0 ||
        m_posxmlatom[a_lAtom].lData != 20) {
        if (log)
            OS_LOG_DEBUG("***INVALID XML TASK - '%s' attrib missing, invalid or not element %d",
                         a_szProperty != nullptr ? a_szProperty : "", a_lAtom);
        return -1;
    }
    const char* digits = m_szText + m_posxmlatom[a_lAtom].szData;
    uint64_t value = 0;
    for (int i = 0; i < 20; ++i) {
        if (digits[i] < '0' || digits[i] > '9') {
            if (log)
                OS_LOG_DEBUG("***INVALID XML TASK - '%s' must contain only digits (%d)", a_szProperty, i);
            return -1;
        }
        value = value * 10 + static_cast<uint64_t>(digits[i] - '0');
    }
    return static_cast<int32_t>(value);
}

EOSSTS COsXmlImpl::DocumentLoadAndDispatch(const char* a_szDocument, int32_t a_lDocumentLength, void* a_pvArg)
{
    if (a_szDocument == nullptr) {
        OS_LOG_ALWAYS("a_szDocument is null...");
        return OS_STS_BADXML;
    }
    if (DocumentLoad(a_szDocument, a_lDocumentLength) != OS_STS_SUCCESS)
        return OS_STS_BADXML;
    if (OsLogIsOn() && m_lAtomsInUse > 0 && m_posxmlatom[0].eosxmltype == OS_XML_TYPE_TAG &&
        m_posxmlatom[0].lName == 4 && std::memcmp(m_szText + m_posxmlatom[0].szName, "task", 4) == 0) {
        const int32_t bytes = GetTaskPropertyLong("bytes", 1);
        GetTaskPropertyLong("id", 2);
        GetTaskPropertyLong("reply", 3);
        const auto length = static_cast<long>(strnlen(a_szDocument, static_cast<size_t>(a_lDocumentLength)));
        if (bytes >= 0 && bytes != length)
            OS_LOG_DEBUG("***INVALID XML TASK - 'bytes' does not match length %ld", length);
    }
    return Dispatch(a_pvArg);
}
