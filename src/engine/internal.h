// Engine internals shared by the loader, the renderer and the runtime class glue.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/patch.h"

namespace vp::engine {

// The folder of the composition file a patch belongs to, as the runner or the shot tool recorded it
// in the root patch's options ("compositionURL"; inside a bundle, its Resources folder), with a
// trailing slash; empty when unknown.
std::string compositionFolder(const Patch* patch);
// A path as a node names it: absolute, from the home folder ("~/"), or relative to the composition's
// folder (the current folder when that is unknown).
std::string resolveCompositionPath(const Patch* patch, const std::string& path);

// A node of a class nobody registered: it keeps its ports (made on demand from the file) and its
// outputs stay at their defaults.
class InertPatch final : public Patch {
 public:
  explicit InertPatch(const PatchDescription& d) : Patch(d) {}
  bool execute(RenderContext&, double) override { return true; }
  bool isInert() const noexcept override { return true; }
  InputPort* inputForUnknownKey(std::string_view key) override;
  OutputPort* outputForUnknownKey(std::string_view key) override;
};

// An unknown class that holds a subgraph. Environments that only add GL state around their children
// (lighting, fog, shaders) run the children unchanged, which draws them plainly; any other unknown
// macro keeps its children idle.
class InertMacroPatch final : public MacroPatch {
 public:
  InertMacroPatch(const PatchDescription& d, bool passThrough) : MacroPatch(d), passThrough_(passThrough) {}
  bool execute(RenderContext& ctx, double time) override {
    return passThrough_ ? executeSubpatches(ctx, time) : true;
  }
  bool isInert() const noexcept override { return true; }
  InputPort* inputForUnknownKey(std::string_view key) override;
  OutputPort* outputForUnknownKey(std::string_view key) override;
  bool passThrough() const noexcept { return passThrough_; }

 private:
  bool passThrough_;
};

// The iterator: runs its subgraph once per index. Its execute goes through the class runtime's
// current implementation of -[QCIterator execute:time:arguments:], resolved when the graph is built,
// so that a replacement installed at start-up is the one that runs.
class IteratorPatch final : public MacroPatch {
 public:
  explicit IteratorPatch(const PatchDescription& d);
  bool execute(RenderContext& ctx, double time) override;
  void didLoad() override;
  // Runs the subgraph once at _currentIndex (the framework's executeSubpatches:arguments:).
  bool runIteration(double time);

  // What the class runtime sees of this iterator: the receiver of its methods and their state.
  IteratorLoopState loop;

  ExecuteIMP executeImp = nullptr;
  ExecuteSubpatchesIMP executeSubpatchesImp = nullptr;
  RenderContext* currentContext = nullptr;
  double lastCount = 0;
};

// The nearest iterator that holds `p` (nullptr outside any iterator).
IteratorPatch* enclosingIterator(const Patch* p) noexcept;

// Replicate in space: runs its subgraph once per copy ("inputCopies"), copy i drawn with the share
// i / (copies - 1) of the translation, rotation and scale. Iterator Variables inside it report the copy.
class ReplicatorPatch final : public MacroPatch {
 public:
  explicit ReplicatorPatch(const PatchDescription& d);
  bool execute(RenderContext& ctx, double time) override;
  uint32_t currentCopy = 0;
  uint32_t copyCount = 0;

 private:
  InputPort *copies_, *interpolation_, *scale_;
  InputPort *origin_[3], *rotation_[3], *translation_[3], *orientation_[3];
};

// Index and count of the copy in progress in the nearest iterator or replicator around `p`; false
// outside both.
struct RepeatSource {
  const IteratorPatch* iterator = nullptr;
  const ReplicatorPatch* replicator = nullptr;
  uint32_t index() const noexcept;
  uint32_t count() const noexcept;
};
RepeatSource enclosingRepeat(const Patch* p) noexcept;

struct LoadedGraph {
  Ref<QCPatch> root;
  std::vector<std::string> unknownClasses;  // sorted, unique
  std::vector<std::string> warnings;
};

// Builds the patch graph of a composition's root dictionary. Never throws; loads what it can.
LoadedGraph buildCompositionGraph(const Dictionary* root);

// Class runtime glue.
rt::SEL executeSelector();
rt::SEL executeSubpatchesSelector();
void resolveIteratorMethods(IteratorPatch* it);

// Plug-in classes registered through vesperplay_plugin.h.
Ref<Patch> makePlugInPatch(const PatchDescription& d);
bool loadPlugInLibrary(const std::string& libraryPath, std::string* error);
std::string plugInLibraryPath(const std::string& bundlePath);
bool bundleIsNodeManagerPlugIn(const std::string& bundlePath);

void logEngine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vp::engine
