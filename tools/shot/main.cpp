// vesperplay-shot: renders a composition, or an application bundle's composition, off screen to PNG
// files, with no display server.
#include <exception>
#include <iostream>
#include <new>

#include "tools/shot/shot.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    // --version anywhere among the arguments wins before any option is parsed, so it works even
    // beside options that would not parse.
    for (const std::string& a : args)
      if (a == "--version") {
        std::cout << "vesperplay-shot " VP_VERSION "\n";
        return 0;
      }
    std::string error;
    const auto options = vp::shot::parseShotOptions(args, &error);
    if (!options) {
      std::cerr << "vesperplay-shot: " << error << "\n";
      // Options that do not parse exit with the bad-input status.
      return vp::shot::kBadInput;
    }
    if (options->help) {
      std::cout << vp::shot::shotUsage();
      return 0;
    }
    return vp::shot::runShot(*options, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    std::cerr << "vesperplay-shot: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "vesperplay-shot: " << e.what() << "\n";
  }
  // Any exception, out of memory included, ends with the not-loadable status after its message.
  return vp::shot::kNotLoadable;
}
