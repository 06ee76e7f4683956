// Linkwright: registers the viewer beside it; the exit status says whether the association
// stands. The only argument it reads is --version (then it prints its version and registers
// nothing).
#include "association-tool/linkwright_app.h"

#include "vistrana_version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Linkwright %s\n", kVistranaVersion);
        return 0;
    }
    CLinkwrightApp app;
    app.InitInstance();
    return app.ExitCode();
}
