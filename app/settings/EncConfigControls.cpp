#include "app/settings/EncConfigControls.h"

#include "app/Language.h"
#include "app/framework/Dialog.h"
#include "platform/core/Types.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPushButton>

#include <climits>
#include <cstdlib>

void AddOkCancelButtons(CDialog* dlg, QBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* ok = new QPushButton("OK", dlg);
    auto* cancel = new QPushButton("Cancel", dlg);
    SetCtrlId(ok, IDOK);
    SetCtrlId(cancel, IDCANCEL);
    ok->setDefault(true);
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
    // strtoll instead of atoi: a long run of digits must not overflow.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}
