// Plug-in bundles: a library exporting vesperplay_plugin_register, loaded with dlopen and asked to
// register its patch classes. A library that does not load, lacks the entry point, speaks another
// interface version or fails its registration is refused, logged and unloaded; nothing it declared
// stays registered.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "engine/internal.h"
#include "engine/vesperplay_plugin.h"
#include "foundation/file_io.h"
#include "foundation/plist.h"

namespace vp::engine {

using foundation::as;

namespace {

struct PortDecl {
  std::string key;
  vp_port_type type;
  double defaultNumber;
  std::string defaultString;
};

struct PlugInClass {
  std::string name;
  vp_patch_kind kind;
  std::vector<PortDecl> inputs, outputs;
  void* (*create)(void);
  void (*destroy)(void*);
  int (*execute)(void*, const vp_patch_io*, double);
};

std::mutex gLock;
std::map<std::string, std::shared_ptr<const PlugInClass>, std::less<>> gClasses;

PortType portTypeOf(vp_port_type t) {
  switch (t) {
    case VP_PORT_INDEX:
      return PortType::Index;
    case VP_PORT_BOOLEAN:
      return PortType::Boolean;
    case VP_PORT_STRING:
      return PortType::String;
    case VP_PORT_COLOR:
      return PortType::Color;
    default:
      return PortType::Number;
  }
}

struct Pending {
  std::vector<std::shared_ptr<PlugInClass>> classes;
};

// The plug-in calls this through the host struct, once per class, during its entry point. The
// class is parsed into the `Pending` list passed as `host`; nothing is published until the entry
// point returns 0. It returns 1 on success and 0 on refusal, and no exception ever crosses back
// into the plug-in's code.
int registerPatchClass(void* host, const vp_patch_class* c) noexcept {
  try {
    auto* pending = static_cast<Pending*>(host);
    if (!c || !c->class_name || !*c->class_name || !c->execute) return 0;
    // Counts must be between 0 and 256. A negative count, or one above 256, refuses the whole
    // class before any port is copied.
    if (c->input_count < 0 || c->output_count < 0 || c->input_count > 256 || c->output_count > 256) return 0;
    if ((c->input_count && !c->inputs) || (c->output_count && !c->outputs)) return 0;
    auto cls = std::make_shared<PlugInClass>();
    cls->name = c->class_name;
    cls->kind = c->kind;
    cls->create = c->create;
    cls->destroy = c->destroy;
    cls->execute = c->execute;
    // Ports are checked one by one: an empty key or a type outside NUMBER..COLOR stops the copy.
    // The half-filled class is then dropped with `cls`. A null default string becomes "".
    auto copyPorts = [](const vp_port_decl* d, int n, std::vector<PortDecl>& out) {
      for (int i = 0; i < n; ++i) {
        if (!d[i].key || !*d[i].key || d[i].type < VP_PORT_NUMBER || d[i].type > VP_PORT_COLOR) return false;
        out.push_back(
            {d[i].key, d[i].type, d[i].default_number, d[i].default_string ? d[i].default_string : ""});
      }
      return true;
    };
    if (!copyPorts(c->inputs, c->input_count, cls->inputs) ||
        !copyPorts(c->outputs, c->output_count, cls->outputs))
      return 0;
    pending->classes.push_back(std::move(cls));
    return 1;
  } catch (...) {
    return 0;
  }
}

// A patch made by a plug-in class.
class PlugInPatch final : public Patch {
 public:
  // Inputs are added in the plug-in's declared order and their pointers go into `ins_`, so index i
  // in the io callbacks is the plug-in's input i. A consumer's enable input comes first but is not
  // in `ins_`, so the indices stay aligned.
  PlugInPatch(const PatchDescription& d, std::shared_ptr<const PlugInClass> cls)
      : Patch(d), cls_(std::move(cls)) {
    setPatchKind(cls_->kind == VP_PATCH_CONSUMER   ? PatchKind::Consumer
                 : cls_->kind == VP_PATCH_PROVIDER ? PatchKind::Provider
                                                   : PatchKind::Processor);
    if (patchKind() == PatchKind::Consumer) addEnableInput();
    for (const auto& p : cls_->inputs) {
      InputPort* in = nullptr;
      switch (portTypeOf(p.type)) {
        case PortType::String:
          in = addStringInput(p.key, p.defaultString);
          break;
        case PortType::Color:
          in = addColorInput(p.key, RGBA{1, 1, 1, 1});
          break;
        case PortType::Index:
          in = addIndexInput(p.key, uint32_t(std::max(0.0, p.defaultNumber)));
          break;
        case PortType::Boolean:
          in = addBooleanInput(p.key, p.defaultNumber != 0);
          break;
        default:
          in = addNumberInput(p.key, p.defaultNumber);
          break;
      }
      ins_.push_back(in);
    }
    for (const auto& p : cls_->outputs) outs_.push_back(addOutput(p.key, portTypeOf(p.type)));
    // There is one string buffer per input, so `get_string` can hand out a `c_str()` that outlives
    // the call. It stays valid until the same index is read again or the patch is destroyed.
    strings_.resize(ins_.size());
    // The io callbacks are captureless lambdas, which convert to plain function pointers. Each one
    // gets this patch back through `engine` as `e`. An out-of-range index reads as 0, "" or a zero
    // colour, and writes to it are ignored.
    io_.engine = this;
    io_.get_number = [](void* e, int i) -> double {
      auto* self = static_cast<PlugInPatch*>(e);
      return i >= 0 && size_t(i) < self->ins_.size() ? self->ins_[size_t(i)]->numberValue() : 0.0;
    };
    io_.get_string = [](void* e, int i) -> const char* {
      auto* self = static_cast<PlugInPatch*>(e);
      if (i < 0 || size_t(i) >= self->ins_.size()) return "";
      try {
        self->strings_[size_t(i)] = self->ins_[size_t(i)]->stringValue();
      } catch (...) {
        return "";
      }
      return self->strings_[size_t(i)].c_str();
    };
    io_.get_color = [](void* e, int i, float rgba[4]) {
      auto* self = static_cast<PlugInPatch*>(e);
      RGBA c = i >= 0 && size_t(i) < self->ins_.size() ? self->ins_[size_t(i)]->colorValue() : RGBA{};
      rgba[0] = c.r, rgba[1] = c.g, rgba[2] = c.b, rgba[3] = c.a;
    };
    io_.set_number = [](void* e, int i, double v) {
      auto* self = static_cast<PlugInPatch*>(e);
      if (i < 0 || size_t(i) >= self->outs_.size()) return;
      OutputPort* o = self->outs_[size_t(i)];
      // Index outputs truncate and clamp negatives, so -1.5 becomes 0 and 3.9 becomes 3. Boolean
      // outputs are true for any non-zero value.
      if (o->type() == PortType::Index)
        o->setIndex(v > 0 ? uint32_t(v) : 0);
      else if (o->type() == PortType::Boolean)
        o->setBoolean(v != 0);
      else
        o->setNumber(v);
    };
    io_.set_string = [](void* e, int i, const char* s) {
      auto* self = static_cast<PlugInPatch*>(e);
      if (i < 0 || size_t(i) >= self->outs_.size()) return;
      try {
        self->outs_[size_t(i)]->setString(s ? s : "");
      } catch (...) {
      }
    };
    io_.set_color = [](void* e, int i, const float rgba[4]) {
      auto* self = static_cast<PlugInPatch*>(e);
      if (i < 0 || size_t(i) >= self->outs_.size() || !rgba) return;
      self->outs_[size_t(i)]->setColor(RGBA{rgba[0], rgba[1], rgba[2], rgba[3]});
    };
    // A class without `create` runs with a null instance, and `destroy` is then skipped in the
    // destructor.
    if (cls_->create) instance_ = cls_->create();
  }
  ~PlugInPatch() override {
    if (cls_->destroy && instance_) cls_->destroy(instance_);
  }
  // A non-zero return from the plug-in's execute counts as success.
  bool execute(RenderContext&, double time) override { return cls_->execute(instance_, &io_, time) != 0; }
  InputPort* inputForUnknownKey(std::string_view key) override {
    // Ports saved by another version of the plug-in: kept so the file's values and wires survive.
    return addInput(std::string(key), PortType::Virtual);
  }

 private:
  std::shared_ptr<const PlugInClass> cls_;
  std::vector<InputPort*> ins_;
  std::vector<OutputPort*> outs_;
  std::vector<std::string> strings_;
  vp_patch_io io_{};
  void* instance_ = nullptr;
};

// Returns null when Contents/Info.plist is missing, or when its root is not a dictionary.
Ref<Dictionary> readInfoPlist(const std::string& bundlePath) {
  auto bytes = foundation::readFile(bundlePath + "/Contents/Info.plist");
  if (!bytes) return nullptr;
  auto o = foundation::propertyListFromData(bytes->data(), bytes->size());
  auto* d = as<Dictionary>(o.get());
  return d ? Ref<Dictionary>(d) : nullptr;
}

}  // namespace

// Wrapper patches saved under the class name "QCPlugInPatch" are looked up by their identifier;
// any other patch is looked up by its class name. The lock is held only for the lookup. The
// shared_ptr keeps the class alive for this patch even if a later load replaces the map entry.
Ref<Patch> makePlugInPatch(const PatchDescription& d) {
  std::shared_ptr<const PlugInClass> cls;
  {
    std::lock_guard g(gLock);
    auto it = gClasses.find(d.className == "QCPlugInPatch" ? d.identifier : d.className);
    if (it == gClasses.end()) return nullptr;
    cls = it->second;
  }
  return Ref<Patch>(new PlugInPatch(d, std::move(cls)));
}

// True only when Info.plist has a true `GFPlugIn` key; this selects the node-manager loader in
// `loadPlugInsInFolder`.
bool bundleIsNodeManagerPlugIn(const std::string& bundlePath) {
  auto info = readInfoPlist(bundlePath);
  return info && foundation::boolValue(info->objectForKey("GFPlugIn"));
}

// Tries three things in order: the path itself when it is a file; then the `CFBundleExecutable`
// name under Contents/MacOS, if it has no slash and exists; then the alphabetically first regular
// file there. Returns an empty string when none of these is found.
std::string plugInLibraryPath(const std::string& bundlePath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_regular_file(bundlePath, ec)) return bundlePath;  // a bare shared library
  auto info = readInfoPlist(bundlePath);
  auto* exe = info ? as<String>(info->objectForKey("CFBundleExecutable")) : nullptr;
  if (exe && exe->view().find('/') == std::string_view::npos && !exe->str().empty()) {
    std::string p = bundlePath + "/Contents/MacOS/" + exe->str();
    if (fs::is_regular_file(p, ec)) return p;
  }
  // Without a named executable: the first shared library in the bundle's executable folder.
  std::vector<std::string> libs;
  // A directory error ends the listing quietly, leaving whatever was gathered so far.
  for (fs::directory_iterator it(bundlePath + "/Contents/MacOS", ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) libs.push_back(it->path().string());
  std::sort(libs.begin(), libs.end());
  return libs.empty() ? std::string() : libs.front();
}

bool loadPlugInLibrary(const std::string& libraryPath, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at the
  // first call into the plug-in. RTLD_LOCAL keeps the library's symbols out of later lookups by
  // other libraries.
  void* handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = dlerror();
    return fail(e ? e : "dlopen failed");
  }
  auto entry = reinterpret_cast<vesperplay_plugin_register_fn>(dlsym(handle, VESPERPLAY_PLUGIN_ENTRY));
  if (!entry) {
    dlclose(handle);
    return fail("no " VESPERPLAY_PLUGIN_ENTRY " entry point");
  }
  Pending pending;
  // The host hands over the interface version, the registration callback and `pending` as the
  // opaque host pointer that `registerPatchClass` receives.
  vp_plugin_host host{VP_PLUGIN_API_VERSION, &registerPatchClass, &pending};
  int rc = entry(&host);
  if (rc != 0) {
    dlclose(handle);
    return fail("registration failed with code " + std::to_string(rc));
  }
  // The library stays loaded for the process: its classes may be instantiated at any time.
  std::lock_guard g(gLock);
  for (auto& c : pending.classes) {
    PatchRegistry::shared().registerClass(c->name, &makePlugInPatch);
    gClasses[c->name] = std::move(c);
  }
  return true;
}

// Exceptions from path handling or loading become a false return with the message in `error`.
bool loadPlugInBundle(std::string_view bundlePath, std::string* error) {
  try {
    std::string lib = plugInLibraryPath(std::string(bundlePath));
    if (lib.empty()) {
      if (error) *error = "no library in the bundle";
      return false;
    }
    // A symlinked library inside a bundle must not lead out of it: what is loaded is what was
    // packed, nothing elsewhere on the machine.
    if (lib != bundlePath) {
      char* resolvedLib = ::realpath(lib.c_str(), nullptr);
      char* resolvedBundle = ::realpath(std::string(bundlePath).c_str(), nullptr);
      std::string rl = resolvedLib ? resolvedLib : "",
                  rb = resolvedBundle ? std::string(resolvedBundle) + "/" : "";
      std::free(resolvedLib);
      std::free(resolvedBundle);
      if (rl.empty() || rb.size() < 2 || rl.compare(0, rb.size(), rb) != 0) {
        const std::string why =
            "its library " + lib + " leads outside the bundle (to " + (rl.empty() ? lib : rl) + ")";
        logEngine("plug-in %s refused: %s", std::string(bundlePath).c_str(), why.c_str());
        if (error) *error = why;
        return false;
      }
    }
    return loadPlugInLibrary(lib, error);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace vp::engine
