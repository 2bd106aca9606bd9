// Which plug-ins may load into the runner: the node manager loads only two named system plug-ins and
// node-manager plug-ins ("GFPlugIn" true) of the application's own built-in plug-ins folder; the
// framework's machine-wide scan for QCPlugIn plug-ins is replaced by a scan of that folder alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runner/startup/framework_adaptations.h"

namespace vp::runner {

// The built-in plug-ins folder, fetched anew at every use: the main bundle's Contents/PlugIns.
std::string builtInPlugInsFolder();

// The admission rule of the node manager's filter, in its order of tests: a system path ending in one
// of the two named system plug-ins, else the built-in folder itself or a path inside it. Only a path
// continuing the folder with "/" lies inside it: a sibling whose name merely starts with the folder's
// name ("…/PlugIns2/x.plugin", "…/PlugInsEvil.plugin") is not admitted.
bool isAdmittedPlugInPath(std::string_view path, std::string_view builtInFolder);

// True when `path`, with every symlink followed, lies inside `folder` (also resolved); the resolved
// path is stored for messages. A path that does not exist is not inside anything.
bool resolvesInside(const std::string& path, const std::string& folder, std::string* resolvedPath = nullptr);
// A plug-in admitted by the built-in folder must stay inside it once symlinks are followed, and the
// folder inside the application; a refusal is logged.
bool builtInPlugInResolvesInside(const std::string& path, const std::string& folder);

// The kind key: "GFPlugIn" in the bundle's information dictionary, read leniently; a missing bundle,
// dictionary or key counts as false.
bool isNodeManagerPlugIn(const std::string& bundlePath);

// The entries of the built-in folder that the scan hands to QCPlugIn's loader: directly in the folder
// (one path component), ending in "plugin", not node-manager plug-ins. Full paths, in name order.
std::vector<std::string> plugInsForQCPlugInLoader(const std::string& folder);

// Installed as -[GFNodeManager loadPlugInAtPath:]: admitted node-manager plug-ins go to the framework's
// own loader (its result is returned); everything else gives NO without calling it.
bool replacementLoadPlugInAtPath(rt::id manager, rt::SEL sel, const foundation::String* path);

// Installed as +[QCPlugIn loadAndRegisterAllPlugIns]: sends loadPlugInAtPath: to the same receiver for
// each entry of plugInsForQCPlugInLoader(builtInPlugInsFolder()); results are ignored.
void replacementLoadAndRegisterAllPlugIns(rt::id receiver, rt::SEL sel);

}  // namespace vp::runner
