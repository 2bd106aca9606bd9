// The packer's three commands: build an application bundle from a composition, unpack a package
// back into its composition, and show the options a package or composition carries.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "foundation/object.h"

namespace vp::pack {

struct BuildOptions {
  std::string composition;  // input file, XML or binary property list
  std::string output;       // Name.app
  std::optional<std::string> name;
  std::optional<std::string> identifier;
  std::optional<double> width, height;
  std::optional<int32_t> screen;
  bool fade = false, resizable = false, closable = false, miniaturizable = false, borderless = false;
  std::optional<std::string> autosaveName;
  std::optional<std::string> helpURL;
  std::vector<std::string> plugins;
  std::vector<std::string> resources;  // copied into Contents/Resources under their own names
  std::optional<std::string> runner;
  bool noRunner = false;
  bool onTop = false;
  bool desktopEntry = false;
  bool installDesktopEntry = false;  // into $XDG_DATA_HOME/applications as <identifier>.desktop
  bool parameterPanel = false;       // connect a parameter panel to the controller in the interface file
  bool force = false;
};

// Every command reports progress and notes on `out` and throws PackError for anything it refuses.
void buildBundle(const BuildOptions& options, std::ostream& out);
void unpackPackage(const std::string& input, const std::string& output, bool force, std::ostream& out);
// Every setting in the packer's own option names, each as the runner will use it; with `raw`, the
// stored keys and values as they stand.
void printInfo(const std::string& input, bool raw, std::ostream& out);

// The root dictionary of composition bytes, or PackError saying why they are not a composition.
foundation::Ref<foundation::Dictionary> parseComposition(const std::vector<uint8_t>& bytes,
                                                         const std::string& shownAs);

// Where the runner executable is looked for when --runner is not given: beside this program, in
// ../lib/vesperplay relative to it, then on PATH. Empty when none is found.
std::string findRunner();

}  // namespace vp::pack
