// menuvane-convert FILE...: the context menu's Convert command. Checks the files (a
// missing one or a folder is left out), shows the convert dialog, and on OK starts the
// converter beside this program with them.
#include "app/CommandLine.h"
#include "contextmenu/ConvertDlg.h"
#include "contextmenu/ConverterStart.h"
#include "platform/core/Folders.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

const char* const kCaption = "Convert by Tunemill MP3 WMA M4A Converter";

std::string WorkingFolder()
{
    std::vector<char> buf(4096);
    return getcwd(buf.data(), buf.size()) ? buf.data() : "/";
}

// Without a screen nobody could read a box or answer the dialog.
bool CanShow()
{
    const QString platform = QGuiApplication::platformName();
    return platform != "offscreen" && platform != "minimal";
}

void Tell(const std::string& text)
{
    if (CanShow())
        QMessageBox::information(nullptr, "Converter", QString::fromStdString(text));
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    // Every argument is a file name, taken as bytes. Qt is given none of them, so a
    // name such as "-platform" is never read as one of its options.
    const std::vector<std::string> files =
        DialogArgumentFiles(std::vector<std::string>(argv + 1, argv + argc), WorkingFolder());
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);

    if (files.empty()) {
        std::fprintf(stderr, "usage: menuvane-convert FILE...\n");
        return 1;
    }
    // Checked before the dialog shows, so nothing is asked or saved for files that
    // are not there or could not be handed on.
    std::string notice;
    const std::vector<std::string> existing = ExistingFiles(files, notice);
    CONVERTER_START checked;
    std::string argument;
    const bool ok = !existing.empty() && CheckConverterFiles(VERB_CONVERT, existing, checked, argument);
    if (!checked.strNotice.empty())
        notice += (notice.empty() ? "" : "\n") + checked.strNotice;
    if (!notice.empty())
        Tell(notice);
    if (!ok)
        return 1;

    if (!CanShow()) {
        std::fprintf(stderr, "%s: nobody can answer without a screen; cancelled.\n", kCaption);
        return 0;
    }
    CConvertDlg dlg;
    if (dlg.exec() != QDialog::Accepted)
        return 0;

    std::string folder;
    GetProgramFolder(folder);
    CONVERTER_START started;
    const bool startedOk = StartConverter(folder, VERB_CONVERT, checked.files, started);
    if (!started.strNotice.empty())
        Tell(started.strNotice);
    return startedOk ? 0 : 1;
}
