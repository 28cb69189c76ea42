// A sample buffer holding its bytes.
#pragma once
#include "platform/wmf/WmfRuntime.h"

#include <vector>

// Lends out its own storage through INSSBuffer: the pointer handed out stays good only while the
// object lives and m_bytes is not resized or swapped.
class CWmBuffer : public INSSBuffer {
public:
    explicit CWmBuffer(std::size_t size) : m_bytes(size) {}
    HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override
    {
        if (!buffer || !length)
            return E_INVALIDARG;
        *buffer = m_bytes.data();
        *length = static_cast<DWORD>(m_bytes.size());
        return S_OK;
    }
    std::vector<BYTE> m_bytes;
};
