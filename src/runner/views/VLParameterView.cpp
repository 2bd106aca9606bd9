#include "runner/views/VLParameterView.h"

#include <cmath>

#include "runner/views/parameter_control_view.h"

namespace vp::runner {

using foundation::Dictionary;
using foundation::Rect;
using foundation::Ref;
using foundation::Size;
using foundation::String;

namespace {

constexpr std::string_view kProtocolInputPrefix = "_protocolInput";

VLParameterView::TextMeasurer& measurerSlot() {
  static VLParameterView::TextMeasurer m;
  return m;
}

float labelFontSize() {
  host::Host* h = host::currentHost();
  return h ? h->systemFontSize() : 13.0f;
}

Size hostMeasure(std::string_view text, float fontSize) {
  host::Host* h = host::currentHost();
  return h ? h->measureText(text, fontSize) : Size{};
}

// Truncation toward zero to an unsigned 32-bit value; never below zero.
uint32_t truncateToUnsigned(float v) { return v > 0 ? uint32_t(v) : 0u; }

struct Port {
  std::string type;
  std::string name;
  const Dictionary* attributes = nullptr;
};

// A port's type and display name. A port without a name attribute shows its key, so that every row
// still says which input it is.
Port portInfo(const Dictionary* attributes, const String& key) {
  const Dictionary* a = attributes ? foundation::as<Dictionary>(attributes->objectForKey(key)) : nullptr;
  Port p;
  p.attributes = a;
  if (a) {
    p.type = foundation::stringValue(a->objectForKey(engine::QCPortAttributeTypeKey));
    p.name = foundation::stringValue(a->objectForKey(engine::QCPortAttributeNameKey));
  }
  if (p.name.empty()) p.name = key.str();
  return p;
}

bool isProtocolInput(const String& key) {
  return key.view().substr(0, kProtocolInputPrefix.size()) == kProtocolInputPrefix;
}

rt::id newImp(rt::id, rt::SEL) { return VLParameterView::create().leak(); }

void setRendererImp(rt::id self, rt::SEL, rt::id renderer) {
  static_cast<VLParameterView*>(self)->setRenderer(
      Ref<engine::QCRenderer>(static_cast<engine::QCRenderer*>(renderer)));
}

}  // namespace

void VLParameterView::setTextMeasurer(TextMeasurer measurer) { measurerSlot() = std::move(measurer); }

Size VLParameterView::measureLabelText(std::string_view text) {
  const TextMeasurer& m = measurerSlot();
  const float size = labelFontSize();
  return m ? m(text, size) : hostMeasure(text, size);
}

rt::Class VLParameterView::runtimeClass() {
  static rt::Class cls = [] {
    rt::Class c = rt::objc_allocateClassPair(nullptr, "VLParameterView");
    if (!c) return rt::objc_getClass("VLParameterView");
    rt::class_addClassMethod(c, rt::sel_registerName("new"), reinterpret_cast<rt::IMP>(&newImp));
    rt::class_addMethod(c, rt::sel_registerName("setRenderer:"), reinterpret_cast<rt::IMP>(&setRendererImp));
    return c;
  }();
  return cls;
}

VLParameterView::VLParameterView(Rect frame) : host::View(frame) { setAutoresizesSubviews(true); }

host::TextField* VLParameterView::labelOfRow(const host::View& row) {
  return row.subviews().empty() ? nullptr : dynamic_cast<host::TextField*>(row.subviews().front().get());
}

VLParameterView::~VLParameterView() = default;

ParameterControlView* VLParameterView::controlOfRow(const host::View& row) {
  for (const auto& v : row.subviews())
    if (auto* c = dynamic_cast<ParameterControlView*>(v.get())) return c;
  return nullptr;
}

std::vector<ParameterControlView*> VLParameterView::controls() const {
  std::vector<ParameterControlView*> out;
  for (const auto& row : subviews())
    if (ParameterControlView* c = controlOfRow(*row)) out.push_back(c);
  return out;
}

std::vector<host::View*> VLParameterView::rows() const {
  std::vector<host::View*> out;
  for (const auto& v : subviews()) out.push_back(v.get());
  return out;
}

void VLParameterView::setRenderer(Ref<engine::QCRenderer> renderer) {
  renderer_ = std::move(renderer);
  while (!subviews().empty()) subviews().back()->removeFromSuperview();
  if (!renderer_) {
    setFrame(Rect{});
    return;
  }

  // Measuring pass: every listed port counts, structure ports too, with fractional heights.
  float widest = 0, height = 0;
  {
    Ref<foundation::Array> keys = renderer_->inputKeys();
    Ref<Dictionary> attributes = renderer_->attributes();
    for (const auto& k : keys ? keys->items() : std::vector<Ref<foundation::Object>>{}) {
      const String* key = foundation::as<String>(k.get());
      if (!key || isProtocolInput(*key)) continue;
      Port port = portInfo(attributes.get(), *key);
      Size size = measureLabelText(port.name);
      if (size.width > widest) widest = size.width;
      height += port.type == engine::QCPortTypeImage ? kImageRowHeight : size.height;
    }
  }
  widest *= kParameterWidthFactor;
  setFrame(Rect{{0, 0}, {widest, height}});

  // Building pass: rows from the top edge down; structure ports get none.
  uint32_t y = truncateToUnsigned(frame().size.height);
  Ref<foundation::Array> keys = renderer_->inputKeys();
  Ref<Dictionary> attributes = renderer_->attributes();
  for (const auto& k : keys ? keys->items() : std::vector<Ref<foundation::Object>>{}) {
    const String* key = foundation::as<String>(k.get());
    if (!key || isProtocolInput(*key)) continue;
    Port port = portInfo(attributes.get(), *key);
    if (port.type == engine::QCPortTypeStructure) continue;
    const float rowHeight = port.type == engine::QCPortTypeImage
                                ? kImageRowHeight
                                : float(truncateToUnsigned(measureLabelText(port.name).height));
    auto row = foundation::make<host::View>(Rect{{0, 0}, {kParameterRowWidth, rowHeight}});
    auto label = foundation::make<host::TextField>(Rect{{0, 0}, {kParameterLabelWidth, rowHeight}});
    label->setStringValue(port.name);
    label->setEditable(false);
    label->setSelectable(false);
    label->setDrawsBackground(false);
    label->setBordered(false);
    label->setBezeled(false);
    label->setAlignment(host::kRightTextAlignment);
    row->addSubview(std::move(label));
    // The input's control, right of its label.
    ParameterControl control =
        makeParameterControl(key->str(), port.attributes, renderer_->valueForInputKey(key->view()).get());
    if (control.kind != ControlKind::None) {
      auto view = foundation::make<ParameterControlView>(
          Rect{{kParameterLabelWidth + kParameterControlGap, 0},
               {kParameterRowWidth - kParameterLabelWidth - 2 * kParameterControlGap, rowHeight}},
          std::move(control));
      row->addSubview(std::move(view));
    }
    row->setAutoresizingMask(host::View::kViewMaxYMargin);
    const float h = row->frame().size.height;
    row->setFrame(Rect{{0, float(y) - h}, {kParameterRowWidth, h}});
    const float placed = row->frame().size.height;
    addSubview(row);
    y = truncateToUnsigned(float(y) - placed);
  }
}

}  // namespace vp::runner
