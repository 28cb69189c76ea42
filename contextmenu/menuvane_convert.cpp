// menuvane-convert FILE...: the context menu's Convert command. Shows the convert
// dialog; on OK starts the converter beside this program with the files.
#include "app/CommandLine.h"
#include "contextmenu/ConvertDlg.h"
#include "contextmenu/ConverterStart.h"
#include "platform/core/Folders.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv)
{
    // The names are taken as bytes before Qt sees the command line.
    std::vector<std::string> files(argv + 1, argv + argc);
    QApplication app(argc, argv);
    CConvertDlg dlg;
    if (dlg.exec() != QDialog::Accepted)
        return 0;

    std::string folder;
    GetProgramFolder(folder);
    CONVERTER_START started;
    bool ok = StartConverter(folder, VERB_CONVERT, files, started);
    if (!started.strNotice.empty())
        QMessageBox::information(nullptr, "Converter", QString::fromStdString(started.strNotice));
    return ok ? 0 : 1;
}
