// Image processing patches: QCImageFilter (a filter of the library named by the node's identifier),
// QCImageKernel (kernels written in the kernel language, optionally called from a JavaScript main
// function), QCImageAccumulator and QCColorTransform. Each makes a recipe of the filter graph
// (engine/gl/filter_graph.h) only when an input changed and otherwise hands on the same object, so
// nothing downstream is redone.
#include <duktape.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

#include "engine/gl/filter_library.h"
#include "engine/gl/kernel_language.h"
#include "engine/gl/state.h"
#include "engine/internal.h"

namespace vp::engine {

using foundation::as;

namespace {

// Keeps the port's value only when it is a gl::GLImage, so any other Image kind or an empty port
// gives a null Ref. The const_cast is needed because the port hands out a const pointer while Ref
// holds a mutable one.
Ref<gl::GLImage> imageOf(const InputPort* port) {
  return Ref<gl::GLImage>(const_cast<gl::GLImage*>(dynamic_cast<const gl::GLImage*>(port->imageValue())));
}

// Returns true at the first port that reports a change. An empty list gives false, so a patch
// whose list is empty builds once and then keeps its output.
bool anyChanged(const std::vector<InputPort*>& ports) {
  for (const InputPort* p : ports)
    if (p->changed()) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------

class ImageFilter final : public Patch {
 public:
  // Ports are made in the order of the definition's params, and ports_[i] holds the ports of
  // params[i]. execute() and firstImage() depend on that pairing. all_ gathers every port, plus
  // the bypass switch, for the change check.
  explicit ImageFilter(const PatchDescription& d) : Patch(d) {
    definition_ = gl::findFilter(identifier());
    // Without a definition the node keeps only its output port, which execute() never sets.
    if (!definition_) {
      logEngine("image filter %s: unknown filter \"%s\"; it gives no image", key().c_str(),
                identifier().c_str());
    } else {
      for (const gl::FilterParam& param : definition_->params) {
        // The parameter's default seeds each new port, so an unconnected port gives the filter's
        // own default.
        const gl::FilterValue def = gl::defaultFilterValue(param);
        std::vector<InputPort*> ports;
        // One parameter may get several names, one per component. The loop makes one port per
        // name, and execute() reads them back in the same order.
        const std::vector<std::string> names = gl::filterPortNames(param);
        for (size_t i = 0; i < names.size(); ++i) {
          InputPort* port = nullptr;
          switch (param.kind) {
            case gl::FilterParamKind::Image:
              port = addInput(names[i], PortType::Image);
              break;
            case gl::FilterParamKind::Color:
              port = addColorInput(names[i],
                                   RGBA{float(def.v[0]), float(def.v[1]), float(def.v[2]), float(def.v[3])});
              break;
            case gl::FilterParamKind::Boolean:
              port = addBooleanInput(names[i], def.v[0] != 0);
              break;
            case gl::FilterParamKind::Angle:
              // The library stores angles in radians but the port shows degrees, and execute()
              // converts back. For example, a default of π/2 appears as 90.
              port = addNumberInput(names[i], def.v[0] * 180 / M_PI);
              break;
            default:
              // Port i takes component i of the default. A parameter with names X and Y therefore
              // starts at v[0] and v[1].
              port = addNumberInput(names[i], def.v[i]);
              break;
          }
          ports.push_back(port);
          all_.push_back(port);
        }
        ports_.push_back(std::move(ports));
      }
      // values_ lives across frames, one FilterValue per parameter, and execute() rewrites it in
      // place before each build.
      values_.resize(definition_->params.size());
    }
    output_ = addOutput("outputImage", PortType::Image);
    normalized_ = stateBool(state(), "normalizeCoordinates", false);
    // With "hasBypass" the node shows a switch that hands the input image on untouched.
    if (stateBool(state(), "hasBypass", false)) {
      bypass_ = addBooleanInput("inputBypass", false);
      all_.push_back(bypass_);
    }
  }

  // Ports the file names that this filter does not declare (a newer version's parameters) are kept
  // so connections to them load; they change nothing.
  InputPort* inputForUnknownKey(std::string_view key) override {
    // Virtual ports accept a connection but are not added to all_, so a change on them never
    // rebuilds the recipe.
    return addInput(std::string(key), PortType::Virtual);
  }

  bool execute(RenderContext&, double) override {
    if (!definition_) return true;
    // The first call always builds. After that, only a change on a declared port or on the bypass
    // switch rebuilds; otherwise the output keeps the same object.
    if (built_ && !anyChanged(all_)) return true;
    built_ = true;
    // With bypass on, the output is the image of the first Image parameter, or null when the
    // filter has none.
    if (bypass_ && bypass_->booleanValue()) {
      output_->setObject(firstImage(), PortType::Image);
      return true;
    }
    // The unit extent is used when there is no first image or its extent is infinite. Normalised
    // values then pass through unchanged, since x = 0 + v·1.
    ImageExtent reference{0, 0, 1, 1};
    if (Ref<gl::GLImage> first = firstImage(); first && !gl::isInfinite(first->extent()))
      reference = first->extent();
    for (size_t i = 0; i < values_.size(); ++i) {
      const gl::FilterParam& param = definition_->params[i];
      gl::FilterValue& v = values_[i];
      const std::vector<InputPort*>& ports = ports_[i];
      // Cleared on every pass so that a parameter that is not an image never carries an image from
      // an earlier build.
      v.image = nullptr;
      switch (param.kind) {
        case gl::FilterParamKind::Image:
          v.image = imageOf(ports[0]);
          break;
        case gl::FilterParamKind::Color: {
          const RGBA c = ports[0]->colorValue();
          v.v[0] = c.r, v.v[1] = c.g, v.v[2] = c.b, v.v[3] = c.a;
          break;
        }
        case gl::FilterParamKind::Angle:
          // Degrees back to radians: 180 on the port gives π.
          v.v[0] = ports[0]->numberValue() * M_PI / 180;
          break;
        default:
          // Component k comes from the parameter's k-th port. A single-port parameter sets only
          // v[0].
          for (size_t k = 0; k < ports.size(); ++k) v.v[k] = ports[k]->numberValue();
          break;
      }
      // Normalising after the read keeps the ports in the 0…1 space the user edits.
      if (normalized_) normalize(param.kind, v, reference);
    }
    // A new recipe is made only on this path. It receives every parameter's value in definition
    // order.
    output_->setObject(definition_->build(values_), PortType::Image);
    return true;
  }

 private:
  // Gives the image of the first Image parameter in definition order, whatever that port is named.
  Ref<gl::GLImage> firstImage() const {
    for (size_t i = 0; i < ports_.size(); ++i)
      if (definition_->params[i].kind == gl::FilterParamKind::Image) return imageOf(ports_[i][0]);
    return nullptr;
  }

  // Normalised coordinates: positions and sizes run 0…1 across the first image's extent.
  static void normalize(gl::FilterParamKind kind, gl::FilterValue& v, const ImageExtent& e) {
    switch (kind) {
      case gl::FilterParamKind::Point:
      case gl::FilterParamKind::Point3:
        // Worked example: extent x 100, width 200, value 0.5 gives 100 + 0.5·200 = 200. Point3's
        // third component is left as it is.
        v.v[0] = e.x + v.v[0] * e.width, v.v[1] = e.y + v.v[1] * e.height;
        break;
      case gl::FilterParamKind::Rectangle:
        v.v[0] = e.x + v.v[0] * e.width, v.v[1] = e.y + v.v[1] * e.height;
        // The origin maps like a point, while width and height are only scaled, since sizes have
        // no offset. For example, 0.25 across a 200-pixel-wide extent gives 50.
        v.v[2] *= e.width, v.v[3] *= e.height;
        break;
      case gl::FilterParamKind::Transform:
        // Components 0 and 1 are scaled by the extent's size, and 5 and 6 are mapped as a
        // position. The other components are left untouched.
        v.v[0] *= e.width, v.v[1] *= e.height;
        v.v[5] = e.x + v.v[5] * e.width, v.v[6] = e.y + v.v[6] * e.height;
        break;
      default:
        break;
    }
  }

  const gl::FilterDefinition* definition_ = nullptr;
  // One vector of ports per parameter, indexed like definition_->params and values_.
  std::vector<std::vector<InputPort*>> ports_;
  std::vector<InputPort*> all_;
  std::vector<gl::FilterValue> values_;
  InputPort* bypass_ = nullptr;
  OutputPort* output_;
  // built_ makes the first execute() build even when no port reports a change.
  bool normalized_ = false, built_ = false;
};

// ---------------------------------------------------------------------------------------------
// Kernels

// The ports of one typed parameter: samplers are images, colours colours, vectors split by component.
std::vector<std::pair<std::string, PortType>> portsFor(const std::string& name, gl::KernelParamType type) {
  using T = gl::KernelParamType;
  // Worked example: a Vec2 named "center" gives two number ports, center_X and center_Y.
  switch (type) {
    case T::Sampler:
      return {{name, PortType::Image}};
    case T::Color:
      return {{name, PortType::Color}};
    case T::Bool:
      return {{name, PortType::Boolean}};
    case T::Int:
      return {{name, PortType::Index}};
    case T::Vec2:
      return {{name + "_X", PortType::Number}, {name + "_Y", PortType::Number}};
    case T::Vec3:
      return {
          {name + "_X", PortType::Number}, {name + "_Y", PortType::Number}, {name + "_Z", PortType::Number}};
    case T::Vec4:
      return {{name + "_X", PortType::Number},
              {name + "_Y", PortType::Number},
              {name + "_Z", PortType::Number},
              {name + "_W", PortType::Number}};
    case T::Float:
      // Float leaves the switch and gets the single number port below.
      break;
  }
  return {{name, PortType::Number}};
}

// Turns a parameter's ports back into one argument. A sampler takes its one port's image, a colour
// takes its four channels, and any other type takes one number per port, capped at four. A Vec3
// therefore leaves v[3] at its default.
gl::KernelArgument argumentFrom(const std::vector<InputPort*>& ports, gl::KernelParamType type) {
  gl::KernelArgument a;
  if (type == gl::KernelParamType::Sampler) {
    a.image = imageOf(ports[0]);
  } else if (type == gl::KernelParamType::Color) {
    const RGBA c = ports[0]->colorValue();
    a.v[0] = c.r, a.v[1] = c.g, a.v[2] = c.b, a.v[3] = c.a;
  } else {
    for (size_t i = 0; i < ports.size() && i < 4; ++i) a.v[i] = float(ports[i]->numberValue());
  }
  return a;
}

// Installed as the heap's fatal handler. Duktape calls it when an error escapes every protected
// call, and the handler must not return, so it logs and aborts.
void duktapeFatal(void*, const char* msg) {
  logEngine("JavaScript engine failure: %s", msg ? msg : "");
  std::abort();
}

// The JavaScript side of advanced kernels: images are objects with an extent and a hidden number
// that indexes the images of the current evaluation; each kernel is a global object whose apply()
// makes a kernel recipe; Vec holds up to four numbers (also read as a rectangle).
const char* const kAdvancedPrelude = R"JS(
function Vec(a, b, c, d) {
  if (a !== undefined && typeof a === 'object') { b = a.y; c = a.width !== undefined ? a.width : a.z; d = a.height !== undefined ? a.height : a.w; a = a.x; }
  this.x = a || 0; this.y = b || 0; this.z = c || 0; this.w = d || 0;
}
Object.defineProperty(Vec.prototype, 'width', { get: function() { return this.z; }, set: function(v) { this.z = v; } });
Object.defineProperty(Vec.prototype, 'height', { get: function() { return this.w; }, set: function(v) { this.w = v; } });
Object.defineProperty(Vec.prototype, 'r', { get: function() { return this.x; } });
Object.defineProperty(Vec.prototype, 'g', { get: function() { return this.y; } });
Object.defineProperty(Vec.prototype, 'b', { get: function() { return this.z; } });
Object.defineProperty(Vec.prototype, 'a', { get: function() { return this.w; } });
function __vp_kernel(index) {
  this.__index = index;
}
__vp_kernel.prototype.apply = function() {
  return __vp_apply(this.__index, this.ROIHandler, arguments);
};
function AffineTransform() { this.a = 1; this.b = 0; this.c = 0; this.d = 1; this.tx = 0; this.ty = 0; }
AffineTransform.prototype.copy = function() {
  var r = new AffineTransform(); r.a = this.a; r.b = this.b; r.c = this.c; r.d = this.d; r.tx = this.tx; r.ty = this.ty; return r;
};
AffineTransform.prototype.translate = function(x, y) {
  var r = this.copy(); r.tx = this.tx + this.a * x + this.c * y; r.ty = this.ty + this.b * x + this.d * y; return r;
};
AffineTransform.prototype.scale = function(x, y) {
  if (y === undefined) y = x;
  var r = this.copy(); r.a = this.a * x; r.b = this.b * x; r.c = this.c * y; r.d = this.d * y; return r;
};
AffineTransform.prototype.rotate = function(angle) {
  var cs = Math.cos(angle), sn = Math.sin(angle), r = this.copy();
  r.a = this.a * cs + this.c * sn; r.b = this.b * cs + this.d * sn;
  r.c = this.c * cs - this.a * sn; r.d = this.d * cs - this.b * sn; return r;
};
var Filter = {
  affineTransform: function(image, t) { return __vp_affine(image, [t.a, t.b, t.c, t.d, t.tx, t.ty]); }
};
)JS";

// Translates the stored kernel source into one or more kernels. In simple mode the first kernel's
// parameters become ports and the kernel is applied directly. In advanced mode main's typed
// parameters become ports, and main runs in a Duktape heap whose callbacks turn kernel objects'
// apply() calls into recipes.
class ImageKernel final : public Patch {
 public:
  explicit ImageKernel(const PatchDescription& d) : Patch(d) {
    // The result carries every translated kernel and an error text. With an error the patch keeps
    // only its output and never sets it.
    kernels_ = gl::translateKernels(stateString(state(), "sourceCode"));
    owner_ = "image kernel " + key();
    if (!kernels_.error.empty()) {
      logEngine("%s: %s", owner_.c_str(), kernels_.error.c_str());
    }
    const std::string main = stateString(state(), "main");
    // Advanced mode needs the flag, a non-empty main and a successful translation. Otherwise the
    // ports come from the first kernel's parameters.
    if (stateBool(state(), "advancedMode", false) && !main.empty() && kernels_.error.empty()) {
      setUpAdvanced(main);
    } else if (kernels_.error.empty()) {
      for (const gl::KernelParam& p : kernels_.kernels[0].params) addParameterPorts(p.name, p.type);
    }
    output_ = addOutput("outputImage", PortType::Image);
  }
  ~ImageKernel() override {
    // The heap's stash holds a raw pointer to this patch, so the heap is destroyed with it.
    if (js_) duk_destroy_heap(js_);
  }

  // Sampler options ("image-WrapMode", "image-FilterMode") and ports of other versions load and
  // change nothing.
  InputPort* inputForUnknownKey(std::string_view key) override {
    return addInput(std::string(key), PortType::Virtual);
  }

  bool execute(RenderContext&, double) override {
    // jsFailed_ is set when the prelude or main fails to load, and then no image is ever made. A
    // failure while main runs only logs and outputs null.
    if (!kernels_.error.empty() || jsFailed_) return true;
    if (built_ && !anyChanged(all_)) return true;
    built_ = true;
    // js_ is non-null only after advanced setup succeeded. A missing main falls back to runSimple.
    Ref<gl::GLImage> result = js_ ? runAdvanced() : runSimple();
    output_->setObject(result, PortType::Image);
    return true;
  }

 private:
  struct Parameter {
    gl::KernelParamType type;
    std::vector<InputPort*> ports;
  };

  void addParameterPorts(const std::string& name, gl::KernelParamType type) {
    Parameter param{type, {}};
    for (const auto& [portName, portType] : portsFor(name, type)) {
      // Colour ports start as opaque black; every other type takes addInput's default.
      InputPort* port = portType == PortType::Color ? addColorInput(portName, RGBA{0, 0, 0, 1})
                                                    : addInput(portName, portType);
      param.ports.push_back(port);
      all_.push_back(port);
    }
    params_.push_back(std::move(param));
  }

  Ref<gl::GLImage> runSimple() {
    std::vector<gl::KernelArgument> args;
    for (const Parameter& p : params_) args.push_back(argumentFrom(p.ports, p.type));
    // Applies kernel 0 with no domain and no regions of interest.
    return gl::makeKernelImage(kernels_, 0, args, nullptr, nullptr, owner_);
  }

  // --- advanced mode ---

  static std::string stripTypes(const std::string& list,
                                std::vector<std::pair<std::string, gl::KernelParamType>>* params) {
    // Splits the list at commas and reads each piece as "type name" or "name". It records each
    // piece's type and returns only the names, joined by ", ". Pieces that match neither form,
    // such as an empty one, are skipped. Worked example: "__image src, float amount" records src
    // as Sampler and amount as Float, and returns "src, amount".
    std::string names;
    size_t start = 0;
    while (start < list.size()) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      std::string one = list.substr(start, comma - start);
      start = comma + 1;
      static const std::regex kParam(R"(^\s*(\w+)?\s+(\w+)\s*$|^\s*(\w+)\s*$)");
      std::smatch m;
      if (!std::regex_match(one, m, kParam)) continue;
      const std::string type = m[1].matched ? m[1].str() : "";
      const std::string name = m[2].matched ? m[2].str() : m[3].str();
      // A missing or unlisted type, such as "float", gives Float.
      gl::KernelParamType t = gl::KernelParamType::Float;
      if (type == "__image")
        t = gl::KernelParamType::Sampler;
      else if (type == "__color")
        t = gl::KernelParamType::Color;
      else if (type == "__vec2")
        t = gl::KernelParamType::Vec2;
      else if (type == "__vec3")
        t = gl::KernelParamType::Vec3;
      else if (type == "__vec4")
        t = gl::KernelParamType::Vec4;
      else if (type == "__boolean" || type == "bool")
        t = gl::KernelParamType::Bool;
      else if (type == "__index" || type == "int")
        t = gl::KernelParamType::Int;
      params->push_back({name, t});
      names += (names.empty() ? "" : ", ") + name;
    }
    return names;
  }

  void setUpAdvanced(const std::string& main) {
    // Matches "function main(…)", with one optional word between "function" and "main". Group 2 is
    // the raw parameter list.
    static const std::regex kMain(R"(function\s+(\w+\s+)?main\s*\(([^)]*)\))");
    std::smatch m;
    if (!std::regex_search(main, m, kMain)) {
      // Falls back to the simple ports. js_ stays null, so execute() takes the simple path.
      logEngine("%s: the main function is missing; the kernel is applied directly", owner_.c_str());
      for (const gl::KernelParam& p : kernels_.kernels[0].params) addParameterPorts(p.name, p.type);
      return;
    }
    std::vector<std::pair<std::string, gl::KernelParamType>> mainParams;
    const std::string names = stripTypes(m[2].str(), &mainParams);
    for (const auto& [name, type] : mainParams) addParameterPorts(name, type);
    // Only main's header is replaced, by an untyped one, so the typed declaration becomes plain
    // JavaScript; the text before and after is kept. Worked example: "function __image
    // main(__image src)" becomes "function main(src)".
    const std::string script = std::string(main.substr(0, size_t(m.position(0)))) + "function main(" + names +
                               ")" + main.substr(size_t(m.position(0) + m.length(0)));
    js_ = duk_create_heap(nullptr, nullptr, nullptr, nullptr, &duktapeFatal);
    if (!js_) return;
    // The patch pointer goes into the global stash, from which jsApply and jsAffine read it back.
    duk_push_global_stash(js_);
    duk_push_pointer(js_, this);
    duk_put_prop_string(js_, -2, "kernelPatch");
    duk_pop(js_);
    // 3 and 2 are the fixed argument counts Duktape passes to each C function.
    duk_push_c_function(js_, &ImageKernel::jsApply, 3);
    duk_put_global_string(js_, "__vp_apply");
    duk_push_c_function(js_, &ImageKernel::jsAffine, 2);
    duk_put_global_string(js_, "__vp_affine");
    // The prelude, then one global per kernel, named after it, whose apply() passes that kernel's
    // index to __vp_apply.
    std::string setup = kAdvancedPrelude;
    for (size_t i = 0; i < kernels_.kernels.size(); ++i)
      setup += "var " + kernels_.kernels[i].name + " = new __vp_kernel(" + std::to_string(i) + ");\n";
    // The prelude runs first so that main's body can use Vec and the kernel objects. When either
    // evaluation fails, the error is on top of the stack for the log.
    if (duk_peval_string(js_, setup.c_str()) != 0 || duk_peval_string(js_, script.c_str()) != 0) {
      logEngine("%s: main: %s", owner_.c_str(), duk_safe_to_string(js_, -1));
      duk_destroy_heap(js_);
      js_ = nullptr;
      jsFailed_ = true;
    }
    // Drops the evaluation results left on the value stack.
    if (js_) duk_set_top(js_, 0);
  }

  // Null becomes JavaScript null. Any other image is kept in images_ for this evaluation, and the
  // script sees an object holding its index there, plus "extent" and "definition" as Vec objects.
  // imageAt() reverses the mapping.
  void pushImage(const Ref<gl::GLImage>& image) {
    if (!image) {
      duk_push_null(js_);
      return;
    }
    images_.push_back(image);
    const ImageExtent e = image->extent();
    duk_idx_t obj = duk_push_object(js_);
    duk_push_int(js_, int(images_.size() - 1));
    duk_put_prop_string(js_, obj, "__vp_image");
    for (const char* which : {"extent", "definition"}) {
      duk_get_global_string(js_, "Vec");
      duk_push_number(js_, e.x);
      duk_push_number(js_, e.y);
      duk_push_number(js_, e.width);
      duk_push_number(js_, e.height);
      // Runs new Vec(x, y, width, height) once for each name, so the two properties are separate
      // objects.
      duk_new(js_, 4);
      duk_put_prop_string(js_, obj, which);
    }
  }

  // Accepts only objects carrying __vp_image. An index outside images_ gives null.
  Ref<gl::GLImage> imageAt(duk_idx_t idx) {
    if (!duk_is_object(js_, idx) || !duk_has_prop_string(js_, idx, "__vp_image")) return nullptr;
    duk_get_prop_string(js_, idx, "__vp_image");
    const int n = duk_get_int(js_, -1);
    duk_pop(js_);
    return n >= 0 && size_t(n) < images_.size() ? images_[size_t(n)] : nullptr;
  }

  // Reads x, y, z and w, falling back to x, y, width and height when the first name is not a
  // number. A missing value becomes NaN through ECMAScript ToNumber. Returns false only for a
  // non-object. Worked example: {x:0, y:0, width:10, height:5} has no z or w, so it reads 0, 0,
  // 10, 5.
  bool rectAt(duk_idx_t idx, ImageExtent* out) {
    if (!duk_is_object(js_, idx)) return false;
    double v[4] = {0, 0, 0, 0};
    const char* names[4][2] = {{"x", "x"}, {"y", "y"}, {"z", "width"}, {"w", "height"}};
    for (int i = 0; i < 4; ++i) {
      duk_get_prop_string(js_, idx, names[i][0]);
      if (!duk_is_number(js_, -1)) {
        duk_pop(js_);
        duk_get_prop_string(js_, idx, names[i][1]);
      }
      v[i] = duk_to_number(js_, -1);
      duk_pop(js_);
    }
    *out = {v[0], v[1], v[2], v[3]};
    return true;
  }

  // __vp_apply(kernelIndex, roiHandler, arguments): DOD, user information, then the kernel's arguments.
  static duk_ret_t jsApply(duk_context* ctx) {
    // Pops both the stash and the pointer, so the call's arguments again sit at 0, 1 and 2.
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "kernelPatch");
    auto* self = static_cast<ImageKernel*>(duk_get_pointer(ctx, -1));
    duk_pop_2(ctx);
    // Argument 0 is the kernel index, 1 is the kernel object's ROIHandler (possibly undefined),
    // and 2 is apply()'s arguments object.
    const size_t index = size_t(duk_get_int(ctx, 0));
    if (!self || index >= self->kernels_.kernels.size()) return DUK_RET_TYPE_ERROR;
    const gl::KernelFunction& k = self->kernels_.kernels[index];
    const duk_idx_t args = 2;
    const duk_size_t count = duk_get_length(ctx, args);
    ImageExtent domain;
    // apply()'s first argument is the domain of definition. A non-object leaves hasDomain false,
    // and null is then passed as the domain.
    duk_get_prop_index(ctx, args, 0);
    const bool hasDomain = self->rectAt(duk_get_top_index(ctx), &domain);
    duk_pop(ctx);
    std::vector<gl::KernelArgument> values;
    for (size_t i = 0; i < k.params.size(); ++i) {
      gl::KernelArgument a;
      // Kernel parameter i comes from apply() argument i + 2, after the domain and the user
      // information. A missing argument leaves a default KernelArgument.
      duk_get_prop_index(ctx, args, duk_uarridx_t(i + 2));
      const duk_idx_t top = duk_get_top_index(ctx);
      if (i + 2 < count) {
        if (k.params[i].type == gl::KernelParamType::Sampler) {
          a.image = self->imageAt(top);
        } else if (duk_is_number(ctx, top) || duk_is_boolean(ctx, top)) {
          a.v[0] = float(duk_to_number(ctx, top));
        } else if (duk_is_object(ctx, top)) {
          ImageExtent v;
          self->rectAt(top, &v);
          a.v[0] = float(v.x), a.v[1] = float(v.y), a.v[2] = float(v.width), a.v[3] = float(v.height);
          if (k.params[i].type == gl::KernelParamType::Color) {
            for (int c = 0; c < 4; ++c) {
              duk_get_prop_string(ctx, top, c == 0 ? "red" : c == 1 ? "green" : c == 2 ? "blue" : "alpha");
              if (duk_is_number(ctx, -1)) a.v[c] = float(duk_get_number(ctx, -1));
              duk_pop(ctx);
            }
          }
        }
      }
      duk_pop(ctx);
      values.push_back(a);
    }
    // Regions of interest: the handler is asked once per sampler for the whole domain.
    std::vector<gl::RegionOfInterest> rois;
    // The handler is used only when there is a domain, because it is called with that domain.
    const bool hasHandler = duk_is_function(ctx, 1) && hasDomain;
    size_t sampler = 0;
    for (size_t i = 0; i < k.params.size(); ++i) {
      if (k.params[i].type != gl::KernelParamType::Sampler) continue;
      gl::RegionOfInterest roi;
      roi.kind = gl::RegionOfInterest::Kind::Everything;
      if (hasHandler) {
        // Calls handler(sampler, domain, userInfo). "sampler" counts only sampler parameters, so
        // the second sampler is 1 wherever it stands in the list.
        duk_dup(ctx, 1);
        duk_push_int(ctx, int(sampler));
        duk_get_global_string(ctx, "Vec");
        duk_push_number(ctx, domain.x), duk_push_number(ctx, domain.y);
        duk_push_number(ctx, domain.width), duk_push_number(ctx, domain.height);
        duk_new(ctx, 4);
        duk_get_prop_index(ctx, args, 1);
        // On a thrown error or a result that is not an object, the region stays Everything. The
        // single result or error is popped either way.
        if (duk_pcall(ctx, 3) == 0) {
          ImageExtent r;
          if (self->rectAt(-1, &r)) {
            roi.kind = gl::RegionOfInterest::Kind::Fixed;
            roi.fixed = r;
          }
        }
        duk_pop(ctx);
      }
      rois.push_back(roi);
      ++sampler;
    }
    // The new image becomes apply()'s return value, and images_ keeps it alive until runAdvanced
    // clears it.
    Ref<gl::FilterImage> image = gl::makeKernelImage(self->kernels_, index, values,
                                                     hasDomain ? &domain : nullptr, &rois, self->owner_);
    self->pushImage(image);
    return 1;
  }

  // __vp_affine(image, [a, b, c, d, tx, ty]): the image placed by that transform.
  static duk_ret_t jsAffine(duk_context* ctx) {
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "kernelPatch");
    auto* self = static_cast<ImageKernel*>(duk_get_pointer(ctx, -1));
    duk_pop_2(ctx);
    if (!self) return DUK_RET_TYPE_ERROR;
    // Argument 0 is an image object and argument 1 an array read in the order a, b, c, d, tx, ty.
    Ref<gl::GLImage> image = self->imageAt(0);
    double m[6] = {1, 0, 0, 1, 0, 0};
    for (duk_uarridx_t i = 0; i < 6; ++i) {
      duk_get_prop_index(ctx, 1, i);
      m[i] = duk_to_number(ctx, -1);
      duk_pop(ctx);
    }
    self->pushImage(gl::affineImage(image, m));
    return 1;
  }

  // Calls main with one value per parameter in port order. Images are passed as image objects,
  // Float, Int and Bool as numbers, and other types as Vec objects, with colours also given red,
  // green, blue and alpha. Only a returned image object becomes the output; anything else gives
  // null.
  Ref<gl::GLImage> runAdvanced() {
    images_.clear();
    duk_get_global_string(js_, "main");
    for (const Parameter& p : params_) {
      const gl::KernelArgument a = argumentFrom(p.ports, p.type);
      switch (p.type) {
        case gl::KernelParamType::Sampler:
          pushImage(a.image);
          break;
        case gl::KernelParamType::Float:
        case gl::KernelParamType::Int:
        case gl::KernelParamType::Bool:
          duk_push_number(js_, a.v[0]);
          break;
        default: {
          duk_get_global_string(js_, "Vec");
          for (float v : a.v) duk_push_number(js_, v);
          duk_new(js_, 4);
          if (p.type == gl::KernelParamType::Color) {
            const char* names[4] = {"red", "green", "blue", "alpha"};
            for (int c = 0; c < 4; ++c) duk_push_number(js_, a.v[c]), duk_put_prop_string(js_, -2, names[c]);
          }
        }
      }
    }
    Ref<gl::GLImage> result;
    // The protected call keeps a script error away from the fatal handler. The error text is
    // logged and the output becomes null.
    if (duk_pcall(js_, duk_idx_t(params_.size())) != 0) {
      logEngine("%s: main: %s", owner_.c_str(), duk_safe_to_string(js_, -1));
    } else {
      result = imageAt(-1);
    }
    // Resets the stack and images_, releasing every image made during this evaluation except the
    // one result holds.
    duk_set_top(js_, 0);
    images_.clear();
    return result;
  }

  gl::TranslatedKernels kernels_;
  std::string owner_;
  std::vector<Parameter> params_;
  std::vector<InputPort*> all_;
  // Images passed to or made by one run of main, indexed by the __vp_image number. The list is
  // empty between runs.
  std::vector<Ref<gl::GLImage>> images_;
  duk_context* js_ = nullptr;
  bool jsFailed_ = false, built_ = false;
  OutputPort* output_;
};

// ---------------------------------------------------------------------------------------------

// An image kept from frame to frame: each time its input changes, the input is composited over what
// it holds (or replaces it, without "inputAccumulate"). Two render targets take turns, so an input
// computed from the previous output (a feedback loop) reads one while the other is written.
class ImageAccumulator final : public Patch {
 public:
  // The state's width and height seed the size ports, clamped to 1…16384.
  explicit ImageAccumulator(const PatchDescription& d) : Patch(d) {
    image_ = addInput("inputImage", PortType::Image);
    accumulate_ = addBooleanInput("inputAccumulate", true);
    width_ = addIndexInput("inputWidth",
                           uint32_t(std::clamp<int64_t>(stateInteger(state(), "width", 640), 1, 16384)));
    height_ = addIndexInput("inputHeight",
                            uint32_t(std::clamp<int64_t>(stateInteger(state(), "height", 480), 1, 16384)));
    // The region to redraw; the whole image is redrawn, which gives the same pixels.
    for (const char* k : {"inputDirtyOriginX", "inputDirtyOriginY", "inputDirtyWidth", "inputDirtyHeight"})
      addNumberInput(k, 0);
    output_ = addOutput("outputImage", PortType::Image);
  }

  bool execute(RenderContext& ctx, double) override {
    // Rendering needs a GL context, so without one nothing changes.
    if (!ctx.gl) return true;
    const int w = int(std::clamp<uint32_t>(width_->indexValue(), 1, 16384));
    const int h = int(std::clamp<uint32_t>(height_->indexValue(), 1, 16384));
    // Both targets are remade on the first run and whenever the size changes, then cleared, so a
    // resize drops what was accumulated.
    if (!targets_[0] || targets_[0]->width() != w || targets_[0]->height() != h) {
      // Float texels: faint inputs keep adding up where 8 bits would stop short of them.
      for (auto& t : targets_) t = gl::RenderedImage::create(w, h, false, true);
      // On failure both targets are dropped and the output is left unchanged. Because targets_[0]
      // is then null, the next frame tries again.
      if (!targets_[0] || !targets_[1]) {
        logEngine("image accumulator %s: cannot make a %d×%d image", key().c_str(), w, h);
        targets_[0] = targets_[1] = nullptr;
        return true;
      }
      for (auto& t : targets_) clear(*t);
      current_ = 0;
      // The output shows the cleared first target straight away.
      output_->setObject(targets_[0], PortType::Image);
    }
    Ref<gl::GLImage> input = imageOf(image_);
    // contentGeneration tells new contents of the same image object apart. A null input counts as
    // generation 0.
    const uint64_t generation = input ? input->contentGeneration() : 0;
    // Skips when the same object arrives with the same contents and the accumulate switch is
    // unchanged, so a held input is not composited again every frame.
    if (input.get() == lastInput_ && generation == lastGeneration_ && !accumulate_->changed()) return true;
    lastInput_ = input.get();
    lastGeneration_ = generation;
    // The null input is recorded, and the output keeps the last accumulated image until an image
    // arrives.
    if (!input) return true;
    // The write goes to the target that is not shown. The shown one stays readable for an input
    // computed from it (feedback).
    gl::RenderedImage& next = *targets_[1 - current_];
    Ref<gl::GLImage> contents = input;
    if (accumulate_->booleanValue()) {
      // Source over what the accumulator held.
      const gl::FilterDefinition* over = gl::findFilter("CISourceOverCompositing");
      std::vector<gl::FilterValue> values(2);
      values[0].image = input;
      // values[0] is the input and values[1] the held image, so the input lands on top.
      values[1].image = targets_[current_];
      contents = over->build(values);
    }
    // The caller's framebuffer and viewport are saved and restored afterwards, so its drawing
    // state is not disturbed.
    GLint previous = 0, viewport[4];
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glBindFramebuffer(GL_FRAMEBUFFER, next.framebuffer());
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 0);
    // Cleared first because contents already include the held image, or replace it when accumulate
    // is off.
    glClear(GL_COLOR_BUFFER_BIT);
    // Draws the region 0, 0, w, h of the recipe into the target, one recipe unit per pixel.
    if (contents) gl::renderFilterRegion(ctx.gl->images(), *contents, {0, 0, double(w), double(h)});
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // Marks the target's pixels as changed.
    next.contentsChanged();
    // Swaps roles: the target just written becomes the output and the read side for the next pass.
    current_ = 1 - current_;
    output_->setObject(targets_[current_], PortType::Image);
    return true;
  }

 private:
  static void clear(gl::RenderedImage& t) {
    GLint previous = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer());
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
  }

  InputPort *image_, *accumulate_, *width_, *height_;
  OutputPort* output_;
  Ref<gl::RenderedImage> targets_[2];
  int current_ = 0;
  // Compared by address only and never dereferenced.
  const void* lastInput_ = nullptr;
  uint64_t lastGeneration_ = 0;
};

}  // namespace

// Maps each node class name to the patch that runs it.
void registerFilterPatches(PatchRegistry& r) {
  r.registerClass("QCImageFilter", &makePatch<ImageFilter>);
  r.registerClass("QCImageKernel", &makePatch<ImageKernel>);
  r.registerClass("QCImageAccumulator", &makePatch<ImageAccumulator>);
}

}  // namespace vp::engine
