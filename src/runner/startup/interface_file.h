// The bundle's interface file (Contents/Resources/<NSMainNibFile>.plist): which objects to create by
// class name, which outlets to connect, and the main menu. Parsing is separate from acting on it so
// that a malformed file is refused with a clear message before anything is created.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/object.h"

namespace vp::runner {

struct InterfaceObject {
  std::string name;       // how connections and menu targets refer to it
  std::string className;  // a class registered in the class runtime with a class method "new"
};

struct InterfaceConnection {
  std::string source;       // object name
  std::string outlet;       // "parameterView" is set by sending setParameterView: to the source
  std::string destination;  // object name
};

struct MenuItemDescription {
  std::string title;
  bool separator = false;
  std::string action;         // selector name, e.g. "terminate:"; empty for none
  std::string keyEquivalent;  // one character, taken with Ctrl; empty for none
  std::string target;         // object name or "application"; empty: first object that answers
  std::vector<MenuItemDescription> submenu;
  bool hasSubmenu = false;
};

struct InterfaceDescription {
  std::vector<InterfaceObject> objects;
  std::vector<InterfaceConnection> connections;
  std::vector<MenuItemDescription> mainMenu;
};

// Reads the file's root dictionary. Returns nullopt with a message naming the offending entry when
// the file is not a dictionary, an object lacks a name or class, names repeat, a connection or a
// menu target names an object the file does not create, a connection names an outlet its source
// does not have or hands it an object of another class than the outlet takes, or the file creates
// no objects or no RunnerController.
std::optional<InterfaceDescription> parseInterfaceDescription(const foundation::Object* root,
                                                              std::string* error);

// Reads and parses a file; a file that cannot be read or is not a property list is an error too.
std::optional<InterfaceDescription> loadInterfaceFile(const std::string& path, std::string* error);

// What a bundle without an interface file gets: the controller and the standard menu (application
// menu with About, Hide and Quit, Window with Minimize and Close, Help).
InterfaceDescription defaultInterfaceDescription();

// The outlet setter's selector name: "parameterView" -> "setParameterView:".
std::string outletSetterName(const std::string& outlet);

}  // namespace vp::runner
