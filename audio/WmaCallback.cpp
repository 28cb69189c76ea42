#include "audio/WmaCallback.h"

#include "audio/WmaMusic.h"
#include "platform/core/TextFormat.h"

CWmaCallback g_wmaCallback;

namespace {

// One more second of media: the reader delivers up to the new time, then reports OnTime.
void AdvanceClock(CWmaMusic* music)
{
    music->m_cnsClock += WM_UNITS_PER_SECOND;
    std::lock_guard<std::mutex> lock(music->m_readerLock);
    if (music->m_pReaderAdvanced)
        music->m_pReaderAdvanced->DeliverTime(music->m_cnsClock);
}

}  // namespace

HRESULT CWmaCallback::OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE, const BYTE* value, void* context)
{
    auto* music = static_cast<CWmaMusic*>(context);
    if (!music)
        return S_OK;
    switch (status) {
    case WMT_ERROR: {
        const char* text = value ? reinterpret_cast<const char*>(value) : "";
        music->ShowReadError(FormatText("Decoding error (%s), the file is probably damaged.", text));
        break;
    }
    case WMT_OPENED:
    case WMT_SOURCE_SWITCH:
        music->m_hrOpen = hr;
        music->m_hOpenEvent.Set();
        break;
    case WMT_STARTED:
        AdvanceClock(music);
        break;
    case WMT_END_OF_FILE:
    case WMT_STOPPED:
    case WMT_CLOSED: {
        music->ReleaseReader();
        // Whichever end comes first closes the writer; the others find none.
        CMusic* writer = music->m_pDstMusic;
        music->m_pDstMusic = nullptr;
        if (writer)
            writer->CloseWriter();  // the owner may delete `music` from here on
        break;
    }
    default:
        break;
    }
    return S_OK;
}

HRESULT CWmaCallback::OnSample(DWORD output, QWORD, QWORD, DWORD, INSSBuffer* sample, void* context)
{
    auto* music = static_cast<CWmaMusic*>(context);
    if (!music || static_cast<std::int32_t>(output) != music->m_nAudioOutput || !music->m_pDstMusic)
        return S_OK;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (!sample || FAILED(sample->GetBufferAndLength(&data, &length)))
        return E_UNEXPECTED;
    std::uint64_t bytes = music->m_rangeEnd.Take(length, music->m_nFrameBytes);
    if ((bytes > 0 && !music->m_pDstMusic->WriteSamples(data, bytes)) || music->m_rangeEnd.Reached())
        music->CancelConvert();  // the stop that follows closes the writer
    return S_OK;
}

HRESULT CWmaCallback::OnTime(QWORD, void* context)
{
    if (auto* music = static_cast<CWmaMusic*>(context))
        AdvanceClock(music);
    return S_OK;
}
