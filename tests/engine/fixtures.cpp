/*
 * Builds the property-list objects that stand for a composition file and turns them into loadable
 * data for the engine tests. Small wrappers make numbers, strings, dictionaries and arrays; node,
 * connection and graphState assemble these into a graph state; composition wraps a root state in a
 * rootPatch record and serialises the whole tree as XML or binary. load then parses that data and,
 * only on success, makes a renderer from it. All helpers return fresh objects and share no state.
 */
#include "fixtures.h"

#include "foundation/plist.h"

namespace vp::engine::test {

using namespace foundation;

Obj num(double v) { return Number::withDouble(v); }
Obj integer(int64_t v) { return Number::withInteger(v); }
Obj boolean(bool v) { return Number::withBool(v); }
Obj str(const std::string& s) { return String::with(s); }

// A null value is skipped rather than stored, so callers can pass null for an optional entry and
// the key is simply absent.
Obj dict(std::initializer_list<std::pair<const char*, Obj>> entries) {
  auto d = make<MutableDictionary>();
  for (auto& [k, v] : entries)
    if (v) d->setObject(v, k);
  return d;
}

Obj arr(std::initializer_list<Obj> items) {
  auto a = make<MutableArray>();
  for (auto& i : items) a->addObject(i);
  return a;
}

Obj colorDict(double r, double g, double b, double a) {
  return dict({{"red", num(r)}, {"green", num(g)}, {"blue", num(b)}, {"alpha", num(a)}});
}

Obj ports(std::initializer_list<std::pair<const char*, Obj>> values) {
  auto d = make<MutableDictionary>();
  // Each value is wrapped on its own, so {"inputX", num(1)} becomes inputX -> {"value": 1}.
  for (auto& [k, v] : values) d->setObject(dict({{"value", v}}), k);
  return d;
}

Obj node(const Node& n) {
  auto d = make<MutableDictionary>();
  d->setObject(str(n.cls), "class");
  d->setObject(str(n.key), "key");
  // The identifier key is written only when one was given; an empty string means no identifier.
  if (!n.identifier.empty()) d->setObject(str(n.identifier), "identifier");
  // A null state is stored as an empty dictionary, so every node record has a state entry.
  d->setObject(n.state ? n.state : dict({}), "state");
  return d;
}

Obj connection(const std::string& sn, const std::string& sp, const std::string& dn, const std::string& dp) {
  return dict({{"sourceNode", str(sn)},
               {"sourcePort", str(sp)},
               {"destinationNode", str(dn)},
               {"destinationPort", str(dp)}});
}

Obj graphState(std::vector<Obj> nodes, std::vector<Obj> connections, std::vector<Published> inputs,
               std::vector<Published> outputs, std::initializer_list<std::pair<const char*, Obj>> extra) {
  auto d = make<MutableDictionary>();
  auto ns = make<MutableArray>();
  for (auto& n : nodes) ns->addObject(n);
  d->setObject(ns, "nodes");
  auto cs = make<MutableDictionary>();
  // Connection keys are numbered from 1 in the given order, so two connections become connection_1
  // and connection_2.
  int i = 1;
  for (auto& c : connections) cs->setObject(c, "connection_" + std::to_string(i++));
  d->setObject(cs, "connections");
  auto pub = [](const std::vector<Published>& list) {
    auto a = make<MutableArray>();
    for (auto& p : list)
      a->addObject(dict({{"key", str(p.key)}, {"node", str(p.node)}, {"port", str(p.port)}}));
    return a;
  };
  // The published-port lists are left out entirely when empty rather than stored as empty arrays.
  if (!inputs.empty()) d->setObject(pub(inputs), "publishedInputPorts");
  if (!outputs.empty()) d->setObject(pub(outputs), "publishedOutputPorts");
  // Extra entries are set last, so an extra key with the same name replaces nodes, connections or
  // a published list.
  for (auto& [k, v] : extra) d->setObject(v, k);
  return d;
}

Ref<Data> composition(Obj rootState, std::initializer_list<std::pair<const char*, Obj>> rootExtra,
                      bool binary) {
  auto root = make<MutableDictionary>();
  root->setObject(dict({{"class", str("QCPatch")}, {"state", rootState}}), "rootPatch");
  root->setObject(str("156.30"), "frameworkVersion");
  // Root extras are applied after rootPatch and frameworkVersion and can therefore overwrite
  // either of them.
  for (auto& [k, v] : rootExtra) root->setObject(v, k);
  auto bytes = binary ? binaryData(*root) : xmlData(*root);
  return make<Data>(std::move(bytes));
}

Loaded load(const Ref<Data>& data) {
  Loaded l;
  l.composition = QCComposition::compositionWithData(data.get());
  // On a failed parse both composition and renderer stay null; the renderer is made with null
  // context arguments.
  if (l.composition)
    l.renderer = QCRenderer::rendererWithContext(nullptr, nullptr, nullptr, l.composition.get());
  return l;
}

// Reads a published output and converts it to a double with doubleValue.
double outputNumber(QCRenderer* r, const char* key) { return doubleValue(r->valueForOutputKey(key).get()); }

}  // namespace vp::engine::test
