// The one seam for everything that asks the user or hands over to the desktop:
// message boxes, file and folder pickers, opening a page or starting a program.
// Tests install their own and script the answers.
#pragma once
#include "platform/core/Types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;
class CDialog;

struct FILE_PROMPT {
    std::string strTitle;
    // Filter in the "Description|*.a;*.b|Other|*.c||" form.
    std::string strFilter;
    std::string strDefaultExt;
    std::string strFileName;  // initial name or folder
    bool bOverwritePrompt = false;
};

class IPrompt {
public:
    virtual ~IPrompt() = default;
    // Buttons and icon by MB_* type; returns IDOK, IDCANCEL, IDYES or IDNO.
    virtual int MessageBox(QWidget* owner, const std::string& text, const std::string& caption, UINT type) = 0;
    virtual bool OpenFileNames(QWidget* owner, const FILE_PROMPT& req, bool multiple,
                               std::vector<std::string>& paths) = 0;
    virtual bool SaveFileName(QWidget* owner, const FILE_PROMPT& req, std::string& path) = 0;
    virtual bool BrowseFolder(QWidget* owner, const std::string& title, std::string& folder) = 0;
    // Opens a web address or a file with the desktop's handler. done(false) when no
    // handler could be started, or the one started found nothing to open it with;
    // done(true) when it opened it or still runs with it. done is called on this thread,
    // possibly later, once.
    virtual void ShellOpen(const std::string& target, std::function<void(bool opened)> done) = 0;
    virtual bool StartProgram(const std::string& program, const std::vector<std::string>& args) = 0;
    // A modal dialog is on screen and running its loop.
    virtual void DialogShown(CDialog& dlg) { (void)dlg; }
    // Whether a person can see and answer what is shown. Without a screen (a script's
    // verb run on the offscreen platform) boxes take their default answer and runs
    // that would wait for OK end by themselves, writing what they showed to stderr.
    virtual bool CanAsk() const { return true; }
};

IPrompt& GetPrompt();
// The box the desktop's MessageBox shows: buttons and icon by MB_* type, at least as wide
// as its caption needs.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                                            UINT type);
void SetPrompt(IPrompt* prompt);  // nullptr restores the desktop one

// "Desc|*.a;*.b|Other|*.c||" → "Desc (*.a *.b);;Other (*.c)".
std::string ConvertFilter(const std::string& filter);
// The button that answers a message box of this type when nobody can be asked.
int DefaultAnswer(UINT type);
// Writes a text nobody could be shown to standard error, one line per line.
void WriteUnseenText(const std::string& text);
// Writes a question nobody could be shown, with the answer it took in their stead.
void WriteUnseenAnswer(const std::string& question, const std::string& answer);
// Says on standard error that `what` (a dialog's title) was cancelled for want of a screen.
void WriteCancelledUnseen(const std::string& what);
