// Files: a folder's files of a kind (scanned on a worker thread), our stock compositions by protocol,
// and a composition file's information.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "engine/internal.h"
#include "engine/patches/background_job.h"
#include "foundation/plist.h"

#ifndef VP_DATA_DIR
#define VP_DATA_DIR "/usr/share/vesperplay"
#endif

namespace vp::engine {

using foundation::as;
namespace fs = std::filesystem;

namespace {

// Returns a copy with each byte lowercased. The cast to unsigned char keeps bytes above 127 valid
// for std::tolower, so only ASCII letters change and extension matching ignores case.
std::string lowered(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// File name extensions of the type identifiers folders are scanned for.
bool hasType(const fs::path& p, const std::string& type) {
  static const char* const kImages[] = {".png",  ".jpg",  ".jpeg", ".tif", ".tiff", ".gif", ".bmp",
                                        ".webp", ".heic", ".jp2",  ".tga", ".pdf",  ".ico", ".exr"};
  static const char* const kMovies[] = {".mov", ".mp4", ".m4v", ".avi", ".mkv", ".webm", ".mpg", ".mpeg"};
  static const char* const kAudio[] = {".mp3", ".m4a", ".aac", ".wav", ".aif", ".aiff", ".flac", ".ogg"};
  static const char* const kCompositions[] = {".qtz"};
  // The extension includes its dot and is lowercased, so "IMG.JPG" yields ".jpg" and is found in
  // kImages.
  const std::string ext = lowered(p.extension().string());
  auto in = [&](const auto& list) {
    return std::find(std::begin(list), std::end(list), ext) != std::end(list);
  };
  // An empty identifier or one of the generic identifiers accepts every extension, so the scanner
  // then collects all visible regular files.
  if (type.empty() || type == "public.item" || type == "public.data" || type == "public.content") return true;
  if (type == "public.image") return in(kImages);
  if (type == "public.movie" || type == "public.audiovisual-content") return in(kMovies);
  if (type == "public.audio") return in(kAudio);
  // Any identifier containing "composition" matches only ".qtz" files.
  if (type.find("composition") != std::string::npos) return in(kCompositions);
  // Any other identifier: an extension written as the identifier's last component ("public.png").
  const size_t dot = type.rfind('.');
  // For example, "public.png" gives the component "png", which is lowercased and compared with
  // ".png". "public.tiff" matches ".tiff" but not ".tif". An identifier without a dot matches
  // nothing.
  return dot != std::string::npos && ext == "." + lowered(type.substr(dot + 1));
}

std::string fileURL(const fs::path& p) {
  return foundation::URL::fileURLWithPath(p.string())->absoluteString();
}

// The result handed back from the worker thread to the patch.
struct Scan {
  std::vector<std::string> files;  // sorted paths
  // Set when the folder is missing, or when reading failed and no file was collected. It is empty
  // otherwise, even for a partial scan.
  std::string error;
};

// Collects matching regular files under the folder and stops early once the cancelled flag is set
// or kMaxFiles paths are gathered. Every failure is reported through std::error_code rather than
// exceptions.
Scan scanFolder(const fs::path& folder, bool recursive, const std::string& type,
                const std::atomic<bool>& cancelled) {
  Scan s;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    s.error = "no folder at " + folder.string();
    return s;
  }
  // Names starting with '.' are skipped as hidden, as are directories, other non-regular entries
  // and files whose extension doesn't fit the type.
  auto take = [&](const fs::directory_entry& e) {
    std::error_code fe;
    const std::string name = e.path().filename().string();
    if (!name.empty() && name[0] != '.' && e.is_regular_file(fe) && hasType(e.path(), type))
      s.files.push_back(e.path().string());
  };
  // The cap bounds memory and scan time. When it is reached the list is silently truncated, and
  // the sorted result is not necessarily the alphabetically first files.
  constexpr size_t kMaxFiles = 100000;
  if (recursive) {
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && !cancelled && s.files.size() < kMaxFiles; it.increment(ec)) {
      // A hidden directory is not descended into. A hidden file falls through to take, which
      // rejects it by its leading dot.
      if (it->path().filename().string().rfind('.', 0) == 0 && it->is_directory(ec))
        it.disable_recursion_pending();
      else
        take(*it);
    }
  } else {
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && !cancelled && s.files.size() < kMaxFiles; it.increment(ec)) take(*it);
  }
  // An error is only reported when nothing was collected. A scan that failed midway still returns
  // the files it found, with no message.
  if (ec && s.files.empty()) s.error = "cannot read " + folder.string() + ": " + ec.message();
  // Sorting by full path string makes the output order independent of the order the directory
  // iterator returned entries in.
  std::sort(s.files.begin(), s.files.end());
  return s;
}

// The files of a kind ("fileType", a type identifier such as "public.image") in the folder
// "inputPath", optionally with its subfolders ("recursive"), each as a structure with its "name",
// "path" and "url". The scan runs on a worker thread when the path changes or "inputSignal" rises;
// "outputSignal" is on in the frame its result arrives.
class DirectoryScanner final : public Patch {
 public:
  // The "recursive", "fileType" and "keylessStructures" settings are read once from the patch
  // state here, so each later scan uses these values.
  explicit DirectoryScanner(const PatchDescription& d) : Patch(d) {
    setPatchKind(PatchKind::Provider);
    path_ = addStringInput("inputPath", "");
    signal_ = addBooleanInput("inputSignal", false);
    files_ = addOutput("outputFiles", PortType::Structure);
    signalOut_ = addOutput("outputSignal", PortType::Boolean);
    recursive_ = stateBool(state(), "recursive", false);
    type_ = stateString(state(), "fileType", "public.item");
    keyless_ = stateBool(state(), "keylessStructures", true);
  }
  bool execute(RenderContext&, double) override {
    // Edge detection: rising is true only in the frame the signal goes from off to on. Holding the
    // signal on does not rescan every frame.
    const bool signal = signal_->booleanValue(), rising = signal && !lastSignal_;
    lastSignal_ = signal;
    // The started_ flag forces one scan on the first execute even when the path input reports no
    // change.
    if (path_->changed() || rising || !started_) {
      started_ = true;
      std::string path = path_->stringValue();
      if (path.rfind("file://", 0) == 0) path = foundation::URL::withString(path)->path();
      // Only a leading "~/" is expanded, and only when HOME is set. For example, "~/Pictures" with
      // HOME "/home/u" becomes "/home/u" + "/Pictures".
      if (path.rfind("~/", 0) == 0 && std::getenv("HOME")) path = std::getenv("HOME") + path.substr(1);
      if (!path.empty())
        job_.start([path, recursive = recursive_, type = type_](const std::atomic<bool>& cancelled) {
          return scanFolder(path, recursive, type, cancelled);
        });
    }
    // The output signal is cleared every frame, so it is on only for the single frame in which a
    // result is taken.
    signalOut_->setBoolean(false);
    if (std::optional<Scan> s = job_.take()) {
      if (!s->error.empty()) logEngine("directory scanner '%s': %s", key().c_str(), s->error.c_str());
      std::vector<Ref<Object>> items;
      auto keyed = make<MutableDictionary>();
      for (const std::string& f : s->files) {
        auto e = make<MutableDictionary>();
        const fs::path p(f);
        e->setObject(String::with(p.filename().string()), "name");
        e->setObject(String::with(f), "path");
        e->setObject(String::with(fileURL(p)), "url");
        // Keyless output is an array in the scan's sorted path order. Otherwise the output is a
        // dictionary keyed by each file's full path.
        if (keyless_)
          items.push_back(e);
        else
          keyed->setObject(e, f);
      }
      if (keyless_)
        files_->setObject(make<Array>(std::move(items)), PortType::Structure);
      else
        files_->setObject(keyed, PortType::Structure);
      signalOut_->setBoolean(true);
    }
    return true;
  }

 private:
  InputPort *path_, *signal_;
  OutputPort *files_, *signalOut_;
  bool recursive_, keyless_;
  std::string type_;
  // lastSignal_ holds the previous frame's signal for edge detection. started_ records that the
  // first scan has been requested.
  bool lastSignal_ = false, started_ = false;
  BackgroundJob<Scan> job_;
};

// ---------------------------------------------------------------------------------------------
// Compositions

// The folders our stock compositions live in, most personal first: $VESPERPLAY_COMPOSITIONS_PATH
// (colon-separated), the user's data folder, then the installed data folder.
std::vector<fs::path> compositionFolders() {
  std::vector<fs::path> folders;
  if (const char* env = std::getenv("VESPERPLAY_COMPOSITIONS_PATH")) {
    std::string list = env;
    // Splits on ':' and drops empty pieces. For "a::b", the pieces are "a", then an empty piece at
    // from 2 that is skipped, then "b" at from 3, after which from becomes 5 and ends the loop.
    for (size_t from = 0; from <= list.size();) {
      size_t to = list.find(':', from);
      if (to == std::string::npos) to = list.size();
      if (to > from) folders.emplace_back(list.substr(from, to - from));
      from = to + 1;
    }
  }
  // XDG_DATA_HOME is used only when it is set and non-empty. Otherwise HOME's ".local/share" is
  // used. When neither is set, no personal folder is added.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    folders.emplace_back(fs::path(data) / "vesperplay/compositions");
  else if (const char* home = std::getenv("HOME"))
    folders.emplace_back(fs::path(home) / ".local/share/vesperplay/compositions");
  folders.emplace_back(fs::path(VP_DATA_DIR) / "compositions");
  return folders;
}

// A composition file's information from its root dictionary.
Ref<Dictionary> compositionInfo(const fs::path& path, std::string* error) {
  Ref<Object> plist;
  try {
    // Parse failures thrown as exceptions become an error message and a null result.
    plist = foundation::propertyListFromFile(path.string());
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
  auto* root = as<Dictionary>(plist.get());
  // A file counts as a composition only if its root is a dictionary holding a dictionary under
  // "rootPatch".
  if (!root || !as<Dictionary>(root->objectForKey("rootPatch"))) {
    if (error) *error = path.string() + " is not a composition";
    return nullptr;
  }
  auto info = make<MutableDictionary>();
  std::string name = foundation::stringValue(root->objectForKey("name"));
  // Without a stored name, the file name minus its extension is used, so "glow.qtz" is named
  // "glow".
  if (name.empty()) name = path.stem().string();
  info->setObject(String::with(name), "name");
  // Only string values of these keys are copied. A key holding another kind of object is left out.
  for (const char* k : {"description", "copyright", "author", "license", "website", "category"})
    if (auto* v = as<String>(root->objectForKey(k))) info->setObject(Ref<Object>(v), k);
  if (auto* p = as<Array>(root->objectForKey("protocols"))) info->setObject(Ref<Object>(p), "protocols");
  info->setObject(String::with(path.string()), "path");
  return info;
}

// Protocol menu of the repository patch: the last component of the identifiers compositions store.
const char* const kProtocolSuffixes[] = {"",
                                         "graphic-animation",
                                         "graphic-transition",
                                         "image-filter",
                                         "screen-saver",
                                         "rss-visualizer",
                                         "visualizer-music"};

// Empty suffix means "all". Otherwise a protocol must end with the suffix preceded by a dot.
// "a.b.image-filter" matches "image-filter", but "a.bimage-filter" does not.
bool conformsTo(const Dictionary* info, const std::string& suffix) {
  if (suffix.empty()) return true;
  auto* protocols = as<Array>(info->objectForKey("protocols"));
  for (size_t i = 0; protocols && i < protocols->count(); ++i) {
    const std::string p = foundation::stringValue(protocols->objectAtIndex(i));
    if (p.size() >= suffix.size() + 1 && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        p[p.size() - suffix.size() - 1] == '.')
      return true;
  }
  return false;
}

// Paths of our stock compositions conforming to the protocol "inputProtocol" names (0: all), sorted
// by name. The folders may hold none yet: the list is then empty.
class RepositoryCompositions final : public Patch {
 public:
  explicit RepositoryCompositions(const PatchDescription& d) : Patch(d) {
    protocol_ = addIndexInput("inputProtocol", 0);
    out_ = addOutput("outputCompositions", PortType::Structure);
  }
  bool execute(RenderContext&, double) override {
    // The folders are rescanned only on the first execute, when the index changes, or when
    // constantsChanged is set.
    if (done_ && !protocol_->changed() && !constantsChanged) return true;
    done_ = true;
    const uint32_t index = protocol_->indexValue();
    // An index past the menu uses "-", which conformsTo matches only against identifiers ending in
    // ".-".
    const std::string suffix = index < std::size(kProtocolSuffixes) ? kProtocolSuffixes[index] : "-";
    std::vector<std::pair<std::string, std::string>> found;  // name, path
    // Folders come most personal first, and a missing or unreadable folder just sets ec so its
    // loop body never runs.
    for (const fs::path& folder : compositionFolders()) {
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (lowered(it->path().extension().string()) != ".qtz") continue;
        std::string error;
        Ref<Dictionary> info = compositionInfo(it->path(), &error);
        if (!info) {
          // Unreadable or non-composition ".qtz" files are logged and skipped on every rescan.
          logEngine("repository: %s", error.c_str());
          continue;
        }
        if (!conformsTo(info.get(), suffix)) continue;
        const std::string name = foundation::stringValue(info->objectForKey("name"));
        // A personal composition of the same file name hides the installed one.
        const std::string file = it->path().filename().string();
        // Because personal folders are visited first, the first file of a given file name wins,
        // and later folders' copies are dropped.
        if (std::none_of(found.begin(), found.end(),
                         [&](const auto& f) { return fs::path(f.second).filename().string() == file; }))
          found.emplace_back(name, it->path().string());
      }
    }
    // Pairs sort by name first, then path, so compositions sharing a name keep a stable order.
    std::sort(found.begin(), found.end());
    std::vector<Ref<Object>> paths;
    for (const auto& [name, path] : found) paths.push_back(String::with(path));
    out_->setObject(make<Array>(std::move(paths)), PortType::Structure);
    return true;
  }

 private:
  InputPort* protocol_;
  OutputPort* out_;
  bool done_ = false;
};

// The information of the composition at "inputPath": name, description, copyright, protocols and the
// other descriptive keys it stores, with its path. Read when the path changes.
class PatchInfo final : public Patch {
 public:
  explicit PatchInfo(const PatchDescription& d) : Patch(d) {
    path_ = addStringInput("inputPath", "");
    out_ = addOutput("outputMetadata", PortType::Structure);
  }
  bool execute(RenderContext&, double) override {
    // The file is only reread when the path input changes after the first execute.
    if (done_ && !path_->changed()) return true;
    done_ = true;
    std::string path = path_->stringValue();
    if (path.rfind("file://", 0) == 0) path = foundation::URL::withString(path)->path();
    if (path.empty()) {
      // An empty path clears the output instead of leaving the previous composition's information.
      out_->setObject(nullptr, PortType::Structure);
      return true;
    }
    std::string error;
    Ref<Dictionary> info = compositionInfo(path, &error);
    if (!info) logEngine("patch information '%s': %s", key().c_str(), error.c_str());
    out_->setObject(info, PortType::Structure);
    // A composition that fails to load still sets the output to null, and execute returns false.
    return info != nullptr;
  }

 private:
  InputPort* path_;
  OutputPort* out_;
  bool done_ = false;
};

}  // namespace

// Makes the three patches constructible under these class names.
void registerFilePatches(PatchRegistry& r) {
  r.registerClass("QCDirectoryScanner", &makePatch<DirectoryScanner>);
  r.registerClass("QCRepositoryCompositions", &makePatch<RepositoryCompositions>);
  r.registerClass("QCPatchInfo", &makePatch<PatchInfo>);
}

}  // namespace vp::engine
