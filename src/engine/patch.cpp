// Ports, the patch base classes and the pull evaluator.
#include "engine/patch.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_set>

#include "engine/frame_watch.h"
#include "engine/mesh_value.h"

namespace vp::engine {

using foundation::as;

// ---------------------------------------------------------------------------------------------
// Ports

const String* Port::stringObject() const noexcept {
  // Null unless the carried type is String, even if the object itself is a String.
  return value_.carried == PortType::String ? as<String>(value_.object.get()) : nullptr;
}

// Non-string values are formatted through toString, for example a number carried on the port.
std::string Port::stringValue() const {
  if (auto* s = stringObject()) return s->str();
  return toString(value_)->str();
}

// These two check only the object's kind, not the carried type, unlike imageValue and meshValue.
const Dictionary* Port::dictionaryValue() const noexcept { return as<Dictionary>(value_.object.get()); }
const Array* Port::arrayValue() const noexcept { return as<Array>(value_.object.get()); }
const Image* Port::imageValue() const noexcept {
  return value_.carried == PortType::Image ? dynamic_cast<const Image*>(value_.object.get()) : nullptr;
}
const MeshValue* Port::meshValue() const noexcept {
  return value_.carried == PortType::Mesh ? dynamic_cast<const MeshValue*>(value_.object.get()) : nullptr;
}

// The constant is always converted to the port's type. The live value follows it only while the
// port is unconnected; constantsChanged then makes executeFetched clear the inputs' changed flags
// after the next execute.
void InputPort::setConstant(const PortValue& v) {
  convertValue(constant_, v, type_);
  if (!source_) {
    convertValue(value_, constant_, type_);
    changed_ = true;
    if (owner_) owner_->constantsChanged = true;
  }
}

void InputPort::setNumberConstant(double v) {
  PortValue pv;
  pv.carried = PortType::Number;
  pv.number = v;
  setConstant(pv);
}

// sameType_ holds only for equal types that lie at or before Boolean in PortType's order. The
// parent's schedule is marked stale, so the next executeSubpatches rebuilds it. Unlike disconnect,
// the current value is left as it was.
void InputPort::connect(OutputPort* from) noexcept {
  source_ = from;
  sameType_ = from && from->type() == type_ && type_ <= PortType::Boolean;
  changed_ = true;
  if (MacroPatch* m = owner_ ? owner_->parent() : nullptr) m->scheduleStale_ = true;
}

// The port falls back to its constant, and the parent is told to rebuild its schedule.
void InputPort::disconnect() noexcept {
  source_ = nullptr;
  convertValue(value_, constant_, type_);
  changed_ = true;
  if (MacroPatch* m = owner_ ? owner_->parent() : nullptr) m->scheduleStale_ = true;
}

// Snapshots the old fields and compares them afterwards. Objects compare by pointer, so an equal
// string in a new object still counts as a change.
void InputPort::assign(const PortValue& src) noexcept {
  double n = value_.number;
  RGBA c = value_.color;
  const Object* o = value_.object.get();
  PortType t = value_.carried;
  try {
    convertValue(value_, src, type_);
  } catch (...) {
    // Out of memory while formatting a string: keep the previous value.
  }
  changed_ = value_.number != n || !(value_.color == c) || value_.object.get() != o || value_.carried != t;
}

void OutputPort::setObject(Ref<Object> o, PortType carried) noexcept {
  PortValue v;
  v.carried = carried;
  v.object = std::move(o);
  convertValue(value_, v, type_);
}

// Any exception from the conversion is swallowed.
void OutputPort::setValue(const PortValue& v) noexcept {
  try {
    convertValue(value_, v, type_);
  } catch (...) {
  }
}

void OutputPort::setString(std::string_view s) { setObject(String::with(s), PortType::String); }

// ---------------------------------------------------------------------------------------------
// Patch

Patch::Patch(const PatchDescription& d)
    : className_(d.className),
      identifier_(d.identifier),
      key_(d.key),
      state_(d.state ? d.state : make<Dictionary>()),
      userInfo_(make<MutableDictionary>()) {
  // "external" adds a "_time" number input whose value becomes the patch's time. "local" counts
  // from the patch's first run. Any other text leaves the default timebase.
  std::string tb = stateString(state_.get(), "timebase");
  if (tb == "external") {
    timebase_ = Timebase::External;
    time_ = addNumberInput("_time", 0);
  } else if (tb == "local") {
    timebase_ = Timebase::Local;
  }
}

Patch::~Patch() = default;

// A linear search by key; with duplicate keys the first port wins.
InputPort* Patch::inputNamed(std::string_view key) const noexcept {
  for (auto& p : inputs_)
    if (p->key() == key) return p.get();
  return nullptr;
}

OutputPort* Patch::outputNamed(std::string_view key) const noexcept {
  for (auto& p : outputs_)
    if (p->key() == key) return p.get();
  return nullptr;
}

InputPort* Patch::inputForUnknownKey(std::string_view) { return nullptr; }
OutputPort* Patch::outputForUnknownKey(std::string_view) { return nullptr; }

// Each port is held by a unique_ptr, so the pointer returned stays valid as more ports are added.
InputPort* Patch::addInput(std::string key, PortType type) {
  inputs_.push_back(std::make_unique<InputPort>(this, std::move(key), type));
  return inputs_.back().get();
}

// The default goes through setNumberConstant, so the constant and the live value start equal.
InputPort* Patch::addNumberInput(std::string key, double def) {
  auto* p = addInput(std::move(key), PortType::Number);
  p->setNumberConstant(def);
  return p;
}

InputPort* Patch::addIndexInput(std::string key, uint32_t def) {
  auto* p = addInput(std::move(key), PortType::Index);
  p->setNumberConstant(def);
  return p;
}

InputPort* Patch::addBooleanInput(std::string key, bool def) {
  auto* p = addInput(std::move(key), PortType::Boolean);
  p->setNumberConstant(def ? 1 : 0);
  return p;
}

InputPort* Patch::addStringInput(std::string key, std::string_view def) {
  auto* p = addInput(std::move(key), PortType::String);
  PortValue v;
  v.carried = PortType::String;
  v.object = String::with(def);
  p->setConstant(v);
  return p;
}

InputPort* Patch::addColorInput(std::string key, RGBA def) {
  auto* p = addInput(std::move(key), PortType::Color);
  PortValue v;
  v.carried = PortType::Color;
  v.color = def;
  p->setConstant(v);
  return p;
}

OutputPort* Patch::addOutput(std::string key, PortType type) {
  outputs_.push_back(std::make_unique<OutputPort>(this, std::move(key), type));
  return outputs_.back().get();
}

// Safe to call again: the "_enable" input is added only once.
void Patch::addEnableInput() {
  if (!enable_) enable_ = addBooleanInput("_enable", true);
}

// ---------------------------------------------------------------------------------------------
// Evaluation

double localPatchTime(Patch* p, const RenderContext& ctx, double parentTime) noexcept {
  // For a Local timebase, a negative localStartTime means not yet started. The first call records
  // the composition time, so a patch first run at 10 s reports 2.5 at 12.5 s. MacroPatch::reset
  // sets it back to -1.
  switch (p->timebase()) {
    case Timebase::Parent:
      return parentTime;
    case Timebase::External:
      return p->timeInput() ? p->timeInput()->numberValue() : parentTime;
    case Timebase::Local:
      if (p->localStartTime < 0) p->localStartTime = ctx.compositionTime;
      return ctx.compositionTime - p->localStartTime;
  }
  return parentTime;
}

namespace {

// Executes a patch whose connected inputs hold this run's values.
inline bool executeFetched(Patch* p, RenderContext& ctx, double parentTime) {
  // A disabled patch is skipped and counts as succeeding; its outputs keep their last values.
  if (p->enableInput() && !p->enableInput()->booleanValue()) return true;
  frame_watch::patchStarted(p);
  bool ok = p->execute(ctx, patchTime(p, ctx, parentTime));
  if (p->constantsChanged) {
    p->constantsChanged = false;
    for (const auto& in : p->inputs())
      if (!in->source()) in->fetch();  // clears changed()
  }
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Macro patches

MacroPatch::MacroPatch(const PatchDescription& d) : Patch(d) { addEnableInput(); }
MacroPatch::~MacroPatch() = default;

Patch* MacroPatch::childNamed(std::string_view key) const noexcept {
  for (auto& c : children_)
    if (c->key() == key) return c.get();
  return nullptr;
}

// The parent is set before the child is stored, and gatherPullLinks relies on it to tell the
// macro's proxies from sibling sources.
void MacroPatch::addChild(Ref<Patch> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
}

OutputPort* MacroPatch::proxyFor(const InputPort* outer) const noexcept {
  for (auto& pi : publishedInputs_)
    if (pi.outer == outer) return pi.proxy;
  return nullptr;
}

// inner must belong to a direct child; otherwise null. A key already published adds inner to that
// entry and returns the existing outer port. A new key makes an outer input with inner's type and
// constant, plus a proxy output held in proxies_ rather than outputs_. inner is hooked to the
// proxy only when it has no source, so a connection from the file wins.
InputPort* MacroPatch::publishInput(std::string_view key, InputPort* inner) {
  if (!inner || inner->owner()->parent() != this) return nullptr;
  for (auto& pi : publishedInputs_) {
    if (pi.outer->key() == key) {
      if (!inner->source()) inner->connect(pi.proxy);
      pi.inner.push_back(inner);
      return pi.outer;
    }
  }
  if (inputNamed(key)) return nullptr;  // the name belongs to one of the macro's own ports
  auto* outer = addInput(std::string(key), inner->type());
  outer->setConstant(inner->constant());
  proxies_.push_back(std::make_unique<OutputPort>(this, std::string(key), inner->type()));
  OutputPort* proxy = proxies_.back().get();
  proxy->setValue(inner->constant());
  if (!inner->source()) inner->connect(proxy);
  publishedInputs_.push_back({outer, proxy, {inner}});
  return outer;
}

// inner may be null, and the outer port then takes the Virtual type. Null is returned only when
// the name is taken.
OutputPort* MacroPatch::publishOutput(std::string_view key, OutputPort* inner) {
  if (outputNamed(key)) return nullptr;
  auto* outer = addOutput(std::string(key), inner ? inner->type() : PortType::Virtual);
  publishedOutputs_.push_back({outer, inner});
  return outer;
}

// One link per connected input. A source owned by the parent, a published-input proxy, gets a null
// owner, so the schedule never pulls through the macro itself.
void Patch::gatherPullLinks() {
  pullLinks.clear();
  for (const auto& in : inputs_) {
    if (OutputPort* src = in->source()) {
      Patch* owner = src->owner();
      pullLinks.push_back({in.get(), owner == parent_ ? nullptr : owner});
    }
  }
}

// Layers are the drawing children, in child order: consumers, environments and macros that contain
// consumers. A non-environment macro becomes a Consumer when it has any layer, else a Processor.
// Two schedules are built, one for a frame's first run and one for later runs.
void MacroPatch::finishBuilding() {
  for (auto& c : children_) c->gatherPullLinks();
  layers_.clear();
  for (auto& c : children_) {
    auto* m = dynamic_cast<MacroPatch*>(c.get());
    bool draws = c->patchKind() == PatchKind::Consumer || c->patchKind() == PatchKind::Environment ||
                 (m && m->containsConsumers());
    if (draws) layers_.push_back(c.get());
  }
  // A macro that draws nothing is evaluated only when its outputs are pulled.
  if (patchKind() != PatchKind::Environment)
    setPatchKind(layers_.empty() ? PatchKind::Processor : PatchKind::Consumer);
  buildSchedule(firstRunInFrame_, true);
  buildSchedule(laterRunsInFrame_, false);
  scheduleStale_ = false;
}

// Walks the pulls as a run would make them, once: from each layer in order, then from each published
// output's owner, a patch is reached when first pulled and runs once every patch it pulls has run. A
// patch already reached is not pulled again (which also ends a cycle, whose patch then reads the
// value its source had before). When providers are not due they count as reached from the start:
// their outputs are read as they are and nothing is pulled through them. The walk keeps its own
// stack, so no chain in a file can exhaust the call stack.
void MacroPatch::buildSchedule(Schedule& s, bool providersDue) const {
  s.steps.clear();
  s.fetches.clear();
  std::unordered_set<const Patch*> reached;
  if (!providersDue)
    for (const auto& c : children_)
      if (c->patchKind() == PatchKind::Provider) reached.insert(c.get());
  struct Frame {
    Patch* patch;
    size_t next;
  };
  std::vector<Frame> stack;
  auto pullFrom = [&](Patch* root) {
    // A patch already reached from an earlier layer or output is not scheduled twice.
    if (!reached.insert(root).second) return;
    stack.push_back({root, 0});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.patch->pullLinks.size()) {
        Patch* source = top.patch->pullLinks[top.next++].source;
        // A null source, a proxy of the macro, is not followed.
        if (source && reached.insert(source).second) stack.push_back({source, 0});
        continue;
      }
      Patch* p = top.patch;
      stack.pop_back();
      // Steps come out in post-order, so every source runs before the patch that reads it. For a
      // layer L that pulls A, which pulls B, the steps are B, A, L. Fetches still cover links to
      // providers that are not due, which are then read as they stand.
      const auto first = uint32_t(s.fetches.size());
      for (const PullLink& link : p->pullLinks)
        s.fetches.push_back({link.input, &link.input->source()->value()});
      // Only the root of each pull counts toward the run's result.
      s.steps.push_back({p, first, uint32_t(s.fetches.size()), p == root});
    }
  };
  for (Patch* layer : layers_) pullFrom(layer);
  for (const auto& po : publishedOutputs_)
    if (po.inner && po.inner->owner() != this) pullFrom(po.inner->owner());
}

bool MacroPatch::runSchedule(const Schedule& s, RenderContext& ctx, double time) {
  bool ok = true;
  const Fetch* fetches = s.fetches.data();
  // Each step copies its contiguous range of fetches from the sources' output values, then
  // executes its patch.
  for (const Step& step : s.steps) {
    // Only connected inputs are taken each run; an unconnected one changes only through its constant.
    for (uint32_t i = step.firstFetch; i < step.endFetch; ++i)
      fetches[i].input->fetchFrom(*fetches[i].source);
    const bool r = executeFetched(step.patch, ctx, time);
    if (step.counts) ok = r && ok;
  }
  return ok;
}

// A schedule marked stale by connect or disconnect is rebuilt first. A run counts as the frame's
// first when lastRunFrame_ differs from the frame stamp. Published inputs are pushed into their
// proxies before the run, and published outputs are copied out after it.
bool MacroPatch::executeSubpatches(RenderContext& ctx, double time) {
  if (scheduleStale_) finishBuilding();  // rewired since it was built
  ++ctx.stampCounter;
  const bool firstRun = lastRunFrame_ != ctx.frameStamp;
  lastRunFrame_ = ctx.frameStamp;
  for (auto& pi : publishedInputs_) pi.proxy->setValue(pi.outer->value());
  const bool ok = runSchedule(firstRun ? firstRunInFrame_ : laterRunsInFrame_, ctx, time);
  for (auto& po : publishedOutputs_)
    if (po.inner) po.outer->setValue(po.inner->value());
  return ok;
}

// Clearing lastRunFrame_ makes the next run take the first-run schedule, and localStartTime set to
// -1 restarts local timebases.
void MacroPatch::reset() {
  lastRunFrame_ = 0;
  for (auto& c : children_) {
    c->localStartTime = -1;
    c->reset();
  }
}

// ---------------------------------------------------------------------------------------------
// Registry

struct PatchRegistry::Impl {
  mutable std::mutex lock;
  std::map<std::string, PatchFactory, std::less<>> classes;
};

PatchRegistry::PatchRegistry() : impl_(std::make_unique<Impl>()) {}

PatchRegistry& PatchRegistry::shared() {
  static PatchRegistry* r = new PatchRegistry;  // lives for the process, like the class runtime
  return *r;
}

// Registering a name again replaces the earlier factory.
void PatchRegistry::registerClass(std::string_view className, PatchFactory factory) {
  std::lock_guard g(impl_->lock);
  impl_->classes[std::string(className)] = factory;
}

// Null for an unknown name; the loader then falls back to an inert patch.
PatchFactory PatchRegistry::factoryFor(std::string_view className) const {
  std::lock_guard g(impl_->lock);
  auto it = impl_->classes.find(className);
  return it == impl_->classes.end() ? nullptr : it->second;
}

// Sorted by name, since the classes are kept in a std::map.
std::vector<std::string> PatchRegistry::classNames() const {
  std::lock_guard g(impl_->lock);
  std::vector<std::string> v;
  for (auto& [k, _] : impl_->classes) v.push_back(k);
  return v;
}

// ---------------------------------------------------------------------------------------------
// State readers

double stateNumber(const Dictionary* state, std::string_view key, double def) noexcept {
  auto* o = state ? state->objectForKey(key) : nullptr;
  return o && (o->kind() == foundation::Kind::Number || o->kind() == foundation::Kind::String)
             ? foundation::doubleValue(o)
             : def;
}

int64_t stateInteger(const Dictionary* state, std::string_view key, int64_t def) noexcept {
  auto* o = state ? state->objectForKey(key) : nullptr;
  return o && (o->kind() == foundation::Kind::Number || o->kind() == foundation::Kind::String)
             ? foundation::integerValue(o)
             : def;
}

bool stateBool(const Dictionary* state, std::string_view key, bool def) noexcept {
  auto* o = state ? state->objectForKey(key) : nullptr;
  return o && (o->kind() == foundation::Kind::Number || o->kind() == foundation::Kind::String)
             ? foundation::boolValue(o)
             : def;
}

// Only a String is taken; a stored number gives def, unlike the three number readers above.
std::string stateString(const Dictionary* state, std::string_view key, std::string_view def) {
  auto* s = as<String>(state ? state->objectForKey(key) : nullptr);
  return s ? s->str() : std::string(def);
}

}  // namespace vp::engine
