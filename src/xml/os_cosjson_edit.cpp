// The edit tree: an editable copy of a document in pooled lists, written back out as indented JSON.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

#include "os_coslnk.h"
#include "runtime/os_base_object.h"
#include "xml/os_cosjson_impl.h"

namespace {

constexpr size_t kEditTextSize = 65536;
constexpr size_t kMaxIndent = 149;

} // namespace

bool COsJsonImpl::EditJsonLoad(const Property* first, COsLnk* list)
{
    for (const Property* node = first; node != nullptr; node = node->pNext) {
        BuildJson item{};
        if (node->eType < OS_PROPERTYTYPE_ARRAY || node->eType > OS_PROPERTYTYPE_NULL) {
            OS_LOG_ERROR("unrecognized property...%d", int(node->eType));
            return false;
        }
        item.eType = node->eType;
        // Names are kept whole: cut inside its quotes, a name would not load again.
        item.u32NameStart = node->u32NameStart;
        item.u32NameLength = node->u32NameLength;
        if (node->eType == OS_PROPERTYTYPE_OBJECT || node->eType == OS_PROPERTYTYPE_ARRAY) {
            item.poslnk = OS_NEW(COsLnk, uint32_t(sizeof(BuildJson)), 8u, nullptr);
            if (item.poslnk == nullptr) {
                OS_LOG_ERROR("OsMemNew failed...");
                return false;
            }
            if (!list->Add(&item, nullptr, false)) {
                OS_DELETE(item.poslnk);
                return false;
            }
            if (!EditJsonLoad(node->pChild, item.poslnk))
                return false;
            continue;
        }
        item.u32ValueStart = node->u32ValueStart;
        item.u32ValueLength = node->u32ValueLength;
        if (!list->Add(&item, nullptr, false))
            return false;
    }
    return true;
}

namespace {

void ClearList(COsLnk* list)
{
    for (auto* item = static_cast<BuildJson*>(list->GetFirstAndLock(__func__, __FILE__, __LINE__, true, false));
         item != nullptr; item = static_cast<BuildJson*>(list->GetNext(item))) {
        if (item->poslnk != nullptr) {
            ClearList(item->poslnk);
            OS_DELETE(item->poslnk);
        }
    }
    list->Unlock();
}

void RemoveTrailingComma(std::wstring& text)
{
    if (text.size() >= 2 && text[text.size() - 2] == L',' && text.back() == L'\n')
        text.erase(text.size() - 2, 1);
}

bool WriteList(const wchar_t* text, COsLnk* list, size_t depth, std::wstring& out)
{
    const std::wstring indent(std::min(depth * 4, kMaxIndent), L' ');
    bool ok = true;
    for (auto* item = static_cast<BuildJson*>(list->GetFirstAndLock(__func__, __FILE__, __LINE__, true, false));
         ok && item != nullptr; item = static_cast<BuildJson*>(list->GetNext(item))) {
        switch (item->eType) {
        case OS_PROPERTYTYPE_OBJECT:
        case OS_PROPERTYTYPE_ARRAY: {
            const bool object = item->eType == OS_PROPERTYTYPE_OBJECT;
            out += indent;
            if (item->u32NameLength != 0) {
                out.append(text + item->u32NameStart, item->u32NameLength);
                out += L": ";
            }
            out += object ? L"{\n" : L"[\n";
            if (item->poslnk != nullptr && !WriteList(text, item->poslnk, depth + 1, out))
                ok = false;
            RemoveTrailingComma(out);
            out += indent;
            out += object ? L"},\n" : L"],\n";
            break;
        }
        case OS_PROPERTYTYPE_STRING:
        case OS_PROPERTYTYPE_BOOLEAN:
        case OS_PROPERTYTYPE_NUMBER:
        case OS_PROPERTYTYPE_NULL:
            out += indent;
            if (item->u32NameLength != 0) {
                out.append(text + item->u32NameStart, item->u32NameLength);
                out += L": ";
            }
            out.append(text + item->u32ValueStart, item->u32ValueLength);
            out += L",\n";
            break;
        default:
            ok = false;
            break;
        }
    }
    list->Unlock();
    return ok;
}

} // namespace

void COsJsonImpl::EditClear()
{
    if (m_poslnkEdit == nullptr)
        return;
    ClearList(m_poslnkEdit);
    OS_DELETE(m_poslnkEdit);
}

bool COsJsonImpl::EditMakeString(wchar_t** text)
{
    if (m_poslnkEdit == nullptr || text == nullptr)
        return false;
    std::wstring out;
    try {
        if (!WriteList(m_pwszText, m_poslnkEdit, 0, out))
            return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    RemoveTrailingComma(out);
    const size_t existing = *text != nullptr ? std::wcslen(*text) : 0;
    // The text has room for 65,535 characters; one that would not fit is refused, not cut.
    if (existing + out.size() > kEditTextSize - 1)
        return false;
    if (*text == nullptr) {
        *text = static_cast<wchar_t*>(OS_JSON_ALLOC(kEditTextSize * sizeof(wchar_t)));
        if (*text == nullptr) {
            OS_LOG_ERROR("OsMemAlloc failed...");
            return false;
        }
    }
    std::wmemcpy(*text + existing, out.data(), out.size());
    (*text)[existing + out.size()] = 0;
    return true;
}
