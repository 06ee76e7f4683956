#pragma once
// The viewer's modal questions to the user that tests must not see as windows: the
// application message box and the File > Open dialog. Each goes through a replaceable hook;
// the default shows the real window. Tests install hooks that record or answer.
#include <QString>

#include <functional>
#include <optional>

class QWidget;

enum class MessageIcon { None, Error };

// An application message box with an OK button; its caption is the program's name.
void ShowViewerMessage(QWidget* parent, const QString& text, MessageIcon icon = MessageIcon::None);
// An application message box with an OK button and its own caption (a message of a dialog
// that names it, such as the progress dialog's timer failure, "Time of frame").
void ShowCaptionedMessage(QWidget* parent, const QString& caption, const QString& text);
// The file-open dialog for a database index file ("Database Files (*.vqx)", default extension
// ".vqx"); a typed name of a file that does not exist is accepted. Nothing on Cancel.
std::optional<QString> AskOpenFileName(QWidget* parent);

using MessageHook = std::function<void(QWidget* parent, const QString& text, MessageIcon icon)>;
// Sees the captioned messages; without it they go to the message hook (without their caption).
using CaptionedMessageHook = std::function<void(QWidget* parent, const QString& caption, const QString& text)>;
using OpenFileHook = std::function<std::optional<QString>(QWidget* parent)>;
// An empty hook restores the real window.
void SetMessageHook(MessageHook hook);
void SetOpenFileHook(OpenFileHook hook);
void SetCaptionedMessageHook(CaptionedMessageHook hook);
