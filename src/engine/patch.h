// The patch API: what every patch family (numbers, time, structures, colours, input, code, drawing,
// environments) is written against. A patch is a node with typed input and output ports and an
// execute hook; graphs of patches are evaluated by pulling: consumers run in layer order each frame and
// pull the processors and providers that feed them, each at most once per evaluation. The pull order
// of a macro's children is worked out once, when the graph is wired, and each run follows that list.
//
// Per-frame code paths here are plain member accesses and virtual calls: no string look-ups and no
// heap allocation while values are numbers, indices, booleans or colours.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/object.h"

namespace vp::engine {

using foundation::Array;
using foundation::Data;
using foundation::Dictionary;
using foundation::make;
using foundation::MutableArray;
using foundation::MutableDictionary;
using foundation::Object;
using foundation::Ref;
using foundation::String;

namespace gl {
class State;  // GL state helpers, owned by the drawing side (src/engine/gl/)
}

class Patch;
class MacroPatch;
class Graph;

// ---------------------------------------------------------------------------------------------
// Values

enum class PortType : uint8_t { Number, Index, Boolean, String, Color, Structure, Image, Mesh, Virtual };

// The port class names stored in files ("QCNumberPort" ...) and back. Unknown names give Virtual.
PortType portTypeFromClassName(std::string_view name) noexcept;
const char* portClassName(PortType t) noexcept;
// The attribute type strings the renderer reports ("QCPortTypeNumber" ...).
const char* portTypeAttribute(PortType t) noexcept;

struct RGBA {
  float r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const RGBA&, const RGBA&) = default;
};

// The rectangle an image covers, in pixels of the working space (origin bottom-left, Y up). Loaded
// and rendered images start at the origin; a crop or a transform (image filters) may move it, and a
// generator may be infinite (width or height +inf).
struct ImageExtent {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ImageExtent&, const ImageExtent&) = default;
};

// An image travelling between patches: an immutable recipe (decoded pixels, rendered text, a render
// target, later a filter applied to other images) with its extent, evaluated on the GPU only where
// it is drawn. The kinds and their evaluation live on the drawing side (src/engine/gl/image.h); the
// evaluator only moves references around and compares them by identity, so a producer whose inputs
// did not change hands on the same object and nothing downstream is redone.
class Image : public Object {
 public:
  explicit Image(const ImageExtent& extent) noexcept : extent_(extent) {}
  const ImageExtent& extent() const noexcept { return extent_; }
  // Whole pixels wide and high (0 for an empty or infinite extent).
  int width() const noexcept { return pixelCount(extent_.width); }
  int height() const noexcept { return pixelCount(extent_.height); }

 private:
  static int pixelCount(double v) noexcept {
    return v > 0 && v < 1073741824.0 ? static_cast<int>(v + 0.5) : 0;
  }
  ImageExtent extent_;
};

class MeshValue;  // meshes travelling between patches (engine/mesh_value.h)

// A value on a port. `carried` says what the value is; for every port but a virtual one it equals
// the port's own type. Numbers, indices and booleans live in `number`, colours in `color`, and
// strings, structures (Dictionary or Array), images and meshes in `object`.
struct PortValue {
  PortType carried = PortType::Number;
  double number = 0;
  RGBA color{0, 0, 0, 1};
  Ref<Object> object;
};

// Turns picture-file bytes (a Data object: what files store for image inputs) into an image; null
// when they are not a picture. The drawing side installs it; without one such data gives no image.
using ImageDataDecoder = Ref<Object> (*)(const Data& bytes);
void setImageDataDecoder(ImageDataDecoder decoder);

// Conversions between port types, as connections and run-time input apply them.
double toNumber(const PortValue& v) noexcept;
uint32_t toIndex(const PortValue& v) noexcept;
bool toBoolean(const PortValue& v) noexcept;
RGBA toColor(const PortValue& v) noexcept;
Ref<String> toString(const PortValue& v);
// Converts `src` into `dst` as a port of type `type` expects it (Virtual keeps what it gets).
void convertValue(PortValue& dst, const PortValue& src, PortType type);
// Object form of a value (Number, String, Color, Dictionary/Array, Image) and back.
Ref<Object> valueToObject(const PortValue& v);
void objectToValue(PortValue& dst, const Object* o, PortType type);

// ---------------------------------------------------------------------------------------------
// Ports

class Port {
 public:
  Port(Patch* owner, std::string key, PortType type) : type_(type), owner_(owner), key_(std::move(key)) {
    value_.carried = type == PortType::Virtual ? PortType::Number : type;
  }
  virtual ~Port() = default;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  Patch* owner() const noexcept { return owner_; }
  const std::string& key() const noexcept { return key_; }
  PortType type() const noexcept { return type_; }
  const PortValue& value() const noexcept { return value_; }

  double numberValue() const noexcept {
    return value_.carried <= PortType::Boolean ? value_.number : toNumber(value_);
  }
  uint32_t indexValue() const noexcept {
    if (value_.carried <= PortType::Boolean) {
      double n = value_.number;
      return n > 0 ? (n < 4294967295.0 ? uint32_t(n) : 4294967295u) : 0u;
    }
    return toIndex(value_);
  }
  bool booleanValue() const noexcept {
    return value_.carried <= PortType::Boolean ? value_.number != 0 : toBoolean(value_);
  }
  RGBA colorValue() const noexcept {
    return value_.carried == PortType::Color ? value_.color : toColor(value_);
  }
  // The object of a string, structure, image or virtual port; nullptr when there is none.
  Object* objectValue() const noexcept { return value_.object.get(); }
  const String* stringObject() const noexcept;  // nullptr unless the value is a string
  std::string stringValue() const;              // converted as a string port would
  const Dictionary* dictionaryValue() const noexcept;
  const Array* arrayValue() const noexcept;
  const Image* imageValue() const noexcept;
  const MeshValue* meshValue() const noexcept;

 protected:
  // What a run reads and writes comes first, so that it shares a cache line with the object's start.
  PortType type_;
  bool changed_ = true;    // inputs: see InputPort::changed()
  bool sameType_ = false;  // inputs: number-to-number style copy, decided when connected
  PortValue value_;
  Patch* owner_;
  std::string key_;
};

class OutputPort;

class InputPort final : public Port {
 public:
  using Port::Port;
  // The constant used while nothing is connected (stored value, class default or run-time input).
  void setConstant(const PortValue& v);
  void setNumberConstant(double v);
  const PortValue& constant() const noexcept { return constant_; }
  OutputPort* source() const noexcept { return source_; }
  // True when the last fetch changed the value (compared by number, colour or object identity).
  bool changed() const noexcept { return changed_; }
  // The evaluator's hook: take the value from the connection or the constant.
  void fetch() noexcept {
    if (!source_) {
      changed_ = false;  // the constant was applied when it was set
      return;
    }
    fetchFrom(sourceValue());
  }
  // The same for a connected input, given its source's value (the evaluator keeps both at hand).
  void fetchFrom(const PortValue& source) noexcept {
    if (sameType_) {
      const double n = source.number;
      changed_ = value_.number != n;
      value_.number = n;
      return;
    }
    assign(source);
  }
  void connect(OutputPort* from) noexcept;
  void disconnect() noexcept;
  // Published-port forwarding: a value handed in from outside the patch (macro inputs).
  void assign(const PortValue& v) noexcept;

 private:
  friend class Graph;
  const PortValue& sourceValue() const noexcept;
  OutputPort* source_ = nullptr;
  PortValue constant_;
};

class OutputPort final : public Port {
 public:
  using Port::Port;
  void setNumber(double v) noexcept {
    value_.carried = numberCarried();
    value_.number = v;
  }
  void setIndex(uint32_t v) noexcept {
    value_.carried = PortType::Index;
    value_.number = double(v);
  }
  void setBoolean(bool v) noexcept {
    value_.carried = PortType::Boolean;
    value_.number = v ? 1.0 : 0.0;
  }
  void setColor(RGBA c) noexcept {
    value_.carried = PortType::Color;
    value_.color = c;
  }
  // Strings, structures and images; the object must not change after it is set.
  void setObject(Ref<Object> o, PortType carried) noexcept;
  void setValue(const PortValue& v) noexcept;  // converted to the port's type
  void setString(std::string_view s);

 private:
  PortType numberCarried() const noexcept { return type_ == PortType::Virtual ? PortType::Number : type_; }
};

inline const PortValue& InputPort::sourceValue() const noexcept { return source_->value(); }

// ---------------------------------------------------------------------------------------------
// What a frame hands to patches

struct PointerState {
  float x = 0, y = 0;  // normalised to the window: 0..1 inside it, not clamped
  bool button[3] = {false, false, false};
  float scrollX = 0, scrollY = 0;  // scroll this frame
};

// A keyboard or mouse event decoded from the run-time event argument, once per frame.
struct InputEvent {
  enum class Kind : uint8_t { None, KeyDown, KeyUp, MouseDown, MouseUp, MouseMoved, Scroll, Other };
  Kind kind = Kind::None;
  uint32_t character = 0;  // first character of a key event (UTF-32; arrows as F700..F703)
  int button = 0;          // 0 left, 1 right, 2 other
  float deltaX = 0, deltaY = 0;
  uint32_t modifierFlags = 0;
};

struct RenderContext {
  // Viewport of the frame being rendered, in pixels.
  int viewportWidth = 0, viewportHeight = 0;
  // Pixels per point of the display drawn on (2 on a HiDPI screen): vector sources (PDF pages) are
  // rasterised at this density and Screen Info reports it.
  double pixelScale = 1.0;
  // True when a GL context is current and drawing patches may issue GL calls.
  bool hasGL = false;
  // Filled by the drawing side; may be null when hasGL is false.
  gl::State* gl = nullptr;
  double compositionTime = 0;  // seconds
  const Dictionary* arguments = nullptr;
  PointerState pointer;
  InputEvent event;
  uint64_t frame = 0;  // counts rendered frames, from 1
  // Keys held down, indexed by UTF-16 code unit (letters in lower case); 65536 entries.
  const uint8_t* keysDown = nullptr;
  // Evaluation stamps: every subgraph run takes a fresh one; frameStamp is the frame's, which tells a
  // macro's first run in a frame (when its providers run) from the later ones.
  uint64_t stampCounter = 0;
  uint64_t frameStamp = 0;
};

// The link between a Mouse Interaction patch and the layers wired to its interaction output
// ("_inputInteraction"). Layers report the area they covered on screen while drawing (window-
// normalised, 0..1 with y up); the patch tests the pointer against the areas of the previous frame,
// since it runs before the layers it drives. A fixed number of areas keeps drawing allocation-free.
class InteractionLink final : public Object {
 public:
  static constexpr int kMaxAreas = 64;
  // Called by the patch once per frame: this frame's reports become the ones tested next.
  void nextFrame(uint64_t frame) noexcept {
    if (frame == frame_) return;
    frame_ = frame;
    previous_ = current_;
    current_.count = 0;
  }
  // A convex quadrilateral (four corners in order) a layer drew.
  void addQuad(const float x[4], const float y[4]) noexcept {
    if (current_.count >= kMaxAreas) return;
    Area& a = current_.areas[current_.count++];
    for (int i = 0; i < 4; ++i) a.x[i] = x[i], a.y[i] = y[i];
  }
  bool hits(float px, float py) const noexcept {
    for (int i = 0; i < previous_.count; ++i)
      if (previous_.areas[i].contains(px, py)) return true;
    return false;
  }

 private:
  struct Area {
    float x[4], y[4];
    bool contains(float px, float py) const noexcept {
      int sign = 0;
      for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) & 3;
        const float c = (x[j] - x[i]) * (py - y[i]) - (y[j] - y[i]) * (px - x[i]);
        const int s = c > 0 ? 1 : (c < 0 ? -1 : 0);
        if (s != 0 && sign != 0 && s != sign) return false;
        if (s != 0) sign = s;
      }
      return sign != 0;
    }
  };
  struct Areas {
    Area areas[kMaxAreas];
    int count = 0;
  };
  Areas current_, previous_;
  uint64_t frame_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Patches

enum class PatchKind : uint8_t {
  Consumer,     // draws; runs every frame in layer order
  Processor,    // computes from its inputs; runs when pulled, at most once per evaluation
  Provider,     // reads the outside world; runs when pulled, at most once per frame
  Environment,  // a macro that sets up state for its children and runs them (camera, iterator)
};

enum class Timebase : uint8_t { Parent, Local, External };

// What a patch is made from: the node record of the file.
struct PatchDescription {
  std::string className;
  std::string identifier;  // empty when the node has none
  std::string key;         // the node's name in its graph
  Ref<Dictionary> state;   // never null (an empty dictionary when absent)
};

class Patch : public Object {
 public:
  explicit Patch(const PatchDescription& d);
  ~Patch() override;

  const std::string& className() const noexcept { return className_; }
  const std::string& identifier() const noexcept { return identifier_; }
  const std::string& key() const noexcept { return key_; }
  const Dictionary* state() const noexcept { return state_.get(); }
  PatchKind patchKind() const noexcept { return kind_; }
  Timebase timebase() const noexcept { return timebase_; }
  MacroPatch* parent() const noexcept { return parent_; }
  // The patch's user information (editor data, ".options" on the root patch).
  MutableDictionary* userInfo() const noexcept { return userInfo_.get(); }

  const std::vector<std::unique_ptr<InputPort>>& inputs() const noexcept { return inputs_; }
  const std::vector<std::unique_ptr<OutputPort>>& outputs() const noexcept { return outputs_; }
  InputPort* inputNamed(std::string_view key) const noexcept;    // set-up only
  OutputPort* outputNamed(std::string_view key) const noexcept;  // set-up only
  // Creates a port on demand for a key found in the file (dynamic ports of plug-ins, unknown
  // classes). Patches with fixed ports may refuse by returning nullptr.
  virtual InputPort* inputForUnknownKey(std::string_view key);
  virtual OutputPort* outputForUnknownKey(std::string_view key);

  // "_enable": a disabled consumer or macro does not run.
  InputPort* enableInput() const noexcept { return enable_; }
  // "_time": present when the timebase is external.
  InputPort* timeInput() const noexcept { return time_; }

  // One evaluation. `time` is the patch's own time (already mapped by its timebase). Returns false
  // on failure; the frame goes on.
  virtual bool execute(RenderContext& ctx, double time) = 0;
  // Called when the composition (re)starts so that stateful patches forget their history.
  virtual void reset() {}
  // Called once after the graph is wired (ports connected, stored values applied).
  virtual void didLoad() {}
  // True for patches the engine knows nothing about: they keep their outputs at defaults.
  virtual bool isInert() const noexcept { return false; }

 private:
  // What every run reads comes first, so that it shares a cache line with the object's start.
  PatchKind kind_ = PatchKind::Processor;
  Timebase timebase_ = Timebase::Parent;
  InputPort* enable_ = nullptr;
  InputPort* time_ = nullptr;
  MacroPatch* parent_ = nullptr;

 public:
  // Evaluation bookkeeping (used by the evaluator).
  // Set when the constant of an unconnected input changed: its changed() stays true for one run.
  bool constantsChanged = true;
  double localStartTime = -1;
  // The connected inputs with the patch that feeds each (null when the macro around feeds it),
  // gathered once the graph is wired; the macro around orders its children from them.
  struct PullLink {
    InputPort* input;
    Patch* source;
  };
  std::vector<PullLink> pullLinks;
  void gatherPullLinks();

 protected:
  InputPort* addInput(std::string key, PortType type);
  InputPort* addNumberInput(std::string key, double def);
  InputPort* addIndexInput(std::string key, uint32_t def);
  InputPort* addBooleanInput(std::string key, bool def);
  InputPort* addStringInput(std::string key, std::string_view def);
  InputPort* addColorInput(std::string key, RGBA def);
  OutputPort* addOutput(std::string key, PortType type);
  void setPatchKind(PatchKind k) noexcept { kind_ = k; }
  // Adds "_enable" (consumers and macros have it).
  void addEnableInput();

 private:
  friend class MacroPatch;
  friend class Graph;
  std::string className_, identifier_, key_;
  Ref<Dictionary> state_;
  Ref<MutableDictionary> userInfo_;
  std::vector<std::unique_ptr<InputPort>> inputs_;
  std::vector<std::unique_ptr<OutputPort>> outputs_;
};

// A patch holding a subgraph: plain macros, virtual patches, iterators and the environments
// (camera, trackball, lighting, render-in-image). Published inputs forward into the children,
// published outputs expose a child's output. Environments override execute() to set up their state,
// call executeSubpatches() and restore.
class MacroPatch : public Patch {
 public:
  explicit MacroPatch(const PatchDescription& d);
  ~MacroPatch() override;

  const std::vector<Ref<Patch>>& children() const noexcept { return children_; }
  Patch* childNamed(std::string_view key) const noexcept;  // set-up only
  // Consumers and environments among the children, in layer order.
  const std::vector<Patch*>& layers() const noexcept { return layers_; }
  // True when something in the subgraph draws (such a macro runs every frame like a consumer).
  bool containsConsumers() const noexcept { return !layers_.empty(); }

  // Runs the subgraph once: forwards published inputs, runs the layers in order, pulls what
  // published outputs need and copies them out. `time` is this macro's own time.
  bool executeSubpatches(RenderContext& ctx, double time);
  bool execute(RenderContext& ctx, double time) override { return executeSubpatches(ctx, time); }
  void reset() override;

  struct PublishedInput {
    InputPort* outer;               // this macro's port
    OutputPort* proxy;              // hidden output the children's ports are connected to
    std::vector<InputPort*> inner;  // the children's ports it feeds
  };
  struct PublishedOutput {
    OutputPort* outer;
    OutputPort* inner;  // may be null when the file names a missing node or port
  };
  const std::vector<PublishedInput>& publishedInputs() const noexcept { return publishedInputs_; }
  const std::vector<PublishedOutput>& publishedOutputs() const noexcept { return publishedOutputs_; }
  // The hidden output that feeds the children connected to a published input.
  OutputPort* proxyFor(const InputPort* outer) const noexcept;

  // Set-up (graph building).
  void addChild(Ref<Patch> child);
  InputPort* publishInput(std::string_view key, InputPort* inner);
  OutputPort* publishOutput(std::string_view key, OutputPort* inner);
  // Orders the layers, gathers the pull links and works out the evaluation order. Wiring changed
  // afterwards (a connection made or removed) is picked up by the next run.
  void finishBuilding();

 protected:
  std::vector<Ref<Patch>> children_;
  std::vector<Patch*> layers_;
  std::vector<PublishedInput> publishedInputs_;
  std::vector<PublishedOutput> publishedOutputs_;
  std::vector<std::unique_ptr<OutputPort>> proxies_;
  friend class Graph;

 private:
  friend class InputPort;
  // The pull walk of one run flattened: each child after the patches that feed it, in the order
  // pulling from the layers and then from the published outputs' owners reaches them, with the
  // connected inputs it takes just before it runs. A layer's or a published output owner's own
  // result is the run's result, as a pull from the top would return it.
  struct Step {
    Patch* patch;
    uint32_t firstFetch, endFetch;  // into fetches
    bool counts;
  };
  struct Fetch {
    InputPort* input;
    const PortValue* source;  // the output it is connected to
  };
  struct Schedule {
    std::vector<Step> steps;
    std::vector<Fetch> fetches;
  };
  void buildSchedule(Schedule& s, bool providersDue) const;
  bool runSchedule(const Schedule& s, RenderContext& ctx, double time);
  // Providers run once per frame: the first run in a frame runs them, later runs (an iterator's
  // next index) keep their values, and what only they pull does not run again either.
  Schedule firstRunInFrame_, laterRunsInFrame_;
  uint64_t lastRunFrame_ = 0;
  bool scheduleStale_ = true;
};

// Maps a parent time to the patch's own time by its timebase.
double localPatchTime(Patch* p, const RenderContext& ctx, double parentTime) noexcept;
inline double patchTime(Patch* p, const RenderContext& ctx, double parentTime) noexcept {
  return p->timebase() == Timebase::Parent ? parentTime : localPatchTime(p, ctx, parentTime);
}

// ---------------------------------------------------------------------------------------------
// Registry of patch classes

using PatchFactory = Ref<Patch> (*)(const PatchDescription& d);

class PatchRegistry {
 public:
  static PatchRegistry& shared();
  // Registers a class name; a later registration of the same name replaces the earlier one
  // (a plug-in can override a built-in class). Thread-safe; set-up only.
  void registerClass(std::string_view className, PatchFactory factory);
  PatchFactory factoryFor(std::string_view className) const;
  bool knows(std::string_view className) const { return factoryFor(className) != nullptr; }
  std::vector<std::string> classNames() const;

 private:
  PatchRegistry();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

template <class P>
Ref<Patch> makePatch(const PatchDescription& d) {
  return Ref<Patch>(new P(d));
}

// Family registration, called once by the engine before the first composition loads.
void registerNumberPatches(PatchRegistry& r);
void registerTimePatches(PatchRegistry& r);
void registerStructurePatches(PatchRegistry& r);
void registerColorPatches(PatchRegistry& r);
void registerInputPatches(PatchRegistry& r);
void registerCodePatches(PatchRegistry& r);
void registerControlPatches(PatchRegistry& r);       // control.cpp
void registerStringPatches(PatchRegistry& r);        // strings.cpp
void registerNetworkPatches(PatchRegistry& r);       // network.cpp
void registerFilePatches(PatchRegistry& r);          // files.cpp
void registerReplicatorPatches(PatchRegistry& r);    // replicator.cpp
void registerDrawingPatches(PatchRegistry& r);       // drawing.cpp
void registerShapePatches(PatchRegistry& r);         // shapes.cpp
void registerMeshPatches(PatchRegistry& r);          // meshes.cpp
void registerMeshDeformerPatches(PatchRegistry& r);  // mesh_deformers.cpp
void registerParticlePatches(PatchRegistry& r);      // particles.cpp
void registerEnvironmentPatches(PatchRegistry& r);   // environments.cpp
void registerImagePatches(PatchRegistry& r);         // images.cpp
void registerTextPatches(PatchRegistry& r);          // text.cpp
void registerFilterPatches(PatchRegistry& r);        // filters.cpp
void registerCompositionPatches(PatchRegistry& r);   // compositions.cpp
void registerSoundPatches(PatchRegistry& r);         // sound.cpp
void registerVideoPatches(PatchRegistry& r);         // video.cpp
void registerBuiltInPatches();                       // all of the above, once

// Called by the renderer at the start of every frame, after the context is filled and before any
// patch runs (the drawing side sets its projection and GL state there). One hook; set-up only.
using FrameBeginHook = void (*)(RenderContext& ctx);
void setFrameBeginHook(FrameBeginHook hook);
FrameBeginHook frameBeginHook();

// Helpers for reading a node's state dictionary at construction.
double stateNumber(const Dictionary* state, std::string_view key, double def) noexcept;
int64_t stateInteger(const Dictionary* state, std::string_view key, int64_t def) noexcept;
bool stateBool(const Dictionary* state, std::string_view key, bool def) noexcept;
std::string stateString(const Dictionary* state, std::string_view key, std::string_view def = {});

}  // namespace vp::engine
