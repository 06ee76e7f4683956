#pragma once
// CLinkwrightApp: the association tool without a window. One pass of InitInstance registers
// the ".vqx" file type and its ProgID for VistranaViewer in the tool's own folder, without
// asking, where the association is missing or points elsewhere; an intact association is left
// untouched. Without an executable VistranaViewer beside the tool nothing is written.
#include <QString>

class CLinkwrightApp {
public:
    // Does all the work; returns false always (the program then ends).
    bool InitInstance();
    // 0 when the association is intact or now written; 1 when the tool's own path is unknown,
    // no viewer lies beside it or a write failed (each said on standard error).
    int ExitCode() const { return exitCode_; }
    // The viewer that InitInstance registered (or would have).
    const QString& ViewerPath() const { return viewerPath_; }

private:
    int exitCode_ = 0;
    QString viewerPath_;
};
