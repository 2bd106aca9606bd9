// QCRenderer: one composition's graph, evaluated and drawn once per renderAtTime call.
#include <cstring>
#include <mutex>

#include "engine/frame_watch.h"
#include "engine/gl/state.h"
#include "engine/internal.h"
#include "foundation/input_events.h"

namespace vp::engine {

using foundation::as;
using foundation::Kind;

namespace {
FrameBeginHook gFrameBeginHook = nullptr;

using namespace foundation::input;

// Decodes the first UTF-8 sequence into a code point. For example, "é" (C3 A9) gives
// ((0x03)<<6)|0x29 = 0xE9. A truncated or invalid lead byte gives 0, which makes `decodeEvent`
// fall back to the key code.
uint32_t firstCodeUnit(std::string_view utf8) {
  if (utf8.empty()) return 0;
  auto b = [&](size_t i) { return uint32_t(uint8_t(utf8[i])); };
  uint32_t c = b(0);
  if (c < 0x80) return c;
  if ((c & 0xE0) == 0xC0 && utf8.size() >= 2) return ((c & 0x1F) << 6) | (b(1) & 0x3F);
  if ((c & 0xF0) == 0xE0 && utf8.size() >= 3)
    return ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  if ((c & 0xF8) == 0xF0 && utf8.size() >= 4)
    return ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  return 0;
}

// Virtual key codes of the arrow keys, for events that carry no characters.
uint32_t arrowForKeyCode(int64_t code) {
  switch (code) {
    case 126:
      return 0xF700;  // up
    case 125:
      return 0xF701;  // down
    case 123:
      return 0xF702;  // left
    case 124:
      return 0xF703;  // right
    default:
      return 0;
  }
}

}  // namespace

// The hook runs at the start of every frame, just before the root graph executes.
void setFrameBeginHook(FrameBeginHook hook) { gFrameBeginHook = hook; }
FrameBeginHook frameBeginHook() { return gFrameBeginHook; }

// Reads the run-time event argument. The host hands events over as dictionaries of their fields.
InputEvent decodeEvent(const Object* o) {
  InputEvent e;
  auto* d = as<Dictionary>(o);
  // A non-dictionary argument yields a default-constructed event.
  if (!d) return e;
  int64_t type = foundation::integerValue(d->objectForKey(field::kType));
  e.modifierFlags = uint32_t(foundation::integerValue(d->objectForKey(field::kModifierFlags)));
  e.deltaX = foundation::floatValue(d->objectForKey(field::kDeltaX));
  e.deltaY = foundation::floatValue(d->objectForKey(field::kDeltaY));
  e.button = int(foundation::integerValue(d->objectForKey(field::kButtonNumber)));
  switch (type) {
    case kKeyDown:
    case kKeyUp: {
      e.kind = type == kKeyDown ? InputEvent::Kind::KeyDown : InputEvent::Kind::KeyUp;
      // Characters ignoring modifiers are preferred, so Shift or Option does not change which key
      // is recorded.
      auto* chars = as<String>(d->objectForKey(field::kCharactersIgnoringModifiers));
      if (!chars) chars = as<String>(d->objectForKey(field::kCharacters));
      e.character = chars ? firstCodeUnit(chars->view()) : 0;
      if (!e.character)
        e.character = arrowForKeyCode(foundation::integerValue(d->objectForKey(field::kKeyCode)));
      break;
    }
    // For these events the button comes from the event type and overrides the dictionary's button
    // number. Other events keep the dictionary's number.
    case kLeftMouseDown:
      e.kind = InputEvent::Kind::MouseDown;
      e.button = 0;
      break;
    case kLeftMouseUp:
      e.kind = InputEvent::Kind::MouseUp;
      e.button = 0;
      break;
    case kRightMouseDown:
      e.kind = InputEvent::Kind::MouseDown;
      e.button = 1;
      break;
    case kRightMouseUp:
      e.kind = InputEvent::Kind::MouseUp;
      e.button = 1;
      break;
    case kOtherMouseDown:
      e.kind = InputEvent::Kind::MouseDown;
      e.button = 2;
      break;
    case kOtherMouseUp:
      e.kind = InputEvent::Kind::MouseUp;
      e.button = 2;
      break;
    case kMouseMoved:
    case kLeftMouseDragged:
    case kRightMouseDragged:
    case kOtherMouseDragged:
      e.kind = InputEvent::Kind::MouseMoved;
      break;
    case kScrollWheel:
      e.kind = InputEvent::Kind::Scroll;
      break;
    default:
      e.kind = InputEvent::Kind::Other;
      break;
  }
  return e;
}

struct QCRenderer::State {
  Ref<QCComposition> composition;
  Ref<QCPatch> root;
  RenderContext ctx;
  // There is one slot per 16-bit code unit, and the vector is never resized, so the `ctx.keysDown`
  // pointer set in the constructor stays valid.
  std::vector<uint8_t> keysDown = std::vector<uint8_t>(65536, 0);
  int width = 640, height = 480;
  double pixelScale = 1.0;
  std::unique_ptr<gl::State> gl;
};

Ref<QCRenderer> QCRenderer::rendererWithContext(void* glContext, void* pixelFormat, void* colorSpace,
                                                QCComposition* composition) {
  // Because of this check, construction through this factory never reaches the constructor's
  // placeholder-root branch. Any construction error is logged and gives null.
  if (!composition) return nullptr;
  try {
    return make<QCRenderer>(glContext, pixelFormat, colorSpace, composition);
  } catch (const std::exception& e) {
    logEngine("cannot create a renderer: %s", e.what());
    return nullptr;
  }
}

QCRenderer::QCRenderer(void* glContext, void*, void*, QCComposition* composition)
    : s_(std::make_unique<State>()), glContext_(glContext) {
  // Runs first so that the built-in patch classes and runtime classes exist before the graph is
  // built.
  registerRuntimeClasses();
  s_->composition = Ref<QCComposition>(composition);
  if (composition) {
    LoadedGraph g = buildCompositionGraph(composition->rootDictionary());
    s_->root = std::move(g.root);
  } else {
    // Without a composition, an empty root patch keeps `patch()` and the published-port queries
    // working on an empty graph.
    PatchDescription d;
    d.className = "QCPatch";
    d.key = "RootPatch";
    d.state = make<Dictionary>();
    s_->root = Ref<QCPatch>(new QCPatch(d));
    s_->root->finishBuilding();
  }
  s_->ctx.keysDown = s_->keysDown.data();
  // GL state exists only when a context is given. Without it, `ctx.hasGL` stays false every frame.
  if (glContext_) s_->gl = std::make_unique<gl::State>();
}

QCRenderer::~QCRenderer() {
  // Whether the context is current here is unknown, and freeing GL objects without it is undefined:
  // the few shape buffers are kept (reachable) instead.
  if (s_ && s_->gl) {
    // These are shared by every renderer. The vector is never freed, and the mutex serialises
    // destructors that run on different threads.
    static std::mutex lock;
    static auto* kept = new std::vector<std::unique_ptr<gl::State>>;
    std::lock_guard g(lock);
    s_->gl->images().abandon();  // the images themselves can go
    kept->push_back(std::move(s_->gl));
  }
}

QCComposition* QCRenderer::composition() const { return s_->composition.get(); }
QCPatch* QCRenderer::patch() { return s_->root.get(); }

// Scales outside (0, 16] fall back to 1, so both 0 and 20 become 1.0.
void QCRenderer::setPixelScale(double scale) { s_->pixelScale = scale > 0 && scale <= 16 ? scale : 1.0; }

void QCRenderer::setViewportSize(int width, int height) {
  s_->width = width > 0 ? width : 0;
  s_->height = height > 0 ? height : 0;
}

bool QCRenderer::renderAtTime(double time, const Dictionary* args) {
  RenderContext& ctx = s_->ctx;
  // Both counters rise on every call. `frameStamp` comes from `stampCounter`.
  ctx.frame++;
  ctx.frameStamp = ++ctx.stampCounter;
  ctx.compositionTime = time;
  ctx.arguments = args;
  ctx.viewportWidth = s_->width;
  ctx.viewportHeight = s_->height;
  ctx.pixelScale = s_->pixelScale;
  ctx.hasGL = false;
  ctx.gl = nullptr;
  if (s_->gl) {
    s_->gl->beginFrame(s_->width, s_->height);
    ctx.hasGL = true;
    ctx.gl = s_->gl.get();
  }
  // Scroll is a per-event delta, so it is cleared each frame. The pointer position and button
  // states carry over until a new location or event arrives.
  ctx.pointer.scrollX = ctx.pointer.scrollY = 0;
  ctx.event = InputEvent{};
  if (args) {
    if (auto* loc = as<foundation::Value>(args->objectForKey(QCRuntimeMouseLocationKey))) {
      ctx.pointer.x = loc->pointValue().x;
      ctx.pointer.y = loc->pointValue().y;
    }
    if (auto* ev = args->objectForKey(QCRuntimeEventKey)) {
      ctx.event = decodeEvent(ev);
      const InputEvent& e = ctx.event;
      uint32_t ch = e.character;
      // Letters are lowered so Shift does not split a key into two slots: a KeyDown of 'Q' sets
      // `keysDown['q']`. Code points of 65536 and above are not tracked.
      if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';
      if (ch < 65536 && (e.kind == InputEvent::Kind::KeyDown || e.kind == InputEvent::Kind::KeyUp))
        s_->keysDown[ch] = e.kind == InputEvent::Kind::KeyDown;
      if (e.button >= 0 && e.button < 3) {
        if (e.kind == InputEvent::Kind::MouseDown) ctx.pointer.button[e.button] = true;
        if (e.kind == InputEvent::Kind::MouseUp) ctx.pointer.button[e.button] = false;
      }
      if (e.kind == InputEvent::Kind::Scroll) {
        ctx.pointer.scrollX = e.deltaX;
        ctx.pointer.scrollY = e.deltaY;
      }
    }
  }
  frame_watch::frameBegan(ctx.frame, time);
  // The destructor reports the frame's end on every exit: normal return, the disabled-root early
  // return, or an exception.
  struct EndMark {
    ~EndMark() { frame_watch::frameEnded(); }
  } endMark;
  try {
    if (gFrameBeginHook) gFrameBeginHook(ctx);
    QCPatch* root = s_->root.get();
    // Published inputs are fetched before the enable check, so a value set this frame takes effect
    // at once.
    for (const auto& in : root->inputs()) in->fetch();
    // A disabled root still counts as a successful frame.
    if (root->enableInput() && !root->enableInput()->booleanValue()) return true;
    const bool ok = root->executeSubpatches(ctx, time);
    if (s_->gl) s_->gl->endFrame();
    return ok;
  } catch (const std::exception& e) {
    logEngine("frame at %.3f s failed: %s", time, e.what());
    return false;
  }
}

// The loop does not stop at the first match, so with duplicate keys the last published input wins.
// The object is converted to that port's type and stored as its constant.
bool QCRenderer::setValueForInputKey(Object* value, std::string_view key) {
  InputPort* in = nullptr;
  for (const auto& pi : s_->root->publishedInputs())
    if (pi.outer->key() == key) in = pi.outer;
  if (!in) return false;
  PortValue v;
  objectToValue(v, value, in->type());
  in->setConstant(v);
  return true;
}

Ref<Object> QCRenderer::valueForOutputKey(std::string_view key) {
  for (const auto& po : s_->root->publishedOutputs())
    if (po.outer->key() == key) {
      const PortValue& v = po.outer->value();
      // Structure, image and mesh outputs with no object give null instead of an empty converted
      // value.
      if ((v.carried == PortType::Structure || v.carried == PortType::Image || v.carried == PortType::Mesh) &&
          !v.object)
        return nullptr;
      return valueToObject(v);
    }
  return nullptr;
}

Ref<Object> QCRenderer::valueForInputKey(std::string_view key) {
  for (const auto& pi : s_->root->publishedInputs())
    if (pi.outer->key() == key) return valueToObject(pi.outer->value());
  return nullptr;
}

Ref<Array> QCRenderer::inputKeys() {
  auto a = make<MutableArray>();
  for (const auto& pi : s_->root->publishedInputs()) a->addObject(String::with(pi.outer->key()));
  return a;
}

Ref<Array> QCRenderer::outputKeys() {
  auto a = make<MutableArray>();
  for (const auto& po : s_->root->publishedOutputs()) a->addObject(String::with(po.outer->key()));
  return a;
}

// Builds one dictionary per published key. It holds the type, the display name (taken from
// `portAttributes` or else the key), an optional menu and description, splitter min/max, and for
// inputs the constant as default.
Ref<Dictionary> QCRenderer::attributes() {
  auto out = make<MutableDictionary>();
  const Dictionary* portAttributes =
      s_->composition ? as<Dictionary>(s_->composition->rootDictionary()->objectForKey("portAttributes"))
                      : nullptr;
  auto describe = [&](const Port* outer, const Port* inner) {
    auto d = make<MutableDictionary>();
    d->setObject(String::with(portTypeAttribute(outer->type())), QCPortAttributeTypeKey);
    auto* pa = portAttributes ? as<Dictionary>(portAttributes->objectForKey(outer->key())) : nullptr;
    auto* name = pa ? as<String>(pa->objectForKey("name")) : nullptr;
    d->setObject(name ? Ref<Object>(name) : Ref<Object>(String::with(outer->key())), QCPortAttributeNameKey);
    if (auto* menu = pa ? as<Array>(pa->objectForKey("menu")) : nullptr)
      d->setObject(Ref<Object>(menu), QCPortAttributeMenuItemsKey);
    if (auto* desc = pa ? as<String>(pa->objectForKey("description")) : nullptr)
      d->setObject(Ref<Object>(desc), "description");
    if (inner && inner->owner()->className() == "QCSplitter") {
      const Dictionary* st = inner->owner()->state();
      if (st->objectForKey("inputMin"))
        d->setObject(foundation::Number::withDouble(stateNumber(st, "inputMin", 0)),
                     QCPortAttributeMinimumValueKey);
      if (st->objectForKey("inputMax"))
        d->setObject(foundation::Number::withDouble(stateNumber(st, "inputMax", 0)),
                     QCPortAttributeMaximumValueKey);
    }
    out->setObject(d, outer->key());
  };
  for (const auto& pi : s_->root->publishedInputs()) {
    const auto* in = static_cast<const InputPort*>(pi.outer);
    // A published input may feed several inner ports; the first one decides the splitter
    // attributes.
    describe(in, pi.inner.empty() ? nullptr : pi.inner.front());
    if (auto* d = as<MutableDictionary>(out->objectForKey(in->key())))
      if (auto v = valueToObject(in->constant())) d->setObject(v, QCPortAttributeDefaultValueKey);
  }
  for (const auto& po : s_->root->publishedOutputs()) describe(po.outer, po.inner);
  return out;
}

Ref<Array> QCRenderer::unknownClassNames() {
  // Without a composition this returns an empty array rather than null.
  return s_->composition ? s_->composition->unknownClassNames() : Ref<Array>(make<MutableArray>());
}

}  // namespace vp::engine
