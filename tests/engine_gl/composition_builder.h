// Small compositions written as XML property lists, for tests that need a graph of a few nodes.
#pragma once

#include <array>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vp::engine::gl::testing {

inline std::string real(double v) {
  char b[64];
  snprintf(b, sizeof b, "<real>%.17g</real>", v);
  return b;
}
inline std::string integer(long long v) { return "<integer>" + std::to_string(v) + "</integer>"; }
inline std::string boolean(bool v) { return v ? "<true/>" : "<false/>"; }
inline std::string text(const std::string& s) { return "<string>" + s + "</string>"; }
inline std::string colour(double r, double g, double b, double a = 1.0) {
  return "<dict><key>alpha</key>" + real(a) + "<key>blue</key>" + real(b) + "<key>green</key>" + real(g) +
         "<key>red</key>" + real(r) + "</dict>";
}

using Entries = std::vector<std::pair<std::string, std::string>>;

inline std::string dict(const Entries& entries) {
  std::string s = "<dict>";
  for (const auto& [k, v] : entries) s += "<key>" + k + "</key>" + v;
  return s + "</dict>";
}

// A list of published ports for "publishedInputPorts" or "publishedOutputPorts": (published key,
// node, port) triples.
inline std::string portList(const std::vector<std::array<std::string, 3>>& ports) {
  std::string list = "<array>";
  for (const auto& [key, node, port] : ports)
    list += dict({{"key", text(key)}, {"node", text(node)}, {"port", text(port)}});
  return list + "</array>";
}

struct Connection {
  std::string sourceNode, sourcePort, destinationNode, destinationPort;
};

// One node record: class, key, stored input values and other state entries; macros add children
// and their connections.
struct Node {
  std::string className;
  std::string key;
  Entries inputs = {};    // port name -> value XML
  Entries settings = {};  // other state keys -> value XML
  std::vector<Node> children = {};
  std::vector<Connection> connections = {};
  std::string identifier = {};  // the node record's "identifier" (QCStructureMember's "key"…)

  std::string xml() const {
    Entries ports;
    for (const auto& [port, value] : inputs) ports.push_back({port, dict({{"value", value}})});
    Entries state = settings;
    if (!ports.empty()) state.push_back({"ivarInputPortStates", dict(ports)});
    if (!children.empty() || !connections.empty()) {
      std::string nodes = "<array>";
      for (const Node& child : children) nodes += child.xml();
      state.push_back({"nodes", nodes + "</array>"});
      Entries wires;
      int n = 0;
      for (const Connection& c : connections)
        wires.push_back(
            {"connection_" + std::to_string(++n), dict({{"destinationNode", text(c.destinationNode)},
                                                        {"destinationPort", text(c.destinationPort)},
                                                        {"sourceNode", text(c.sourceNode)},
                                                        {"sourcePort", text(c.sourcePort)}})});
      state.push_back({"connections", dict(wires)});
    }
    Entries record{{"class", text(className)}, {"key", text(key)}, {"state", dict(state)}};
    if (!identifier.empty()) record.push_back({"identifier", text(identifier)});
    return dict(record);
  }
};

// A whole composition whose root patch holds the given nodes; `rootExtra` adds root-state entries
// (published ports).
inline std::string composition(const std::vector<Node>& nodes,
                               const std::vector<Connection>& connections = {},
                               const Entries& rootExtra = {}) {
  Node root{"QCPatch", "", {}, rootExtra, nodes, connections};
  if (nodes.empty()) root.children.clear();
  std::string rootXml = root.xml();
  // The root record has no key.
  const std::string emptyKey = "<key>key</key><string></string>";
  if (auto at = rootXml.find(emptyKey); at != std::string::npos) rootXml.erase(at, emptyKey.size());
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">" +
         dict({{"rootPatch", rootXml}}) + "</plist>\n";
}

}  // namespace vp::engine::gl::testing
