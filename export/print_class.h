#pragma once
// PrintClass makes the incident report of one camera tile: it captures the tile as it is shown,
// lays out one report page at the printer's resolution (header, camera name, the picture,
// operator, station, time, a note area, footer) and either prints it, with the comment wrapped
// over as many pages as it needs (each page repeats the report with the next part of the
// comment), or keeps those pages for the preview.
//
// One routine, PaintPage, draws a page for the printer and for the preview alike, text as text,
// so a PDF of the report is searchable and the preview shows exactly the printed pages.
// Geometry, in device pixels of the printer (W x H its printable area, M = W / 20, fonts of
// 85 and 100 pixels, hS and hL their line heights): see ReportLayout. PDF output and the
// preview without a printer use 600 dpi.
//
// UI thread only. Progress and failures go to the debug output; the user sees only "Printer
// wouldn't initalize" and "Could not start page".
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class QFontMetricsF;
class QPainter;
class QPrinter;

// Where the elements of a report page lie, in device pixels.
struct ReportLayout {
    int width = 0, height = 0; // W, H
    int margin = 0;            // M
    int smallHeight = 0;       // hS: line height of the small font
    int largeHeight = 0;       // hL
    int rule1 = 0;             // y of the rule below the header
    int cameraTop = 0;         // top of the centred camera name
    QRect picture;             // empty when the capture has no height
    int rule2 = 0;
    int operatorTop = 0, stationTop = 0, timeTop = 0, noteTop = 0;
    int commentTop = 0;    // the comment area: from here ...
    int commentBottom = 0; // ... to the footer rule
    int commentX = 0;      // 2 M
    int wrapWidth = 0;     // W - 4 M
    int footerTop = 0;     // the footer texts

    static constexpr int kSmallFont = 85;
    static constexpr int kLargeFont = 100;
    // A label's value is drawn this much lower than its label (the two fonts' difference).
    static constexpr int kValueDrop = kLargeFont - kSmallFont;

    static ReportLayout Compute(int width, int height, QSize capture, const QFontMetricsF& small,
                                const QFontMetricsF& large);
    // Comment lines that fit on one page: a line is placed while its top plus one line step
    // stays above the comment bottom.
    int LinesPerPage() const;
};

class PrintClass {
public:
    PrintClass();
    ~PrintClass();
    PrintClass(const PrintClass&) = delete;
    PrintClass& operator=(const PrintClass&) = delete;

    // Keeps the texts and captures the window's area of the rectangle's size from its top-left
    // corner, as it is shown now. True when a capture was made (a window and a rectangle given).
    bool CaptureWindow(const QString& cameraName, const QString& captureTime, QWidget* window,
                       const QRect* rect);
    // Keeps the texts and obtains the printer: for the preview the default printer without a
    // dialog, otherwise the print dialog (owner its parent); false when the user cancels. With no
    // printer installed, a 600-dpi PDF file takes its place.
    bool SetupPrinter(const QString& header, const QString& comment, const QString& footer, QWidget* owner,
                      bool preview);
    // Lays the page out and, for the preview, builds its pages; otherwise prints them. False when
    // nothing was captured or the printer failed.
    bool Print();
    // Done with the printer for now (its settings are kept for the next print).
    void ReleasePrinterDC();

    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    void ClearPages();
    // Draws a preview page fitted into the frame with its aspect, centred, on black; nothing for
    // an index outside the pages.
    void DrawPreviewPage(QPainter& painter, const QRect& frame, int index) const;
    // The one page routine: page `index` at device scale (0, 0, W, H).
    void PaintPage(QPainter& painter, int index) const;

    // The printer that OK prints to (created on first use), so a caller can preset its file.
    QPrinter& Printer();
    const ReportLayout& Layout() const { return layout_; }
    const std::vector<QStringList>& Pages() const { return pages_; }
    const QImage& Capture() const { return capture_; }
    const QString& CameraName() const { return cameraName_; }
    const QString& CaptureTime() const { return captureTime_; }

    // The login name and the host name printed as operator and station; empty when unknown.
    static QString OperatorName();
    static QString StationName();
    static QFont ReportFont(int pixelHeight);

private:
    static std::unique_ptr<QPrinter> MakeDefaultPrinter();
    bool LayOut();
    bool RunPrintJob();

    QString cameraName_, captureTime_, header_, comment_, footer_;
    QPointer<QWidget> toPrint_;
    QImage capture_;
    QPointer<QWidget> owner_;
    bool preview_ = false;
    std::unique_ptr<QPrinter> printer_;        // the print dialog's choice, kept between prints
    std::unique_ptr<QPrinter> previewPrinter_; // the default printer, made for each preview
    QPrinter* active_ = nullptr;
    ReportLayout layout_;
    QString operator_, station_, timeText_;
    std::vector<QStringList> pages_;
};
