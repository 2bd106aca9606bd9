#include "runner/views/parameter_panel_view.h"

#include <algorithm>
#include <cmath>

#include "engine/gl/image.h"
#include "engine/gl/image_decoding.h"
#include "foundation/file_io.h"
#include "foundation/log.h"
#include "runner/views/panel_painter.h"
#include "runner/views/parameter_control_view.h"

namespace vp::runner {

using foundation::Dictionary;
using foundation::Object;
using foundation::Point;
using foundation::Rect;
using foundation::Ref;
using foundation::Size;
namespace colors = panel_colors;

namespace {

constexpr float kSaveWidth = 124, kResetWidth = 64, kButtonGap = 6, kBarPadding = 6;
constexpr int kThumbnailSize = 120;

// A picture small enough to draw in a well at once: nearest pixels, proportions kept.
std::vector<uint8_t> thumbnailOf(const std::vector<uint8_t>& rgba, int width, int height, int* outW,
                                 int* outH) {
  const double s = std::min(1.0, double(kThumbnailSize) / std::max(width, height));
  const int w = std::max(1, int(width * s)), h = std::max(1, int(height * s));
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx = std::min(width - 1, int(x / s)), sy = std::min(height - 1, int(y / s));
      std::copy_n(&rgba[(size_t(sy) * size_t(width) + size_t(sx)) * 4], 4,
                  &out[(size_t(y) * size_t(w) + size_t(x)) * 4]);
    }
  *outW = w;
  *outH = h;
  return out;
}

bool contains(const Rect& r, Point p) {
  return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
         p.y < r.origin.y + r.size.height;
}

}  // namespace

ParameterPanelView::ParameterPanelView(Ref<VLParameterView> view, Hooks hooks)
    : host::View(Rect{{0, 0}, contentSizeFor(*view)}), view_(std::move(view)), hooks_(std::move(hooks)) {
  const Size size = frame().size;
  const Size viewSize = view_->frame().size;
  view_->setFrame(Rect{{0, size.height - kTopMargin - viewSize.height}, {size.width, viewSize.height}});
  view_->setAutoresizingMask(kViewMinYMargin | kViewWidthSizable);
  addSubview(view_);
  for (ParameterControlView* c : view_->controls()) {
    // The composition's own picture, shown in its well when it is one the panel can draw.
    if (c->control().kind == ControlKind::ImageWell)
      if (auto* pixels = dynamic_cast<engine::gl::PixelImage*>(c->control().image.get())) {
        int w = 0, h = 0;
        std::vector<uint8_t> thumb = thumbnailOf(pixels->pixels(), pixels->width(), pixels->height(), &w, &h);
        c->setPicture(c->control().image, std::move(thumb), w, h, std::string());
      }
    c->setChangeHandler([this](ParameterControlView& control) { changed(control); });
    c->setErrorHandler([this](const std::string& why) { showMessage(why, true); });
  }
  registerForDraggedTypes({std::string(host::kFilenamesPboardType)});
}

Size ParameterPanelView::contentSizeFor(const VLParameterView& view) {
  const Size s = view.frame().size;
  return Size{std::max(kMinimumWidth, s.width), std::ceil(s.height) + kTopMargin + kBarHeight};
}

// ---- values --------------------------------------------------------------------------------------

void ParameterPanelView::changed(ParameterControlView& control) {
  if (!message_.empty() && !messageIsError_) showMessage({}, false);
  if (hooks_.valueChanged) hooks_.valueChanged(control.control().key, controlValue(control.control()));
}

int ParameterPanelView::applySavedValues(const Dictionary& saved) {
  int taken = 0;
  for (ParameterControlView* c : view_->controls()) {
    const Object* stored = saved.objectForKey(c->control().key);
    if (!stored) continue;
    if (c->control().kind == ControlKind::ImageWell) {
      if (auto* path = foundation::as<foundation::String>(stored); path && takePictureFile(*c, path->str()))
        ++taken;
      continue;
    }
    if (!c->restoreValue(stored)) continue;
    ++taken;
    if (hooks_.valueChanged) hooks_.valueChanged(c->control().key, controlValue(c->control()));
  }
  return taken;
}

void ParameterPanelView::resetToCompositionValues() {
  for (ParameterControlView* c : view_->controls()) {
    c->setValue(c->control().defaultValue.get());
    if (hooks_.valueChanged) hooks_.valueChanged(c->control().key, controlValue(c->control()));
  }
  showMessage("Composition's values restored", false);
}

bool ParameterPanelView::saveDefaults() {
  for (ParameterControlView* c : view_->controls())
    if (c->isEditing() && !c->commitEdit()) return false;
  auto values = foundation::make<foundation::MutableDictionary>();
  for (ParameterControlView* c : view_->controls())
    if (Ref<Object> v = storedControlValue(c->control())) values->setObject(std::move(v), c->control().key);
  std::string error;
  if (!hooks_.saveDefaults || !hooks_.saveDefaults(*values, &error)) {
    showMessage("Could not save the defaults" + (error.empty() ? std::string() : ": " + error), true);
    return false;
  }
  showMessage("Saved as defaults", false);
  return true;
}

bool ParameterPanelView::takePictureFile(ParameterControlView& well, const std::string& path) {
  const std::string name = path.substr(path.find_last_of('/') + 1);
  std::optional<std::vector<uint8_t>> bytes = foundation::readFile(path);
  if (!bytes) {
    showMessage(name + ": " + foundation::readErrorText(errno), true);
    return false;
  }
  std::vector<engine::gl::DecodedImage> decoded;
  std::string error;
  if (!engine::gl::decodeImageFile(bytes->data(), bytes->size(), {}, &decoded, &error) || decoded.empty()) {
    showMessage(name + ": " + (error.empty() ? "not a picture" : error), true);
    return false;
  }
  engine::gl::DecodedImage& first = decoded.front();
  int tw = 0, th = 0;
  std::vector<uint8_t> thumb = thumbnailOf(first.pixels, first.width, first.height, &tw, &th);
  Ref<engine::gl::PixelImage> image =
      engine::gl::PixelImage::fromPremultiplied(first.width, first.height, std::move(first.pixels));
  if (!image) {
    showMessage(name + ": not a usable picture", true);
    return false;
  }
  well.setPicture(Ref<Object>(image.get()), std::move(thumb), tw, th, path);
  return true;
}

void ParameterPanelView::showMessage(std::string text, bool error) {
  if (error && !text.empty()) foundation::logMessage("Vesperplay: parameter panel: " + text);
  message_ = std::move(text);
  messageIsError_ = error;
  setNeedsDisplay();
}

// ---- geometry ------------------------------------------------------------------------------------

Rect ParameterPanelView::frameOfControl(const ParameterControlView& control) const {
  Rect r = control.frame();
  for (const View* v = control.superview(); v && v != this; v = v->superview()) {
    r.origin.x += v->frame().origin.x;
    r.origin.y += v->frame().origin.y;
  }
  return r;
}

Rect ParameterPanelView::saveButtonFrame() const {
  return Rect{{frame().size.width - kRightMargin - kSaveWidth, kBarPadding}, {kSaveWidth, kButtonHeight}};
}

Rect ParameterPanelView::resetButtonFrame() const {
  const Rect save = saveButtonFrame();
  return Rect{{save.origin.x - kButtonGap - kResetWidth, kBarPadding}, {kResetWidth, kButtonHeight}};
}

ParameterControlView* ParameterPanelView::controlAt(Point p) const {
  for (ParameterControlView* c : view_->controls())
    if (contains(frameOfControl(*c), p)) return c;
  return nullptr;
}

Point ParameterPanelView::contentPoint(const host::Event& e) const {
  Point p = e.locationInWindow();
  if (host::Window* w = window()) {
    const Rect f = w->frame();
    const Rect content = w->contentRectForFrameRect(f);
    p.x -= content.origin.x - f.origin.x;
    p.y -= content.origin.y - f.origin.y;
  }
  return p;
}

// ---- focus and keys ------------------------------------------------------------------------------

int ParameterPanelView::focusCount() const noexcept { return int(view_->controls().size()) + 2; }

void ParameterPanelView::setFocusIndex(int index) {
  if (index >= focusCount()) index = -1;
  const std::vector<ParameterControlView*> controls = view_->controls();
  for (size_t i = 0; i < controls.size(); ++i) controls[i]->setFocused(int(i) == index);
  focus_ = index;
  setNeedsDisplay();
}

void ParameterPanelView::activateButton(int index) {
  const int controls = int(view_->controls().size());
  if (index == controls)
    resetToCompositionValues();
  else if (index == controls + 1)
    saveDefaults();
}

void ParameterPanelView::keyDown(host::Event& e) {
  const std::string& ch = e.characters();
  const bool shift = (e.modifierFlags() & host::kShiftKeyMask) != 0;
  if (ch == "\t" || ch == "\x19") {  // Tab; Shift+Tab arrives as Tab with Shift or as back-tab
    const int n = focusCount();
    const bool back = shift || ch == "\x19";
    setFocusIndex(focus_ < 0 ? (back ? n - 1 : 0) : (focus_ + (back ? n - 1 : 1)) % n);
    return;
  }
  const std::vector<ParameterControlView*> controls = view_->controls();
  if (focus_ >= 0 && focus_ < int(controls.size())) {
    controls[size_t(focus_)]->handleKey(e);
    return;
  }
  if (focus_ >= int(controls.size()) && (ch == " " || ch == "\r")) activateButton(focus_);
}

// ---- pointer -------------------------------------------------------------------------------------

void ParameterPanelView::mouseDown(host::Event& e) {
  if (window() && window()->firstResponder() != this) window()->makeFirstResponder(this);
  const Point p = contentPoint(e);
  const std::vector<ParameterControlView*> controls = view_->controls();
  for (size_t i = 0; i < controls.size(); ++i) {
    const Rect r = frameOfControl(*controls[i]);
    if (!contains(r, p)) continue;
    // A click elsewhere ends an edit in another control.
    for (ParameterControlView* other : controls)
      if (other != controls[i] && other->isEditing()) other->commitEdit();
    setFocusIndex(int(i));
    tracking_ = controls[i];
    tracking_->pointerDown(Point{p.x - r.origin.x, p.y - r.origin.y});
    return;
  }
  for (ParameterControlView* c : controls)
    if (c->isEditing()) c->commitEdit();
  if (contains(resetButtonFrame(), p))
    pressedButton_ = int(controls.size());
  else if (contains(saveButtonFrame(), p))
    pressedButton_ = int(controls.size()) + 1;
  else
    return;
  setFocusIndex(pressedButton_);
}

void ParameterPanelView::mouseDragged(host::Event& e) {
  if (!tracking_) return;
  const Point p = contentPoint(e);
  const Rect r = frameOfControl(*tracking_);
  tracking_->pointerDragged(Point{p.x - r.origin.x, p.y - r.origin.y});
}

void ParameterPanelView::mouseUp(host::Event& e) {
  const Point p = contentPoint(e);
  if (tracking_) {
    const Rect r = frameOfControl(*tracking_);
    tracking_->pointerUp(Point{p.x - r.origin.x, p.y - r.origin.y});
    tracking_ = nullptr;
    return;
  }
  const int pressed = std::exchange(pressedButton_, -1);
  const int controls = int(view_->controls().size());
  if (pressed == controls && contains(resetButtonFrame(), p)) activateButton(pressed);
  if (pressed == controls + 1 && contains(saveButtonFrame(), p)) activateButton(pressed);
}

// ---- drops ---------------------------------------------------------------------------------------

uint32_t ParameterPanelView::draggingEntered(host::DraggingInfo&) {
  for (ParameterControlView* c : view_->controls())
    if (c->control().kind == ControlKind::ImageWell) return host::kDragOperationCopy;
  return host::kDragOperationNone;
}

bool ParameterPanelView::performDragOperation(host::DraggingInfo& info) {
  if (info.fileNames().empty()) return false;
  // The well under the drop; with one well only, anywhere on the panel will do.
  Point p = info.draggingLocation();
  if (host::Window* w = window()) {
    const Rect f = w->frame();
    const Rect content = w->contentRectForFrameRect(f);
    p.x -= content.origin.x - f.origin.x;
    p.y -= content.origin.y - f.origin.y;
  }
  ParameterControlView* well = controlAt(p);
  if (!well || well->control().kind != ControlKind::ImageWell) {
    well = nullptr;
    int wells = 0;
    for (ParameterControlView* c : view_->controls())
      if (c->control().kind == ControlKind::ImageWell) {
        ++wells;
        well = c;
      }
    if (wells != 1) {
      showMessage("Drop the picture on the picture well it is for", true);
      return false;
    }
  }
  return takePictureFile(*well, info.fileNames().front());
}

// ---- drawing -------------------------------------------------------------------------------------

void ParameterPanelView::drawInCanvas(const host::PixelCanvas& canvas, Rect frameInCanvas) {
  PanelPainter p(canvas, frameInCanvas);
  if (!p.ok()) return;
  const double w = frame().size.width, h = frame().size.height;
  p.fillRect(0, h - kBarHeight, w, 1, colors::kTrack);
  const int controls = int(view_->controls().size());
  auto button = [&](const Rect& r, const char* title, int index, bool primary) {
    const double top = h - r.origin.y - r.size.height;
    p.fillRoundedRect(r.origin.x, top, r.size.width, r.size.height, 4,
                      primary ? colors::kAccent : colors::kButton);
    if (!primary) p.strokeRoundedRect(r.origin.x, top, r.size.width, r.size.height, 4, colors::kBorder);
    p.text(title, r.origin.x, top, r.size.width, r.size.height, TextAlign::Center,
           primary ? colors::kField : colors::kInk, 12);
    if (focus_ == index) p.focusRing(r.origin.x, top, r.size.width, r.size.height, 4);
  };
  button(resetButtonFrame(), "Reset", controls, false);
  button(saveButtonFrame(), "Save as Defaults", controls + 1, true);
  if (!message_.empty())
    p.text(message_, kBarPadding, h - kBarHeight + 3, w - 2 * kBarPadding, kMessageHeight, TextAlign::Left,
           messageIsError_ ? colors::kError : colors::kDimInk, 11);
}

}  // namespace vp::runner
