// Adds every file of a folder to the converter's list the way the command line does,
// prints how many items the list holds, and quits: the list-add row of bench/targets.sh.
#include "app/frame/MainFrame.h"
#include "app/list/ChildView.h"
#include "app/list/FileListCtrl.h"
#include "app/list/ReloadListDlg.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::directory_iterator(argv[1]))
        if (e.is_regular_file())
            paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    CMainFrame frame;
    frame.PreCreateWindow("");
    frame.OnCreate();
    frame.RunReloadList(RELOAD_COMMAND_LINE, paths);
    std::printf("%d items\n", frame.GetListCtrl().GetItemCount());
    frame.ShutDown();
    return 0;
}
