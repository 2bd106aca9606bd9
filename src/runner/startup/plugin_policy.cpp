#include "runner/startup/plugin_policy.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "foundation/bundle.h"
#include "foundation/log.h"

namespace vp::runner {

namespace {

constexpr std::string_view kSystemPrefix = "/System/Library/";
constexpr std::string_view kExtraPatchesSuffix = "QuartzComposer.framework/Resources/ExtraPatches.plugin";
constexpr std::string_view kBackdropsSuffix = "/Graphics/Quartz Composer Patches/Backdrops.plugin";
constexpr std::string_view kEntrySuffix = "plugin";

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string appendPathComponent(const std::string& folder, std::string_view name) {
  std::string full = folder;
  if (full.empty() || full.back() != '/') full += '/';
  full += name;
  return full;
}

}  // namespace

bool resolvesInside(const std::string& path, const std::string& folder, std::string* resolvedPath) {
  char* p = ::realpath(path.c_str(), nullptr);
  char* f = ::realpath(folder.c_str(), nullptr);
  std::string rp = p ? p : "", rf = f ? f : "";
  std::free(p);
  std::free(f);
  if (resolvedPath) *resolvedPath = rp.empty() ? path : rp;
  if (rp.empty() || rf.empty()) return false;
  if (rf.back() != '/') rf += '/';
  return rp.compare(0, rf.size(), rf) == 0;
}

bool builtInPlugInResolvesInside(const std::string& path, const std::string& folder) {
  // The folder itself must be the bundle's own (a PlugIns symlink could lead anywhere), and the
  // plug-in must be in it once symlinks are followed.
  foundation::Ref<foundation::Bundle> main = foundation::Bundle::mainBundle();
  std::string resolved;
  if (main && !resolvesInside(folder, main->bundlePath(), &resolved)) {
    foundation::log("Vesperplay: plug-in %s refused: the plug-ins folder leads outside the application (to %s)",
                    path.c_str(), resolved.c_str());
    return false;
  }
  if (!resolvesInside(path, folder, &resolved)) {
    foundation::log("Vesperplay: plug-in %s refused: it leads outside the plug-ins folder (to %s)", path.c_str(),
                    resolved.c_str());
    return false;
  }
  return true;
}

std::string builtInPlugInsFolder() {
  foundation::Ref<foundation::Bundle> main = foundation::Bundle::mainBundle();
  return main ? main->builtInPlugInsPath() : std::string();
}

bool isAdmittedPlugInPath(std::string_view path, std::string_view folder) {
  if (startsWith(path, kSystemPrefix) &&
      (endsWith(path, kExtraPatchesSuffix) || endsWith(path, kBackdropsSuffix)))
    return true;
  // No built-in folder (no bundle) admits nothing, as an empty prefix must not admit every path.
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty()) return false;
  if (!startsWith(path, folder)) return false;
  if (path.size() == folder.size()) return true;
  // The folder text must end at a path-component boundary.
  return folder.back() == '/' || path[folder.size()] == '/';
}

bool isNodeManagerPlugIn(const std::string& bundlePath) {
  // A fresh bundle object each time: its information dictionary is read anew.
  foundation::Ref<foundation::Bundle> bundle = foundation::Bundle::bundleWithPath(bundlePath);
  return bundle && foundation::boolValue(bundle->objectForInfoDictionaryKey("GFPlugIn"));
}

std::vector<std::string> plugInsForQCPlugInLoader(const std::string& folder) {
  std::vector<std::string> selected;
  if (folder.empty()) return selected;
  // Only entries directly in the folder can be chosen, so there is no need to descend into
  // sub-folders or into the bundles themselves.
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  std::vector<std::string> names;
  for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!endsWith(name, kEntrySuffix)) continue;
    std::string full = appendPathComponent(folder, name);
    if (!builtInPlugInResolvesInside(full, folder)) continue;
    // Node-manager plug-ins are left to the node manager's loader.
    if (isNodeManagerPlugIn(full)) continue;
    selected.push_back(std::move(full));
  }
  return selected;
}

bool replacementLoadPlugInAtPath(rt::id manager, rt::SEL sel, const foundation::String* path) {
  if (!path) return false;
  const std::string folder = builtInPlugInsFolder();
  if (!isAdmittedPlugInPath(path->view(), folder)) return false;
  // Admitted by the built-in folder (not as one of the two system plug-ins): only where its
  // symlinks, if any, still lead into that folder.
  if (!startsWith(path->view(), kSystemPrefix) && !builtInPlugInResolvesInside(path->str(), folder)) return false;
  if (!isNodeManagerPlugIn(path->str())) return false;
  PlugInPathLoaderFn frameworkLoader = adaptationState().frameworkLoadPlugInAtPath;
  return frameworkLoader ? frameworkLoader(manager, sel, path) : false;
}

void replacementLoadAndRegisterAllPlugIns(rt::id receiver, rt::SEL) {
  // Class methods receive their class as the receiver.
  rt::Class cls = receiver ? static_cast<rt::Class>(receiver) : rt::objc_getClass("QCPlugIn");
  rt::SEL loadSel = rt::sel_registerName("loadPlugInAtPath:");
  auto load = reinterpret_cast<PlugInPathLoaderFn>(
      rt::method_getImplementation(rt::class_getClassMethod(cls, loadSel)));
  if (!load) return;
  for (const std::string& full : plugInsForQCPlugInLoader(builtInPlugInsFolder())) {
    foundation::Ref<foundation::String> path = foundation::String::with(full);
    load(receiver, loadSel, path.get());
  }
}

}  // namespace vp::runner
