// The tag editor: one file's title, artist, album, track, year, genre and picture. The
// caller loads m_tag, runs the dialog and reads m_nResult and m_tag back.
#pragma once
#include "app/framework/Dialog.h"
#include "audio/MusicStruct.h"
#include "platform/image/Image.h"

#include <QWidget>

#include <string>
#include <vector>

constexpr int IDD_TAG_EDIT = 152;
constexpr int IDC_TAG_PATH = 1024;
constexpr int IDC_TAG_TITLE = 1020;
constexpr int IDC_TAG_ARTIST = 1025;
constexpr int IDC_TAG_ALBUM = 1026;
constexpr int IDC_TAG_TRACK = 1028;
constexpr int IDC_TAG_YEAR = 1029;
constexpr int IDC_TAG_GENRE = 1030;
constexpr int IDC_TAG_OK = 1031;
constexpr int IDC_TAG_CANCEL = 1032;
constexpr int IDC_TAG_ABORT = 1033;
constexpr int IDC_TAG_ADD_PIC = 1039;
constexpr int IDC_TAG_LABEL_FIRST = 1112;  // 1112 to 1117: title, artist, album, track, year, genre
constexpr int IDC_TAG_BROWSE = 1137;
constexpr int IDC_TAG_PICTURE = 1140;
constexpr int IDC_TAG_REMOVE = 1141;

constexpr int TAG_GENRE_COUNT = 126;
// The genre names the editors offer, by number.
const char* TagGenreName(int n);

// TRUE when every character is a decimal digit; the empty string passes.
bool IsDigits(const std::string& text);

// Draws its image scaled to fit and centred, without smoothing.
class CPicStatic : public QWidget {
public:
    explicit CPicStatic(QWidget* parent = nullptr);
    // Replaces the image when the bytes decode (format found from the data).
    bool Decode(const std::vector<char>& bytes);
    const CImage& Image() const { return m_image; }
    // The rectangle the image is drawn into within a W x H area; empty when not drawn.
    static QRect DrawRect(int W, int H, int w, int h);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    CImage m_image;
};

class CTagEditDlg : public CDialog {
public:
    explicit CTagEditDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    bool AnswerUnattended() override
    {
        m_nResult = -1;  // no file of the run can be edited
        return CancelUnattended();
    }
    void OnCancel() override;  // Escape and the close box: skip this file

    void OnBtnOk();
    void OnBtnCancel();
    void OnBtnAbort();
    void OnBrowsePicture();
    void OnRemovePicture();
    void LoadPicture();
    void ShowNarrow();
    void ShowWide();
    bool IsWide() const;

    std::string m_strPath;
    int m_nResult = 0;  // 1 save, 0 skip, -1 stop the run
    MUSIC_TAG m_tag;
    std::string m_strAlbum;
    std::string m_strArtist;
    std::string m_strTitle;
    std::string m_strTrack;
    std::string m_strYear;
    int m_nCount = 0;
    int m_nIndex = 0;
    CPicStatic* m_picture;

private:
    void FillGenres();
};
