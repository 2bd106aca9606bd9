// Compositions inside compositions: QCPatchRenderer runs the composition the node embeds (its
// "composition" state: the composition's dictionary, or its file's bytes) or else the one its
// "inputPath" names (a path relative to the containing composition, absolute, or one of the system's
// stock compositions, which are our own files in the data folder), as a patch whose ports are the
// inner composition's published inputs and outputs, as the node stored them.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "engine/engine.h"
#include "engine/internal.h"
#include "foundation/plist.h"

#ifndef VP_INSTALLED_DATA_DIR
#define VP_INSTALLED_DATA_DIR ""
#endif
#ifndef VP_SOURCE_DATA_DIR
#define VP_SOURCE_DATA_DIR ""
#endif

namespace vp::engine {

using foundation::as;

namespace {

constexpr std::string_view kStockFolder = "/System/Library/Compositions/";

bool exists(const std::string& path) { return !path.empty() && std::ifstream(path).good(); }

// The folder of our stock compositions: $VESPERPLAY_DATA_DIR, the installed data folder, or the
// source tree's (builds run in place).
std::string stockPath(std::string_view name) {
  std::vector<std::string> folders;
  if (const char* env = std::getenv("VESPERPLAY_DATA_DIR"); env && *env) folders.emplace_back(env);
  folders.emplace_back(VP_INSTALLED_DATA_DIR);
  folders.emplace_back(VP_SOURCE_DATA_DIR);
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    const std::string path = folder + "/compositions/" + std::string(name);
    if (exists(path)) return path;
  }
  return {};
}

// How deep renderers are running inside one another on this thread: a composition that names itself
// (or two that name each other) stops here instead of exhausting the stack.
constexpr int kMaxNesting = 16;
thread_local int nesting = 0;

bool sameValue(const PortValue& a, const PortValue& b) {
  return a.carried == b.carried && a.number == b.number && a.color == b.color &&
         a.object.get() == b.object.get();
}

class PatchRenderer final : public Patch {
 public:
  explicit PatchRenderer(const PatchDescription& d) : Patch(d) {
    const std::string mode = stateString(state(), "compositionMode", "consumer");
    setPatchKind(mode == "provider"    ? PatchKind::Provider
                 : mode == "processor" ? PatchKind::Processor
                                       : PatchKind::Consumer);
    if (mode == "consumer") addEnableInput();
    path_ = addStringInput("inputPath", "");
    for (const char* list : {"compositionInputs", "compositionOutputs"}) {
      const Array* ports = as<Array>(state()->objectForKey(list));
      if (!ports) continue;
      for (size_t i = 0; i < ports->count(); ++i) {
        const auto* port = as<Dictionary>(ports->objectAtIndex(i));
        const String* key = port ? as<String>(port->objectForKey("key")) : nullptr;
        const String* cls = port ? as<String>(port->objectForKey("class")) : nullptr;
        if (!key) continue;
        const PortType type = cls ? portTypeFromClassName(cls->view()) : PortType::Virtual;
        if (list[11] != 'I') {
          outputs_.push_back(addOutput(key->str(), type));
          continue;
        }
        // The node keeps the value it gives each inner input in the port's own state; inputs
        // without one leave the inner composition's default alone.
        InputPort* in = addInput(key->str(), type);
        const auto* portState = as<Dictionary>(port->objectForKey("state"));
        const Object* stored = portState ? portState->objectForKey("value") : nullptr;
        if (stored) {
          PortValue v;
          objectToValue(v, stored, type);
          in->setConstant(v);
        }
        addOuterInput(in, stored != nullptr || storedOnTheNode(key->view()));
      }
    }
  }

  InputPort* inputForUnknownKey(std::string_view key) override {
    InputPort* in = addInput(std::string(key), PortType::Virtual);
    addOuterInput(in, false);
    return in;
  }
  OutputPort* outputForUnknownKey(std::string_view key) override {
    outputs_.push_back(addOutput(std::string(key), PortType::Virtual));
    return outputs_.back();
  }

  bool execute(RenderContext& ctx, double time) override {
    if (!tried_ || (!embedded_ && path_->changed())) load();
    if (!root_) return true;
    // Inputs go in only when they changed, so the inner graph sees what changed as the outer does;
    // at the start, those given a value (stored, wired or set since) replace the inner defaults.
    for (const Link& l : inputLinks_) {
      const OuterInput& o = outer_[l.outer];
      const bool given = o.stored || o.port->source() || !sameValue(o.port->value(), o.initial);
      if (started_ ? o.port->changed() : given) l.inner->setConstant(o.port->value());
    }
    started_ = true;
    for (const auto& in : root_->inputs()) in->fetch();
    if (nesting >= kMaxNesting) {
      if (!warnedNesting_)
        logEngine("patch renderer %s: compositions nested more than %d deep (one that contains itself?)",
                  key().c_str(), kMaxNesting);
      warnedNesting_ = true;
      return true;  // reported; the rest of the frame still draws
    }
    ++nesting;
    const bool ok = root_->executeSubpatches(ctx, time);
    --nesting;
    for (const OutLink& l : outputLinks_) l.outer->setValue(l.inner->value());
    return ok;
  }

  void reset() override {
    if (root_) {
      root_->reset();
      started_ = false;
    }
  }

 private:
  // Whether the node's own port states hold a value for `key` (the loader applies those later).
  bool storedOnTheNode(std::string_view key) const {
    for (const char* group : {"ivarInputPortStates", "customInputPortStates"}) {
      const auto* ports = as<Dictionary>(state()->objectForKey(group));
      const auto* port = ports ? as<Dictionary>(ports->objectForKey(key)) : nullptr;
      if (port && port->objectForKey("value")) return true;
    }
    return false;
  }

  void addOuterInput(InputPort* in, bool stored) {
    inputs_.push_back(in);
    outer_.push_back({in, in->value(), stored});
  }

  // The composition the node carries within itself: its dictionary, or the bytes of its file.
  Ref<Dictionary> embeddedComposition() const {
    const Object* inside = state()->objectForKey("composition");
    if (!inside) return nullptr;
    Ref<Object> plist;
    if (const auto* data = as<foundation::Data>(inside))
      plist = foundation::propertyListFromData(data->bytes(), data->length());
    else
      plist = Ref<Object>(const_cast<Object*>(inside));
    auto* root = as<Dictionary>(plist.get());
    if (!root || !as<Dictionary>(root->objectForKey("rootPatch"))) {
      logEngine("patch renderer %s: the composition it embeds is damaged (no root patch)", key().c_str());
      return nullptr;
    }
    return Ref<Dictionary>(root);
  }

  void load() {
    tried_ = true;
    started_ = false;
    root_ = nullptr;
    inputLinks_.clear();
    outputLinks_.clear();
    if (state()->objectForKey("composition")) {
      embedded_ = true;
      if (Ref<Dictionary> inside = embeddedComposition()) link(inside.get());
      return;
    }
    const std::string asked = path_->stringValue();
    if (asked.empty()) return;
    std::string path = asked;
    if (asked.rfind(kStockFolder, 0) == 0) {
      path = stockPath(asked.substr(kStockFolder.size()));
      if (path.empty()) {
        logEngine("patch renderer %s: no stock composition \"%s\" is installed", key().c_str(),
                  asked.c_str());
        return;
      }
    } else {
      path = resolveCompositionPath(this, asked);
    }
    Ref<QCComposition> composition = QCComposition::compositionWithFile(path);
    if (!composition) {
      logEngine("patch renderer %s: cannot load the composition %s", key().c_str(), path.c_str());
      return;
    }
    link(composition->rootDictionary());
  }

  // Builds the inner graph and pairs its published ports with the node's.
  void link(const Dictionary* composition) {
    LoadedGraph g = buildCompositionGraph(composition);
    if (!g.root) return;
    root_ = std::move(g.root);
    root_->finishBuilding();
    for (size_t i = 0; i < outer_.size(); ++i)
      for (const auto& pi : root_->publishedInputs())
        if (pi.outer->key() == outer_[i].port->key()) inputLinks_.push_back({i, pi.outer});
    for (OutputPort* outer : outputs_)
      for (const auto& po : root_->publishedOutputs())
        if (po.outer->key() == outer->key()) outputLinks_.push_back({outer, po.outer});
  }

  struct OuterInput {
    InputPort* port;
    PortValue initial;  // its value before anything was given to it
    bool stored;        // the node stored a value for it
  };
  struct Link {
    size_t outer;  // into outer_
    InputPort* inner;
  };
  struct OutLink {
    OutputPort* outer;
    OutputPort* inner;
  };
  InputPort* path_;
  std::vector<InputPort*> inputs_;
  std::vector<OuterInput> outer_;
  std::vector<OutputPort*> outputs_;
  std::vector<Link> inputLinks_;
  std::vector<OutLink> outputLinks_;
  Ref<QCPatch> root_;
  bool tried_ = false, started_ = false, embedded_ = false, warnedNesting_ = false;
};

}  // namespace

void registerCompositionPatches(PatchRegistry& r) {
  r.registerClass("QCPatchRenderer", &makePatch<PatchRenderer>);
}

}  // namespace vp::engine
