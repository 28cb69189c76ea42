/*
 * Runs the application object inside a QApplication and chooses the exit code: 1 after a failed
 * start, otherwise a stop signal's code before the message loop's.
 */
#include "app/frame/TunemillConverterApp.h"
#include "app/framework/Framework.h"
#include "app/framework/StopSignals.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("TunemillConverter");
    QApplication::setWindowIcon(QIcon(LoadPng(":/icons/converter.png")));
    // Only the first argument counts (the file list is inside it).
    std::string argument = argc > 1 ? argv[1] : "";
    InstallStopSignals();
    // Declared after app, so it is destroyed while Qt still exists.
    CTunemillConverterApp theApp;
    if (!theApp.InitInstance(argument))
        return 1;
    const int code = theApp.Run();
    return StopSignal() ? StopExitCode() : code;
}
