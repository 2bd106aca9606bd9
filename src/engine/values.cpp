// Port values and the conversions a connection or a run-time input applies between port types.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/mesh_value.h"
#include "engine/patch.h"

namespace vp::engine {

using foundation::Color;
using foundation::Kind;
using foundation::MutableArray;
using foundation::Number;

namespace {

struct PortClassName {
  const char* name;
  PortType type;
};
constexpr PortClassName kPortClasses[] = {
    {"QCNumberPort", PortType::Number},   {"QCIndexPort", PortType::Index},
    {"QCBooleanPort", PortType::Boolean}, {"QCStringPort", PortType::String},
    {"QCColorPort", PortType::Color},     {"QCStructurePort", PortType::Structure},
    {"QCGLImagePort", PortType::Image},   {"QCImagePort", PortType::Image},
    {"QCMeshPort", PortType::Mesh},       {"QCVirtualPort", PortType::Virtual},
};

bool isNumeric(PortType t) noexcept { return t <= PortType::Boolean; }

Ref<String> formatNumber(double n) {
  if (std::isnan(n)) return String::with("nan");
  char buf[40];
  if (std::isfinite(n) && n == std::trunc(n) && std::fabs(n) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", n);
  else
    std::snprintf(buf, sizeof buf, "%.15g", n);
  return String::with(buf);
}

}  // namespace

PortType portTypeFromClassName(std::string_view name) noexcept {
  for (const auto& p : kPortClasses)
    if (name == p.name) return p.type;
  return PortType::Virtual;
}

const char* portClassName(PortType t) noexcept {
  for (const auto& p : kPortClasses)
    if (p.type == t) return p.name;
  return "QCVirtualPort";
}

const char* portTypeAttribute(PortType t) noexcept {
  switch (t) {
    case PortType::Number:
      return "QCPortTypeNumber";
    case PortType::Index:
      return "QCPortTypeIndex";
    case PortType::Boolean:
      return "QCPortTypeBoolean";
    case PortType::String:
      return "QCPortTypeString";
    case PortType::Color:
      return "QCPortTypeColor";
    case PortType::Structure:
      return "QCPortTypeStructure";
    case PortType::Image:
      return "QCPortTypeImage";
    case PortType::Mesh:
      return "QCPortTypeMesh";
    case PortType::Virtual:
      break;
  }
  return "QCPortTypeVirtual";
}

double toNumber(const PortValue& v) noexcept {
  switch (v.carried) {
    case PortType::Number:
    case PortType::Index:
    case PortType::Boolean:
      return v.number;
    case PortType::String:
      return foundation::doubleValue(v.object.get());
    case PortType::Color:
      return (double(v.color.r) + v.color.g + v.color.b) / 3.0;
    case PortType::Structure:
      return double(foundation::length(v.object.get()));
    default:
      return 0;
  }
}

uint32_t toIndex(const PortValue& v) noexcept {
  double n = toNumber(v);
  if (!(n > 0)) return 0;  // also NaN
  if (n >= 4294967295.0) return 4294967295u;
  return uint32_t(n);
}

bool toBoolean(const PortValue& v) noexcept {
  switch (v.carried) {
    case PortType::Number:
    case PortType::Index:
    case PortType::Boolean:
      return v.number != 0;
    case PortType::String:
      return foundation::boolValue(v.object.get());
    case PortType::Color:
      return v.color.r != 0 || v.color.g != 0 || v.color.b != 0;
    case PortType::Structure:
      return foundation::length(v.object.get()) > 0;
    default:
      return v.object != nullptr;
  }
}

RGBA toColor(const PortValue& v) noexcept {
  if (v.carried == PortType::Color) return v.color;
  if (isNumeric(v.carried)) {
    float g = float(std::clamp(v.number, 0.0, 1.0));
    return RGBA{g, g, g, 1};
  }
  return RGBA{0, 0, 0, 1};
}

Ref<String> toString(const PortValue& v) {
  switch (v.carried) {
    case PortType::Number:
      return formatNumber(v.number);
    case PortType::Index:
      return formatNumber(double(toIndex(v)));
    case PortType::Boolean:
      return String::with(v.number != 0 ? "1" : "0");
    case PortType::String:
      if (auto* s = foundation::as<String>(v.object.get())) return Ref<String>(s);
      return String::with("");
    case PortType::Color: {
      char buf[96];
      std::snprintf(buf, sizeof buf, "%g %g %g %g", v.color.r, v.color.g, v.color.b, v.color.a);
      return String::with(buf);
    }
    case PortType::Structure:
      return v.object ? String::with(v.object->description()) : String::with("");
    default:
      return String::with("");
  }
}

void convertValue(PortValue& dst, const PortValue& src, PortType type) {
  switch (type) {
    case PortType::Number:
      dst.carried = PortType::Number;
      dst.number = toNumber(src);
      dst.object = nullptr;
      break;
    case PortType::Index:
      dst.carried = PortType::Index;
      dst.number = double(toIndex(src));
      dst.object = nullptr;
      break;
    case PortType::Boolean:
      dst.carried = PortType::Boolean;
      dst.number = toBoolean(src) ? 1 : 0;
      dst.object = nullptr;
      break;
    case PortType::String:
      dst.carried = PortType::String;
      if (src.carried == PortType::String) {
        if (dst.object.get() != src.object.get()) dst.object = src.object;
      } else if (isNumeric(src.carried) && dst.object && dst.number == src.number &&
                 foundation::as<String>(dst.object.get())) {
        // Same number as last time: keep the string made then instead of formatting again.
      } else {
        dst.object = toString(src);
        if (isNumeric(src.carried)) dst.number = src.number;
      }
      break;
    case PortType::Color:
      dst.carried = PortType::Color;
      dst.color = toColor(src);
      dst.object = nullptr;
      break;
    case PortType::Structure: {
      dst.carried = PortType::Structure;
      const Object* o = src.object.get();
      bool isStructure = o && (o->kind() == Kind::Dictionary || o->kind() == Kind::Array);
      if (!isStructure) o = nullptr;
      if (dst.object.get() != o) dst.object = Ref<Object>(const_cast<Object*>(o));
      break;
    }
    case PortType::Image: {
      dst.carried = PortType::Image;
      const Object* o = src.carried == PortType::Image ? src.object.get() : nullptr;
      if (dst.object.get() != o) dst.object = Ref<Object>(const_cast<Object*>(o));
      break;
    }
    case PortType::Mesh: {
      // Only a mesh passes; anything else leaves the port without one.
      dst.carried = PortType::Mesh;
      const Object* o = src.carried == PortType::Mesh ? src.object.get() : nullptr;
      if (dst.object.get() != o) dst.object = Ref<Object>(const_cast<Object*>(o));
      break;
    }
    case PortType::Virtual:
      dst.carried = src.carried;
      dst.number = src.number;
      dst.color = src.color;
      if (dst.object.get() != src.object.get()) dst.object = src.object;
      break;
  }
}

Ref<Object> valueToObject(const PortValue& v) {
  switch (v.carried) {
    case PortType::Number:
      return Number::withDouble(v.number);
    case PortType::Index:
      return Number::withInteger(int64_t(toIndex(v)));
    case PortType::Boolean:
      return Number::withBool(v.number != 0);
    case PortType::Color:
      return Color::withRGBA(v.color.r, v.color.g, v.color.b, v.color.a);
    case PortType::String:
      return v.object ? v.object : Ref<Object>(String::with(""));
    default:
      return v.object;
  }
}

namespace {

// Mutable containers are copied (deeply) so that later changes by the caller do not reach the graph.
Ref<Object> frozen(const Object* o) {
  if (!o) return nullptr;
  if (auto* md = foundation::as<MutableDictionary>(o)) {
    auto d = make<MutableDictionary>();
    d->reserve(md->count());
    for (const auto& e : md->entries()) d->setObject(frozen(e.value.get()), e.key);
    return d;
  }
  if (auto* ma = foundation::as<MutableArray>(o)) {
    auto a = make<MutableArray>();
    a->reserve(ma->count());
    for (const auto& it : ma->items()) a->addObject(frozen(it.get()));
    return a;
  }
  return Ref<Object>(const_cast<Object*>(o));
}

bool colorFromDictionary(const Dictionary* d, RGBA& c) {
  if (!d) return false;
  auto* r = d->objectForKey("red");
  auto* g = d->objectForKey("green");
  auto* b = d->objectForKey("blue");
  if (!r && !g && !b) return false;
  c.r = foundation::floatValue(r);
  c.g = foundation::floatValue(g);
  c.b = foundation::floatValue(b);
  auto* a = d->objectForKey("alpha");
  c.a = a ? foundation::floatValue(a) : 1.f;
  return true;
}

PortValue inferred(const Object* o) {
  PortValue v;
  if (!o) {
    v.carried = PortType::Number;
    return v;
  }
  switch (o->kind()) {
    case Kind::Number: {
      auto* n = static_cast<const Number*>(o);
      v.carried = n->isBoolean() ? PortType::Boolean : n->isInteger() ? PortType::Index : PortType::Number;
      if (v.carried == PortType::Index && n->integerValue() < 0) v.carried = PortType::Number;
      v.number = n->doubleValue();
      break;
    }
    case Kind::String:
      v.carried = PortType::String;
      v.object = Ref<Object>(const_cast<Object*>(o));
      break;
    case Kind::Color: {
      auto* c = static_cast<const Color*>(o);
      v.carried = PortType::Color;
      v.color = RGBA{c->r, c->g, c->b, c->a};
      break;
    }
    case Kind::Dictionary:
      if (colorFromDictionary(static_cast<const Dictionary*>(o), v.color) &&
          static_cast<const Dictionary*>(o)->count() <= 4) {
        v.carried = PortType::Color;
        break;
      }
      [[fallthrough]];
    case Kind::Array:
      v.carried = PortType::Structure;
      v.object = frozen(o);
      break;
    default:
      if (dynamic_cast<const Image*>(o)) {
        v.carried = PortType::Image;
        v.object = Ref<Object>(const_cast<Object*>(o));
      } else if (dynamic_cast<const MeshValue*>(o)) {
        v.carried = PortType::Mesh;
        v.object = Ref<Object>(const_cast<Object*>(o));
      } else {
        v.carried = PortType::String;
        v.object = String::with(o->description());
      }
  }
  return v;
}

}  // namespace

namespace {
std::atomic<ImageDataDecoder> gImageDataDecoder{nullptr};
}  // namespace

void setImageDataDecoder(ImageDataDecoder decoder) { gImageDataDecoder.store(decoder); }

void objectToValue(PortValue& dst, const Object* o, PortType type) {
  if (type == PortType::Image && o && o->kind() == Kind::Data) {
    // Picture bytes stored for an image input: decoded once, here, when the value is set.
    const ImageDataDecoder decode = gImageDataDecoder.load();
    dst.carried = PortType::Image;
    dst.object = decode ? decode(*static_cast<const Data*>(o)) : nullptr;
    return;
  }
  if (type == PortType::Structure) {
    dst.carried = PortType::Structure;
    bool isStructure = o && (o->kind() == Kind::Dictionary || o->kind() == Kind::Array);
    dst.object = isStructure ? frozen(o) : nullptr;
    return;
  }
  if (type == PortType::Color) {
    RGBA c;
    if (auto* col = foundation::as<Color>(o)) {
      dst.carried = PortType::Color;
      dst.color = RGBA{col->r, col->g, col->b, col->a};
      return;
    }
    if (colorFromDictionary(foundation::as<Dictionary>(o), c)) {
      dst.carried = PortType::Color;
      dst.color = c;
      return;
    }
  }
  if (type == PortType::String && o && o->kind() == Kind::Number) {
    // Keep the number's own text ("3" for an integer, "1" for YES).
    dst.carried = PortType::String;
    dst.object = String::with(foundation::stringValue(o));
    return;
  }
  convertValue(dst, inferred(o), type);
}

}  // namespace vp::engine
