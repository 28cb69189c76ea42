// CWmaCallback: the one callback of every Windows Media reader. It keeps no state:
// the context of each call is the CWmaMusic that opened the reader.
#pragma once
#include "platform/wmf/WmfRuntime.h"

class CWmaCallback final : public IWMReaderCallback {
public:
    HRESULT OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE type, const BYTE* value,
                     void* context) override;
    HRESULT OnSample(DWORD output, QWORD sampleTime, QWORD sampleDuration, DWORD flags, INSSBuffer* sample,
                     void* context) override;
    HRESULT OnTime(QWORD currentTime, void* context) override;
};

extern CWmaCallback g_wmaCallback;
