#pragma once
// The incident report as the main dialog drives it: a tile widget, the print dialog given that
// tile, its edits filled, OK clicked and the system's print dialog accepted, the report printed
// into a PDF file; and the independent readers of that file (pdftotext, pdfinfo, pdftoppm).
#include "viewer/export/export_print_dlg.h"

#include "tests/support/qt_app.h"
#include "tests/support/test_support.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <string>

namespace printtest {

// First member of a fixture that holds widgets: the application exists before them.
struct WithApplication {
    WithApplication() { TestApplication(); }
};

// A 640 x 480 tile: red, with a blue square in its top-left corner to show orientation.
class TileWidget : public QWidget {
public:
    TileWidget();

protected:
    void paintEvent(QPaintEvent*) override;
};

// Runs `step` on the next modal widget that is not `current` once it shows (polling the
// event loop the caller is in). `current` must not be null.
void OnNextModal(QWidget* current, std::function<void(QWidget*)> step);

// The dialog's report goes to this PDF file when OK is clicked and the print dialog accepted.
void PrintToPdf(CExportPrintDlg& dialog, const std::string& pdf);

// Lines of `count` numbered lines "Line 01" ... so that each can be found on its page.
QString NumberedLines(int count);

std::string PdfText(const std::string& pdf, int page = 0); // page 0: all pages
int PdfPages(const std::string& pdf);
// Page `page` rendered at `dpi`, or a null image.
QImage PdfPage(const std::string& pdf, int page, int dpi, const testsupport::TempDir& dir);

} // namespace printtest
