// One attribute list read the IWMHeaderInfo way; the reader and the header editor
// both hand out their attributes through these.
#pragma once
#include "platform/wmf/WmfRuntime.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

struct WmAttribute {
    std::string name;
    WMT_ATTR_DATATYPE type;
    std::vector<BYTE> value;
};

// Hands out one attribute in the two-step way: size first, then the bytes.
inline HRESULT CopyAttribute(const WmAttribute& a, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* length)
{
    if (!length)
        return E_INVALIDARG;
    if (type)
        *type = a.type;
    if (value) {
        if (*length < a.value.size())
            return E_INVALIDARG;
        if (!a.value.empty())  // an empty value may have no buffer at all
            std::memcpy(value, a.value.data(), a.value.size());
    }
    *length = static_cast<DWORD>(a.value.size());
    return S_OK;
}

inline HRESULT GetListAttributeCount(const std::vector<WmAttribute>& list, WORD stream, WORD* count)
{
    if (!count || stream != 0)
        return E_INVALIDARG;
    *count = static_cast<WORD>(std::min<std::size_t>(list.size(), 0xFFFF));
    return S_OK;
}

inline HRESULT GetListAttributeByIndex(const std::vector<WmAttribute>& list, WORD index, WORD* stream,
                                       std::string* name, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* length)
{
    if (!stream || *stream != 0 || index >= list.size())
        return E_INVALIDARG;
    if (name)
        *name = list[index].name;
    return CopyAttribute(list[index], type, value, length);
}

inline HRESULT GetListAttributeByName(const std::vector<WmAttribute>& list, WORD* stream, const char* name,
                                      WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* length)
{
    if (!stream || *stream != 0 || !name)
        return E_INVALIDARG;
    for (const WmAttribute& a : list)
        if (a.name == name)
            return CopyAttribute(a, type, value, length);
    return WM_E_ATTRIBUTE_NOT_FOUND;
}
