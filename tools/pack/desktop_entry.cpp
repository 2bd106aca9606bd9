#include "desktop_entry.h"

namespace vp::pack {

std::string desktopStringValue(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Leading spaces would be taken for the space around '='.
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string desktopExecValue(std::string_view programPath) {
  std::string quoted = "\"";
  for (const char ch : programPath) {
    if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') quoted += '\\';
    if (ch == '%') quoted += '%';
    quoted += ch;
  }
  quoted += '"';
  // The quoted command line is then escaped as any string value (it never begins with a space).
  return desktopStringValue(quoted);
}

std::string desktopEntry(std::string_view name, std::string_view programPath, std::string_view iconPath,
                         std::string_view windowClass) {
  std::string s = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
  s += "Name=" + desktopStringValue(name) + "\n";
  s += "Comment=" + desktopStringValue("Plays the visual composition " + std::string(name)) + "\n";
  s += "Exec=" + desktopExecValue(programPath) + "\n";
  s += "Icon=" + desktopStringValue(iconPath) + "\n";
  s += "Terminal=false\n";
  s += "Categories=Graphics;Viewer;\n";
  s += "StartupWMClass=" + desktopStringValue(windowClass) + "\n";
  return s;
}

}  // namespace vp::pack
