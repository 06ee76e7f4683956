#pragma once
// The decoder filter's property page: a rectangular mask in percent of the picture (x1, y1, x2,
// y2), a mask switch and two transform switches. The values stay in the page; the filter's
// decoding does not depend on them. It connects only to the decoder filter (through
// IQuadecCodecInterface).
//
// Numbers are shown with six decimals and read as a leading decimal number (0 when there is none),
// both with '.' as the decimal separator whatever the user's locale.
#include "filter/quadec_interfaces.h"
#include "platform/dshow/property_page.h"

#include <string>

class QCheckBox;
class QLineEdit;

class TransformFilterPropertyPage : public CBasePropertyPage {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    LONG_PTR OnReceiveMessage(UINT message, uintptr_t wParam, intptr_t lParam) override;
    QWidget* CreateDialog(QWidget* parent) override;

    void ReadControls();

    // The page's values (for hosts and tests that look at them).
    float X1() const { return x1_; }
    float Y1() const { return y1_; }
    float X2() const { return x2_; }
    float Y2() const { return y2_; }
    bool EnableMasking() const { return enableMasking_; }
    bool Rotate180() const { return rotate180_; }
    bool FlipY() const { return flipY_; }

    // "%f" of a value, and the leading decimal number of a text (0 when there is none).
    static std::string FormatNumber(float value);
    static float ParseNumber(const std::string& text);

private:
    explicit TransformFilterPropertyPage(IUnknown* outer);

    float x1_ = 0, y1_ = 0, x2_ = 0, y2_ = 0;
    bool enableMasking_ = false, rotate180_ = false, flipY_ = false;
    bool initialised_ = false;
    IQuadecCodecInterface* codec_ = nullptr;
    QLineEdit* edits_[4] = {nullptr, nullptr, nullptr, nullptr}; // 1012 x1, 1014 y1, 1013 x2, 1015 y2
    QCheckBox* checks_[3] = {nullptr, nullptr, nullptr};        // 1016 masking, 1017 rotate, 1018 flip
};
