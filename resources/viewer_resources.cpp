#include "resources/viewer_resources.h"

#include <QtGlobal>

// Outside any namespace: the registration function carries the resource file's name.
static void RegisterViewerResources() { Q_INIT_RESOURCE(viewer); }

void InitViewerResources() {
    static const bool registered = (RegisterViewerResources(), true);
    (void)registered;
}
