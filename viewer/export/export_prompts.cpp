/*
 * Wraps three desktop interactions so that a stored function can take the place of each. The ask,
 * browse and open functions first look at their hook and fall back to Qt when it is empty.
 */
#include "viewer/export/export_prompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

// The static inside the function is created on first use, so a hook can be set even during static
// initialisation elsewhere.
QuestionHook& Question() {
    static QuestionHook hook;
    return hook;
}
FolderBrowserHook& Browser() {
    static FolderBrowserHook hook;
    return hook;
}
OpenUrlHook& Opener() {
    static OpenUrlHook hook;
    return hook;
}

} // namespace

bool AskExportQuestion(QWidget* parent, const QString& text) {
    if (Question())
        return Question()(parent, text);
    const QString caption = QFileInfo(QApplication::applicationFilePath()).completeBaseName();
    // No is the default button, and any result but Yes counts as false.
    return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

std::optional<QString> BrowseExportFolder(QWidget* parent, const QString& caption, const QString& start) {
    if (Browser())
        return Browser()(parent, caption);
    const QString chosen = QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
    // Qt reports a cancelled dialog as an empty string; this turns it into an empty optional.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

void OpenExportUrl(const QUrl& url) {
    if (Opener()) {
        Opener()(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

void SetQuestionHook(QuestionHook hook) { Question() = std::move(hook); }
void SetFolderBrowserHook(FolderBrowserHook hook) { Browser() = std::move(hook); }
void SetOpenUrlHook(OpenUrlHook hook) { Opener() = std::move(hook); }
