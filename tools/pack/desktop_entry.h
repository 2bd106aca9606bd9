// A freedesktop.org desktop entry that starts an application bundle's runner.
#pragma once

#include <string>
#include <string_view>

namespace vp::pack {

// The Exec value for a program path: the path quoted as one argument ("…", with " ` $ \ escaped),
// percent signs doubled so they are not field codes, then escaped as a string value (backslashes
// doubled, newline, tab and return written as \n \t \r).
std::string desktopExecValue(std::string_view programPath);

// A string value for keys such as Name.
std::string desktopStringValue(std::string_view text);

// A complete entry: the bundle's name, its runner, its icon file, and the window class its windows
// carry (the executable's name), so that task bars match windows to the entry.
std::string desktopEntry(std::string_view name, std::string_view programPath, std::string_view iconPath,
                         std::string_view windowClass);

}  // namespace vp::pack
