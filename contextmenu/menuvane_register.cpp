// menuvane-register [--unregister]: hooks the context menu into the file manager by a
// link to libmenuvane.so (beside this program) in its extension folder, or removes it.
// MENUVANE_EXTENSION_DIR names another extension folder.
#include "contextmenu/Registration.h"
#include "platform/core/Folders.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    bool unregister = argc == 2 && std::strcmp(argv[1], "--unregister") == 0;
    if (argc > 2 || (argc == 2 && !unregister)) {
        std::fprintf(stderr, "Usage: %s [--unregister]\n", argv[0]);
        return 2;
    }
    const char* dir = std::getenv("MENUVANE_EXTENSION_DIR");
    std::string extensionDir = dir && *dir ? dir : MENUVANE_EXTENSION_DIR;

    std::string error;
    bool ok;
    bool removed = false;
    if (unregister) {
        ok = UnregisterServer(extensionDir, error, removed);
    } else {
        std::string folder;
        GetProgramFolder(folder);
        char real[PATH_MAX];
        std::string library = folder + MODULE_FILE_NAME;
        if (realpath(library.c_str(), real))
            library = real;
        ok = RegisterServer(extensionDir, library, error);
    }
    if (!ok) {
        std::fprintf(stderr, "menuvane-register: %s\n", error.c_str());
        return 1;
    }
    const std::string link = extensionDir + "/" + MODULE_FILE_NAME;
    if (unregister && !removed)
        std::printf("Nothing to remove: %s is not there.\n", link.c_str());
    else
        std::printf("%s %s\n", unregister ? "Removed" : "Registered", link.c_str());
    return 0;
}
