// Linkwright: no command line is read; the exit status says whether the association stands.
#include "association-tool/linkwright_app.h"

int main() {
    CLinkwrightApp app;
    app.InitInstance();
    return app.ExitCode();
}
