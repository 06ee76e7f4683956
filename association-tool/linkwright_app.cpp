/*
 * Locates the viewer in the folder of the running tool, checks that it can be run, and only then
 * builds the store and the registrar that write the association. Each failure prints its reason
 * and sets the exit code to 1, and the caller learns the outcome from that code, since the return
 * value is the same on every path.
 */
#include "association-tool/linkwright_app.h"

#include "viewer/association/file_type_registrar.h"
#include "viewer/association/own_executable.h"
#include "viewer/association/vqx_association.h"
#include "viewer/association/xdg_association_store.h"

#include <QFileInfo>

#include <cstdio>

bool CLinkwrightApp::InitInstance() {
    const QString own = OwnExecutablePath();
    if (own.isEmpty()) {
        std::fprintf(stderr, "Linkwright: cannot find the tool's own path; nothing registered\n");
        exitCode_ = 1;
        return false;
    }
    // The cut keeps the slash: /opt/v/tool gives /opt/v/ plus the viewer's name.
    viewerPath_ = own.left(own.lastIndexOf(QLatin1Char('/')) + 1) + QLatin1String(kViewerFileName);
    // An association with a program that is not there would send every opened file nowhere.
    const QFileInfo viewer(viewerPath_);
    if (!viewer.isFile() || !viewer.isExecutable()) {
        std::fprintf(stderr, "Linkwright: no %s beside the tool (%s); nothing registered\n", kViewerFileName,
                     viewerPath_.toLocal8Bit().constData());
        exitCode_ = 1;
        return false;
    }

    XdgAssociationStore store(XdgDirs::FromEnvironment(), QLatin1String(kVqxMimeType));
    FileTypeRegistrar registrar(store, QLatin1String(kVqxProgId), QLatin1String(kVqxExtension),
                                QLatin1String(kVqxDescription), false);
    registrar.SetDefaultIcon(viewerPath_, kViewerIconId);
    // Only a negative result is a failure.
    if (registrar.CheckAndRegister(viewerPath_) < 0) {
        std::fprintf(stderr, "Linkwright: %s\n", registrar.LastError().toLocal8Bit().constData());
        exitCode_ = 1;
    }
    return false;
}
