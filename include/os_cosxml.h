// The narrow XML dialect of the driver stack: documents as flat atom tables, navigation, the template
// dispatcher, text search and patching, serialisation and the packed form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_types.h"

class COsXml;
class COsXmlImpl;

// The kind of one atom.
enum EOSXMLTYPE : uint32_t
{
    OS_XML_TYPE_UNDEFINED = 0,
    OS_XML_TYPE_TAG = 1,
    OS_XML_TYPE_PROPERTY = 2,
    OS_XML_TYPE_TEXT = 3,
    OS_XML_TYPE_LAST = 4,
};

// The state of a document.
enum EOSXMLSTATE : uint32_t
{
    OS_XML_STATE_FREE = 1,
    OS_XML_STATE_LOADED = 2,
    OS_XML_STATE_SKIP = 3,
};

// Tokens of the packed form (low four bits of a token byte).
enum EOSXMLPACKTOKEN : uint8_t
{
    OS_XML_PACKTOKEN_TAG_START = 0,
    OS_XML_PACKTOKEN_TAG_START_DICT = 1,
    OS_XML_PACKTOKEN_LEAF_START = 2,
    OS_XML_PACKTOKEN_LEAF_START_DICT = 3,
    OS_XML_PACKTOKEN_TAG_END = 4,
    OS_XML_PACKTOKEN_TEXT = 5,
    OS_XML_PACKTOKEN_TEXT_DICT = 6,
    OS_XML_PACKTOKEN_UINT8 = 7,
    OS_XML_PACKTOKEN_UINT16 = 8,
    OS_XML_PACKTOKEN_UINT24 = 9,
    OS_XML_PACKTOKEN_UINT32 = 10,
    OS_XML_PACKTOKEN_INT8 = 11,
    OS_XML_PACKTOKEN_INT16 = 12,
    OS_XML_PACKTOKEN_INT24 = 13,
    OS_XML_PACKTOKEN_INT32 = 14,
};

// The single argument of every dispatch handler. Name and content point into the document's text copy and
// are valid only during the call.
struct OsXmlCallback
{
    void* pvObject;
    COsXml* posxml;
    int32_t lDepth;
    char* szName;
    char* szData;
    void* pvNameArg;
    void* pvArg;
};

// A dispatch handler, run on the thread that dispatches; OS_STS_SUCCESS goes on, anything else stops the walk and is
// what Dispatch returns.
using OsXmlCallbackFunction = EOSSTS (*)(OsXmlCallback*);

// The handlers bound to one template element.
struct OsXmlCallbacks
{
    void* pvObjectEnter;
    OsXmlCallbackFunction osxmlcallbackfunctionEnter;
    void* pvObjectExit;
    OsXmlCallbackFunction osxmlcallbackfunctionExit;
    void* pvObjectUnknown;
    OsXmlCallbackFunction osxmlcallbackfunctionUnknown;
    void* pvObjectUnordered;
    OsXmlCallbackFunction osxmlcallbackfunctionUnordered;
    void* pvNameArg;
};

// One element or property of a loaded document; offsets index the document's text copy.
struct OsXmlAtom
{
    EOSXMLTYPE eosxmltype;
    int32_t lDepth;
    int32_t lIndex;
    int32_t szName;
    int32_t lName;
    int32_t szData;
    int32_t lData;
    OsXmlCallbacks* pCallbacks;
};

// One property as the list forms return it; a record with an empty name ends a list.
struct OsXmlProperty
{
    char szName[64];
    char szValue[256];
};

// Declares, inside class Class, the exported static entry that the dispatcher finds for the template text
// "object.Function": Class::Class_Function(OsXmlCallback*), forwarding to Class::Function on pvObject.
#define OS_XML_DISPATCH_ENTRY(Class, Function)                                                                         \
    __attribute__((visibility("default"), used, noinline)) static EOSSTS Class##_##Function(                           \
        OsXmlCallback* a_posxmlcallback)                                                                               \
    {                                                                                                                  \
        return static_cast<Class*>(a_posxmlcallback->pvObject)->Function(a_posxmlcallback); /* NOLINT */               \
    }

// A document, with its template and handlers, belongs to one thread at a time; the static text functions may be
// called from any thread. Members return OS_STS_SUCCESS, OS_STS_ENDOFLIST when there is no such node or property,
// OS_STS_LOWMEMORY when an output buffer is too small, or OS_STS_FAIL (also without an implementation or a loaded
// document). Texts and lists handed out come from the memory tracker and are freed with COsMem::Free.
class OS_EXPORT COsXml
{
public:
    COsXml();
    ~COsXml();
    COsXml(const COsXml&) = delete;
    COsXml& operator=(const COsXml&) = delete;

    // Document. Load copies the text into the document (OS_STS_FAIL for a text the dialect refuses, shorter than 7
    // characters or nested deeper than 64) and puts the current node on its first element.
    EOSSTS DocumentLoad(const char* a_szDocument);
    EOSSTS DocumentLoad(const char* a_szDocument, int32_t a_lDocumentLength);
    void DocumentFree();
    uint32_t DocumentGetState();
    void DocumentSetStateSkip();
    int32_t GetAtomsInuse();
    // How many atoms the tables grow by; the previous value.
    int32_t SetAtomIncrement(int32_t a_lIncrement);
    int32_t SetDispatchAtomIncrement(int32_t a_lIncrement);
    // A terminated copy of the loaded text, or null; the caller frees it.
    char* GetData();
    // A property of the first element; the list form gives up to 63 records and an empty one, or null.
    EOSSTS DocumentGetProperty(const char* a_szProperty, char* a_szValue, int32_t a_lValue);
    OsXmlProperty* DocumentGetProperty();

    // Navigation from the current node: Child and Sibling move to the next element (OS_STS_ENDOFLIST at the end),
    // Push and Pop keep and restore the position. Content copies the text of the current element, without its CDATA
    // wrapper unless asked; Location gives its offset and size in GetData's text.
    EOSSTS NodeRewind();
    EOSSTS NodeChild();
    EOSSTS NodeSibling();
    EOSSTS NodePush();
    EOSSTS NodePop();
    EOSSTS NodeGetName(char* a_szName, int32_t a_lName);
    int32_t NodeGetDepth();
    EOSSTS NodeGetContent(char* a_szContent, int32_t a_lContent, bool a_blKeepCdata);
    EOSSTS NodeGetContentLocation(int32_t* a_plOffset, int32_t* a_plSize);
    EOSSTS NodeGetProperty(const char* a_szProperty, char* a_szValue, int32_t a_lValue);
    OsXmlProperty* NodeGetProperty();

    // Template dispatcher. AddObject binds a template's object name to a live object of the class, which the caller
    // keeps alive while it may be dispatched to. DispatchLoad parses the template and finds its handlers as exported
    // symbols of the module (this library by default); OS_STS_FAIL when one is missing.
    EOSSTS DispatchAddObject(const char* a_szObjectName, const char* a_szClassName, void* a_pvDispatchObj);
    EOSSTS DispatchLoad(const char* a_szTemplate);
    EOSSTS DispatchLoad(const char* a_szTemplate, int32_t a_lTemplate);
    EOSSTS DispatchLoad(const char* a_szTemplate, void* a_pvHmodule);
    EOSSTS DispatchLoad(const char* a_szTemplate, int32_t a_lTemplate, void* a_pvHmodule);
    // Walks the document beside the template and calls the handlers on this thread: OS_STS_SUCCESS, a handler's
    // non-zero result, or OS_STS_FAIL without a template or a document. LoadAndDispatch: OS_STS_BADXML for a text
    // that does not load.
    EOSSTS Dispatch(void* a_pvArg);
    EOSSTS DocumentLoadAndDispatch(const char* a_szDocument, void* a_pvArg);
    EOSSTS DocumentLoadAndDispatch(const char* a_szDocument, int32_t a_lDocumentLength, void* a_pvArg);
    void DispatchFree();
    // The 20-digit task field of that atom as a number, or -1 when it is not there or not 20 digits.
    int32_t GetTaskPropertyLong(const char* a_szProperty, int32_t a_lAtom);

    // Serialisation, of the given text or else the loaded document from the current node: everything or nothing, so
    // a result that does not fit gives OS_STS_FAIL and an empty output (an in-place text stays as it was). The file
    // form writes a new file; Dump() logs the document.
    EOSSTS Dump(char* a_szOutput, size_t a_sizetOutput, const char* a_szText, int32_t a_lText, bool a_blCompact,
                int32_t a_iIndent, bool a_blProperties);
    EOSSTS Dump(const char* a_szFile, bool a_blCompact, const char* a_szText, int32_t a_lText);
    void Dump();
    static EOSSTS Prettify(char* a_szOutput, size_t a_sizetOutput, const char* a_szText, int32_t a_lText,
                           bool a_blCompact, int32_t a_iIndent, bool a_blProperties);

    // Text search and patching on plain texts, by literal tags. The int forms return 1 on success and 0 when a tag is
    // missing, an argument is null or the result does not fit (GetContent then leaves the output empty). Replace and
    // Remove edit the text in place within its size.
    static int GetContent(const char* a_szText, const char* a_szStartTag, const char* a_szEndTag, char* a_szOutput,
                          size_t a_sizetOutput, bool a_blStripCdata = false, bool a_blIncludeTags = false);
    static int GetContent(const wchar_t* a_wszText, const wchar_t* a_wszStartTag, const wchar_t* a_wszEndTag,
                          wchar_t* a_wszOutput, size_t a_sizetOutput, bool a_blStripCdata = false);
    static int ReplaceContent(char* a_szText, size_t a_sizetText, const char* a_szStartTag, const char* a_szEndTag,
                              const char* a_szContent, bool a_blRaw = false);
    static int RemoveTag(char* a_szText, const char* a_szStartTag, const char* a_szEndTag, bool a_blRemoveLine);
    // Whether the tag (and the argument) occur, within the first a_iCount characters when that is not -1.
    static bool CheckForCommand(const char* a_szText, const char* a_szTag, int32_t a_iCount = -1);
    static bool CheckForCommandAndArgument(const char* a_szText, const char* a_szCommand, const char* a_szArgument,
                                           int32_t a_iCount = -1);
    // The reply's status word and the task's command, 1 when found; the task fields of a 91-character header.
    static int GetLexiconStatus(const char* a_szReply, char* a_szStatus, size_t a_sizetStatus);
    static int GetLexiconCommand(const char* a_szTask, char* a_szCommand, size_t a_sizetCommand);
    static int GetTaskPropertyId(const char* a_szXml, uint64_t* a_pu64Id);
    static int GetTaskPropertyReply(const char* a_szXml, uint64_t* a_pu64Reply);
    static int GetTaskPropertyBytes(const char* a_szXml, uint64_t* a_pu64Bytes);
    // The item of a list (with the key's value and the required element, when given) as a span of the text, with its
    // leading blanks and line end: OS_STS_SUCCESS, OS_STS_ENDOFLIST when no item matches, OS_STS_FAIL.
    static EOSSTS FindBlock(const char** a_pszStart, size_t* a_psizetLength, const char* a_szText, const char* a_szList,
                            const char* a_szItem, const char* a_szKey, const char* a_szValue, const char* a_szRequired);
    // A copy with its "<cacheversion>" filled in, which the caller frees; OS_STS_FAIL without the element or a seed.
    // Check: OS_STS_SUCCESS when the stored version matches the text, OS_STS_BADXML when it does not.
    static EOSSTS CacheVersionUpdate(const char* a_szText, char** a_pszOutput, int32_t a_iSeed);
    static EOSSTS CacheVersionCheck(const char* a_szText, int32_t a_iSeed);

    // Packed form: 1 on success, 0 on failure. Both return memory from the memory tracker, which the caller frees
    // with COsMem::Free.
    static int Pack(uint8_t** a_ppu8Packed, size_t* a_psizetPacked, const char* a_szText, const char* a_szDictionary);
    static int Unpack(char** a_pszText, const uint8_t* a_pu8Packed, size_t a_sizetPacked, const char* a_szDictionary,
                      int32_t a_iIndent);

    // The implementation, for the dispatcher and the serialisers of this module; owned by this object.
    COsXmlImpl* GetImpl() { return m_posxmlimpl; }

private:
    COsXmlImpl* m_posxmlimpl;
};
