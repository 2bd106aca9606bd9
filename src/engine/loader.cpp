// Builds patch graphs from composition property lists. Files can be damaged in any way: every value
// is checked for its kind, missing nodes and ports are skipped with a warning, and the amount of work
// is bounded (nesting depth, node count, virtual-patch expansion) so that no file can hang the load.
#include <algorithm>
#include <set>
#include <unordered_map>

#include "engine/internal.h"

namespace vp::engine {

using foundation::as;
using foundation::Kind;

namespace {

// Graphs nested deeper than this are refused by buildGraphInto with one warning. That macro then
// gets no children, connections or published ports, but the rest of the file still loads.
constexpr int kMaxDepth = 48;
// A limit on the whole load, not on one graph: Loader::nodes counts every node record of every
// nested graph and expanded virtual patch.
constexpr size_t kMaxNodes = 200000;
// Warnings past this count are dropped without notice, so a badly damaged file cannot grow the
// list without bound.
constexpr size_t kMaxWarnings = 200;

// Environments whose only job is GL state around their children.
const std::set<std::string, std::less<>> kPassThroughEnvironments = {"QCLighting", "QCFog", "QCGLSLShader"};

// One Loader lives for one call of buildCompositionGraph and is shared by every recursive
// buildNode and buildGraphInto call. The node counter, the expansion stack, the unknown classes
// and the warnings therefore span the whole composition.
struct Loader {
  // The root's "virtualPatches" dictionary, looked up by class name; null when the file has none,
  // and then every '/' class becomes an inert patch.
  const Dictionary* virtualPatches = nullptr;
  // A std::set, so a class that appears many times is reported once and the names come out sorted.
  std::set<std::string> unknown;
  std::vector<std::string> warnings;
  std::vector<std::string> expanding;  // virtual patches being expanded (recursion guard)
  size_t nodes = 0;
  // Children by key for the graph being wired (set-up only; files can hold thousands of nodes).
  std::unordered_map<std::string_view, Patch*> byKey;

  // Past kMaxWarnings the text is still built by the caller but then discarded.
  void warn(std::string w) {
    if (warnings.size() < kMaxWarnings) warnings.push_back(std::move(w));
  }

  Ref<Patch> buildNode(const Dictionary* node, int depth);
  void buildGraphInto(MacroPatch* macro, const Dictionary* state, int depth);
  void applyStoredValues(Patch* p, const Dictionary* state);
  void connect(MacroPatch* macro, const Dictionary* state);
  void publish(MacroPatch* macro, const Dictionary* state);
  void reportCycles(MacroPatch* macro);
  // Resolves a node key only within the graph now being wired; byKey holds that graph's index only
  // while connect and publish run.
  Patch* child(std::string_view key) const {
    auto it = byKey.find(key);
    return it == byKey.end() ? nullptr : it->second;
  }
};

// Null when the object is missing or is not a String, so every caller treats a wrong kind like a
// missing entry.
const String* str(const Object* o) { return as<String>(o); }

// The named port first; failing that, the patch may make one for an unknown key. Inert patches add
// a Virtual port; the Patch base returns null.
InputPort* inputFor(Patch* p, std::string_view key) {
  if (auto* in = p->inputNamed(key)) return in;
  return p->inputForUnknownKey(key);
}

OutputPort* outputFor(Patch* p, std::string_view key) {
  if (auto* out = p->outputNamed(key)) return out;
  return p->outputForUnknownKey(key);
}

// Builds one node. Missing class, key or identifier strings become empty, and a missing or
// non-dictionary state becomes an empty dictionary. Every path returns a patch, so a damaged
// record still takes its place in the graph.
Ref<Patch> Loader::buildNode(const Dictionary* node, int depth) {
  PatchDescription d;
  auto* cls = str(node->objectForKey("class"));
  auto* key = str(node->objectForKey("key"));
  auto* ident = str(node->objectForKey("identifier"));
  auto* state = as<Dictionary>(node->objectForKey("state"));
  if (node->objectForKey("state") && !state) warn("node state is not a dictionary");
  d.className = cls ? cls->str() : std::string();
  d.key = key ? key->str() : std::string();
  d.identifier = ident ? ident->str() : std::string();
  d.state = state ? Ref<Dictionary>(state) : make<Dictionary>();
  if (!cls) warn("node '" + d.key + "' has no class");

  Ref<Patch> patch;
  const Dictionary* graphState = nullptr;  // state holding nodes/connections/published ports
  // A class name starting with '/' names an entry of the file's virtualPatches dictionary rather
  // than a registered class.
  if (!d.className.empty() && d.className[0] == '/') {
    // A virtual patch: expand its embedded definition into a macro.
    auto* def = virtualPatches ? as<Dictionary>(virtualPatches->objectForKey(d.className)) : nullptr;
    auto* defRoot = def ? as<Dictionary>(def->objectForKey("rootPatch")) : nullptr;
    auto* defState = defRoot ? as<Dictionary>(defRoot->objectForKey("state")) : nullptr;
    // The name is already on the expansion stack, as when /A contains /B and /B contains /A again;
    // expanding it would never end.
    bool recursive = std::find(expanding.begin(), expanding.end(), d.className) != expanding.end();
    if (!defState || recursive) {
      unknown.insert(d.className);
      warn(recursive ? "virtual patch '" + d.className + "' refers to itself"
                     : "virtual patch '" + d.className + "' has no definition");
      // The placeholder keeps the node's key, and inert patches make ports on demand, so
      // connections and stored values aimed at it still resolve.
      patch = Ref<Patch>(new InertPatch(d));
    } else {
      // The macro is built from the definition's state, so its timebase and graph come from the
      // definition, while key and identifier stay the instance's.
      PatchDescription md = d;
      md.state = Ref<Dictionary>(defState);
      patch = Ref<Patch>(new QCPatch(md));
      expanding.push_back(d.className);
      buildGraphInto(static_cast<MacroPatch*>(patch.get()), defState, depth + 1);
      expanding.pop_back();
      // The definition's own stored values, then the instance's.
      applyStoredValues(patch.get(), defState);
      applyStoredValues(patch.get(), d.state.get());
      // Returns here so that the shared applyStoredValues at the end does not apply the instance's
      // values a second time.
      return patch;
    }
  } else {
    PatchFactory f = nullptr;
    std::string lookupName = d.className;
    // Plug-in patches are registered under their identifier, not under the shared class name.
    if (d.className == "QCPlugInPatch") lookupName = d.identifier;
    if (!lookupName.empty()) f = PatchRegistry::shared().factoryFor(lookupName);
    if (f) {
      try {
        patch = f(d);
      } catch (const std::exception& e) {
        warn("patch '" + d.key + "' (" + lookupName + ") failed to load: " + e.what());
      }
    } else {
      // When the plug-in identifier is empty but the class is not, the class name is recorded
      // instead. A node with neither records nothing.
      if (!lookupName.empty() || !d.className.empty())
        unknown.insert(lookupName.empty() ? d.className : lookupName);
    }
    // A node whose state holds "nodes" becomes an inert macro, so the children of an unknown
    // container still load. Listed environments are flagged as passing through to those children.
    auto* nodes = as<Array>(d.state->objectForKey("nodes"));
    if (!patch) {
      if (nodes) {
        patch = Ref<Patch>(new InertMacroPatch(d, kPassThroughEnvironments.count(d.className) > 0));
      } else {
        patch = Ref<Patch>(new InertPatch(d));
      }
    }
    // Any macro, whether built by a factory or inert, gets its child graph from its own state.
    if (auto* macro = dynamic_cast<MacroPatch*>(patch.get())) {
      graphState = d.state.get();
      buildGraphInto(macro, graphState, depth + 1);
    }
  }
  // Stored values come after the child graph, because publish has only now created the macro's
  // published input ports that these values may name.
  applyStoredValues(patch.get(), d.state.get());
  return patch;
}

// Applies the three port-state groups in this order, so a key stored in more than one group keeps
// the last group's value. Entries that are not dictionaries or have no "value" are skipped without
// a warning.
void Loader::applyStoredValues(Patch* p, const Dictionary* state) {
  if (!state) return;
  for (const char* group : {"ivarInputPortStates", "customInputPortStates", "systemInputPortStates"}) {
    auto* ports = state->objectForKey(group);
    if (!ports) continue;
    auto* dict = as<Dictionary>(ports);
    if (!dict) {
      warn(std::string(group) + " of '" + p->key() + "' is not a dictionary");
      continue;
    }
    for (const auto& e : dict->entries()) {
      auto* entry = as<Dictionary>(e.value.get());
      if (!entry) continue;
      auto* value = entry->objectForKey("value");
      if (!value) continue;
      InputPort* in = inputFor(p, e.key->view());
      if (!in) {
        warn("'" + p->key() + "' has no input '" + e.key->str() + "'");
        continue;
      }
      Kind k = value->kind();
      bool fits = true;
      // Number, Index and Boolean ports take numbers or strings; Color takes a dictionary or a
      // colour; String takes strings or numbers. Every other port type accepts any kind.
      switch (in->type()) {
        case PortType::Number:
        case PortType::Index:
        case PortType::Boolean:
          fits = k == Kind::Number || k == Kind::String;
          break;
        case PortType::Color:
          fits = k == Kind::Dictionary || k == Kind::Color;
          break;
        case PortType::String:
          fits = k == Kind::String || k == Kind::Number;
          break;
        default:
          break;
      }
      if (!fits) {
        warn("stored value of '" + p->key() + "." + e.key->str() + "' has the wrong kind");
        continue;
      }
      PortValue v;
      objectToValue(v, value, in->type());
      in->setConstant(v);
    }
  }
}

// The steps run in a fixed order: build the children, index their keys, connect, publish, call
// didLoad on each child, then finishBuilding and reportCycles. The schedule must be built after
// all wiring, since it is derived from the connections.
void Loader::buildGraphInto(MacroPatch* macro, const Dictionary* state, int depth) {
  if (!state) return;
  if (depth > kMaxDepth) {
    warn("graph nested too deeply at '" + macro->key() + "'");
    return;
  }
  if (auto* nodesObj = state->objectForKey("nodes")) {
    auto* nodes = as<Array>(nodesObj);
    if (!nodes) warn("'" + macro->key() + "' nodes is not an array");
    // A non-array "nodes" leaves nodes null, so after the warning the loop does not run.
    for (size_t i = 0; nodes && i < nodes->count(); ++i) {
      auto* node = as<Dictionary>(nodes->objectAtIndex(i));
      if (!node) {
        warn("a node record is not a dictionary");
        continue;
      }
      // The counter rises before the node is built, so the node that crosses the limit is dropped
      // too. Every later graph then also stops at its first node, warning each time up to the
      // warning cap.
      if (++this->nodes > kMaxNodes) {
        warn("too many nodes; the rest are left out");
        break;
      }
      Ref<Patch> child = buildNode(node, depth);
      if (!child) continue;
      macro->addChild(std::move(child));
    }
  }
  // Keys index the graph's children; the first of two equal keys wins.
  std::unordered_map<std::string_view, Patch*> index;
  for (const auto& c : macro->children())
    if (!index.emplace(c->key(), c.get()).second) warn("two nodes named '" + c->key() + "' in one graph");
  // The enclosing graph's map is parked in index while this graph's map serves child(); the second
  // swap restores it. The string_views point into the children's own key strings, which outlive
  // this call.
  std::swap(byKey, index);
  connect(macro, state);
  publish(macro, state);
  std::swap(byKey, index);
  // didLoad comes after connect and publish, so each child sees its final wiring.
  for (auto& c : macro->children()) c->didLoad();
  macro->finishBuilding();
  reportCycles(macro);
}

// Connections may be stored as a dictionary of records or an array of records; records that are
// not dictionaries are skipped without a warning.
void Loader::connect(MacroPatch* macro, const Dictionary* state) {
  auto* connObj = state->objectForKey("connections");
  if (!connObj) return;
  std::vector<const Dictionary*> records;
  if (auto* d = as<Dictionary>(connObj)) {
    for (const auto& e : d->entries())
      if (auto* r = as<Dictionary>(e.value.get())) records.push_back(r);
  } else if (auto* a = as<Array>(connObj)) {
    for (const auto& it : a->items())
      if (auto* r = as<Dictionary>(it.get())) records.push_back(r);
  } else {
    warn("connections of '" + macro->key() + "' are not a dictionary");
    return;
  }
  for (const Dictionary* r : records) {
    auto* sn = str(r->objectForKey("sourceNode"));
    auto* sp = str(r->objectForKey("sourcePort"));
    auto* dn = str(r->objectForKey("destinationNode"));
    auto* dp = str(r->objectForKey("destinationPort"));
    if (!sn || !sp || !dn || !dp) {
      warn("a connection of '" + macro->key() + "' is incomplete");
      continue;
    }
    Patch* src = child(sn->view());
    Patch* dst = child(dn->view());
    if (!src || !dst) {
      warn("connection " + sn->str() + "." + sp->str() + " -> " + dn->str() + "." + dp->str() +
           " names a missing node");
      continue;
    }
    OutputPort* out = outputFor(src, sp->view());
    InputPort* in = inputFor(dst, dp->view());
    if (!out || !in) {
      warn("connection " + sn->str() + "." + sp->str() + " -> " + dn->str() + "." + dp->str() +
           " names a missing port");
      continue;
    }
    // An input that already has a source keeps it and this record is dropped. The exception is a
    // source owned by the macro itself, which the file's connection replaces.
    if (in->source() && in->source()->owner() != macro) {
      warn("input " + dn->str() + "." + dp->str() + " has two connections; the first is kept");
      continue;
    }
    in->connect(out);
  }
}

// Pass 0 publishes inputs and pass 1 outputs, each from its own list in the state.
void Loader::publish(MacroPatch* macro, const Dictionary* state) {
  for (int pass = 0; pass < 2; ++pass) {
    const char* listKey = pass == 0 ? "publishedInputPorts" : "publishedOutputPorts";
    auto* listObj = state->objectForKey(listKey);
    if (!listObj) continue;
    auto* list = as<Array>(listObj);
    if (!list) {
      warn(std::string(listKey) + " of '" + macro->key() + "' is not an array");
      continue;
    }
    for (const auto& item : list->items()) {
      auto* e = as<Dictionary>(item.get());
      auto* key = e ? str(e->objectForKey("key")) : nullptr;
      auto* node = e ? str(e->objectForKey("node")) : nullptr;
      auto* port = e ? str(e->objectForKey("port")) : nullptr;
      if (!key || !node || !port) {
        warn("a published port of '" + macro->key() + "' is incomplete");
        continue;
      }
      Patch* target = child(node->view());
      if (pass == 0) {
        InputPort* inner = target ? inputFor(target, port->view()) : nullptr;
        if (!inner) {
          warn("published input '" + key->str() + "' names a missing node or port");
          continue;
        }
        // publishInput returns null when the key already names one of the macro's own ports. A
        // second entry with a key already published joins that published input rather than
        // clashing.
        if (!macro->publishInput(key->view(), inner)) warn("published input '" + key->str() + "' clashes");
      } else {
        // A published output whose inner port is missing is still created, with a null inner port
        // and Virtual type, so outer connections to it resolve; it just never receives a value.
        OutputPort* inner = target ? outputFor(target, port->view()) : nullptr;
        if (!inner) warn("published output '" + key->str() + "' names a missing node or port");
        if (!macro->publishOutput(key->view(), inner)) warn("published output '" + key->str() + "' clashes");
      }
    }
  }
}

// A cycle loads and runs (the evaluator stops at a patch already under way and uses its previous
// values) but it is worth a warning.
void Loader::reportCycles(MacroPatch* macro) {
  // Colours are 0 for unvisited, 1 for on the current path and 2 for finished. The search walks
  // from each child to the owners of its inputs' sources, and reaching a colour-1 node means a
  // cycle. Sources owned by the macro and patches that are not its children are ignored.
  const auto& kids = macro->children();
  std::vector<int> color(kids.size(), 0);
  std::unordered_map<const Patch*, long> position;
  for (size_t i = 0; i < kids.size(); ++i) position.emplace(kids[i].get(), long(i));
  auto indexOf = [&](const Patch* p) -> long {
    auto it = position.find(p);
    return it == position.end() ? -1 : it->second;
  };
  bool found = false;
  // Iterative depth-first search: a long chain of nodes must not exhaust the stack.
  for (size_t start = 0; start < kids.size() && !found; ++start) {
    if (color[start]) continue;
    std::vector<std::pair<size_t, size_t>> stack{{start, 0}};
    color[start] = 1;
    while (!stack.empty() && !found) {
      // Re-bound on each turn because push_back may move the stack's elements; next is advanced
      // before any push.
      auto& [n, next] = stack.back();
      const auto& ins = kids[n]->inputs();
      if (next < ins.size()) {
        OutputPort* src = ins[next++]->source();
        if (!src || src->owner() == macro) continue;
        long m = indexOf(src->owner());
        if (m < 0) continue;
        if (color[size_t(m)] == 1)
          found = true;
        else if (color[size_t(m)] == 0) {
          color[size_t(m)] = 1;
          stack.push_back({size_t(m), 0});
        }
      } else {
        color[n] = 2;
        stack.pop_back();
      }
    }
  }
  if (found) warn("the graph of '" + macro->key() + "' has a cycle");
}

}  // namespace

// Each call adds a new Virtual port, but inputFor and outputFor try the named lookup first, so the
// same key later finds the port made earlier.
InputPort* InertPatch::inputForUnknownKey(std::string_view key) {
  return addInput(std::string(key), PortType::Virtual);
}
OutputPort* InertPatch::outputForUnknownKey(std::string_view key) {
  return addOutput(std::string(key), PortType::Virtual);
}
InputPort* InertMacroPatch::inputForUnknownKey(std::string_view key) {
  return addInput(std::string(key), PortType::Virtual);
}
OutputPort* InertMacroPatch::outputForUnknownKey(std::string_view key) {
  return addOutput(std::string(key), PortType::Virtual);
}

// The root is always a QCPatch keyed "RootPatch", built from rootPatch.state or an empty state. A
// file with no usable root therefore loads as an empty composition rather than failing.
LoadedGraph buildCompositionGraph(const Dictionary* root) {
  LoadedGraph g;
  Loader l;
  l.virtualPatches = as<Dictionary>(root->objectForKey("virtualPatches"));
  auto* rootPatch = as<Dictionary>(root->objectForKey("rootPatch"));
  PatchDescription d;
  d.className = "QCPatch";
  d.key = "RootPatch";
  auto* state = rootPatch ? as<Dictionary>(rootPatch->objectForKey("state")) : nullptr;
  d.state = state ? Ref<Dictionary>(state) : make<Dictionary>();
  try {
    g.root = Ref<QCPatch>(new QCPatch(d));
    l.buildGraphInto(g.root.get(), d.state.get(), 0);
    l.applyStoredValues(g.root.get(), d.state.get());
    // The saved values of the composition's inputs.
    if (auto* params = as<Dictionary>(root->objectForKey("inputParameters"))) {
      for (const auto& e : params->entries()) {
        InputPort* in = g.root->inputNamed(e.key->view());
        if (!in) {
          l.warn("inputParameters names an unknown input '" + e.key->str() + "'");
          continue;
        }
        PortValue v;
        objectToValue(v, e.value.get(), in->type());
        in->setConstant(v);
      }
    }
    g.root->didLoad();
  } catch (const std::exception& e) {
    // Out of memory or a bug in a patch constructor: keep what was built.
    l.warn(std::string("loading stopped: ") + e.what());
    if (!g.root) g.root = Ref<QCPatch>(new QCPatch(d));
  }
  // The unknown class names come out in sorted order because they were collected in a std::set.
  g.unknownClasses.assign(l.unknown.begin(), l.unknown.end());
  g.warnings = std::move(l.warnings);
  return g;
}

}  // namespace vp::engine
