#pragma once
// "About Vistrana Viewer": the product name with the program's product and file versions and
// the rights notice.
#include <QDialog>
#include <QString>

#include <array>
#include <optional>

class CBmpButton;
class QLabel;

// The program's own version: product version (three parts) and file version (four parts).
struct ProgramVersion {
    std::array<unsigned, 3> product{};
    std::array<unsigned, 4> file{};
};

// The version of the running program: QCoreApplication::applicationVersion() as "a.b.c.d"
// (missing parts 0); nothing when the application states no version.
std::optional<ProgramVersion> ReadProgramVersion();

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    // `version` stands for the program's version resource; without one the template texts stay.
    explicit CAboutDlg(std::optional<ProgramVersion> version = ReadProgramVersion(), QWidget* parent = nullptr);
    ~CAboutDlg() override;

    QString VersionText() const;
    QString RightsText() const;
    CBmpButton* OkButton() const { return ok_; }

private:
    QLabel* versionLine_;
    QLabel* rightsLine_;
    CBmpButton* ok_;
};
