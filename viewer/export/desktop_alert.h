#pragma once
// The desktop alert of a finished export: CDesktopAlertWnd, a frameless always-on-top tool window
// that slides in at the bottom right of the screen, drawn at opacity 200/255, and closes (and
// deletes) itself after its auto-close time; its content CDesktopAlert names the written file
// and its final status and offers "Folder" and "Open", which hand the folder or the file to the
// desktop (OpenExportUrl). UI thread only.
#include <QString>
#include <QWidget>

class CBmpButton;
class QLabel;
class QPropertyAnimation;
class QTimer;

class CDesktopAlert : public QWidget {
    Q_OBJECT
public:
    explicit CDesktopAlert(QWidget* parent = nullptr);
    ~CDesktopAlert() override;

    void OnFolder();
    void OnOpen();

    std::wstring folder;
    std::wstring fileName;

    QLabel* NameLabel() const { return name_; }
    QLabel* StatusLabel() const { return status_; }
    CBmpButton* FolderButton() const { return folderButton_; }
    CBmpButton* OpenButton() const { return openButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* name_ = nullptr;
    QLabel* status_ = nullptr;
    CBmpButton* folderButton_ = nullptr;
    CBmpButton* openButton_ = nullptr;
};

class CDesktopAlertWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOpacity = 200; // of 255
    static constexpr int kAutoCloseMs = 5000;
    static constexpr int kSlideMs = 300;

    explicit CDesktopAlertWnd(QWidget* owner = nullptr);
    ~CDesktopAlertWnd() override;

    // Sets the content: an empty folder hides "Folder", an empty file name hides "Open".
    void SetExportResult(const std::wstring& folder, const std::wstring& fileName,
                         const std::wstring& status);
    // Slides the window in at the bottom right of the owner's screen and arms the auto-close.
    void Popup();

    CDesktopAlert* Content() const { return content_; }
    CBmpButton* CloseButton() const { return close_; }
    // Where the slide ends (global coordinates).
    QPoint FinalPosition() const { return final_; }

private:
    CDesktopAlert* content_ = nullptr;
    CBmpButton* close_ = nullptr;
    QPropertyAnimation* slide_ = nullptr;
    QTimer* autoClose_ = nullptr;
    QPoint final_;
};
