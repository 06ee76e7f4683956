#pragma once
// The export windows' questions to the user and their hand-offs to the desktop, each behind a
// replaceable hook so that tests answer them without a window or a desktop: the Yes/No question,
// the folder browser and opening a folder or a file. (Plain messages go through the viewer's
// ShowViewerMessage and its hook.) An empty hook restores the real behaviour.
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

// A question with Yes and No buttons and the question icon; true for Yes.
bool AskExportQuestion(QWidget* parent, const QString& text);
// The folder browser with this caption, starting at `start`; nothing on Cancel.
std::optional<QString> BrowseExportFolder(QWidget* parent, const QString& caption, const QString& start);
// Hands a local folder or file to the desktop (never through a command line).
void OpenExportUrl(const QUrl& url);

using QuestionHook = std::function<bool(QWidget* parent, const QString& text)>;
using FolderBrowserHook = std::function<std::optional<QString>(QWidget* parent, const QString& caption)>;
using OpenUrlHook = std::function<void(const QUrl& url)>;
void SetQuestionHook(QuestionHook hook);
void SetFolderBrowserHook(FolderBrowserHook hook);
void SetOpenUrlHook(OpenUrlHook hook);
