// Compositions inside compositions: QCPatchRenderer loads the composition its "inputPath" names (a
// path relative to the containing composition, absolute, or one of the system's stock compositions,
// which are our own files in the data folder) and runs it as a patch whose ports are the inner
// composition's published inputs and outputs, as the node stored them.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "engine/engine.h"
#include "engine/internal.h"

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
        if (list[11] == 'I') {
          inputs_.push_back(addInput(key->str(), type));
          // An input's value is stored beside its port description (the inner composition's
          // settings as the author left them); ivarInputPortStates, applied later, may override it.
          const auto* portState = as<Dictionary>(port->objectForKey("state"));
          if (const Object* value = portState ? portState->objectForKey("value") : nullptr) {
            PortValue stored;
            objectToValue(stored, value, type);
            inputs_.back()->setConstant(stored);
          }
        } else
          outputs_.push_back(addOutput(key->str(), type));
      }
    }
  }

  InputPort* inputForUnknownKey(std::string_view key) override {
    inputs_.push_back(addInput(std::string(key), PortType::Virtual));
    return inputs_.back();
  }
  OutputPort* outputForUnknownKey(std::string_view key) override {
    outputs_.push_back(addOutput(std::string(key), PortType::Virtual));
    return outputs_.back();
  }

  bool execute(RenderContext& ctx, double time) override {
    if (!tried_ || path_->changed()) load();
    if (!root_) return true;
    // Inputs go in only when they changed, so the inner graph sees what changed as the outer does.
    for (const Link& l : inputLinks_)
      if (l.outer->changed() || !started_) l.inner->setConstant(l.outer->value());
    started_ = true;
    for (const auto& in : root_->inputs()) in->fetch();
    const bool ok = root_->executeSubpatches(ctx, time);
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
  void load() {
    tried_ = true;
    started_ = false;
    root_ = nullptr;
    inputLinks_.clear();
    outputLinks_.clear();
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
    LoadedGraph g = buildCompositionGraph(composition->rootDictionary());
    root_ = std::move(g.root);
    root_->finishBuilding();
    for (InputPort* outer : inputs_)
      for (const auto& pi : root_->publishedInputs())
        if (pi.outer->key() == outer->key()) inputLinks_.push_back({outer, pi.outer});
    for (OutputPort* outer : outputs_)
      for (const auto& po : root_->publishedOutputs())
        if (po.outer->key() == outer->key()) outputLinks_.push_back({outer, po.outer});
  }

  struct Link {
    InputPort* outer;
    InputPort* inner;
  };
  struct OutLink {
    OutputPort* outer;
    OutputPort* inner;
  };
  InputPort* path_;
  std::vector<InputPort*> inputs_;
  std::vector<OutputPort*> outputs_;
  std::vector<Link> inputLinks_;
  std::vector<OutLink> outputLinks_;
  Ref<QCPatch> root_;
  bool tried_ = false, started_ = false;
};

}  // namespace

void registerCompositionPatches(PatchRegistry& r) {
  r.registerClass("QCPatchRenderer", &makePatch<PatchRenderer>);
}

}  // namespace vp::engine
