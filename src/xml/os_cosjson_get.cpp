// Lookups of a loaded document: values by dotted key path, array searches and the dump to the log.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/os_base_log.h"
#include "xml/os_cosjson_impl.h"
#include "xml/os_coslocale_utf8.h"

bool COsJsonImpl::IsQuoted(uint32_t start, uint32_t length) const
{
    if (length == 0)
        return false;
    const wchar_t c = m_pwszText[start];
    return c == L'"' || c == L'\'' || (c == L'\\' && length >= 2);
}

void COsJsonImpl::Inner(uint32_t start, uint32_t length, bool quoted, uint32_t& innerStart, uint32_t& innerLength) const
{
    innerStart = start;
    innerLength = length;
    if (!quoted)
        return;
    const uint32_t delimiter = m_pwszText[start] == L'\\' ? 2 : 1;
    if (length < 2 * delimiter) {
        innerLength = 0;
        return;
    }
    innerStart = start + delimiter;
    innerLength = length - 2 * delimiter;
}

bool COsJsonImpl::Utf8Of(uint32_t start, uint32_t length, std::string& out) const
{
    out.clear();
    size_t bytes = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const size_t n = OsUtf8WideLength(uint32_t(m_pwszText[start + i]));
        if (n == 0) {
            OS_LOG_ERROR("Illegal character...");
            return false;
        }
        bytes += n;
    }
    out.resize(bytes + 1);
    const OsUtf8Result result = OsUtf8FromWide(out.data(), out.size(), m_pwszText + start, length);
    if (!result.complete)
        return false;
    out.resize(result.written);
    return true;
}

bool COsJsonImpl::NameOf(const Property* node, std::string& out) const
{
    uint32_t start = 0;
    uint32_t length = 0;
    Inner(node->u32NameStart, node->u32NameLength, IsQuoted(node->u32NameStart, node->u32NameLength), start, length);
    return Utf8Of(start, length, out);
}

bool COsJsonImpl::ValueOf(const Property* node, std::string& out) const
{
    uint32_t start = node->u32ValueStart;
    uint32_t length = node->u32ValueLength;
    if (node->eType == OS_PROPERTYTYPE_STRING)
        Inner(node->u32ValueStart, node->u32ValueLength, true, start, length);
    return Utf8Of(start, length, out);
}

bool COsJsonImpl::GetValue(const Property* node, char* buffer, size_t size, size_t* length) const
{
    std::string value;
    if (!ValueOf(node, value))
        return false;
    if (buffer == nullptr || size == 0) {
        if (length != nullptr)
            *length = value.size();
        return true;
    }
    const uint32_t span = node->u32ValueLength;
    if (node->eType == OS_PROPERTYTYPE_STRING) {
        if (size_t(span) > size + 1) {
            OS_LOG_ERROR("json>>> GetValue: buffer is too small...");
            if (length != nullptr)
                *length = value.size();
            return false;
        }
    } else if (size_t(span) >= size) {
        if (length != nullptr)
            *length = value.size();
        return false;
    }
    // Characters that take several bytes may still not fit.
    if (value.size() + 1 > size) {
        std::memset(buffer, 0, size);
        if (length != nullptr)
            *length = value.size();
        return false;
    }
    std::memcpy(buffer, value.data(), value.size());
    buffer[value.size()] = '\0';
    if (length != nullptr)
        *length = value.size();
    return true;
}

namespace {

// A key path split at its dots; false, logged, when it has more segments than a lookup follows.
bool SplitKey(std::string_view key, std::vector<std::string_view>& segments)
{
    for (;;) {
        const size_t dot = key.find('.');
        segments.push_back(key.substr(0, dot));
        if (segments.size() > kJsonMaxSegments) {
            OS_LOG_ERROR("json>>> Get: key goes too deep...");
            return false;
        }
        if (dot == std::string_view::npos)
            return true;
        key.remove_prefix(dot + 1);
    }
}

// The node, from `first` along its siblings, of that name; null when there is none or the name is no UTF-8.
const Property* Named(const COsJsonImpl& json, const Property* first, std::string_view segmentName)
{
    // Names compare as UTF-8 bytes; the decoded segment compares the same against the wide text.
    const std::string name(segmentName);
    std::wstring wide(name.size() + 4, L'\0');
    const OsUtf8Result decoded = OsUtf8ToWide(wide.data(), wide.size(), name.c_str());
    if (!decoded.complete)
        return nullptr;
    wide.resize(decoded.written);
    for (const Property* node = first; node != nullptr; node = node->pNext) {
        uint32_t start = 0;
        uint32_t length = 0;
        json.Inner(node->u32NameStart, node->u32NameLength, json.IsQuoted(node->u32NameStart, node->u32NameLength),
                   start, length);
        if (length == wide.size() && std::wmemcmp(json.m_pwszText + start, wide.data(), length) == 0)
            return node;
    }
    return nullptr;
}

// The element of an array that "[n]" names, or null.
const Property* ArrayElement(const Property* array, std::string_view bracketed)
{
    const std::string index(bracketed);
    if (index.size() < 3 || index.back() != ']')
        return nullptr;
    const long wanted = std::strtol(index.c_str() + 1, nullptr, 10);
    if (wanted < 0)
        return nullptr;
    const Property* element = array->pChild;
    for (long k = 0; element != nullptr && k < wanted; ++k)
        element = element->pNext;
    return element;
}

// Where one segment of a key path leads from the node of its name.
struct KeyStep
{
    enum class Kind
    {
        found,
        descend, // node is the first of the nodes the next segment is looked for in
        missing,
        unexpected,
    } kind;
    const Property* node = nullptr;
};

KeyStep Follow(const Property* node, std::string_view segment, bool last)
{
    using Kind = KeyStep::Kind;
    switch (node->eType) {
    case OS_PROPERTYTYPE_STRING:
    case OS_PROPERTYTYPE_NUMBER:
    case OS_PROPERTYTYPE_BOOLEAN:
    case OS_PROPERTYTYPE_NULL:
        return last ? KeyStep{Kind::found, node} : KeyStep{Kind::missing};
    case OS_PROPERTYTYPE_OBJECT:
        return last ? KeyStep{Kind::found, node} : KeyStep{Kind::descend, node->pChild};
    case OS_PROPERTYTYPE_ARRAY: {
        const size_t bracket = segment.find('[');
        if (bracket == std::string_view::npos)
            return last ? KeyStep{Kind::found, node} : KeyStep{Kind::missing};
        const Property* const element = ArrayElement(node, segment.substr(bracket));
        if (element == nullptr)
            return KeyStep{Kind::missing};
        if (last)
            return KeyStep{Kind::found, element};
        return KeyStep{Kind::descend, element->eType == OS_PROPERTYTYPE_OBJECT ? element->pChild : element};
    }
    default:
        return KeyStep{Kind::unexpected};
    }
}

} // namespace

const Property* COsJsonImpl::Find(const char* key, bool logMissing)
{
    auto notFound = [&]() -> const Property* {
        if (logMissing)
            OS_LOG_ERROR("json>>> Get: key not found...%s", key);
        return nullptr;
    };
    const size_t keyLength = std::strlen(key);
    if (keyLength >= kJsonKeySize)
        return notFound();
    std::vector<std::string_view> segments;
    if (!SplitKey(std::string_view(key, keyLength), segments))
        return nullptr;

    const Property* current = m_pRoot->eType == OS_PROPERTYTYPE_OBJECT ? m_pRoot->pChild : m_pRoot;
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::string_view segment = segments[i];
        const Property* const node = Named(*this, current, segment.substr(0, segment.find('[')));
        if (node == nullptr)
            return notFound();
        const KeyStep step = Follow(node, segment, i + 1 == segments.size());
        switch (step.kind) {
        case KeyStep::Kind::found:
            return step.node;
        case KeyStep::Kind::descend:
            current = step.node;
            break;
        case KeyStep::Kind::missing:
            return notFound();
        case KeyStep::Kind::unexpected:
            OS_LOG_ERROR("json>>> Get: unexpected error...%s", key);
            return nullptr;
        }
    }
    return notFound();
}

bool COsJsonImpl::Get(const char* key, char* buffer, size_t size, EPROPERTYTYPE* type, bool logMissing, size_t* length)
{
    if (buffer != nullptr && size > 0)
        std::memset(buffer, 0, size);
    if (type != nullptr)
        *type = OS_PROPERTYTYPE_NONE;
    if (length != nullptr)
        *length = 0;
    if (key == nullptr) {
        OS_LOG_ERROR("json>>> Get: null argument...");
        return false;
    }
    if (m_pRoot == nullptr) {
        OS_LOG_ERROR("json>>> Get: empty JSON string...");
        return false;
    }
    if (key[0] == '\0') {
        // The whole text, under the rule of values that are not strings.
        if (type != nullptr)
            *type = m_pRoot->eType;
        Property whole{};
        whole.eType = OS_PROPERTYTYPE_OBJECT;
        whole.u32ValueStart = 0;
        whole.u32ValueLength = m_u32Length;
        return GetValue(&whole, buffer, size, length);
    }
    const Property* const node = Find(key, logMissing);
    if (node == nullptr)
        return false;
    if (type != nullptr)
        *type = node->eType;
    return GetValue(node, buffer, size, length);
}

int32_t COsJsonImpl::FindKey(const char* key, int32_t first, int32_t count)
{
    if (m_pRoot == nullptr) {
        OS_LOG_ERROR("json>>> FindKey: empty JSON string...");
        return -1;
    }
    if (key == nullptr || first < 0 || count < 0)
        return -1;
    const char* const marker = std::strstr(key, "[].");
    if (marker == nullptr)
        return -1;
    const std::string array(key, size_t(marker - key));
    const std::string inner(marker + 3);
    if (array.size() > 255 || inner.empty() || inner.size() > 255)
        return -1;
    EPROPERTYTYPE type = OS_PROPERTYTYPE_NONE;
    if (!Get(array.c_str(), nullptr, 0, &type, false, nullptr) || type != OS_PROPERTYTYPE_ARRAY)
        return -1;
    const int64_t last = count == 0 ? INT32_MAX : int64_t(first) + count - 1;
    char element[kJsonKeySize + 32];
    for (int64_t i = first; i <= last; ++i) {
        (void)std::snprintf(element, sizeof element, "%s[%u]", array.c_str(), unsigned(i));
        if (!Get(element, nullptr, 0, &type, false, nullptr) || type != OS_PROPERTYTYPE_OBJECT)
            return -1;
        (void)std::snprintf(element, sizeof element, "%s[%u].%s", array.c_str(), unsigned(i), inner.c_str());
        if (Get(element, nullptr, 0, nullptr, false, nullptr))
            return int32_t(i);
    }
    return -1;
}

int32_t COsJsonImpl::FindGet(const char* key, int32_t first, int32_t count, char* buffer, size_t size,
                             EPROPERTYTYPE* type, bool logMissing, size_t* length)
{
    if (buffer != nullptr && size > 0)
        std::memset(buffer, 0, size);
    const int32_t index = FindKey(key, first, count);
    if (index < 0)
        return -1;
    const char* const marker = std::strstr(key, "[].");
    std::string full(key, size_t(marker - key));
    full += "[" + std::to_string(index) + "].";
    full += marker + 3;
    return Get(full.c_str(), buffer, size, type, logMissing, length) ? index : -1;
}

namespace {

constexpr size_t kDumpBuffer = 1024 * 1024;
constexpr size_t kDumpValueLimit = 65536;
constexpr char kSpaces[] = "                                                                                ";

// Line feeds become '$' and other control characters go, so that one node stays one line.
void Flatten(std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\n')
            out += '$';
        else if (static_cast<unsigned char>(c) >= 0x20)
            out += c;
    }
    text.swap(out);
}

} // namespace

void COsJsonImpl::Dump(bool console)
{
    char* const work = static_cast<char*>(OS_JSON_ALLOC(kDumpBuffer));
    if (work == nullptr) {
        OS_LOG_ERROR("json>>> Dump: OsMemAlloc failed...");
        return;
    }
    auto fail = [&](uint32_t depth) {
        OS_LOG_ERROR("%s", "");
        OS_LOG_ERROR("json>>> Dump: error>>> %d", int(depth));
        if (console)
            (void)std::printf("\r\nerror>>> %d\r\n", int(depth));
        return false;
    };
    // Depth-first, each level in text order; the depth is bounded by the reader.
    auto walk = [&](auto&& self, const Property* node, uint32_t depth, int index, bool element) -> bool {
        std::string name;
        std::string value;
        if (!element && node != m_pRoot && !NameOf(node, name))
            return fail(depth);
        if (name.size() >= kDumpValueLimit) {
            OS_LOG_ERROR("json>>> GetProperty: buffer is too small...");
            return fail(depth);
        }
        if (!ValueOf(node, value) || value.size() >= kDumpValueLimit)
            return fail(depth);
        Flatten(value);
        const int indent = int(std::min<uint32_t>(4 * depth, 80));
        if (element)
            (void)std::snprintf(work, kDumpBuffer, "%.*s%d: %s", indent, kSpaces, index, value.c_str());
        else
            (void)std::snprintf(work, kDumpBuffer, "%.*s%s: %s", indent, kSpaces,
                                node == m_pRoot ? "root" : name.c_str(), value.c_str());
        OS_LOG_ERROR("%s", work);
        if (console)
            (void)std::printf("%s\r\n", work);
        int childIndex = 0;
        for (const Property* child = node->pChild; child != nullptr; child = child->pNext, ++childIndex) {
            if (!self(self, child, depth + 1, childIndex, node->eType == OS_PROPERTYTYPE_ARRAY))
                return false;
        }
        return true;
    };
    if (m_pRoot != nullptr)
        walk(walk, m_pRoot, 0, 0, false);
    OS_JSON_FREE(work);
}
