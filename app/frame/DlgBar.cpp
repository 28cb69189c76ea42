/*
 * Lets the user choose bit rate, type and folder of a conversion and turns a source path into its
 * target path from those choices. The combos themselves hold the state: the getters read the
 * current entry at each call, and BuildTargetPath combines them with the main frame's rename
 * preference. A change of type shows or hides the bit rate. ApplyLanguage replaces the English
 * tips and labels set by the constructor.
 */
#include "app/frame/DlgBar.h"

#include "app/Language.h"
#include "app/Resource.h"
#include "app/frame/MainFrame.h"
#include "app/framework/Dialog.h"
#include "app/framework/Prompt.h"
#include "audio/MusicStruct.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include <cstdlib>
#include <strings.h>

namespace {
constexpr size_t kTipShown = 79;          // a tool tip shows at most this many characters
}  // namespace

CDlgBar::CDlgBar(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(4);
    m_stcConvertTo = new QLabel("Convert to:", this);
    m_cbBitrate = new QComboBox(this);
    m_stcKbps = new QLabel("kbps", this);
    m_cbTargetType = new QComboBox(this);
    m_stcToDirectory = new QLabel("to Directory", this);
    m_cbTargetDir = new QComboBox(this);
    m_btnBrowse = new QToolButton(this);
    m_btnBrowse->setText("..");
    m_btnBrowse->setIcon(QIcon(LoadPng(":/toolbar/browse.png")));
    m_btnBrowse->setAutoRaise(true);
    // The type and bit-rate combos are as wide as their entries; the folder takes the rest.
    for (QComboBox* combo : {m_cbBitrate, m_cbTargetType}) {
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        combo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    m_cbTargetDir->setMinimumContentsLength(16);
    // The size hint follows the 16-character minimum and not the entries, so a long remembered
    // path cannot force the bar wider.
    m_cbTargetDir->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_cbTargetDir->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    SetCtrlId(m_stcConvertTo, IDC_CONVERT_TO);
    SetCtrlId(m_cbBitrate, IDC_BITRATE);
    SetCtrlId(m_stcKbps, IDC_KBPS);
    SetCtrlId(m_cbTargetType, IDC_TARGET_TYPE);
    SetCtrlId(m_stcToDirectory, IDC_TO_DIRECTORY);
    SetCtrlId(m_cbTargetDir, IDC_TARGET_DIR);
    SetCtrlId(m_btnBrowse, IDC_BROWSE);

    for (QWidget* w : std::initializer_list<QWidget*>{m_stcConvertTo, m_cbBitrate, m_stcKbps, m_cbTargetType,
                                                       m_stcToDirectory, m_cbTargetDir, m_btnBrowse})
        layout->addWidget(w);

    m_tips[0] = "Target bitrate for converting.";
    m_tips[1] = "Target music type for converting.";
    m_tips[2] = "Target directory for converting.";
    ShowTips();

    // Connected while the combo is still empty: the first entry added moves the index from -1 to 0
    // and so already sets the bit rate's visibility.
    connect(m_cbTargetType, &QComboBox::currentIndexChanged, this, [this] { OnTargetTypeChange(); });
    connect(m_btnBrowse, &QToolButton::clicked, this, [this] { OnBrowse(); });
}

void CDlgBar::BuildTargetPath(const std::string& source, std::string& target, const std::string& displayName,
                              bool ownName) const
{
    size_t slash = source.rfind('/');
    size_t dot = source.rfind('.');
    std::string ext, rest = source;
    // A dot counts only behind the last slash. "/a.b/song" thus has no extension and keeps "song"
    // as its title.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        ext = source.substr(dot + 1);
        rest = source.substr(0, dot);
    }
    std::string folder, title = rest;
    if (slash != std::string::npos) {
        folder = rest.substr(0, slash + 1);
        title = rest.substr(slash + 1);
    }

    if (GetTargetDirSelection() != 0)
        folder = TargetFolderAt(m_cbTargetDir, m_cbTargetDir->currentIndex());
    // The source's own folder already ends in a slash, so this serves chosen folders. An empty
    // folder stays empty; a slash there would turn a relative target into one at the root.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';

    // An empty display name would give a hidden ".mp3": the title stands in for it.
    const CMainFrame* frame = dynamic_cast<const CMainFrame*>(window());
    // The cast gives null when the bar sits in some other window; the rename rule then counts as
    // off.
    bool useRule = frame && frame->m_pref.UseRenameRule;
    bool image = strcasecmp(ext.c_str(), "ape") == 0 || strcasecmp(ext.c_str(), "flac") == 0;
    // With the source's folder and type mp3, "/m/disc.flac" with display name "Intro" becomes
    // "/m/Intro.mp3"; "/m/song.wav" without the rule or ownName becomes "/m/song.mp3".
    std::string name = (useRule || image || ownName) && !displayName.empty() ? displayName : title;

    target = folder + name + "." + MusicExtensions[GetTargetType()];
}

int CDlgBar::GetTargetType() const
{
    // Looks up the entry's text, not its index, so the combo's order need not match the type
    // codes. The range check keeps the result a valid index into MusicExtensions.
    int type = GetTypeOfExtension(m_cbTargetType->currentText().toStdString());
    return type >= 0 && type < MUSIC_TYPE_COUNT ? type : 0;
}

// Reads the leading digits; a text without any gives 0.
int CDlgBar::GetBitrate() const { return std::atoi(m_cbBitrate->currentText().toStdString().c_str()); }

int CDlgBar::GetTargetDirSelection() const { return m_cbTargetDir->currentIndex(); }

void CDlgBar::OnBrowse()
{
    std::string folder;
    // A cancelled prompt or an empty answer leaves the folder list and its selection alone.
    if (!GetPrompt().BrowseFolder(this, GetLangString(16), folder) || folder.empty())
        return;
    AddTargetFolder(m_cbTargetDir, folder);
}

void CDlgBar::ShowTips()
{
    QComboBox* combos[3] = {m_cbBitrate, m_cbTargetType, m_cbTargetDir};
    // The cut applies only to what is displayed; m_tips keeps the full texts.
    for (int i = 0; i < 3; ++i)
        combos[i]->setToolTip(QString::fromStdString(m_tips[i].substr(0, kTipShown)));
}

void CDlgBar::OnTargetTypeChange()
{
    // Hiding does not clear the combo, so the chosen rate is back when a type with a bit rate is
    // selected again.
    bool shown = TargetTypeHasBitrate(m_cbTargetType);
    m_cbBitrate->setVisible(shown);
    m_stcKbps->setVisible(shown);
}

void CDlgBar::ApplyLanguage()
{
    for (int i = 0; i < 3; ++i)
        m_tips[i] = GetLangProfileString("DlgBar", std::to_string(i));
    ShowTips();
    m_stcConvertTo->setText(QString::fromStdString(GetLangText("DlgBar", "S1")));
    m_stcToDirectory->setText(QString::fromStdString(GetLangText("DlgBar", "S2")));
    // An empty combo has no entry 0 to rename. Otherwise the selection is put back afterwards, so
    // a language change never switches the target folder.
    if (m_cbTargetDir->count() > 0) {
        int sel = m_cbTargetDir->currentIndex();
        m_cbTargetDir->setItemText(0, QString::fromStdString(GetLangString(24)));
        m_cbTargetDir->setCurrentIndex(sel);
    }
}

void CDlgBar::FocusFirstControl()
{
    // isVisibleTo tells whether the combo would show along with the bar, so the answer holds even
    // while the window itself is not yet shown.
    QComboBox* first = m_cbBitrate->isVisibleTo(this) ? m_cbBitrate : m_cbTargetType;
    first->setFocus(Qt::ShortcutFocusReason);
}

// Applies the same cut as ShowTips; other control ids give an empty string.
std::string CDlgBar::GetTip(int ctrlId) const
{
    switch (ctrlId) {
    case IDC_BITRATE: return m_tips[0].substr(0, kTipShown);
    case IDC_TARGET_TYPE: return m_tips[1].substr(0, kTipShown);
    case IDC_TARGET_DIR: return m_tips[2].substr(0, kTipShown);
    default: return std::string();
    }
}
