/*
 * Shows a small box of selectable text labels, prepared in two steps. The constructor lays out the
 * labels and gives each a control id; OnInitDialog later finds them by id, sets their texts and
 * fixes the width of the two wrapping ones. The texts must be set before the measuring, since the
 * column width comes from the size hints of the short labels.
 */
#include "app/frame/AboutDlg.h"

#include "app/Language.h"
#include "app/Resource.h"
#include "audio/MusicStruct.h"
#include "platform/core/TextFormat.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr const char* kProgramName = "Tunemill MP3 WMA Converter";
constexpr const char* kVersion = "6.5";
constexpr int kMinTextColumns = 40;  // the long texts wrap at no less than this many characters
}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // as large as its texts, no larger
    auto* body = new QHBoxLayout;
    body->setSpacing(kDialogMargin);
    auto* icon = new QLabel(this);
    icon->setPixmap(LoadPng(":/icons/converter.png"));
    body->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    struct {
        int id;
        const char* text;
        bool wrap;
    } labels[] = {
        {IDC_ABOUT_NAME, "", false},
        {IDC_ABOUT_VERSION, "", false},
        {IDC_ABOUT_LINE, "An audio converter, tag editor and CD tool.", false},
        {IDC_ABOUT_FORMATS, "", true},
        {IDC_ABOUT_THANKS, "", true},
    };
    for (const auto& l : labels) {
        auto* label = new QLabel(l.text, this);
        label->setWordWrap(l.wrap);
        // Language-file texts appear literally; left to guess, Qt would render a text that looks
        // like markup as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        SetCtrlId(label, l.id);
        texts->addWidget(label);
    }
    QFont bold = font();
    bold.setBold(true);
    // Set before OnInitDialog measures, so the wider bold glyphs count in the column width.
    GetDlgItem(IDC_ABOUT_NAME)->setFont(bold);
    body->addLayout(texts);
    layout->addLayout(body);

    // An empty text, kept for its id and never shown.
    auto* empty = new QLabel(this);
    empty->hide();
    SetCtrlId(empty, IDC_ABOUT_EMPTY);
}

bool CAboutDlg::OnInitDialog()
{
    SetDlgItemText(IDC_ABOUT_EMPTY, "");
    SetDlgItemText(IDC_ABOUT_NAME, kProgramName);
    SetDlgItemText(IDC_ABOUT_VERSION, FormatText(GetLangText("AboutDlg", "ver"), kVersion));
    std::string formats = "Supported format: ";
    for (const char* ext : MusicExtensions)
        formats += std::string(ext) + " ";
    SetDlgItemText(IDC_ABOUT_FORMATS, formats);
    SetDlgItemText(IDC_ABOUT_THANKS, GetLangText("AboutDlg", "specialthanks"));
    setWindowTitle(QString::fromStdString(GetLangText("AboutDlg", "caption")));

    // The long texts wrap at the width of the widest short one.
    int column = fontMetrics().averageCharWidth() * kMinTextColumns;
    // With an average character width of 7 the column starts at 280 pixels; a short label 310 wide
    // raises it to 310.
    for (int id : {IDC_ABOUT_NAME, IDC_ABOUT_VERSION, IDC_ABOUT_LINE})
        column = std::max(column, GetDlgItem(id)->sizeHint().width());
    // A wrapping label has no single natural width, so without a fixed one the layout would choose
    // its own line breaks.
    for (int id : {IDC_ABOUT_FORMATS, IDC_ABOUT_THANKS})
        GetDlgItem(id)->setFixedWidth(column);
    return true;
}
