#include "runner/controller/parameter_panel_placement.h"

#include <algorithm>
#include <memory>

#include "runner/controller/platform_services.h"
#include "runner/parameters/parameter_controls.h"
#include "runner/parameters/parameter_defaults.h"
#include "runner/views/RunnerView.h"
#include "runner/views/VLParameterView.h"
#include "runner/views/parameter_panel_view.h"

namespace vp::runner {

namespace rt = vp::foundation::rt;
using foundation::Array;
using foundation::Dictionary;
using foundation::Object;
using foundation::Ref;
using foundation::Size;
using foundation::String;

namespace {

// Saved values without a panel to show them: each one the renderer's input of that key takes, as
// its control would hand it on.
int postSavedValues(const Dictionary& saved, engine::QCRenderer& renderer, ParameterInputs& inputs) {
  int taken = 0;
  Ref<Array> keys = renderer.inputKeys();
  Ref<Dictionary> attributes = renderer.attributes();
  for (const auto& k : keys ? keys->items() : std::vector<Ref<Object>>{}) {
    const auto* key = foundation::as<String>(k.get());
    const Object* stored = key ? saved.objectForKey(*key) : nullptr;
    if (!stored) continue;
    ParameterControl control = makeParameterControl(
        key->str(), attributes ? foundation::as<Dictionary>(attributes->objectForKey(*key)) : nullptr,
        renderer.valueForInputKey(key->view()).get());
    if (!restoreControlValue(control, stored)) continue;
    inputs.post(key->view(), controlValue(control));
    ++taken;
  }
  return taken;
}

}  // namespace

void showParameterPanel(host::Host& host, Presentation& p, foundation::Object* parameterView,
                        ParameterInputs& inputs) {
  if (!p.renderer) return;
  // The defaults saved from a panel, beside the application's preferences.
  std::shared_ptr<ParameterDefaults> defaults =
      ParameterDefaults::besidePreferences(services::defaultsFilePath());
  Ref<Dictionary> saved = defaults->values();

  // The outlet may name an object of any class; only a parameter view can be handed the renderer.
  auto* view = dynamic_cast<VLParameterView*>(parameterView);
  rt::Class cls = rt::objc_getClass("VLParameterView");
  rt::SEL sel = rt::sel_registerName("setRenderer:");
  using SetRendererFn = void (*)(rt::id, rt::SEL, rt::id);
  auto setRenderer =
      cls ? reinterpret_cast<SetRendererFn>(rt::class_getMethodImplementation(cls, sel)) : nullptr;
  if (!view || !setRenderer) {
    if (saved->count() && postSavedValues(*saved, *p.renderer, inputs))
      services::logLine("Vesperplay: inputs start from the defaults saved in " + defaults->filePath());
    return;
  }
  setRenderer(view->runtimeId(), sel, static_cast<void*>(p.renderer.get()));

  // A composition without published inputs gives an empty view: no panel for it.
  const Size viewSize = view->frame().size;
  if (!(viewSize.width > 0 && viewSize.height > 0)) {
    services::logLine("Vesperplay: the composition publishes no inputs; there is no parameter panel to show");
    return;
  }

  ParameterPanelView::Hooks hooks;
  hooks.valueChanged = [&inputs](const std::string& key, Ref<Object> value) {
    inputs.post(key, std::move(value));
  };
  hooks.saveDefaults = [defaults](const Dictionary& values, std::string* error) {
    if (defaults->save(values)) return true;
    *error = "cannot write " + defaults->filePath();
    return false;
  };
  auto content = foundation::make<ParameterPanelView>(Ref<VLParameterView>(view), std::move(hooks));
  if (saved->count() && content->applySavedValues(*saved))
    services::logLine("Vesperplay: inputs start from the defaults saved in " + defaults->filePath());

  const Size size = content->frame().size;
  const uint32_t style = host::kTitledWindowMask | host::kClosableWindowMask;
  // Beside the presentation window, tops level; on the left when the right side has no room, and
  // always inside the visible part of the window's screen.
  constexpr float kGap = 8.0f;
  const Rect main = p.appWindow->frame();
  Rect frame = host::Window::frameRectForContentRect(Rect{{0, 0}, size}, style);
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
  p.parameterPanel->setContentView(content);
  p.parameterPanel->makeFirstResponder(content.get());
  p.parameterPanel->orderFront(nullptr);
}

}  // namespace vp::runner
