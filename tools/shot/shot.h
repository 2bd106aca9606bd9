// vesperplay-shot's work: load a composition or a bundle's package, list its classes, set inputs
// and render pictures off screen.
#pragma once

#include <iosfwd>
#include <set>
#include <string>

#include "foundation/object.h"
#include "tools/shot/shot_options.h"

namespace vp::shot {

enum ExitStatus : int {
  kRendered = 0,
  kBadInput = 1,
  kNotLoadable = 2,
  kNoOpenGL = 3,
};

// The composition bytes of a source: a composition file as it is, or the descrambled package of an
// application bundle. Fills *error and returns null when nothing can be read.
struct Source {
  foundation::Ref<foundation::Data> composition;
  bool isBundle = false;
  std::string bundlePath;
};
bool readSource(const std::string& path, Source* source, std::string* error);

// Every patch class a composition's graph names (nested macros and embedded virtual-patch
// definitions included; references to virtual patches themselves are not classes). A plug-in
// wrapper node counts as the plug-in class its identifier names.
std::set<std::string> classesInComposition(const foundation::Dictionary* root);

// The object a published input of the given port type takes from command-line text; null and
// *error when the text does not fit the type. `menu` (may be null) names index values. An image
// input takes the path of a PNG file.
foundation::Ref<foundation::Object> inputValueFromText(const std::string& type, const std::string& text,
                                                       const foundation::Array* menu, std::string* error);

// The whole run; diagnostics go to `err` as one line each, the report to `out`.
int runShot(const ShotOptions& options, std::ostream& out, std::ostream& err);

}  // namespace vp::shot
