// The runner's command line. A bundle's own executable is started with no arguments and plays its
// bundle as always; given a composition file or a bundle, the runner plays that, with options in the
// manner of Linux media players. Every option is one of the option keys a packed bundle stores (or,
// for the parameter panel, the interface file's outlet), so a file played here and the same file
// packed behave alike.
#pragma once

#include <string>
#include <string_view>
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
  // --stats: seconds between frame-statistics reports; 0 when not given (then VESPERPLAY_STATS
  // decides), -1 when --stats=0 turned them off.
  double statisticsInterval = 0;
  std::string error;               // UsageError: what is wrong with the command line
  std::vector<std::string> notes;  // values the runner takes otherwise than given
};

CommandLine parseCommandLine(int argc, char** argv);

// Reads "--stats=" values and VESPERPLAY_STATS: empty, "yes" or "on" report every 5 s; a number
// of seconds (at least 0.5) sets the interval; "0", "no" or "off" leave statistics off (answers 0).
// Anything else answers 5 and says why in *note.
double statisticsIntervalFrom(std::string_view text, std::string* note);
inline constexpr double kDefaultStatisticsInterval = 5.0;

std::string usageText();
std::string versionText(const char* program);

// The preferences identifier of a composition played directly: org.vesperplay.play.<file stem>.
std::string directPlayIdentifier(const std::string& compositionPath);

}  // namespace vp::runner
