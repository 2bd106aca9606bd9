// A panel listing a renderer's published inputs: one row per input port, stacked from the top edge
// down, each with the port's name as a right-aligned read-only label. Ports of the application
// protocol (keys beginning with "_protocolInput") are left out and structure ports get no row.
// Beside each label, a row holds the control for the port's type (ParameterControlView; none for
// structures and meshes), showing the input's value when the renderer was set.
//
// Rows are plain views holding a right-aligned read-only host::TextField and the control; they keep
// their distance from the view's bottom edge when its height changes (autoresizing, the space above
// stretching).
//
// Class runtime: the class "VLParameterView" is registered with
//   +new            rt::id (*)(rt::id cls, rt::SEL)   a new view with an empty frame; one reference is
//                                                     handed to the caller (the interface keeps it)
//   -setRenderer:   void (*)(rt::id self, rt::SEL, rt::id renderer)   renderer: engine::QCRenderer*
// A view's rt::id is static_cast<void*>(VLParameterView*). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "foundation/class_runtime.h"
#include "foundation/object.h"
#include "host/host.h"

namespace vp::runner {

namespace rt = vp::foundation::rt;

// Layout constants, in points.
inline constexpr float kParameterWidthFactor = 2.5f;  // applied to the widest name
inline constexpr float kImageRowHeight = 64.0f;
inline constexpr float kParameterRowWidth = 320.0f;
inline constexpr float kParameterLabelWidth = 160.0f;
inline constexpr float kParameterControlGap = 6.0f;  // between a label and its control

class ParameterControlView;

class VLParameterView final : public host::View {
 public:
  // Measures one line of label text at a font size: width and height in points.
  using TextMeasurer = std::function<foundation::Size(std::string_view text, float fontSize)>;
  // Replaces how names are measured; null restores the default, the current host's system font.
  static void setTextMeasurer(TextMeasurer measurer);
  // A name in the label font (the system font at its regular size).
  static foundation::Size measureLabelText(std::string_view text);

  static foundation::Ref<VLParameterView> create() {
    return foundation::make<VLParameterView>(foundation::Rect{});
  }
  explicit VLParameterView(foundation::Rect frame);
  ~VLParameterView() override;

  static rt::Class runtimeClass();
  rt::id runtimeId() noexcept { return static_cast<void*>(this); }

  // Keeps one reference to the renderer, sizes the view from its input ports and builds the rows.
  // Called again, it lists the new renderer instead of the old one.
  void setRenderer(foundation::Ref<engine::QCRenderer> renderer);
  engine::QCRenderer* renderer() const noexcept { return renderer_.get(); }
  // The rows, top first; each holds its label (a host::TextField) first, then its control if any.
  std::vector<host::View*> rows() const;
  static host::TextField* labelOfRow(const host::View& row);
  static ParameterControlView* controlOfRow(const host::View& row);
  // The rows' controls, top first.
  std::vector<ParameterControlView*> controls() const;

 private:
  foundation::Ref<engine::QCRenderer> renderer_;
};

}  // namespace vp::runner
