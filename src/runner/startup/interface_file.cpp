#include "runner/startup/interface_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>

#include "foundation/file_io.h"
#include "foundation/plist.h"

namespace vp::runner {

using foundation::Array;
using foundation::Dictionary;
using foundation::Object;
using foundation::String;

namespace {

constexpr const char* kControllerClass = "RunnerController";

// Every outlet a class of ours has, and the one class each accepts.
struct OutletRule {
  const char* sourceClass;
  const char* outlet;
  const char* destinationClass;
};
constexpr OutletRule kOutlets[] = {
    {"RunnerController", "parameterView", "VLParameterView"},
    {"VLParameterView", "renderer", "QCRenderer"},
};

const OutletRule* outletRule(const std::string& sourceClass, const std::string& outlet) {
  for (const OutletRule& r : kOutlets)
    if (sourceClass == r.sourceClass && outlet == r.outlet) return &r;
  return nullptr;
}

const std::string& classOf(const InterfaceDescription& desc, const std::string& name) {
  static const std::string none;
  for (const InterfaceObject& o : desc.objects)
    if (o.name == name) return o.className;
  return none;
}

std::string stringFor(const Dictionary& d, const char* key) {
  const String* s = foundation::as<String>(d.objectForKey(key));
  return s ? s->str() : std::string();
}

bool parseMenu(const Array& items, const std::string& where, const std::set<std::string>& names,
               std::vector<MenuItemDescription>& out, std::string* error) {
  size_t index = 0;
  for (const auto& entry : items) {
    std::string here = where + "[" + std::to_string(index++) + "]";
    const Dictionary* d = foundation::as<Dictionary>(entry.get());
    if (!d) {
      if (error) *error = here + " is not a dictionary";
      return false;
    }
    MenuItemDescription item;
    item.separator = foundation::boolValue(d->objectForKey("separator"));
    item.title = stringFor(*d, "title");
    item.action = stringFor(*d, "action");
    item.keyEquivalent = stringFor(*d, "keyEquivalent");
    item.target = stringFor(*d, "target");
    if (!item.target.empty() && item.target != "application" && !names.count(item.target)) {
      if (error) *error = here + " targets \"" + item.target + "\", which the file does not create";
      return false;
    }
    if (const Object* sub = d->objectForKey("submenu")) {
      const Array* subItems = foundation::as<Array>(sub);
      if (!subItems) {
        if (error) *error = here + ".submenu is not an array";
        return false;
      }
      item.hasSubmenu = true;
      if (!parseMenu(*subItems, here + ".submenu", names, item.submenu, error)) return false;
    }
    out.push_back(std::move(item));
  }
  return true;
}

MenuItemDescription menuItem(std::string title, std::string action, std::string key = {}) {
  MenuItemDescription item;
  item.title = std::move(title);
  item.action = std::move(action);
  item.keyEquivalent = std::move(key);
  return item;
}

MenuItemDescription separator() {
  MenuItemDescription item;
  item.separator = true;
  return item;
}

MenuItemDescription submenu(std::string title, std::vector<MenuItemDescription> items) {
  MenuItemDescription item;
  item.title = std::move(title);
  item.hasSubmenu = true;
  item.submenu = std::move(items);
  return item;
}

}  // namespace

std::optional<InterfaceDescription> parseInterfaceDescription(const Object* rootObject, std::string* error) {
  const Dictionary* root = foundation::as<Dictionary>(rootObject);
  if (!root) {
    if (error) *error = "the interface file is not a dictionary";
    return std::nullopt;
  }
  InterfaceDescription desc;
  std::set<std::string> names;

  const Array* objects = foundation::as<Array>(root->objectForKey("objects"));
  if (!objects) {
    if (error) *error = "the interface file has no \"objects\" array";
    return std::nullopt;
  }
  size_t index = 0;
  for (const auto& entry : *objects) {
    std::string here = "objects[" + std::to_string(index++) + "]";
    const Dictionary* d = foundation::as<Dictionary>(entry.get());
    InterfaceObject obj;
    if (d) {
      obj.name = stringFor(*d, "name");
      obj.className = stringFor(*d, "class");
    }
    if (obj.name.empty() || obj.className.empty()) {
      if (error) *error = here + " needs a \"name\" and a \"class\"";
      return std::nullopt;
    }
    if (obj.name == "application" || !names.insert(obj.name).second) {
      if (error) *error = here + " reuses the name \"" + obj.name + "\"";
      return std::nullopt;
    }
    desc.objects.push_back(std::move(obj));
  }

  if (const Object* c = root->objectForKey("connections")) {
    const Array* connections = foundation::as<Array>(c);
    if (!connections) {
      if (error) *error = "\"connections\" is not an array";
      return std::nullopt;
    }
    index = 0;
    for (const auto& entry : *connections) {
      std::string here = "connections[" + std::to_string(index++) + "]";
      const Dictionary* d = foundation::as<Dictionary>(entry.get());
      InterfaceConnection conn;
      if (d) {
        conn.source = stringFor(*d, "source");
        conn.outlet = stringFor(*d, "outlet");
        conn.destination = stringFor(*d, "destination");
      }
      if (conn.source.empty() || conn.outlet.empty() || conn.destination.empty()) {
        if (error) *error = here + " needs a \"source\", an \"outlet\" and a \"destination\"";
        return std::nullopt;
      }
      for (const std::string* n : {&conn.source, &conn.destination})
        if (!names.count(*n)) {
          if (error) *error = here + " names \"" + *n + "\", which the file does not create";
          return std::nullopt;
        }
      // The setter takes what it is given as the class it expects: anything else would be used as
      // that class and crash.
      const std::string& sourceClass = classOf(desc, conn.source);
      const std::string& destinationClass = classOf(desc, conn.destination);
      const OutletRule* rule = outletRule(sourceClass, conn.outlet);
      if (!rule) {
        if (error) *error = here + ": " + sourceClass + " has no outlet \"" + conn.outlet + "\"";
        return std::nullopt;
      }
      if (destinationClass != rule->destinationClass) {
        if (error)
          *error = here + ": the outlet \"" + conn.outlet + "\" of " + sourceClass + " takes a " +
                   rule->destinationClass + ", not a " + destinationClass + " (\"" + conn.destination + "\")";
        return std::nullopt;
      }
      desc.connections.push_back(std::move(conn));
    }
  }

  if (const Object* m = root->objectForKey("mainMenu")) {
    const Array* menu = foundation::as<Array>(m);
    if (!menu) {
      if (error) *error = "\"mainMenu\" is not an array";
      return std::nullopt;
    }
    if (!parseMenu(*menu, "mainMenu", names, desc.mainMenu, error)) return std::nullopt;
  }
  // Without objects nothing would ever open a window or end the process; without the controller
  // nothing plays.
  if (desc.objects.empty()) {
    if (error) *error = "the file creates no objects: there is nothing to run";
    return std::nullopt;
  }
  if (std::none_of(desc.objects.begin(), desc.objects.end(),
                   [](const InterfaceObject& o) { return o.className == kControllerClass; })) {
    if (error) *error = std::string("the file creates no ") + kControllerClass + ": there is nothing to play the composition";
    return std::nullopt;
  }
  return desc;
}

std::optional<InterfaceDescription> loadInterfaceFile(const std::string& path, std::string* error) {
  auto bytes = foundation::readFile(path);
  if (!bytes) {
    if (error) *error = "cannot read " + path + " (" + foundation::readErrorText(errno) + ")";
    return std::nullopt;
  }
  std::string why;
  foundation::Ref<Object> plist = foundation::propertyListFromData(bytes->data(), bytes->size(), &why);
  if (!plist) {
    if (error) *error = path + " " + why;
    return std::nullopt;
  }
  std::string detail;
  auto desc = parseInterfaceDescription(plist.get(), &detail);
  if (!desc && error) *error = path + ": " + detail;
  return desc;
}

InterfaceDescription defaultInterfaceDescription() {
  InterfaceDescription desc;
  desc.objects.push_back({"controller", "RunnerController"});
  desc.mainMenu = {
      submenu("%@", {menuItem("About %@", "orderFrontStandardAboutPanel:"), separator(),
                     menuItem("Hide %@", "hide:", "h"), separator(), menuItem("Quit %@", "terminate:", "q")}),
      submenu("Window",
              {menuItem("Minimize", "performMiniaturize:", "m"), menuItem("Close", "performClose:", "w")}),
      submenu("Help", {menuItem("%@ Help", "showHelp:", "?")}),
  };
  return desc;
}

std::string outletSetterName(const std::string& outlet) {
  std::string name = "set" + outlet + ":";
  if (!outlet.empty()) name[3] = char(std::toupper(static_cast<unsigned char>(name[3])));
  return name;
}

}  // namespace vp::runner
