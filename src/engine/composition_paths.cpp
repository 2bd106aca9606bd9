/*
 * Resolves a path named inside a composition. Absolute paths are kept, and "~" or "~/…" expands to
 * $HOME. Any other relative path is joined to the folder of the composition file, which is read
 * from the root patch's renderer options.
 */
#include <cstdlib>

#include "engine/internal.h"

namespace vp::engine {

using foundation::as;

std::string compositionFolder(const Patch* patch) {
  const Patch* root = patch;
  while (root->parent()) root = root->parent();
  const Dictionary* options =
      root->userInfo() ? as<Dictionary>(root->userInfo()->objectForKey(QCRendererOptionsKey)) : nullptr;
  const Object* location = options ? options->objectForKey("compositionURL") : nullptr;
  std::string path;
  if (const auto* url = as<foundation::URL>(location))
    path = url->isFileURL() ? url->path() : "";
  else if (const auto* text = as<String>(location))
    path = text->str();
  // For "/a/b/c.qtz" the folder is "/a/b/". A path with no slash, a non-file URL or missing
  // options all give an empty folder.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string resolveCompositionPath(const Patch* patch, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  if (path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + path.substr(1);
  }
  return compositionFolder(patch) + path;
}

}  // namespace vp::engine
