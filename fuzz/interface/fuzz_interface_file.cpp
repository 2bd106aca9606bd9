// The interface file on arbitrary bytes: read as a property list, then parsed into objects, outlets
// and menus. Nothing may crash or overflow the stack; whatever is accepted must name a controller and
// connect every outlet to an object of the class it takes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/plist.h"
#include "runner/startup/interface_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vp;
  foundation::Ref<foundation::Object> root = foundation::propertyListFromData(data, size, nullptr);
  std::string error;
  auto desc = runner::parseInterfaceDescription(root.get(), &error);
  if (!desc) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  bool controller = false;
  for (const auto& o : desc->objects) controller = controller || o.className == "RunnerController";
  if (!controller) std::abort();
  for (const auto& c : desc->connections) {
    std::string source, destination;
    for (const auto& o : desc->objects) {
      if (o.name == c.source) source = o.className;
      if (o.name == c.destination) destination = o.className;
    }
    const bool known =
        (source == "RunnerController" && c.outlet == "parameterView" && destination == "VLParameterView") ||
        (source == "VLParameterView" && c.outlet == "renderer" && destination == "QCRenderer");
    if (!known) std::abort();
  }
  return 0;
}
