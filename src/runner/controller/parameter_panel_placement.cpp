#include "runner/controller/parameter_panel_placement.h"

#include <algorithm>

#include "runner/views/RunnerView.h"
#include "runner/views/VLParameterView.h"

namespace vp::runner {

namespace rt = vp::foundation::rt;
using foundation::Size;

void showParameterPanel(host::Host& host, Presentation& p, foundation::Object* parameterView) {
  // The outlet may name an object of any class; only a parameter view can be handed the renderer.
  auto* view = dynamic_cast<VLParameterView*>(parameterView);
  if (!p.renderer || !view) return;
  rt::Class cls = rt::objc_getClass("VLParameterView");
  rt::SEL sel = rt::sel_registerName("setRenderer:");
  using SetRendererFn = void (*)(rt::id, rt::SEL, rt::id);
  auto setRenderer =
      cls ? reinterpret_cast<SetRendererFn>(rt::class_getMethodImplementation(cls, sel)) : nullptr;
  if (!setRenderer) return;
  setRenderer(view->runtimeId(), sel, static_cast<void*>(p.renderer.get()));

  // A composition without published inputs gives an empty view: no panel for it.
  const Size viewSize = view->frame().size;
  if (!(viewSize.width > 0 && viewSize.height > 0)) return;
  // Labels are right-aligned in a fixed width; a narrower panel would cut their ends off.
  const Size content{std::max(viewSize.width, kParameterLabelWidth), viewSize.height};
  const uint32_t style = host::kTitledWindowMask | host::kClosableWindowMask;

  // Beside the presentation window, tops level; on the left when the right side has no room, and
  // always inside the visible part of the window's screen.
  constexpr float kGap = 8.0f;
  const Rect main = p.appWindow->frame();
  Rect frame = host::Window::frameRectForContentRect(Rect{{0, 0}, content}, style);
  frame.origin = {host::maxX(main) + kGap, host::maxY(main) - frame.size.height};
  if (Ref<host::Screen> screen = p.appWindow->screen()) {
    const Rect visible = screen->visibleFrame();
    if (host::maxX(frame) > host::maxX(visible)) frame.origin.x = main.origin.x - kGap - frame.size.width;
    frame.origin.x = std::clamp(frame.origin.x, visible.origin.x,
                                std::max(visible.origin.x, host::maxX(visible) - frame.size.width));
    frame.origin.y = std::clamp(frame.origin.y, visible.origin.y,
                                std::max(visible.origin.y, host::maxY(visible) - frame.size.height));
  }

  p.parameterPanel =
      foundation::make<host::Window>(host, host::Window::contentRectForFrameRect(frame, style), style);
  // Closing the panel only hides it: it is not the presentation window and has no delegate, so
  // the application keeps running.
  p.parameterPanel->setReleasedWhenClosed(false);
  p.parameterPanel->setTitle(p.compositionName + " Parameters");
  p.parameterPanel->setContentView(Ref<host::View>(view));
  p.parameterPanel->orderFront(nullptr);
}

}  // namespace vp::runner
