// VistranaViewer: the viewer program. Optional argument: a .vqx file to open.
#include "viewer/vistrana_db_viewer_app.h"

int main(int argc, char** argv) {
    CVistranaDBViewerApp app(argc, argv);
    app.InitInstance();
    return 0;
}
