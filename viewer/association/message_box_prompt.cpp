/*
 * Shows a modal question and waits for the answer; any result but Yes, such as Escape, counts as
 * No.
 */
#include "viewer/association/message_box_prompt.h"

#include <QCoreApplication>
#include <QMessageBox>

bool MessageBoxPrompt::AskYesNo(const QString& question) {
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), question,
                    QMessageBox::Yes | QMessageBox::No, parent_);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}
