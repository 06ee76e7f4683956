/*
 * Puts messages and the file-open question to the user, through an installed hook or, when that
 * hook is empty, in a modal Qt window. The three hooks are process-wide state, so a setter affects
 * later calls from every dialog until it is called again. Nothing locks them, so they are to be
 * set and used on the UI thread.
 */
#include "viewer_prompts.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

// Built on the first call, so a hook can be set even during static initialization.
MessageHook& Messages() {
    static MessageHook hook;
    return hook;
}

CaptionedMessageHook& CaptionedMessages() {
    static CaptionedMessageHook hook;
    return hook;
}

OpenFileHook& OpenFiles() {
    static OpenFileHook hook;
    return hook;
}

// Drops only the last suffix: "Viewer.exe" gives "Viewer" and "a.b.exe" gives "a.b".
QString ProgramName() {
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    return name.isEmpty() ? QStringLiteral("VistranaViewer") : name;
}

} // namespace

void SetMessageHook(MessageHook hook) { Messages() = std::move(hook); }
void SetOpenFileHook(OpenFileHook hook) { OpenFiles() = std::move(hook); }

void ShowViewerMessage(QWidget* parent, const QString& text, MessageIcon icon) {
    if (Messages()) {
        Messages()(parent, text, icon);
        return;
    }
    QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, ProgramName(),
                    text, QMessageBox::Ok, parent);
    // Without this Qt guesses the format and renders text that looks like HTML as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void SetCaptionedMessageHook(CaptionedMessageHook hook) { CaptionedMessages() = std::move(hook); }

void ShowCaptionedMessage(QWidget* parent, const QString& caption, const QString& text) {
    if (CaptionedMessages()) {
        CaptionedMessages()(parent, caption, text);
        return;
    }
    // With only the message hook installed, captioned messages still open no window.
    if (Messages()) {
        Messages()(parent, text, MessageIcon::None);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::optional<QString> AskOpenFileName(QWidget* parent) {
    if (OpenFiles())
        return OpenFiles()(parent);
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("vqx"));
    dialog.setNameFilters({QStringLiteral("Database Files (*.vqx)"), QStringLiteral("All Files (*)")});
    // The second test guards front(), which must not be called on an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front();
}
