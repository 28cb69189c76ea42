/*
 * Carries one tag from m_tag into the controls and back. OnInitDialog fills the fields, and
 * OnBtnOk writes the texts back only after all checks have passed, so a refused or abandoned edit
 * leaves the tag's texts alone. The picture works differently: choosing or removing one changes
 * m_tag at once, and LoadPicture reads the bytes again from the file, offset and size noted there.
 * The form has a narrow and a wide shape, and whether the picture control is hidden records which
 * one is in use.
 */
#include "app/tags/TagEditDlg.h"

#include "app/Language.h"
#include "app/tags/PictureFile.h"
#include "audio/Id3Tag.h"
#include "platform/core/MessageOutput.h"
#include "platform/core/TextFormat.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QValidator>

#include <algorithm>
#include <cstdint>

namespace {

// Pixels, not dialog units: these go to SetOpeningSize without conversion.
constexpr int kNarrowWidth = 419;
constexpr int kWideWidth = 611;
constexpr int kHeight = 244;

constexpr int kTrackLimit = 2;
constexpr int kYearLimit = 4;

// One row of the form. Its index in kFields sets both the vertical position and the label id, so
// the order of the table matters.
struct FIELD {
    int id;
    const char* label;  // English label
    const char* key;    // its key in section "TagEditDlg"
    int width;          // edit width in dialog units
};

// Label ids 1112 to 1117 in this order.
const FIELD kFields[] = {
    {IDC_TAG_TITLE, "Title:", "title", 230},  {IDC_TAG_ARTIST, "Artist:", "artist", 230},
    {IDC_TAG_ALBUM, "Album:", "album", 230},  {IDC_TAG_TRACK, "Track:", "track", 40},
    {IDC_TAG_YEAR, "Year:", "year", 40},      {IDC_TAG_GENRE, "Genre:", "genre", 120},
};

// Typing stops at the limit. A longer text put in by the program is shown whole (the
// line edit only undoes a change that makes an acceptable text unacceptable); OK
// refuses it until it fits.
class CLengthLimit : public QValidator {
public:
    CLengthLimit(int limit, QObject* parent) : QValidator(parent), m_limit(limit) {}
    // Invalid, unlike Intermediate, makes the line edit reject the keystroke: with a limit of 2,
    // "12" stands and a third character is not taken.
    State validate(QString& input, int&) const override { return input.size() > m_limit ? Invalid : Acceptable; }

private:
    int m_limit;
};

// A field shows its text from the start. Focus from the keyboard (and the dialog's
// first focus) selects the whole text with the cursor at its start, not its end, which
// would scroll a long title out of sight.
class CTagLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent* e) override
    {
        QLineEdit::focusInEvent(e);
        const int length = static_cast<int>(text().size());
        // Only a selection of the whole text is turned round, so a mouse click that selects
        // nothing keeps its cursor. A negative length selects backwards: for five characters,
        // setSelection(5, -5) anchors at 5 and leaves the cursor at 0.
        if (length > 0 && selectionStart() == 0 && selectedText().size() == length)
            setSelection(length, -length);
    }
};

// Warns of an edit that holds more than it may and puts the focus back in it.
bool CheckLength(CDialog& dlg, int id, const std::string& text, int limit)
{
    if (static_cast<int>(text.size()) <= limit)
        return true;
    ShowMessageBox(FormatText(GetLangText("TagEditDlg", "toolong"), limit), MB_OK | MB_ICONWARNING);
    if (QWidget* edit = dlg.GetDlgItem(id))
        edit->setFocus();
    return false;
}

}  // namespace

// Numbers 0 to 125 have names; anything else, such as -1 or 126, gives the empty string. The
// assertion stops the build if the shared name table becomes shorter than the range offered here.
const char* TagGenreName(int n)
{
    static_assert(TAG_GENRE_COUNT <= ID3_GENRE_COUNT);
    return n >= 0 && n < TAG_GENRE_COUNT ? Id3GenreNames[n] : "";
}

bool IsDigits(const std::string& text)
{
    // Comparing characters directly lets the bytes of accented letters simply fail, where isdigit
    // would be undefined for negative char values. all_of holds for an empty range, which is what
    // allows a blank track or year.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

CPicStatic::CPicStatic(QWidget* parent) : QWidget(parent) {}

bool CPicStatic::Decode(const std::vector<char>& bytes)
{
    if (!m_image.Decode(bytes.data(), bytes.size()))
        return false;
    // update() only queues a repaint, so the new picture appears once control is back in the event
    // loop.
    update();
    return true;
}

// Tries the full width first and takes the full height when that would be too tall. In a 100 x 100
// area, a 400 x 200 image gives fitH = 50 and the rectangle (0, 25, 100, 50); a 200 x 400 image
// gives fitH = 200, so it is drawn 50 wide at x = 25.
QRect CPicStatic::DrawRect(int W, int H, int w, int h)
{
    // Also guards the divisions below against an image without a size.
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0)
        return QRect();
    std::int64_t drawW, drawH;
    // The product can exceed an int: height 100000 times width 30000 is 3000000000. The final
    // sizes never exceed W and H, so casting them back loses nothing.
    std::int64_t fitH = static_cast<std::int64_t>(h) * W / w;
    if (fitH < H) {
        drawW = W;
        drawH = fitH;
    } else {
        drawW = static_cast<std::int64_t>(w) * H / h;
        drawH = H;
    }
    return QRect(static_cast<int>((W - drawW) / 2), static_cast<int>((H - drawH) / 2), static_cast<int>(drawW),
                 static_cast<int>(drawH));
}

void CPicStatic::paintEvent(QPaintEvent*)
{
    QRect target = DrawRect(width(), height(), m_image.GetWidth(), m_image.GetHeight());
    // Empty also for an extremely thin image: 1 x 1000 in a 100 x 100 area comes out 0 wide, and
    // nothing is painted.
    if (target.isEmpty())
        return;
    QPainter painter(this);
    m_image.Draw(painter, target);
}

CTagEditDlg::CTagEditDlg(QWidget* parent) : CDialog(parent)
{
    setWindowTitle("Edit Tag");

    auto* path = new QLabel(this);
    path->setGeometry(DluToPixels(7, 5, 270, 10));
    SetCtrlId(path, IDC_TAG_PATH);

    for (int i = 0; i < 6; ++i) {
        const FIELD& f = kFields[i];
        auto* label = new QLabel(f.label, this);
        // Labels sit two units below the top of their edits, in line with the text: for row 3 the
        // label is at 67 and the edit at 65.
        label->setGeometry(DluToPixels(7, 22 + 15 * i, 40, 10));
        SetCtrlId(label, IDC_TAG_LABEL_FIRST + i);
        QWidget* ctrl;
        if (f.id == IDC_TAG_GENRE) {
            auto* combo = new QComboBox(this);
            combo->setEditable(true);
            // A typed genre stays in the edit and is not added to the list by Enter; OnBtnOk takes
            // the edit's text, so it need not be a listed name.
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setMaxVisibleItems(20);
            ctrl = combo;
        } else {
            auto* edit = new CTagLineEdit(this);
            if (f.id == IDC_TAG_TRACK || f.id == IDC_TAG_YEAR)
                edit->setValidator(new CLengthLimit(f.id == IDC_TAG_TRACK ? kTrackLimit : kYearLimit, edit));
            ctrl = edit;
        }
        ctrl->setGeometry(DluToPixels(50, 20 + 15 * i, f.width, 12));
        SetCtrlId(ctrl, f.id);
    }

    struct BUTTON {
        int id;
        const char* text;
        QRect rect;
        void (CTagEditDlg::*handler)();
    };
    const BUTTON buttons[] = {
        {IDC_TAG_OK, "&OK", DluToPixels(50, 114, 60, 14), &CTagEditDlg::OnBtnOk},
        {IDC_TAG_CANCEL, "&Cancel", DluToPixels(115, 130, 60, 14), &CTagEditDlg::OnBtnCancel},
        {IDC_TAG_ABORT, "&Abort", DluToPixels(160, 114, 60, 14), &CTagEditDlg::OnBtnAbort},
        {IDC_TAG_ADD_PIC, "Add Pic", DluToPixels(225, 114, 45, 14), &CTagEditDlg::OnBrowsePicture},
        {IDC_TAG_BROWSE, "Browse", DluToPixels(287, 108, 50, 14), &CTagEditDlg::OnBrowsePicture},
        {IDC_TAG_REMOVE, "Remove", DluToPixels(344, 108, 50, 14), &CTagEditDlg::OnRemovePicture},
    };
    for (const BUTTON& b : buttons) {
        auto* button = new QPushButton(b.text, this);
        button->setGeometry(b.rect);
        SetCtrlId(button, b.id);
        button->setAutoDefault(b.id == IDC_TAG_OK);
        button->setDefault(b.id == IDC_TAG_OK);
        auto handler = b.handler;
        connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    }
    // The button stays out of sight, but its handler is still reached by Escape and the close box
    // through OnCancel.
    GetDlgItem(IDC_TAG_CANCEL)->hide();

    m_picture = new CPicStatic(this);
    m_picture->setGeometry(DluToPixels(287, 7, 107, 97));
    SetCtrlId(m_picture, IDC_TAG_PICTURE);
}

void CTagEditDlg::FillGenres()
{
    auto* combo = static_cast<QComboBox*>(GetDlgItem(IDC_TAG_GENRE));
    // A list already filled is kept, so opening the dialog again does not double the entries.
    if (combo->count() > 0)
        return;
    // The list is sorted without regard to case.
    QStringList names;
    for (int n = 0; n < TAG_GENRE_COUNT; ++n)
        names << QString::fromUtf8(TagGenreName(n));
    // After sorting, a row in the list is no longer the genre's number; the dialog works with the
    // name alone.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    combo->addItems(names);
}

bool CTagEditDlg::OnInitDialog()
{
    m_strTitle = m_tag.strTitle;
    m_strYear = m_tag.strYear;
    m_strTrack = m_tag.strTrack;
    m_strArtist = m_tag.strArtist;
    m_strAlbum = m_tag.strAlbum;
    LoadPicture();
    FillGenres();

    // The first entry after the first one (wrapping round) that begins with the genre.
    auto* combo = static_cast<QComboBox*>(GetDlgItem(IDC_TAG_GENRE));
    // Qt selects the first entry when an empty combo box is filled. Without this reset, a file
    // without a genre would show that entry.
    combo->setCurrentIndex(-1);
    combo->setEditText(QString());
    const QString genre = QString::fromStdString(m_tag.strGenre);
    // Each entry begins with the empty string, so an empty genre would match the first one tried.
    if (!genre.isEmpty()) {
        const int count = combo->count();
        for (int k = 1; k <= count; ++k) {
            // With 126 entries, i runs from 1 to 125 and then 0, so the first entry is tried last.
            int i = k % count;
            if (combo->itemText(i).startsWith(genre, Qt::CaseInsensitive)) {
                combo->setCurrentIndex(i);
                break;
            }
        }
    }

    SetDlgItemText(IDC_TAG_PATH, m_strPath);
    SetDlgItemText(IDC_TAG_TITLE, m_strTitle);
    SetDlgItemText(IDC_TAG_ARTIST, m_strArtist);
    SetDlgItemText(IDC_TAG_ALBUM, m_strAlbum);
    SetDlgItemText(IDC_TAG_TRACK, m_strTrack);
    SetDlgItemText(IDC_TAG_YEAR, m_strYear);
    // Must follow the texts, since setting one moves the cursor to its end. The search is
    // recursive and also finds the edit inside the genre box.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->setCursorPosition(0);  // a text longer than its field shows its start

    // With m_nCount 3, the button has text 84 at index 1 or 2 and text 85 at index 3.
    SetDlgItemText(IDC_TAG_OK, GetLangString(m_nIndex < m_nCount ? 84 : 85));
    setWindowTitle(QString::fromStdString(GetLangText("TagEditDlg", "caption")));
    for (int i = 0; i < 6; ++i)
        SetDlgItemText(IDC_TAG_LABEL_FIRST + i, GetLangText("TagEditDlg", kFields[i].key));
    SetDlgItemText(IDC_TAG_ABORT, GetLangText("TagEditDlg", "Abort"));
    SetDlgItemText(IDC_TAG_CANCEL, GetLangText("TagEditDlg", "Cancel"));
    const std::pair<int, const char*> pictureButtons[] = {
        {IDC_TAG_ADD_PIC, "addpic"}, {IDC_TAG_BROWSE, "browse"}, {IDC_TAG_REMOVE, "remove"}};
    for (const auto& [id, key] : pictureButtons) {
        const std::string text = GetLangText("TagEditDlg", key);
        // An empty translation keeps the English text given by the constructor.
        if (!text.empty())
            SetDlgItemText(id, text);
    }
    GetDlgItem(IDC_TAG_TITLE)->setFocus();
    return true;
}

void CTagEditDlg::OnBtnOk()
{
    m_strTitle = GetDlgItemText(IDC_TAG_TITLE);
    m_strArtist = GetDlgItemText(IDC_TAG_ARTIST);
    m_strAlbum = GetDlgItemText(IDC_TAG_ALBUM);
    m_strTrack = GetDlgItemText(IDC_TAG_TRACK);
    m_strYear = GetDlgItemText(IDC_TAG_YEAR);
    // The checks stop at the first failure, so the user gets one message at a time and the dialog
    // stays open. A track of "1a" passes the length check and is refused by the digit check below.
    if (!CheckLength(*this, IDC_TAG_TRACK, m_strTrack, kTrackLimit) ||
        !CheckLength(*this, IDC_TAG_YEAR, m_strYear, kYearLimit))
        return;
    if (!IsDigits(m_strTrack)) {
        ReportMessage(GetLangString(81));
        return;
    }
    if (!IsDigits(m_strYear)) {
        ReportMessage(GetLangString(82));
        return;
    }
    // First change to m_tag; each refusal above has already returned.
    m_tag.strTitle = m_strTitle;
    m_tag.strYear = m_strYear;
    m_tag.strTrack = m_strTrack;
    m_tag.strArtist = m_strArtist;
    m_tag.strAlbum = m_strAlbum;
    m_tag.strGenre = GetDlgItemText(IDC_TAG_GENRE);
    m_nResult = 1;
    EndDialog(IDOK);
}

void CTagEditDlg::OnBtnCancel()
{
    m_nResult = 0;
    EndDialog(IDCANCEL);
}

void CTagEditDlg::OnBtnAbort()
{
    // Skipping and stopping both end with IDCANCEL, so only m_nResult tells the caller which was
    // meant.
    m_nResult = -1;
    EndDialog(IDCANCEL);
}

void CTagEditDlg::OnCancel() { OnBtnCancel(); }

void CTagEditDlg::LoadPicture()
{
    // Starts narrow so that a missing, unreadable or undecodable picture simply leaves the form
    // that way. m_tag is not changed by such a failure.
    ShowNarrow();
    std::vector<char> bytes;
    if (m_tag.bHasPic && ReadPictureBytes(m_tag.strPicFile, m_tag.nPicOffset, m_tag.nPicSize, bytes) &&
        m_picture->Decode(bytes))
        ShowWide();
}

void CTagEditDlg::OnBrowsePicture()
{
    // A picture the user cannot see is not taken.
    std::string path;
    std::int64_t length = 0;
    // A cancelled or refused choice leaves the previous picture in the tag and on the form.
    if (!ChooseShownPicture(this, path, length))
        return;
    m_tag.strPicFile = path;
    m_tag.bHasPic = true;
    // A chosen file is the picture itself, so it is read from its first byte over its whole
    // length. The cast below fits because ChooseShownPicture refuses sizes beyond 32 bits.
    m_tag.nPicOffset = 0;
    m_tag.nPicSize = static_cast<std::int32_t>(length);
    LoadPicture();
}

void CTagEditDlg::OnRemovePicture()
{
    // Only the tag's reference and the form change; the picture file stays on disk.
    ShowNarrow();
    m_tag.strPicFile.clear();
    m_tag.bHasPic = false;
    m_tag.nPicOffset = 0;
    m_tag.nPicSize = 0;
}

// The wide form shows the picture with its two buttons beside the fields.
void CTagEditDlg::ShowNarrow()
{
    for (int id : {IDC_TAG_PICTURE, IDC_TAG_BROWSE, IDC_TAG_REMOVE})
        GetDlgItem(id)->hide();
    GetDlgItem(IDC_TAG_ADD_PIC)->show();
    SetOpeningSize(QSize(kNarrowWidth, kHeight));
    ArrangeControls();
}

void CTagEditDlg::ShowWide()
{
    for (int id : {IDC_TAG_PICTURE, IDC_TAG_BROWSE, IDC_TAG_REMOVE})
        GetDlgItem(id)->show();
    GetDlgItem(IDC_TAG_ADD_PIC)->hide();
    SetOpeningSize(QSize(kWideWidth, kHeight));
    ArrangeControls();
}

// isVisible would be false while the dialog itself is not yet on screen, as in OnInitDialog.
// isHidden reports just what ShowNarrow and ShowWide last set.
bool CTagEditDlg::IsWide() const { return !m_picture->isHidden(); }
