/*
 * Shows a dialog page with four coordinate fields and three check boxes and keeps their values in
 * the page's own fields. Connecting takes a reference to the filter's codec interface, creating
 * the dialog builds the widgets, and activation fills them from the fields. After that a user's
 * change marks the page dirty. Applying or deactivating reads the widgets back through one shared
 * routine, which checks the coordinates first.
 */
#include "filter/transform_filter_property_page.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <charconv>
#include <cstdio>
#include <new>

namespace {

// Dialog units of the page's layout (an 8-point dialog font) to pixels.
QRect Units(int x, int y, int w, int h) { return QRect(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8); }

} // namespace

CUnknown* TransformFilterPropertyPage::CreateInstance(IUnknown* outer, HRESULT* result) {
    auto* page = new (std::nothrow) TransformFilterPropertyPage(outer);
    // The non-throwing new gives null on failure, so the error reaches the caller through the
    // result pointer, which may itself be null.
    if (!page && result)
        *result = E_OUTOFMEMORY;
    return page;
}

TransformFilterPropertyPage::TransformFilterPropertyPage(IUnknown* outer)
    : CBasePropertyPage(nullptr, outer, 101, u"Brenic ImageTransform Filter Property Page") {}

std::string TransformFilterPropertyPage::FormatNumber(float value) {
    char text[64];
    // The C locale's "%f": '.' always, six decimals, at most 60 characters.
    const auto [end, error] = std::to_chars(text, text + 60, double(value), std::chars_format::fixed, 6);
    if (error != std::errc())
        return "0.000000";
    return std::string(text, end);
}

// from_chars accepts neither leading blanks nor a plus sign, so both are skipped first. Parsing
// stops at the first character that doesn't fit: " +12.5x" gives 12.5, while empty or non-numeric
// text gives 0.
float TransformFilterPropertyPage::ParseNumber(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    if (at < text.size() && text[at] == '+')
        ++at;
    float value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    return error == std::errc() ? value : 0.0f;
}

// The reference QueryInterface returns is kept in codec_ until OnDisconnect releases it, so the
// two calls must pair up.
HRESULT TransformFilterPropertyPage::OnConnect(IUnknown* object) {
    if (!object)
        return E_POINTER;
    void* codec = nullptr;
    if (FAILED(object->QueryInterface(IID_IQuadecCodecInterface, &codec)))
        return E_NOINTERFACE;
    if (!codec)
        return E_FAIL;
    codec_ = static_cast<IQuadecCodecInterface*>(codec);
    initialised_ = false;
    return S_OK;
}

HRESULT TransformFilterPropertyPage::OnDisconnect() {
    if (codec_)
        codec_->Release();
    codec_ = nullptr;
    return S_OK;
}

QWidget* TransformFilterPropertyPage::CreateDialog(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName("101");
    // Integer arithmetic rounds down: 286 by 92 units becomes 429 by 149 pixels.
    page->setFixedSize(Units(0, 0, 286, 92).size());
    auto* mask = new QGroupBox(QStringLiteral("Rectangular Video Mask"), page);
    mask->setGeometry(Units(2, 0, 180, 86));
    auto* transform = new QGroupBox(QStringLiteral("Video Transform"), page);
    transform->setGeometry(Units(185, 0, 96, 85));
    // The slot numbers fix the order x1, y1, x2, y2, which OnActivate and ReadControls rely on;
    // the ids follow a different order.
    struct Edit {
        const char* label;
        QRect labelPlace;
        int id;
        QRect place;
        int slot;
    } edits[] = {{"&x1", Units(8, 28, 25, 9), 1012, Units(41, 28, 40, 13), 0},
                 {"y1", Units(94, 28, 17, 9), 1014, Units(118, 28, 40, 13), 1},
                 {"x2", Units(8, 49, 25, 9), 1013, Units(41, 49, 40, 13), 2},
                 {"y2", Units(94, 49, 25, 9), 1015, Units(118, 49, 40, 13), 3}};
    for (const Edit& e : edits) {
        auto* edit = new QLineEdit(page);
        edit->setObjectName(QString::number(e.id));
        edit->setGeometry(e.place);
        auto* label = new QLabel(QString::fromUtf8(e.label), page);
        label->setGeometry(e.labelPlace);
        label->setBuddy(edit);
        edits_[e.slot] = edit;
        // textEdited fires for typing but not for setText. With the widget as context the
        // connection ends when the widget is destroyed, but the captured page object must live
        // until then.
        QObject::connect(edit, &QLineEdit::textEdited, page, [this] { OnReceiveMessage(WM_COMMAND, 0, 0); });
    }
    struct Check {
        const char* text;
        int id;
        QRect place;
    } checks[] = {{"Enable Masking", 1016, Units(42, 70, 65, 10)},
                  {"Rotate 180 degree", 1017, Units(191, 28, 81, 8)},
                  {"Flip Y ", 1018, Units(191, 46, 71, 11)}};
    for (int i = 0; i < 3; ++i) {
        auto* box = new QCheckBox(QString::fromUtf8(checks[i].text), page);
        box->setObjectName(QString::number(checks[i].id));
        box->setGeometry(checks[i].place);
        checks_[i] = box;
        // Unlike textEdited, toggled also fires on setChecked, so filling the boxes in OnActivate
        // gets here too.
        QObject::connect(box, &QCheckBox::toggled, page, [this] { OnReceiveMessage(WM_COMMAND, 0, 0); });
    }
    return page;
}

HRESULT TransformFilterPropertyPage::OnActivate() {
    const float values[4] = {x1_, y1_, x2_, y2_};
    for (int i = 0; i < 4; ++i)
        if (edits_[i])
            edits_[i]->setText(QString::fromStdString(FormatNumber(values[i])));
    const bool flags[3] = {enableMasking_, rotate180_, flipY_};
    for (int i = 0; i < 3; ++i)
        if (checks_[i])
            checks_[i]->setChecked(flags[i]);
    // Set last, so the toggles raised while filling the controls don't mark the page dirty.
    initialised_ = true;
    return S_OK;
}

HRESULT TransformFilterPropertyPage::OnDeactivate() {
    initialised_ = false;
    // Must run before the pointers are cleared, because ReadControls does nothing once the first
    // edit is null.
    ReadControls();
    for (QLineEdit*& e : edits_)
        e = nullptr;
    for (QCheckBox*& c : checks_)
        c = nullptr;
    return S_OK;
}

HRESULT TransformFilterPropertyPage::OnApplyChanges() {
    ReadControls();
    return codec_ ? S_OK : E_UNEXPECTED;
}

LONG_PTR TransformFilterPropertyPage::OnReceiveMessage(UINT message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_COMMAND) {
        if (initialised_) {
            SetDirty(true);
            if (PageSite())
                PageSite()->OnStatusChange(PROPPAGESTATUS_DIRTY);
        }
        return 1;
    }
    return CBasePropertyPage::OnReceiveMessage(message, wParam, lParam);
}

void TransformFilterPropertyPage::ReadControls() {
    if (!edits_[0])
        return; // not shown: nothing to read
    float v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = ParseNumber(edits_[i]->text().left(256).toStdString());
    const float a = v[0], b = v[1], c = v[2], d = v[3];
    const auto inRange = [](float x) { return x >= 0 && x <= 100; };
    // The coordinates are taken all together or not at all: x1 = 60 with x2 = 40 keeps the
    // previous four. A parsed NaN fails the range test as well. The check boxes below are stored
    // either way.
    if (inRange(a) && inRange(b) && inRange(c) && inRange(d) && a <= c && b <= d) {
        x1_ = a;
        y1_ = b;
        x2_ = c;
        y2_ = d;
    }
    rotate180_ = checks_[1]->isChecked();
    enableMasking_ = checks_[0]->isChecked();
    flipY_ = checks_[2]->isChecked();
}
