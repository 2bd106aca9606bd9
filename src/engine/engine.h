// The composition framework's public face: what the runner (and tools) use to load a composition,
// render it into the current GL context, feed its inputs and read its outputs, plus the classes the
// runner adapts at start-up through the class runtime.
//
// Threads: a QCRenderer is used by one thread at a time (the caller serialises). Loading and plug-in
// loading belong to set-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/patch.h"
#include "foundation/class_runtime.h"
#include "foundation/object.h"

namespace vp::engine {

namespace rt = vp::foundation::rt;
using foundation::Array;
using foundation::Data;
using foundation::Dictionary;
using foundation::MutableArray;
using foundation::MutableDictionary;
using foundation::Object;
using foundation::Ref;
using foundation::String;

class Patch;
class MacroPatch;

// What an unknown class name is, so that reports can tell a user which classes a plug-in would bring
// and which the engine itself lacks.
enum class UnknownClassKind : uint8_t {
  ThirdParty,   // a plug-in's class: plays when its Linux plug-in is installed
  Stock,        // a framework class this build does not play
  LiveDevice,   // a framework class reading a capture or control device (camera, microphone, MIDI)
  GPUCompute,   // a framework class running GPU compute kernels
  VirtualPatch  // a virtual patch reference the file does not define
};
UnknownClassKind classifyUnknownClass(std::string_view className) noexcept;
// "third-party plug-in", "stock", "live capture device", "GPU compute", "virtual patch".
const char* unknownClassKindName(UnknownClassKind kind) noexcept;

// Keys of the renderer's arguments dictionary.
inline constexpr const char* QCRuntimeMouseLocationKey = "QCRuntimeMouseLocationKey";  // boxed point
inline constexpr const char* QCRuntimeEventKey = "QCRuntimeEventKey";

// Keys and values of the per-port attribute dictionaries (QCRenderer::attributes()).
inline constexpr const char* QCPortAttributeTypeKey = "QCPortAttributeTypeKey";
inline constexpr const char* QCPortAttributeNameKey = "QCPortAttributeNameKey";
inline constexpr const char* QCPortAttributeMenuItemsKey = "QCPortAttributeMenuItemsKey";
inline constexpr const char* QCPortAttributeMinimumValueKey = "QCPortAttributeMinimumValueKey";
inline constexpr const char* QCPortAttributeMaximumValueKey = "QCPortAttributeMaximumValueKey";
inline constexpr const char* QCPortAttributeDefaultValueKey = "QCPortAttributeDefaultValueKey";
inline constexpr const char* QCPortTypeBoolean = "QCPortTypeBoolean";
inline constexpr const char* QCPortTypeIndex = "QCPortTypeIndex";
inline constexpr const char* QCPortTypeNumber = "QCPortTypeNumber";
inline constexpr const char* QCPortTypeString = "QCPortTypeString";
inline constexpr const char* QCPortTypeColor = "QCPortTypeColor";
inline constexpr const char* QCPortTypeImage = "QCPortTypeImage";
inline constexpr const char* QCPortTypeMesh = "QCPortTypeMesh";
inline constexpr const char* QCPortTypeStructure = "QCPortTypeStructure";
inline constexpr const char* QCPortTypeVirtual = "QCPortTypeVirtual";

// Key of the root patch's userInfo entry holding the renderer options ("compositionURL" ...).
inline constexpr const char* QCRendererOptionsKey = ".options";

// ---------------------------------------------------------------------------------------------

class QCComposition : public Object {
 public:
  // A composition read from a property list (binary or XML); nullptr when the data is not a
  // composition (not a property list, no root dictionary or no "rootPatch" dictionary). A damaged
  // graph loads what it can.
  static Ref<QCComposition> compositionWithData(const Data* data);
  static Ref<QCComposition> compositionWithFile(std::string_view path);

  // The protocol identifiers the composition declares ("protocols"), strings only; never null.
  Ref<Array> protocols() const;
  // Class names in the file that no registered patch class answers (sorted, unique); never null.
  // Their nodes load as inert patches.
  Ref<Array> unknownClassNames() const;
  // Problems met while loading (missing nodes or ports, cycles, values of the wrong kind).
  const std::vector<std::string>& loadWarnings() const noexcept { return warnings_; }
  // The root dictionary as read (composition name, description, inputParameters, portAttributes...).
  const Dictionary* rootDictionary() const noexcept { return root_.get(); }

  ~QCComposition() override;
  QCComposition(Ref<Dictionary> root);

 private:
  friend class QCRenderer;
  Ref<Dictionary> root_;
  std::vector<std::string> unknown_;
  std::vector<std::string> warnings_;
};

// A plain macro patch; the renderer's root patch is one. Its userInfo() holds ".options".
class QCPatch : public MacroPatch {
 public:
  using MacroPatch::MacroPatch;
};

class QCRenderer : public Object {
 public:
  // A renderer for `composition` drawing into the GL context that is current when it renders.
  // `glContext` is the host's opaque handle (may be null: the graph is evaluated, nothing drawn);
  // `pixelFormat` and `colorSpace` are accepted for the caller's sake and otherwise unused.
  // Returns nullptr when the composition is null or its graph cannot be built.
  static Ref<QCRenderer> rendererWithContext(void* glContext, void* pixelFormat, void* colorSpace,
                                             QCComposition* composition);

  // Public for subclasses (test renderers). With a null composition the renderer has an empty root
  // patch: it renders nothing, has no ports, and patch()->userInfo() still works.
  QCRenderer(void* glContext, void* pixelFormat, void* colorSpace, QCComposition* composition);
  ~QCRenderer() override;

  // Evaluates and draws one frame at composition time `time` (seconds). `args` may hold
  // QCRuntimeMouseLocationKey and QCRuntimeEventKey. False when the frame failed (it still ran
  // as far as it could).
  virtual bool renderAtTime(double time, const Dictionary* args);
  // Sets a published input. Dictionaries and arrays are taken as they are at the call (mutable
  // containers are copied). False for an unknown key.
  virtual bool setValueForInputKey(Object* value, std::string_view key);
  // The current value of a published output (or input); nullptr for an unknown key or an empty
  // port. The returned object is never changed afterwards.
  virtual Ref<Object> valueForOutputKey(std::string_view key);
  virtual Ref<Object> valueForInputKey(std::string_view key);
  // Published input keys in order; published output keys in order.
  virtual Ref<Array> inputKeys();
  virtual Ref<Array> outputKeys();
  // Port key -> attribute dictionary (QCPortAttributeTypeKey, QCPortAttributeNameKey, and for index
  // ports with a menu QCPortAttributeMenuItemsKey), for inputs and outputs.
  virtual Ref<Dictionary> attributes();
  // The root patch; its userInfo() holds ".options".
  virtual QCPatch* patch();
  virtual QCComposition* composition() const;
  // The viewport the drawing patches see, in pixels (the caller sets it when the view resizes).
  virtual void setViewportSize(int width, int height);
  // Pixels per point of the display the viewport is on (2 on a HiDPI screen; default 1). The
  // viewport size is in pixels; this tells patches how dense they are (Screen Info, PDF pages).
  virtual void setPixelScale(double scale);
  // Class names of the composition no registered class answers (see QCComposition).
  virtual Ref<Array> unknownClassNames();

  void* glContext() const noexcept { return glContext_; }

 private:
  struct State;
  std::unique_ptr<State> s_;
  void* glContext_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Classes registered in the class runtime, and the C signatures of their methods. Receivers are
// `rt::id`: for class methods the rt::Class, for instances the C++ object's address.

// +[QCComposition compositionWithData:] -> a composition (its reference handed over) or nullptr.
using CompositionWithDataIMP = QCComposition* (*)(rt::id cls, rt::SEL, const Data* data);
// +[QCPatch loadPlugInsInFolder:] loads every bundle directly in the folder: node-manager bundles
// ("GFPlugIn" true) through -[GFNodeManager loadPlugInAtPath:], the rest through
// +[QCPlugIn loadPlugInAtPath:], both looked up in the class runtime at the call.
using LoadPlugInsInFolderIMP = void (*)(rt::id cls, rt::SEL, const String* folder);
// -[QCIterator execute:time:arguments:]; `context` is the engine's RenderContext*.
using ExecuteIMP = bool (*)(rt::id self, rt::SEL, void* context, double time, const Dictionary* args);
// -[QCIterator executeSubpatches:arguments:]: runs the subgraph once at the current "_currentIndex";
// non-zero on success.
using ExecuteSubpatchesIMP = int32_t (*)(rt::id self, rt::SEL, double time, const Dictionary* args);
// -[QCIndexPort indexValue]: the value of the port object held in the iterator's "inputCount".
using IndexValueIMP = uint32_t (*)(rt::id port, rt::SEL);
// +[QCPlugIn loadAndRegisterAllPlugIns]: scans the standard plug-in folders.
using LoadAndRegisterAllPlugInsIMP = void (*)(rt::id cls, rt::SEL);
// +[QCPlugIn loadPlugInAtPath:]: loads one bundle's library and registers its patch classes.
using PlugInLoadPlugInAtPathIMP = bool (*)(rt::id cls, rt::SEL, const String* path);
// -[GFNodeManager loadPlugInAtPath:]: loads one node-manager bundle.
using NodeManagerLoadPlugInAtPathIMP = bool (*)(rt::id self, rt::SEL, const String* path);
// +[GFNodeManager sharedManager] -> the one node manager instance.
using SharedManagerIMP = rt::id (*)(rt::id cls, rt::SEL);

class InputPort;
class IteratorPatch;

// An iterator as the class runtime shows it: the receiver of QCIterator's methods, holding the three
// instance variables an outside loop drives ("_currentIndex", "inputCount", "_executionFlags"). Its
// layout is standard, so their offsets are fixed by the type (offsetof) rather than measured.
struct IteratorLoopState {
  uint32_t _currentIndex = 0;
  InputPort* inputCount = nullptr;  // the count port
  uint32_t _executionFlags = 0;
  IteratorPatch* patch = nullptr;  // the patch whose subgraph one execution runs
};

// Registers QCComposition, QCRenderer, QCPatch, QCIterator (instances are IteratorLoopState, with
// the instance variables "_currentIndex" uint32_t, "inputCount" InputPort*, "_executionFlags" uint32_t),
// QCIndexPort, QCPlugIn and GFNodeManager in the class runtime, and the built-in patch classes. Idempotent.
// QCMesh and QCStream are deliberately not provided.
void registerRuntimeClasses();

// The iterator's count port value, for callers that hold the "inputCount" pointer.
uint32_t indexPortValue(const void* port) noexcept;

// The node manager's shared instance (what +[GFNodeManager sharedManager] returns).
rt::id sharedNodeManager();

// Plug-in loading without going through the runtime (tools, tests): true when the bundle's
// library loaded and its entry point registered at least nothing without failing.
bool loadPlugInBundle(std::string_view bundlePath, std::string* error = nullptr);

}  // namespace vp::engine
