/*
 * Wires the start-up check together: the program's own path, the desktop store, the message box
 * and the per-user ask setting go to one registrar, whose result is returned. All of them are
 * locals that live for this one call.
 */
#include "viewer/association/viewer_file_association.h"

#include "viewer/association/file_type_registrar.h"
#include "viewer/association/message_box_prompt.h"
#include "viewer/association/own_executable.h"
#include "viewer/association/settings_ask_root.h"
#include "viewer/association/vqx_association.h"
#include "viewer/association/xdg_association_store.h"

#include <cstdio>

int16_t CheckViewerFileAssociation(QWidget* parent) {
    const QString executable = OwnExecutablePath();
    // Leaves before any store exists, so nothing is read or written without a path.
    if (executable.isEmpty()) {
        std::fprintf(stderr, "File association: the program's own path is unknown; not checked\n");
        return -1;
    }
    XdgAssociationStore store(XdgDirs::FromEnvironment(), QLatin1String(kVqxMimeType));
    FileTypeRegistrar registrar(store, QLatin1String(kVqxProgId), QLatin1String(kVqxExtension),
                                QLatin1String(kVqxDescription), false);
    MessageBoxPrompt prompt(parent);
    registrar.SetPrompt(&prompt);
    registrar.SetDefaultIcon(executable, kViewerIconId);
    SettingsAskRoot askRoot;
    const int16_t result =
        registrar.CheckAndRegister(executable, &askRoot, QLatin1String(kAskApplicationKey));
    // Only negative results are reported; the others go back to the caller silently.
    if (result < 0)
        std::fprintf(stderr, "File association: %s\n", registrar.LastError().toLocal8Bit().constData());
    return result;
}
