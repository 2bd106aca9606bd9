// The runner's command line. A bundle's own executable is started with no arguments and plays its
// bundle as always; given a composition file or a bundle, the runner plays that, with options in the
// manner of Linux media players. Every option is one of the option keys a packed bundle stores (or,
// for the parameter panel, the interface file's outlet), so a file played here and the same file
// packed behave alike.
#pragma once

#include <string>
#include <vector>

#include "foundation/object.h"

namespace vp::runner {

struct CommandLine {
  enum class Action {
    PlayOwnBundle,    // no arguments: the bundle the executable lies in
    PlayComposition,  // a plain composition file
    PlayBundle,       // a bundle folder given by path
    ShowHelp,
    ShowVersion,
    UsageError,
  };
  Action action = Action::PlayOwnBundle;
  std::string path;  // absolute path of the composition or bundle to play
  // Option keys to lay over those the composition stores; never null.
  foundation::Ref<foundation::MutableDictionary> options;
  bool parameterPanel = false;
  std::string error;               // UsageError: what is wrong with the command line
  std::vector<std::string> notes;  // values the runner takes otherwise than given
};

CommandLine parseCommandLine(int argc, char** argv);

std::string usageText();
std::string versionText(const char* program);

// The preferences identifier of a composition played directly: org.vesperplay.play.<file stem>.
std::string directPlayIdentifier(const std::string& compositionPath);

}  // namespace vp::runner
