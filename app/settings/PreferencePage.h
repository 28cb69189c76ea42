// Control helpers shared by the pages of the Preference sheet.
#pragma once
#include "app/Language.h"
#include "app/framework/Dialog.h"

#include <QVBoxLayout>
#include <QWidget>

// A language that lacks the key leaves the control's own text.
inline void SetLangCtrlText(QWidget* ctrl, const char* section, const char* key)
{
    std::string text = GetLangText(section, key);
    if (!text.empty())
        SetCtrlText(ctrl, text);
}

// Adds one check box or radio button with its control id below the page's others.
template <class Button>
Button* AddButton(QWidget* page, QVBoxLayout* layout, int id, const char* text)
{
    auto* button = new Button(text, page);
    SetCtrlId(button, id);
    layout->addWidget(button);
    return button;
}
