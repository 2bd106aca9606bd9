// Where the package tests find their inputs.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vp::runner {

inline std::string corpusPath(const std::string& rel) { return std::string(VP_CORPUS_DIR) + "/" + rel; }
// Our own examples are XML property lists; the corpus holds binary ones only.
inline std::string examplePath(const std::string& name) { return std::string(VP_EXAMPLES_DIR) + "/" + name; }

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace vp::runner
