/*
 * Builds the about box in two steps: the constructor lays out an icon and a column of labels known
 * by control id, and OnInitDialog later fills them through those ids. The caption, version and
 * thanks texts are looked up at that point, so they follow the language current when the dialog is
 * initialised.
 */
#include "app/AboutDlg.h"

#include "app/Language.h"
#include "app/Resource.h"
#include "audio/MusicStruct.h"
#include "platform/core/TextFormat.h"

#include <QGridLayout>
#include <QLabel>

namespace {
constexpr const char* kProgramName = "Tunemill MP3 WMA Converter";
constexpr const char* kVersion = "6.5";
}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(parent)
{
    auto* layout = new QGridLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(LoadPng(":/icons/converter.png"));
    // Spans the first three label rows; the top alignment keeps the icon level with the first
    // label.
    layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    struct {
        int id;
        const char* text;
    } labels[] = {
        {IDC_ABOUT_NAME, ""},
        {IDC_ABOUT_VERSION, ""},
        {IDC_ABOUT_LINE, "An audio converter, tag editor and CD tool."},
        {IDC_ABOUT_FORMATS, ""},
        {IDC_ABOUT_THANKS, ""},
        {IDC_ABOUT_EMPTY, ""},
    };
    int row = 0;
    for (const auto& l : labels) {
        auto* label = new QLabel(l.text, this);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        SetCtrlId(label, l.id);
        layout->addWidget(label, row++, 1);
    }
    setMinimumWidth(380);
}

bool CAboutDlg::OnInitDialog()
{
    SetDlgItemText(IDC_ABOUT_EMPTY, "");
    SetDlgItemText(IDC_ABOUT_NAME, kProgramName);
    // The language text is the format that takes kVersion, so a translation has to keep its
    // placeholder.
    SetDlgItemText(IDC_ABOUT_VERSION, FormatText(GetLangText("AboutDlg", "ver"), kVersion));
    std::string formats = "Supported format: ";
    for (const char* ext : MusicExtensions)
        formats += std::string(ext) + " ";
    SetDlgItemText(IDC_ABOUT_FORMATS, formats);
    SetDlgItemText(IDC_ABOUT_THANKS, GetLangText("AboutDlg", "specialthanks"));
    setWindowTitle(QString::fromStdString(GetLangText("AboutDlg", "caption")));
    return true;
}
