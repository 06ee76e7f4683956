// VistranaViewer: the viewer program. Optional argument: a .vqx file to open; --version alone
// prints the program's version and opens nothing.
#include "viewer/vistrana_db_viewer_app.h"
#include "vistrana_version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("VistranaViewer %s\n", kVistranaVersion);
        return 0;
    }
    CVistranaDBViewerApp app(argc, argv);
    app.InitInstance();
    return 0;
}
