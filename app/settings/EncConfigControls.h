// Pieces the encoder option dialogs share: the OK/Cancel row, language texts that
// leave a control's own text when the language lacks them, and number parsing.
#pragma once
#include <string>

class CDialog;
class QBoxLayout;
class QWidget;

// Adds OK (IDOK) and Cancel (IDCANCEL) to the layout; they run OnOK and OnCancel.
void AddOkCancelButtons(CDialog* dlg, QBoxLayout* layout);
// OK and Cancel from section "Dialog" of the language.
void SetOkCancelLangTexts(CDialog& dlg);
void SetLangItemText(CDialog& dlg, int id, const char* section, const char* key);
// Leading decimal number as atoi reads it (0 for no number), kept within int32.
int ParseLeadingInt(const std::string& text);
