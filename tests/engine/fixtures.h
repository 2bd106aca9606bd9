// Builds compositions in code for the engine tests: node records, connections and published ports as
// property-list dictionaries, serialised the way files store them.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "foundation/object.h"

namespace vp::engine::test {

using foundation::Ref;
using Obj = Ref<foundation::Object>;

Obj num(double v);
Obj integer(int64_t v);
Obj boolean(bool v);
Obj str(const std::string& s);
Obj dict(std::initializer_list<std::pair<const char*, Obj>> entries);
Obj arr(std::initializer_list<Obj> items);
Obj colorDict(double r, double g, double b, double a);

// {"value": v} entries for the port-state groups.
Obj ports(std::initializer_list<std::pair<const char*, Obj>> values);

struct Node {
  Node(std::string c, std::string k, Obj s, std::string id = {})
      : cls(std::move(c)), key(std::move(k)), state(std::move(s)), identifier(std::move(id)) {}
  std::string cls, key;
  Obj state;  // may be null
  std::string identifier;
};
Obj node(const Node& n);
Obj connection(const std::string& srcNode, const std::string& srcPort, const std::string& dstNode,
               const std::string& dstPort);
// A graph state: nodes, connections (src.port -> dst.port), published inputs and outputs as
// {key, node, port}; `extra` entries are added to the state (timebase, ivarInputPortStates...).
struct Published {
  std::string key, node, port;
};
Obj graphState(std::vector<Obj> nodes, std::vector<Obj> connections, std::vector<Published> inputs = {},
               std::vector<Published> outputs = {},
               std::initializer_list<std::pair<const char*, Obj>> extra = {});
// A whole composition around a root graph state; `rootExtra` adds root keys (protocols...).
Ref<foundation::Data> composition(Obj rootState,
                                  std::initializer_list<std::pair<const char*, Obj>> rootExtra = {},
                                  bool binary = false);

// Loads and makes a renderer without GL.
struct Loaded {
  Ref<QCComposition> composition;
  Ref<QCRenderer> renderer;
};
Loaded load(const Ref<foundation::Data>& data);
double outputNumber(QCRenderer* r, const char* key);

}  // namespace vp::engine::test
