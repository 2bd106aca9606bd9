/*
 * Builds, unpacks and describes application bundles around a composition property list.
 * buildBundle parses the composition, writes the chosen presentation options into a copy of its
 * root dictionary, then serialises it as binary and scrambles it. It checks the identifier, help
 * URL, runner, plug-ins and resources before writing anything. It lays out Info.plist,
 * MainMenu.plist, the package, the icon, plug-ins, resources and the runner in a temporary folder,
 * then renames that folder into place and only afterwards writes any desktop entries.
 * unpackPackage and printInfo read the other way: inspect tells a bundle, a scrambled package and
 * a plain composition apart by trying a plain parse before a descrambled one. Failures throw
 * PackError; notes and summaries go to the caller's stream.
 */
#include "pack_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <span>

#include "app_icon.h"
#include "desktop_entry.h"
#include "files.h"
#include "foundation/plist.h"
#include "runner/package/descrambler.h"
#include "runner/package/option_keys.h"
#include "runner/package/package_loader.h"

#ifdef VP_PACK_WITH_ENGINE
#include "engine/engine.h"
#endif

namespace vp::pack {

namespace fs = std::filesystem;
using foundation::Data;
using foundation::Dictionary;
using foundation::MutableArray;
using foundation::MutableDictionary;
using foundation::Number;
using foundation::Object;
using foundation::Ref;
using foundation::String;

namespace {

// Gives words for a property-list object's kind, for error text and raw output; any kind not
// listed gets the default text.
const char* kindName(const Object* o) {
  switch (o->kind()) {
    case foundation::Kind::Number:
      return "a number";
    case foundation::Kind::String:
      return "a string";
    case foundation::Kind::Data:
      return "data";
    case foundation::Kind::Date:
      return "a date";
    case foundation::Kind::Array:
      return "an array";
    default:
      return "not a dictionary";
  }
}

// std::to_chars with no format gives the shortest text that reads back to the same float, so
// 800.0f prints as "800" and 0.1f as "0.1"; 32 bytes holds any float.
std::string formatFloat(float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Why the runner takes a stored width or height otherwise than stored, or empty when it takes it as is.
std::string extentDeviation(float raw, float used) {
  // NaN never equals itself, so a stored NaN always takes the deviation path. A value that differs
  // but is neither NaN nor below the minimum is reported as above the maximum: if the runner
  // narrows a stored 20000, the text is "is above 16384".
  if (raw == used) return {};
  return std::isnan(raw)                   ? "is not a number"
         : raw < runner::kMinContentExtent ? "is below 16"
                                           : "is above 16384";
}

// Notes on stored option values that the runner does not take as they are. Every note follows one
// rule: the value as stored, why, and what the runner uses instead.
void reportOptionsOutOfRange(const Dictionary& root, std::ostream& out) {
  // Pairs each option key and its display word with the runner library's bounding function, so
  // width and height are checked by one loop.
  struct Extent {
    std::string_view key;
    const char* what;
    float (*bounded)(float);
  };
  for (const Extent& e : {Extent{runner::kOptionWidth, "width", runner::contentWidthFromOption},
                          Extent{runner::kOptionHeight, "height", runner::contentHeightFromOption}}) {
    const Object* o = root.objectForKey(e.key);
    // An absent key gives no note; only stored values are compared with what the runner uses.
    if (!o) continue;
    const float raw = foundation::floatValue(o);
    const float used = e.bounded(raw);
    const std::string why = extentDeviation(raw, used);
    if (why.empty()) continue;
    out << "note: " << e.what << " " << formatFloat(raw) << " " << why << ": the runner uses "
        << formatFloat(used) << "\n";
  }
  if (const Object* o = root.objectForKey(runner::kOptionScreen)) {
    const int32_t screen = foundation::intValue(o);
    // Only screen numbers of 0 or below get a note; positive numbers are taken as stored.
    if (screen <= 0)
      out << "note: screen " << screen
          << " chooses no screen: the runner uses a centred window on the main screen\n";
  }
  // A note appears only when the key is present but autosaveNameOption still yields an empty name,
  // that is, when the stored value is an empty string or not a string.
  if (root.objectForKey(runner::kOptionAutosaveName) && runner::autosaveNameOption(&root).empty())
    out << "note: the autosave name is empty or not a string: the runner uses none (the window frame is not "
           "saved)\n";
}

#ifdef VP_PACK_WITH_ENGINE
// The runner gets nothing to play from a composition the engine cannot load, so such input is
// refused here rather than discovered when the application starts.
void checkCompositionLoads(const std::vector<uint8_t>& bytes, const std::string& shownAs, std::ostream& out) {
  // The engine's runtime classes are registered before the composition is loaded from the same
  // bytes that parseComposition accepted.
  engine::registerRuntimeClasses();
  Ref<Data> data = foundation::make<Data>(bytes);
  Ref<engine::QCComposition> composition = engine::QCComposition::compositionWithData(data.get());
  if (!composition)
    throw PackError(shownAs + " does not load as a composition (it has no rootPatch dictionary)");
  // Unknown class names go into two space-separated lists. ThirdParty names go to plugIns. Every
  // other name goes to stock, followed by its kind name in parentheses unless that kind is Stock,
  // giving a list such as " A B (kind)".
  const Ref<foundation::Array> unknown = composition->unknownClassNames();
  if (unknown && unknown->count()) {
    // Plug-in classes play once their Linux plug-in is installed; stock ones wait for the engine.
    std::string plugIns, stock;
    for (const auto& name : *unknown) {
      const std::string text = foundation::stringValue(name.get());
      const engine::UnknownClassKind kind = engine::classifyUnknownClass(text);
      if (kind == engine::UnknownClassKind::ThirdParty) {
        plugIns += " " + text;
      } else {
        stock += " " + text;
        if (kind != engine::UnknownClassKind::Stock)
          stock += std::string(" (") + engine::unknownClassKindName(kind) + ")";
      }
    }
    // Unknown classes only produce notes and never stop the build, unlike a composition that does
    // not load at all.
    if (!plugIns.empty())
      out << "note: third-party plug-in classes, played when their Linux plug-in is installed (--plugin):"
          << plugIns << "\n";
    if (!stock.empty())
      out << "note: stock classes this build does not play; they load as inert patches:" << stock << "\n";
  }
}
#endif

// The icon every bundle carries, named by CFBundleIconFile; desktop entries point at it.
constexpr std::string_view kBundleIconFile = "AppIcon.png";

// $XDG_DATA_HOME/applications, or ~/.local/share/applications.
fs::path userApplicationsFolder() {
  // XDG_DATA_HOME counts only when it is an absolute path; a relative or empty value falls back to
  // HOME.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return fs::path(data) / "applications";
  const char* home = std::getenv("HOME");
  // An empty HOME is treated like an unset one, since it names no folder.
  if (!home || !*home)
    throw PackError("--install-desktop-entry: HOME is not set, so there is no applications folder");
  return fs::path(home) / ".local" / "share" / "applications";
}

bool isExecutableFile(const fs::path& p) {
  std::error_code ec;
  // The error_code overload turns a missing or unreadable path into false instead of throwing;
  // access then checks execute permission for the current user.
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Every character outside A-Z, a-z, 0-9 and '-' becomes '-', dots included, so the result is one
// identifier component: "My Demo_1" becomes "My-Demo-1", and each byte of a multi-byte character
// becomes its own '-'. An empty name gives "app".
std::string sanitisedIdentifierPart(std::string_view name) {
  std::string out;
  for (char ch : name) {
    const bool ok =
        (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
    out += ok ? ch : '-';
  }
  return out.empty() ? "app" : out;
}

// Reverse-DNS style: letters, digits, '-' and '.', no empty component. It also names the
// application's preferences file, so no '/' can ever get in.
bool validIdentifier(std::string_view id) {
  // Rejects empty components at the start, at the end or in the middle: ".org", "org." and
  // "org..x" fail, while "org.example.Demo" passes.
  if (id.empty() || id.front() == '.' || id.back() == '.' || id.find("..") != std::string_view::npos)
    return false;
  for (char ch : id) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                    ch == '-' || ch == '.';
    if (!ok) return false;
  }
  return true;
}

// keyEquivalent is stored only when a key is given, so an item without a shortcut has just a title
// and an action.
Ref<MutableDictionary> menuItem(std::string_view title, std::string_view action, std::string_view key = {}) {
  auto item = foundation::make<MutableDictionary>();
  item->setObject(String::with(title), "title");
  item->setObject(String::with(action), "action");
  if (!key.empty()) item->setObject(String::with(key), "keyEquivalent");
  return item;
}

Ref<MutableDictionary> separator() {
  auto item = foundation::make<MutableDictionary>();
  item->setObject(Number::withBool(true), "separator");
  return item;
}

// The item list is moved into the submenu array.
Ref<MutableDictionary> submenu(std::string_view title, std::vector<Ref<Object>> items) {
  auto menu = foundation::make<MutableDictionary>();
  menu->setObject(String::with(title), "title");
  menu->setObject(foundation::make<MutableArray>(std::move(items)), "submenu");
  return menu;
}

Ref<MutableDictionary> interfaceObject(std::string_view name, std::string_view className) {
  auto object = foundation::make<MutableDictionary>();
  object->setObject(String::with(name), "name");
  object->setObject(String::with(className), "class");
  return object;
}

// The interface file: the controller object (with the parameter panel connected to its
// parameterView outlet when asked for) and the standard application, window and help menus.
std::vector<uint8_t> interfaceFile(bool parameterPanel) {
  // The object list always starts with the controller. With a parameter panel, a second object and
  // one connection are added, from the controller's parameterView outlet to that object.
  // bundleFacts later detects the panel by this outlet value.
  auto objects = foundation::make<MutableArray>(
      std::vector<Ref<Object>>{interfaceObject("controller", "RunnerController")});
  auto connections = foundation::make<MutableArray>();
  if (parameterPanel) {
    objects->addObject(interfaceObject("parameterView", "VLParameterView"));
    auto connection = foundation::make<MutableDictionary>();
    connection->setObject(String::with("controller"), "source");
    connection->setObject(String::with("parameterView"), "outlet");
    connection->setObject(String::with("parameterView"), "destination");
    connections->addObject(connection);
  }
  auto root = foundation::make<MutableDictionary>();
  root->setObject(objects, "objects");
  root->setObject(connections, "connections");
  // Three submenus make up the main menu; titles holding %@ are stored exactly as written and
  // nothing here replaces the placeholder.
  root->setObject(foundation::make<MutableArray>(std::vector<Ref<Object>>{
                      submenu("%@", {menuItem("About %@", "orderFrontStandardAboutPanel:"), separator(),
                                     menuItem("Hide %@", "hide:", "h"), separator(),
                                     menuItem("Quit %@", "terminate:", "q")}),
                      submenu("Window", {menuItem("Minimize", "performMiniaturize:", "m"),
                                         menuItem("Close", "performClose:", "w")}),
                      submenu("Help", {menuItem("%@ Help", "showHelp:", "?")})}),
                  "mainMenu");
  return foundation::xmlData(*root);
}

// CFBundleExecutable must match the file name the runner is written under in Contents/MacOS, and
// CFBundleIconFile names the icon written into Resources. helpURL is stored only when one was
// given.
std::vector<uint8_t> infoFile(const std::string& executable, const std::string& identifier,
                              const std::string& bundleName, const std::optional<std::string>& helpURL) {
  auto info = foundation::make<MutableDictionary>();
  info->setObject(String::with(executable), "CFBundleExecutable");
  info->setObject(String::with(identifier), "CFBundleIdentifier");
  info->setObject(String::with(bundleName), "CFBundleName");
  info->setObject(String::with("APPL"), "CFBundlePackageType");
  info->setObject(String::with("MainMenu"), "NSMainNibFile");
  info->setObject(String::with(kBundleIconFile), "CFBundleIconFile");
  if (helpURL) info->setObject(String::with(*helpURL), "helpURL");
  std::vector<uint8_t> bytes = foundation::xmlData(*info);
  // An empty serialisation is the failure signal from xmlData, and the build stops before anything
  // is written.
  if (bytes.empty())
    throw PackError("the bundle's information file cannot be written (a name holds a NUL character)");
  return bytes;
}

// Mode defaults to 0644; the runner binary is written with 0755 so that it stays executable.
void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes, unsigned mode = 0644) {
  writeFileAtomically(p, bytes.data(), bytes.size(), false, mode);
}

// A folder with a Contents subfolder counts as a bundle. This keeps --force from replacing an
// unrelated file or folder.
bool looksLikeBundle(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p / "Contents", ec);
}

// Returns null both when the bytes do not parse and when the root is not a dictionary, so inspect
// can try a second reading without catching errors.
Ref<Dictionary> rootDictionaryOf(const std::vector<uint8_t>& bytes) {
  const Ref<Object> plist = foundation::propertyListFromData(bytes);
  return Ref<Dictionary>(foundation::as<Dictionary>(plist.get()));
}

// The composition inside a bundle, a package, or a plain composition file, with what it is.
struct Inspected {
  // The composition bytes as plain property-list data, already descrambled when they came from a
  // package.
  std::vector<uint8_t> composition;
  Ref<Dictionary> root;
  std::string executableName;  // empty unless the input is a bundle
  // Set to "bundle", "composition" or "package" by inspect; printInfo compares it by content to
  // tell bundles apart.
  const char* source = "";
};

std::string bundleExecutableName(const fs::path& bundle) {
  std::error_code ec;
  const fs::path infoPath = bundle / "Contents" / "Info.plist";
  // A CFBundleExecutable that is a non-empty string wins; otherwise the name falls back to the
  // bundle folder's name.
  if (fs::is_regular_file(infoPath, ec)) {
    const std::vector<uint8_t> bytes = readWholeFile(infoPath);
    Ref<Object> info = foundation::propertyListFromData(bytes);
    if (auto* d = foundation::as<Dictionary>(info.get()))
      if (auto* s = foundation::as<String>(d->objectForKey("CFBundleExecutable")); s && s->length())
        return s->str();
  }
  std::string stem = bundle.filename().string();
  // A path ending in '/' has an empty filename, so the parent's name is used: "Demo.app/" gives
  // "Demo.app" and then "Demo".
  if (stem.empty()) stem = bundle.parent_path().filename().string();
  // The size check keeps a folder named exactly ".app" from being cut down to an empty name.
  if (stem.size() > 4 && stem.ends_with(".app")) stem.resize(stem.size() - 4);
  return stem;
}

fs::path packageOf(const fs::path& input) {
  const fs::path package = runner::packagePathInBundle(input.string());
  std::error_code ec;
  // A bundle without its package is an error here rather than a path that later fails to read.
  if (!fs::exists(package, ec))
    throw PackError(input.string() + " has no composition package (Contents/Resources/" +
                    std::string(runner::kPackageFileName) + ")");
  return package;
}

Inspected inspect(const std::string& input) {
  Inspected r;
  std::error_code ec;
  const fs::path in = input;
  if (!fs::exists(in, ec)) throw PackError(input + ": no such file or folder");
  // A folder is always treated as a bundle. Its package is descrambled unconditionally and parsed
  // with parseComposition, so a damaged package gets a specific error instead of the fallback
  // below.
  if (fs::is_directory(in, ec)) {
    r.composition = readWholeFile(packageOf(in));
    runner::descramble(r.composition);
    r.root = parseComposition(r.composition, input + "'s package");
    r.executableName = bundleExecutableName(in);
    r.source = "bundle";
    return r;
  }
  std::vector<uint8_t> bytes = readWholeFile(in);
  // An empty file is refused before parsing, so it gets a clearer message than the fallback at the
  // end.
  if (bytes.empty()) throw PackError(input + " is empty");
  // A plain composition parses as it is; a package only after descrambling.
  if ((r.root = rootDictionaryOf(bytes))) {
    r.composition = std::move(bytes);
    r.source = "composition";
    return r;
  }
  // Descrambling works in place, so from here on the bytes are no longer the file's plain content.
  runner::descramble(bytes);
  if ((r.root = rootDictionaryOf(bytes))) {
    r.composition = std::move(bytes);
    r.source = "package";
    return r;
  }
  throw PackError(input +
                  " is neither a composition nor a composition package (no property-list dictionary, " +
                  "plain or descrambled)");
}

}  // namespace

// Gives three separate errors: empty input, bytes that are neither XML nor binary plist, and a
// root of the wrong kind. The returned reference holds the parsed root itself.
Ref<Dictionary> parseComposition(const std::vector<uint8_t>& bytes, const std::string& shownAs) {
  if (bytes.empty()) throw PackError(shownAs + " is empty");
  Ref<Object> plist = foundation::propertyListFromData(bytes);
  if (!plist) throw PackError(shownAs + " is not a property list (neither XML nor binary)");
  auto* root = foundation::as<Dictionary>(plist.get());
  if (!root)
    throw PackError(shownAs + " is a property list whose root is " + kindName(plist.get()) +
                    ", not a dictionary");
  return Ref<Dictionary>(root);
}

std::string findRunner() {
  std::error_code ec;
  // The tool's own path, taken from /proc/self/exe, comes first, so a runner installed beside it
  // or in ../lib/vesperplay beats one on PATH. Such a match is returned canonical; a PATH match is
  // returned absolute.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path dir = self.parent_path();
    for (const fs::path& p : {dir / "vesperplay", dir / ".." / "lib" / "vesperplay" / "vesperplay"})
      if (isExecutableFile(p)) return fs::weakly_canonical(p, ec).string();
  }
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (true) {
      const size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      // An empty PATH component means the current folder: "/usr/bin::/bin" checks ./vesperplay
      // second, and a trailing colon checks it last.
      const fs::path p = fs::path(dir.empty() ? "." : std::string(dir)) / "vesperplay";
      if (isExecutableFile(p)) return fs::absolute(p, ec).string();
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return {};
}

void buildBundle(const BuildOptions& o, std::ostream& out) {
  std::error_code ec;
  // The bundle and its name.
  fs::path target = o.output;
  // Trailing slashes are stripped but a lone "/" is kept: "out/Demo.app//" becomes "out/Demo.app".
  while (target.string().size() > 1 && target.string().ends_with('/'))
    target = target.string().substr(0, target.string().size() - 1);
  // The suffix is added when missing, so "-o Demo" builds Demo.app.
  if (!target.string().ends_with(".app")) target += ".app";
  std::string executable = target.filename().string();
  // The ".app" suffix is certain to be there, so cutting four characters leaves the executable
  // name; "-o .app" leaves an empty name and is refused below.
  executable.resize(executable.size() - 4);
  if (executable.empty() || executable == "." || executable == "..")
    throw PackError("-o " + o.output + ": the bundle needs a name (Name.app)");
  // The parent folder must already exist; nothing here creates it.
  const fs::path parent = fs::absolute(target, ec).parent_path();
  if (!fs::is_directory(parent, ec)) throw PackError("folder " + parent.string() + " does not exist");
  const fs::path finalTarget = parent / target.filename();
  // symlink_status counts a dangling link at the target as existing, so it is never silently
  // overwritten.
  const bool exists = fs::symlink_status(finalTarget, ec).type() != fs::file_type::not_found;
  if (exists && !o.force)
    throw PackError(finalTarget.string() + " already exists (use --force to replace it)");
  // Even with --force, only something that looks like a bundle is replaced.
  if (exists && !looksLikeBundle(finalTarget))
    throw PackError(finalTarget.string() + " exists and is not an application bundle: not replacing it");
  const fs::path desktopPath = parent / (executable + ".desktop");
  // A desktop entry beside the bundle may still name a runner that is not there yet, which is
  // reported at the end; an installed entry may not.
  if (o.installDesktopEntry && o.noRunner)
    throw PackError("--install-desktop-entry needs a runner in the bundle (leave out --no-runner)");
  if (o.desktopEntry && !o.force && fs::symlink_status(desktopPath, ec).type() != fs::file_type::not_found)
    throw PackError(desktopPath.string() + " already exists (use --force to replace it)");

  // The composition, with the options written into its root dictionary.
  const std::vector<uint8_t> input = readWholeFile(o.composition);
  // The options go into a mutable copy, while the original bytes stay unchanged for the engine
  // check.
  Ref<MutableDictionary> root = parseComposition(input, o.composition)->mutableCopy();
#ifdef VP_PACK_WITH_ENGINE
  checkCompositionLoads(input, o.composition, out);
#endif
  // Only options that were given are written, and each flag is written only as true. An option not
  // given keeps whatever the composition already stores.
  if (o.name) root->setObject(String::with(*o.name), runner::kCompositionNameKey);
  if (o.screen) root->setObject(Number::withInteger(*o.screen), runner::kOptionScreen);
  if (o.fade) root->setObject(Number::withBool(true), runner::kOptionFadeInOut);
  if (o.width) root->setObject(Number::withDouble(*o.width), runner::kOptionWidth);
  if (o.height) root->setObject(Number::withDouble(*o.height), runner::kOptionHeight);
  if (o.resizable) root->setObject(Number::withBool(true), runner::kOptionResizable);
  if (o.closable) root->setObject(Number::withBool(true), runner::kOptionClosable);
  if (o.miniaturizable) root->setObject(Number::withBool(true), runner::kOptionMiniaturizable);
  if (o.borderless) root->setObject(Number::withBool(true), runner::kOptionBorderless);
  if (o.autosaveName) root->setObject(String::with(*o.autosaveName), runner::kOptionAutosaveName);
  if (o.onTop) root->setObject(Number::withBool(true), runner::kOptionOnTop);
  // The edited root becomes a binary property list and is scrambled in place; an empty result is
  // the failure signal.
  std::vector<uint8_t> package = foundation::binaryData(*root);
  if (package.empty())
    throw PackError(o.composition +
                    " cannot be written back as a property list (a NUL character in a string, " +
                    "or a date outside 1933-2069)");
  runner::scramble(package);

  // Taken from the edited root, so --name takes effect here, with the executable name passed as
  // the fallback.
  const std::string bundleName = runner::compositionName(root.get(), executable);
  // The default is "org.vesperplay." plus the sanitised name: "My Demo" gives
  // "org.vesperplay.My-Demo", which always passes validIdentifier because the sanitised part is
  // non-empty and has no dots.
  const std::string identifier =
      o.identifier.value_or("org.vesperplay." + sanitisedIdentifierPart(executable));
  if (!validIdentifier(identifier))
    throw PackError("--identifier " + identifier +
                    ": use letters, digits, '-' and '.' (like org.example.Demo)");
  // A help URL that URL::withString rejects is refused here.
  if (o.helpURL && !foundation::URL::withString(*o.helpURL))
    throw PackError("--help-url " + *o.helpURL + ": not an absolute URL (like https://example.org/help)");

  // The runner and the plug-ins are checked before anything is written.
  std::string runnerPath;
  if (o.runner) {
    // An explicit runner is copied from the path exactly as given, with no lookup.
    if (!isExecutableFile(*o.runner)) throw PackError("--runner " + *o.runner + ": not an executable file");
    runnerPath = *o.runner;
  } else if (!o.noRunner) {
    runnerPath = findRunner();
    if (runnerPath.empty())
      throw PackError(
          "no vesperplay runner found beside vesperplay-pack, in ../lib/vesperplay or on PATH "
          "(give one with --runner PATH, or build without it with --no-runner)");
  }
  // Plug-ins are copied under their own folder name, taken from the resolved path so that "x/",
  // "." or a link still give the real name.
  std::vector<std::pair<fs::path, std::string>> plugins;
  std::set<std::string> pluginNames;
  for (const std::string& plugin : o.plugins) {
    // canonical resolves links, ".", ".." and trailing slashes, so "plugins/Foo/" and "." both
    // yield their real folder names; a path whose resolved name is empty is refused.
    const fs::path source = fs::canonical(plugin, ec);
    if (ec) throw PackError("--plugin " + plugin + ": no such file or folder");
    const std::string name = source.filename().string();
    if (name.empty()) throw PackError("--plugin " + plugin + ": not a plug-in");
    // Two plug-ins with the same name would land on the same PlugIns path, so the second is
    // refused instead of overwriting the first.
    if (!pluginNames.insert(name).second)
      throw PackError("--plugin " + plugin + ": a plug-in named " + name + " is already given");
    plugins.emplace_back(source, name);
  }

  // Files the composition reads by relative path, copied beside its package under their own names.
  std::vector<std::pair<fs::path, std::string>> resources;
  // The set starts with the two files this tool writes into Resources, so a resource can never
  // take their place.
  std::set<std::string> resourceNames = {"MainMenu.plist", std::string(runner::kPackageFileName)};
  for (const std::string& resource : o.resources) {
    const fs::path source = fs::canonical(resource, ec);
    if (ec) throw PackError("--resource " + resource + ": no such file or folder");
    const std::string name = source.filename().string();
    if (name.empty() || !resourceNames.insert(name).second)
      throw PackError("--resource " + resource + ": the bundle already has a resource named " + name);
    resources.emplace_back(source, name);
  }

  // Everything is laid out in a hidden folder beside the target and renamed at the end, so an
  // interrupted or failed build never leaves a half-written bundle.
  TemporaryFolder work(parent, target.filename().string());
  const fs::path contents = work.path() / "Contents";
  // create_directories without an error_code throws on failure, which ends the build before
  // anything is renamed into place.
  for (const char* dir : {"MacOS", "Resources", "PlugIns"}) fs::create_directories(contents / dir);
  writeFile(contents / "Info.plist", infoFile(executable, identifier, bundleName, o.helpURL));
  writeFile(contents / "Resources" / "MainMenu.plist", interfaceFile(o.parameterPanel));
  // Written under the same name that packageOf looks up when the bundle is read back.
  writeFile(contents / "Resources" / std::string(runner::kPackageFileName), package);
  const std::span<const uint8_t> icon = data::iconPNG256();
  writeFile(contents / "Resources" / std::string(kBundleIconFile),
            std::vector<uint8_t>(icon.begin(), icon.end()));
  for (const auto& [source, name] : plugins) {
    // Symlinks are followed: the bundle carries the files they point to, never a link that could
    // lead anywhere on the machine that plays it.
    fs::copy(source, contents / "PlugIns" / name, fs::copy_options::recursive, ec);
    if (ec) throw PackError("cannot copy plug-in " + source.string() + ": " + ec.message());
  }
  for (const auto& [source, name] : resources) {
    // Unlike plug-ins, resources keep the symbolic links found inside them as links; only the
    // resource path itself was resolved above.
    fs::copy(source, contents / "Resources" / name,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) throw PackError("cannot copy resource " + source.string() + ": " + ec.message());
  }
  if (!runnerPath.empty()) {
    const std::vector<uint8_t> runnerBytes = readWholeFile(runnerPath);
    // The runner is copied by reading its bytes and is written with mode 0755 under the executable
    // name that Info.plist records.
    writeFile(contents / "MacOS" / executable, runnerBytes, 0755);
  }
  // The path is computed inside the final location rather than the temporary folder, because
  // desktop entries must name where the bundle will live.
  const fs::path runnerInBundle = finalTarget / "Contents" / "MacOS" / executable;

  // Every check and copy above must succeed before this rename. Desktop entries are written only
  // after the bundle is in place, so they never name a bundle that was not built.
  renameIntoPlace(work.path(), finalTarget, o.force);
  work.release();
  const std::string entry = desktopEntry(
      bundleName, runnerInBundle.string(),
      (finalTarget / "Contents" / "Resources" / std::string(kBundleIconFile)).string(), executable);
  if (o.desktopEntry) {
    // Executable, as desktops ask of launchers outside the applications folders before trusting them.
    writeFileAtomically(desktopPath, entry.data(), entry.size(), o.force, 0755);
  }
  fs::path installedEntry;
  if (o.installDesktopEntry) {
    // The installed entry is named by the identifier, so building again with the same identifier
    // replaces the earlier entry.
    installedEntry = userApplicationsFolder() / (identifier + ".desktop");
    fs::create_directories(installedEntry.parent_path(), ec);
    if (ec) throw PackError("cannot create " + installedEntry.parent_path().string() + ": " + ec.message());
    // Installing the same application again replaces its entry: it names the same bundle.
    writeFileAtomically(installedEntry, entry.data(), entry.size(), true, 0644);
  }

  // Notes are taken from the edited root, so they cover options that were already stored as well
  // as those just given.
  reportOptionsOutOfRange(*root, out);
  out << "built " << finalTarget.string() << ": composition \"" << bundleName << "\", " << package.size()
      << "-byte package, " << o.plugins.size() << (o.plugins.size() == 1 ? " plug-in" : " plug-ins");
  if (runnerPath.empty())
    out << ", no runner";
  else
    out << ", runner " << runnerPath;
  out << "\n";
  if (o.desktopEntry) out << "desktop entry " << desktopPath.string() << "\n";
  if (o.installDesktopEntry)
    out << "installed desktop entry " << installedEntry.string()
        << " (it names the bundle where it is now: build again after moving it)\n";
  if ((o.desktopEntry || o.installDesktopEntry) && runnerPath.empty())
    out << "note: the desktop entry starts " << runnerInBundle.string() << ", not there yet\n";
}

void unpackPackage(const std::string& input, const std::string& output, bool force, std::ostream& out) {
  std::error_code ec;
  const fs::path in = input;
  if (!fs::exists(in, ec)) throw PackError(input + ": no such file or folder");
  // A folder is read as a bundle through packageOf; any other path is taken as the package file
  // itself.
  const fs::path package = fs::is_directory(in, ec) ? packageOf(in) : in;
  std::vector<uint8_t> bytes = readWholeFile(package);
  // The bytes are descrambled and written without first checking them; only the note below says
  // whether the result parses.
  runner::descramble(bytes);
  writeFileAtomically(output, bytes.data(), bytes.size(), force);
  out << "wrote " << output << " (" << bytes.size() << " bytes)\n";
  if (!rootDictionaryOf(bytes)) out << "note: the unpacked bytes are not a property-list dictionary\n";
}

namespace {

std::string rawValueText(const Object* o) {
  if (!o) return "(absent)";
  // Booleans are checked before integers. Integers print exactly, other numbers print in shortest
  // form (1.5 prints "1.5"), strings print quoted, and other kinds print their kind in
  // parentheses.
  if (const auto* n = foundation::as<Number>(o)) {
    if (n->isBoolean()) return foundation::boolValue(n) ? "true" : "false";
    if (n->isInteger()) return std::to_string(foundation::integerValue(n));
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, foundation::doubleValue(n));
    return std::string(buf, r.ptr);
  }
  if (const auto* str = foundation::as<String>(o)) return "\"" + str->str() + "\"";
  return std::string("(") + kindName(o) + ")";
}

// A setting as the runner uses it, with the stored value beside it when the runner takes it otherwise.
std::string usedExtent(const Object* stored, float used) {
  // If the runner takes a stored 20000 as 16384, the text is "16384 (stored 20000, which is above
  // 16384)"; an absent key gives the used value followed by "(default)".
  std::string text = formatFloat(used);
  if (!stored) return text + " (default)";
  const float raw = foundation::floatValue(stored);
  const std::string why = extentDeviation(raw, used);
  return why.empty() ? text : text + " (stored " + formatFloat(raw) + ", which " + why + ")";
}

// What a bundle carries beside its composition: the information file's entries, the plug-ins and
// whether the interface file connects a parameter panel.
struct BundleFacts {
  std::string identifier, helpURL;
  std::vector<std::string> plugins;
  bool parameterPanel = false;
};

BundleFacts bundleFacts(const fs::path& bundle) {
  // Every part is optional. A missing Info.plist, PlugIns folder or interface file leaves the
  // defaults, and the error_code iterator simply yields nothing when the folder cannot be read.
  BundleFacts f;
  std::error_code ec;
  const fs::path infoPath = bundle / "Contents" / "Info.plist";
  Ref<Object> info;
  if (fs::is_regular_file(infoPath, ec)) info = foundation::propertyListFromData(readWholeFile(infoPath));
  const auto* d = foundation::as<Dictionary>(info.get());
  if (d) {
    f.identifier = foundation::stringValue(d->objectForKey("CFBundleIdentifier"));
    f.helpURL = foundation::stringValue(d->objectForKey("helpURL"));
  }
  for (const auto& entry : fs::directory_iterator(bundle / "Contents" / "PlugIns", ec))
    f.plugins.push_back(entry.path().filename().string());
  // Sorted, so the order of plugin lines does not depend on the order in which the directory is
  // listed.
  std::sort(f.plugins.begin(), f.plugins.end());
  // The interface file is NSMainNibFile plus ".plist", or MainMenu.plist when that entry is empty.
  // A name containing '/' is never followed, which keeps the read inside Resources.
  const std::string nib = d ? foundation::stringValue(d->objectForKey("NSMainNibFile")) : "";
  const fs::path interface =
      bundle / "Contents" / "Resources" / ((nib.empty() ? "MainMenu" : nib) + ".plist");
  if (nib.find('/') == std::string::npos && fs::is_regular_file(interface, ec)) {
    Ref<Object> file = foundation::propertyListFromData(readWholeFile(interface));
    const auto* root = foundation::as<Dictionary>(file.get());
    if (const auto* connections =
            root ? foundation::as<foundation::Array>(root->objectForKey("connections")) : nullptr)
      for (const auto& c : *connections)
        if (const auto* cd = foundation::as<Dictionary>(c.get()))
          f.parameterPanel =
              f.parameterPanel || foundation::stringValue(cd->objectForKey("outlet")) == "parameterView";
  }
  return f;
}

}  // namespace

void printInfo(const std::string& input, bool raw, std::ostream& out) {
  const Inspected r = inspect(input);
  const Dictionary* root = r.root.get();
  const bool isBundle = r.source == std::string_view("bundle");
  // Raw mode prints each stored value exactly as found, with "(absent)" for missing keys, and
  // stops before any interpretation.
  if (raw) {
    out << runner::kCompositionNameKey << " = "
        << rawValueText(root->objectForKey(runner::kCompositionNameKey)) << "\n";
    for (std::string_view key :
         {runner::kOptionScreen, runner::kOptionFadeInOut, runner::kOptionWidth, runner::kOptionHeight,
          runner::kOptionResizable, runner::kOptionClosable, runner::kOptionMiniaturizable,
          runner::kOptionBorderless, runner::kOptionAutosaveName, runner::kOptionOnTop})
      out << key << " = " << rawValueText(root->objectForKey(key)) << "\n";
    return;
  }
  // From here on, values are shown as PresentationOptions reads them from the root, not as they
  // are stored.
  const auto o = runner::PresentationOptions::fromRootDictionary(root);
  auto flag = [](bool b) { return b ? "true" : "false"; };
  // A name line is computed when a bundle supplies an executable name or a string name is stored;
  // a plain file with neither gets the "(none ...)" text.
  if (!r.executableName.empty() || foundation::as<String>(root->objectForKey(runner::kCompositionNameKey)))
    out << "name = " << runner::compositionName(root, r.executableName) << "\n";
  else
    out << "name = (none: the runner uses its executable's file name)\n";
  BundleFacts facts;
  if (isBundle) {
    // Read once for bundles only; the identifier is printed here and the other facts after the
    // presentation options.
    facts = bundleFacts(input);
    out << "identifier = " << (facts.identifier.empty() ? "(none)" : facts.identifier) << "\n";
  }
  const Object* storedScreen = root->objectForKey(runner::kOptionScreen);
  // When no screen is chosen but the key is present, o.screen is shown in parentheses, e.g.
  // "screen = none: ... (stored 0)".
  if (o.hasChosenScreen())
    out << "screen = " << o.screen << ": covers screen " << o.screen
        << " counted from 0, the primary first (the last screen when there are fewer)\n";
  else
    out << "screen = none: a centred window on the main screen"
        << (storedScreen ? " (stored " + std::to_string(o.screen) + ")" : std::string()) << "\n";
  out << "fade = " << flag(o.fadeInOut) << "\n";
  out << "width = " << usedExtent(root->objectForKey(runner::kOptionWidth), o.width) << "\n";
  out << "height = " << usedExtent(root->objectForKey(runner::kOptionHeight), o.height) << "\n";
  out << "resizable = " << flag(o.resizable) << "\n";
  out << "closable = " << flag(o.closable) << "\n";
  out << "miniaturizable = " << flag(o.miniaturizable) << "\n";
  out << "borderless = " << flag(o.borderless) << "\n";
  out << "ontop = " << flag(o.onTop) << "\n";
  // An empty name with the key present means the stored value was empty or not a string.
  if (!o.autosaveName.empty())
    out << "autosave = " << o.autosaveName << "\n";
  else
    out << "autosave = (none)"
        << (root->objectForKey(runner::kOptionAutosaveName) ? " (stored empty or not a string)" : "") << "\n";
  // The remaining lines come from bundleFacts, which is filled only for bundles.
  if (!isBundle) return;
  out << "help-url = " << (facts.helpURL.empty() ? "(none)" : facts.helpURL) << "\n";
  if (facts.plugins.empty()) out << "plugin = (none)\n";
  for (const std::string& p : facts.plugins) out << "plugin = " << p << "\n";
  out << "parameter-panel = " << flag(facts.parameterPanel) << "\n";
}

}  // namespace vp::pack
