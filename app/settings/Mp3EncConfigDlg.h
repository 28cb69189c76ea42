// MP3 encoder options: edits g_mp3EncConfig, taken back only on OK.
#pragma once
#include "app/framework/Dialog.h"
#include "audio/Mp3Music.h"

#include <string>

// A forward declaration is enough because the class holds only pointers to combo boxes; code that
// calls their members must include the Qt header itself.
class QComboBox;

class CMP3EncConfigDlg : public CDialog {
public:
    explicit CMP3EncConfigDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(bool saveAndValidate);

    // Starts null, so it must be set before anything is read through it.
    MP3ENC_STRUCT* m_pConfig = nullptr;
    QComboBox* m_cbResample;
    QComboBox* m_cbStereoMode;
    QComboBox* m_cbPreset;
    QComboBox* m_cbVbrQuality;
    QComboBox* m_cbVbrMethod;
    int m_bCopyright = 0;
    int m_bCRC = 0;
    int m_bOriginal = 0;
    int m_bPrivate = 0;
    int m_bWriteVbrHeader = 0;
    std::string m_strMaxBitrate;
};
