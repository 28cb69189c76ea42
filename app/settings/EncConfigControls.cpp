/*
 * Builds and labels the button row for a dialog and turns typed text into an int.
 * AddOkCancelButtons gives the buttons the ids by which SetOkCancelLangTexts later finds them, so
 * it has to run first.
 */
#include "app/settings/EncConfigControls.h"

#include "app/Language.h"
#include "app/TextUtil.h"
#include "app/framework/Dialog.h"
#include "platform/core/Types.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPushButton>

#include <algorithm>
#include <climits>

void AddOkCancelButtons(CDialog* dlg, QBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* ok = new QPushButton("OK", dlg);
    auto* cancel = new QPushButton("Cancel", dlg);
    SetCtrlId(ok, IDOK);
    SetCtrlId(cancel, IDCANCEL);
    ok->setDefault(true);
    // OnOK is virtual, so the derived dialog's version runs; dlg as context ends the connection
    // when the dialog is destroyed.
    QObject::connect(ok, &QPushButton::clicked, dlg, [dlg] { dlg->OnOK(); });
    QObject::connect(cancel, &QPushButton::clicked, dlg, [dlg] { dlg->OnCancel(); });
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
}

void SetLangItemText(CDialog& dlg, int id, const char* section, const char* key)
{
    std::string text = GetLangText(section, key);
    if (!text.empty())
        dlg.SetDlgItemText(id, text);
}

void SetOkCancelLangTexts(CDialog& dlg)
{
    SetLangItemText(dlg, IDOK, "Dialog", "OK");
    SetLangItemText(dlg, IDCANCEL, "Dialog", "Cancel");
}

int ParseLeadingInt(const std::string& text)
{
    // Clamped while still 64 bits wide: 3000000000 becomes 2147483647 instead of wrapping to a
    // negative number.
    return static_cast<int>(std::clamp<long long>(LeadingInt(text), INT_MIN, INT_MAX));
}
