// The runner's command line: each player option becomes the option key a packed bundle stores.
#include "runner/startup/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/package/option_keys.h"

namespace vp::runner {
namespace {

CommandLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "vesperplay");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parseCommandLine(int(args.size()), argv.data());
}

TEST(CommandLine, OptionsBecomeTheStoredOptionKeys) {
  const CommandLine c =
      parse({"--size", "800x600", "--ontop", "--no-border", "--resizable", "--closable", "--miniaturizable",
             "--fade", "--autosave", "Main", "--parameter-panel", "demo.qtz"});
  ASSERT_EQ(c.action, CommandLine::Action::PlayComposition) << c.error;
  EXPECT_TRUE(c.path.ends_with("/demo.qtz")) << c.path;
  EXPECT_TRUE(c.path.starts_with("/")) << c.path;
  const auto o = PresentationOptions::fromRootDictionary(c.options.get());
  EXPECT_EQ(o.width, 800.0f);
  EXPECT_EQ(o.height, 600.0f);
  EXPECT_TRUE(o.onTop && o.borderless && o.resizable && o.closable && o.miniaturizable && o.fadeInOut);
  EXPECT_EQ(o.autosaveName, "Main");
  EXPECT_FALSE(o.hasChosenScreen());
  EXPECT_TRUE(c.parameterPanel);
  EXPECT_TRUE(c.notes.empty());
}

TEST(CommandLine, FullScreenIsAChosenScreen) {
  struct Case {
    std::vector<std::string> args;
    int32_t screen;
  } cases[] = {
      {{"--fullscreen", "a.qtz"}, 1},
      {{"--fs", "a.qtz"}, 1},
      {{"--screen", "2", "a.qtz"}, 2},
      {{"--fullscreen", "--screen", "3", "a.qtz"}, 3},
      {{"a.qtz"}, 0},
  };
  for (const Case& k : cases) {
    const CommandLine c = parse(k.args);
    ASSERT_EQ(c.action, CommandLine::Action::PlayComposition) << c.error;
    EXPECT_EQ(screenOption(c.options.get()), k.screen) << k.args.front();
    // Nothing given, nothing laid over the composition's own options.
    if (k.screen == 0) {
      EXPECT_EQ(c.options->count(), 0u);
    }
  }
}

TEST(CommandLine, OutOfRangeSizesAreNotedWithWhatTheRunnerUses) {
  const CommandLine c = parse({"--size", "10x20000", "a.qtz"});
  ASSERT_EQ(c.action, CommandLine::Action::PlayComposition) << c.error;
  ASSERT_EQ(c.notes.size(), 1u);
  EXPECT_NE(c.notes[0].find("the window is 512x16384"), std::string::npos) << c.notes[0];
  // The value itself is stored as given, as the packer stores it: the runner bounds it when reading.
  EXPECT_EQ(foundation::floatValue(c.options->objectForKey(kOptionWidth)), 10.0f);
}

TEST(CommandLine, ActionsAndRefusals) {
  EXPECT_EQ(parse({}).action, CommandLine::Action::PlayOwnBundle);
  EXPECT_EQ(parse({"--help"}).action, CommandLine::Action::ShowHelp);
  EXPECT_EQ(parse({"-h", "x.qtz"}).action, CommandLine::Action::ShowHelp);
  EXPECT_EQ(parse({"--version"}).action, CommandLine::Action::ShowVersion);
  EXPECT_EQ(parse({"/"}).action, CommandLine::Action::PlayBundle);  // a folder: a bundle
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--size", "800", "a.qtz"}, "WIDTHxHEIGHT"},
      {{"--size", "axb", "a.qtz"}, "WIDTHxHEIGHT"},
      {{"--screen", "0", "a.qtz"}, "0 or less"},
      {{"--screen", "-1", "a.qtz"}, "0 or less"},
      {{"--screen", "1.5", "a.qtz"}, "not a whole number"},
      {{"--screen"}, "needs a value"},
      {{"--autosave", "", "a.qtz"}, "needs a name"},
      {{"--nonsense", "a.qtz"}, "unknown option --nonsense"},
      {{"--ontop"}, "missing FILE.qtz or Name.app"},
      {{"a.qtz", "b.qtz"}, "one composition or bundle at a time"},
  };
  for (const Case& k : cases) {
    const CommandLine c = parse(k.args);
    EXPECT_EQ(c.action, CommandLine::Action::UsageError) << k.args.front();
    EXPECT_NE(c.error.find(k.message), std::string::npos) << c.error;
  }
}

TEST(CommandLine, StatisticsIntervals) {
  struct Case {
    std::vector<std::string> args;
    double interval;  // 0: not given; -1: turned off
    bool noted;
  } cases[] = {
      {{"a.qtz"}, 0, false},
      {{"--stats", "a.qtz"}, 5, false},
      {{"--stats=2.5", "a.qtz"}, 2.5, false},
      {{"--stats=on", "a.qtz"}, 5, false},
      {{"--stats=1", "a.qtz"}, 1, false},
      {{"--stats=0", "a.qtz"}, -1, false},
      {{"--stats=off", "a.qtz"}, -1, false},
      {{"--stats=0.1", "a.qtz"}, 5, true},  // too often to read: the default, with a note
      {{"--stats=fast", "a.qtz"}, 5, true},
  };
  for (const Case& k : cases) {
    const CommandLine c = parse(k.args);
    ASSERT_EQ(c.action, CommandLine::Action::PlayComposition) << c.error;
    EXPECT_EQ(c.statisticsInterval, k.interval) << k.args.front();
    EXPECT_EQ(!c.notes.empty(), k.noted) << k.args.front();
    // Statistics are the player's own: nothing is laid over the composition's options.
    EXPECT_EQ(c.options->count(), 0u);
  }
}

TEST(CommandLine, DirectPlayIdentifiersAreSafeFileNames) {
  EXPECT_EQ(directPlayIdentifier("/x/My Show.qtz"), "org.vesperplay.play.My-Show");
  EXPECT_EQ(directPlayIdentifier("/x/../.qtz"), "org.vesperplay.play.composition");
  EXPECT_EQ(directPlayIdentifier("/x/a/b.c.qtz"), "org.vesperplay.play.b-c");
}

}  // namespace
}  // namespace vp::runner
