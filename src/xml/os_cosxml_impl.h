// The private state of a COsXml document: the text copy, the atom tables, the node stack and the dispatcher.
#pragma once

#include <cstdint>

#include "os_cosxml.h"

class COsFile;

inline constexpr int32_t OS_XML_MAX_DEPTH = 64;
inline constexpr int32_t OS_XML_ATOM_INCREMENT = 256;

struct OsXmlDispatchObject
{
    const char* szObjectName;
    const char* szClassName;
    void* pvObject;
};

class COsXmlImpl
{
public:
    explicit COsXmlImpl(COsXml* a_posxml);
    ~COsXmlImpl();
    COsXmlImpl(const COsXmlImpl&) = delete;
    COsXmlImpl& operator=(const COsXmlImpl&) = delete;

    // Document.
    EOSSTS DocumentLoad(const char* a_szDocument, int32_t a_lDocumentLength);
    void DocumentFree();
    uint32_t DocumentGetState() const { return m_u32State; }
    void DocumentSetStateSkip();
    int32_t GetAtomsInuse() const { return m_lAtomsInUse; }
    int32_t GetAllocatedAtoms() const { return m_lAllocatedAtoms; }
    int32_t GetAllocatedObjects() const { return m_lAllocatedObjects; }
    int32_t SetAtomIncrement(int32_t a_lIncrement);
    int32_t SetDispatchAtomIncrement(int32_t a_lIncrement);
    char* GetData();
    EOSSTS DocumentGetProperty(const char* a_szProperty, char* a_szValue, int32_t a_lValue);
    OsXmlProperty* DocumentGetProperty();
    bool IsLoaded() const { return m_aposxmlatomNode[0] != nullptr; }
    const char* Text() const { return m_szText; }
    const OsXmlAtom* Atoms() const { return m_posxmlatom; }

    // Navigation.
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
    OsXmlAtom* NodeGetOsXmlAtom();
    OsXmlAtom* NodeLastPushed();
    char* NodeGetNamePointer();
    void NodeGetNameFix();
    char* NodeGetContentPointer();
    void NodeGetContentFix();
    // Whether the content of the current element is the data of a CDATA section.
    bool NodeContentIsCdata();

    // Dispatcher.
    EOSSTS DispatchAddObject(const char* a_szObjectName, const char* a_szClassName, void* a_pvDispatchObj);
    EOSSTS DispatchLoad(const char* a_szTemplate, int32_t a_lTemplate, void* a_pvHmodule);
    EOSSTS Dispatch(void* a_pvArg);
    EOSSTS DocumentLoadAndDispatch(const char* a_szDocument, int32_t a_lDocumentLength, void* a_pvArg);
    void DispatchFree();
    int32_t GetTaskPropertyLong(const char* a_szProperty, int32_t a_lAtom);
    // The services layer's own module, where handlers are looked up by default.
    static void* DefaultModule();

    // Serialisation.
    EOSSTS Dump(char* a_szOutput, size_t a_sizetOutput, const char* a_szText, int32_t a_lText, bool a_blCompact,
                int32_t a_iIndent, bool a_blProperties);
    EOSSTS Dump(const char* a_szFile, bool a_blCompact, const char* a_szText, int32_t a_lText);
    void Dump();

private:
    friend class COsXmlLoader;
    friend class COsXmlDispatcher;

    bool CurrentIsElement() const;
    bool RequireDocument(bool a_blErrorFlag);
    // A loaded document with an element as the current node: OS_STS_FAIL without a document (logged),
    // OS_STS_ENDOFLIST without an element.
    EOSSTS RequireElement(bool a_blErrorFlag = false);
    void ResetAfterFailure();
    bool GrowAtoms();
    // Clears what the last load used of the atom table and the node stack.
    void ClearLastLoad();
    // Copies a document of that length into the text buffer, growing it first where it is too small.
    EOSSTS TakeText(const char* document, int32_t length);
    bool GrowProlog();
    void* LookupSymbol(const char* a_szSymbol);
    EOSSTS BindCallback(const char* a_szValue, void** a_ppvObject, OsXmlCallbackFunction* a_ppfn);
    EOSSTS BindTemplate();
    EOSSTS CallHandler(OsXmlCallbacks* a_pcallbacks, int a_iSituation, int32_t a_lDepth, void* a_pvArg);
    EOSSTS WalkSiblings(int32_t a_lDepth, OsXmlAtom*& a_patomTemplate, OsXmlCallbacks* a_pcallbacksParent,
                        void* a_pvArg);
    EOSSTS WalkElement(int32_t a_lDepth, OsXmlAtom*& a_patomTemplate, OsXmlCallbacks* a_pcallbacksParent,
                       void* a_pvArg);
    EOSSTS OwnProperty(int32_t a_lAtom, const char* a_szProperty, char* a_szValue, int32_t a_lValue) const;
    // Whether the query begins with the atom's stored name; if so, a_eStatus is the result of copying its value.
    bool TakeProperty(const OsXmlAtom& a_atom, const char* a_szProperty, char* a_szValue, int32_t a_lValue,
                      EOSSTS& a_eStatus) const;
    // Ends the text at start + length for a caller that wants a C string, keeping the character to put back.
    char* TerminateText(int32_t a_lStart, int32_t a_lLength, char*& a_pcFix, char& a_cFix);
    OsXmlAtom* ChildElement(OsXmlAtom* a_patom);
    OsXmlAtom* SiblingElement(OsXmlAtom* a_patom);
    OsXmlAtom* ParentElement(OsXmlAtom* a_patom);

    uint32_t m_u32State = OS_XML_STATE_FREE;
    int32_t m_lTextSize = 0;    // size of the text buffer
    int32_t m_lTextLength = -1; // characters of the loaded text; -1 without one
    char* m_szText = nullptr;

    int32_t m_lAllocatedAtoms = 0;
    int32_t m_lAtomsInUse = 0;
    OsXmlAtom* m_posxmlatom = nullptr;

    OsXmlCallbacks* m_posxmlcallbacks = nullptr;

    int32_t m_lCurrentNode = 0;
    OsXmlAtom* m_aposxmlatomNode[OS_XML_MAX_DEPTH] = {};

    int32_t m_lAllocatedProlog = 0;
    int32_t m_lPrologInUse = 0;
    OsXmlAtom* m_posxmlatomProlog = nullptr;

    OsXmlDispatchObject* m_pobjects = nullptr;
    int32_t m_lAllocatedObjects = 0;
    int32_t m_lObjectsInUse = 0;
    COsXml* m_posxmlTemplate = nullptr;
    void* m_pvHmodule = nullptr;

    int32_t m_lAtomIncrement = OS_XML_ATOM_INCREMENT;
    int32_t m_lDispatchAtomIncrement = OS_XML_ATOM_INCREMENT;

    COsXml* m_posxml;
    COsFile* m_posfile = nullptr;

    char* m_pcNameFix = nullptr;
    char m_cNameFix = 0;
    char* m_pcContentFix = nullptr;
    char m_cContentFix = 0;
};
