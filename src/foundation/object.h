// The reference-counted object model everything in the program is written in: numbers, strings,
// data, dates, arrays, dictionaries, boxed geometry, colours and URLs, handed between threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vp::foundation {

// Geometry is single precision, as the platform's 32-bit geometry types are.
struct Point {
  float x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
struct Size {
  float width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Rect {
  Point origin;
  Size size;
  friend bool operator==(const Rect&, const Rect&) = default;
};

enum class Kind : uint8_t { Other, Number, String, Data, Date, Array, Dictionary, Value, Color, URL };

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  void retain() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() const noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t retainCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

  virtual Kind kind() const noexcept { return Kind::Other; }
  // Deep equality for property-list values; identity for everything else.
  virtual bool isEqual(const Object& other) const { return this == &other; }
  virtual std::string description() const;

 private:
  mutable std::atomic<int32_t> refs_{0};
};

// Intrusive smart handle. A fresh object starts with no owner; the first Ref takes it.
template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  Ref(T* p) noexcept : p_(p) {
    if (p_) p_->retain();
  }
  Ref(const Ref& o) noexcept : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ref(const Ref<U>& o) noexcept : Ref(static_cast<T*>(o.get())) {}
  template <class U>
  Ref(Ref<U>&& o) noexcept : p_(static_cast<T*>(o.leak())) {}
  ~Ref() {
    if (p_) p_->release();
  }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Hands the reference to the caller without releasing it.
  T* leak() noexcept { return std::exchange(p_, nullptr); }
  // Takes over a reference the caller already owns (one retain is consumed).
  static Ref adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

template <class T, class... A>
Ref<T> make(A&&... a) {
  return Ref<T>(new T(std::forward<A>(a)...));
}

class Number final : public Object {
 public:
  enum class Type : uint8_t { Boolean, Integer, Real };
  static Ref<Number> withBool(bool v);  // shared instances for YES and NO
  static Ref<Number> withInteger(int64_t v) { return make<Number>(Type::Integer, v, double(v)); }
  static Ref<Number> withDouble(double v) { return make<Number>(Type::Real, int64_t(0), v); }
  static Ref<Number> withFloat(float v) { return withDouble(double(v)); }

  Number(Type t, int64_t i, double d) : type_(t), i_(i), d_(d) {}
  Type type() const noexcept { return type_; }
  bool isBoolean() const noexcept { return type_ == Type::Boolean; }
  bool isInteger() const noexcept { return type_ == Type::Integer; }
  bool isReal() const noexcept { return type_ == Type::Real; }
  int64_t integerValue() const noexcept;
  double doubleValue() const noexcept { return type_ == Type::Real ? d_ : double(i_); }
  bool boolValue() const noexcept { return type_ == Type::Real ? d_ != 0.0 : i_ != 0; }

  // Only for the producer holding the sole reference (retainCount() == 1): gives the number a new
  // value, so that a structure rewritten every frame keeps its members instead of allocating new ones.
  void recycleAsDouble(double v) noexcept {
    type_ = Type::Real;
    i_ = 0;
    d_ = v;
  }

  Kind kind() const noexcept override { return Kind::Number; }
  bool isEqual(const Object& o) const override;
  std::string description() const override;

 private:
  Type type_;
  int64_t i_;
  double d_;
};

class String final : public Object {
 public:
  static Ref<String> with(std::string_view s) { return make<String>(std::string(s)); }
  explicit String(std::string s);
  const std::string& str() const noexcept { return s_; }
  std::string_view view() const noexcept { return s_; }
  const char* c_str() const noexcept { return s_.c_str(); }
  size_t hash() const noexcept { return hash_; }
  // Length in UTF-16 code units, as the platform counts a string's length.
  size_t length() const noexcept;

  Kind kind() const noexcept override { return Kind::String; }
  bool isEqual(const Object& o) const override;
  std::string description() const override { return s_; }

 private:
  std::string s_;
  size_t hash_;
};

class Data final : public Object {
 public:
  static Ref<Data> with(const void* bytes, size_t n);
  explicit Data(std::vector<uint8_t> b) : bytes_(std::move(b)) {}
  const uint8_t* bytes() const noexcept { return bytes_.data(); }
  size_t length() const noexcept { return bytes_.size(); }
  const std::vector<uint8_t>& vec() const noexcept { return bytes_; }

  Kind kind() const noexcept override { return Kind::Data; }
  bool isEqual(const Object& o) const override;
  std::string description() const override;

 private:
  std::vector<uint8_t> bytes_;
};

// Seconds since 2001-01-01 00:00:00 UTC, the platform's reference date.
class Date final : public Object {
 public:
  static constexpr double kUnixEpochOffset = 978307200.0;
  static Ref<Date> now();
  explicit Date(double sinceReferenceDate) : t_(sinceReferenceDate) {}
  double timeIntervalSinceReferenceDate() const noexcept { return t_; }

  Kind kind() const noexcept override { return Kind::Date; }
  bool isEqual(const Object& o) const override;
  std::string description() const override;

 private:
  double t_;
};

class Array : public Object {
 public:
  Array() = default;
  explicit Array(std::vector<Ref<Object>> items) : items_(std::move(items)) {}
  size_t count() const noexcept { return items_.size(); }
  Object* objectAtIndex(size_t i) const noexcept { return i < items_.size() ? items_[i].get() : nullptr; }
  const std::vector<Ref<Object>>& items() const noexcept { return items_; }
  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }

  Kind kind() const noexcept override { return Kind::Array; }
  bool isEqual(const Object& o) const override;
  std::string description() const override;

 protected:
  std::vector<Ref<Object>> items_;
};

class MutableArray final : public Array {
 public:
  using Array::Array;
  void addObject(Ref<Object> o) { items_.push_back(std::move(o)); }
  void insertObject(Ref<Object> o, size_t i) { items_.insert(items_.begin() + ptrdiff_t(i), std::move(o)); }
  void removeObjectAtIndex(size_t i) { items_.erase(items_.begin() + ptrdiff_t(i)); }
  void replaceObjectAtIndex(size_t i, Ref<Object> o) { items_[i] = std::move(o); }
  void removeAllObjects() { items_.clear(); }
  void reserve(size_t n) { items_.reserve(n); }
};

// Keys are strings. Entries keep insertion order so that property lists round-trip as written;
// replacing the value of an existing key never allocates.
class Dictionary : public Object {
 public:
  struct Entry {
    Ref<String> key;
    Ref<Object> value;
  };
  Dictionary() = default;
  size_t count() const noexcept { return entries_.size(); }
  Object* objectForKey(std::string_view key) const noexcept;
  Object* objectForKey(const String& key) const noexcept;
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }
  // A shallow copy of the entries as an immutable or mutable dictionary.
  Ref<Dictionary> copy() const;
  Ref<class MutableDictionary> mutableCopy() const;

  Kind kind() const noexcept override { return Kind::Dictionary; }
  bool isEqual(const Object& o) const override;
  std::string description() const override;

 protected:
  ptrdiff_t indexOf(std::string_view key, size_t hash) const noexcept;
  std::vector<Entry> entries_;
};

class MutableDictionary final : public Dictionary {
 public:
  MutableDictionary() = default;
  void setObject(Ref<Object> value, Ref<String> key);
  void setObject(Ref<Object> value, std::string_view key);
  void removeObjectForKey(std::string_view key) noexcept;
  void removeAllObjects() noexcept { entries_.clear(); }
  void addEntriesFromDictionary(const Dictionary& other);
  void reserve(size_t n) { entries_.reserve(n); }
};

// A boxed point, size or rectangle.
class Value final : public Object {
 public:
  enum class Type : uint8_t { Point, Size, Rect };
  static Ref<Value> withPoint(Point p) { return make<Value>(Type::Point, Rect{p, {}}); }
  static Ref<Value> withSize(Size s) { return make<Value>(Type::Size, Rect{{}, s}); }
  static Ref<Value> withRect(Rect r) { return make<Value>(Type::Rect, r); }
  Value(Type t, Rect r) : type_(t), r_(r) {}
  Type type() const noexcept { return type_; }
  Point pointValue() const noexcept { return r_.origin; }
  Size sizeValue() const noexcept { return r_.size; }
  Rect rectValue() const noexcept { return r_; }

  Kind kind() const noexcept override { return Kind::Value; }
  bool isEqual(const Object& o) const override;
  std::string description() const override;

 private:
  Type type_;
  Rect r_;
};

// A device RGBA colour, components 0..1.
class Color final : public Object {
 public:
  static Ref<Color> withRGBA(float r, float g, float b, float a) { return make<Color>(r, g, b, a); }
  Color(float r, float g, float b, float a) : r(r), g(g), b(b), a(a) {}
  const float r, g, b, a;

  Kind kind() const noexcept override { return Kind::Color; }
  bool isEqual(const Object& o) const override;
  std::string description() const override;
};

class URL final : public Object {
 public:
  // nullptr unless the text has a scheme ("scheme:rest") and no spaces or control characters.
  static Ref<URL> withString(std::string_view s);
  static Ref<URL> fileURLWithPath(std::string_view path);
  explicit URL(std::string s) : s_(std::move(s)) {}
  const std::string& absoluteString() const noexcept { return s_; }
  bool isFileURL() const noexcept { return s_.rfind("file://", 0) == 0; }
  std::string path() const;  // for file URLs: the decoded path

  Kind kind() const noexcept override { return Kind::URL; }
  bool isEqual(const Object& o) const override;
  std::string description() const override { return s_; }

 private:
  std::string s_;
};

// Checked down-casts by kind; nullptr when the object is of another kind.
template <class T>
T* as(const Object* o) noexcept;
template <>
inline Number* as<Number>(const Object* o) noexcept {
  return o && o->kind() == Kind::Number ? (Number*)o : nullptr;
}
template <>
inline String* as<String>(const Object* o) noexcept {
  return o && o->kind() == Kind::String ? (String*)o : nullptr;
}
template <>
inline Data* as<Data>(const Object* o) noexcept {
  return o && o->kind() == Kind::Data ? (Data*)o : nullptr;
}
template <>
inline Date* as<Date>(const Object* o) noexcept {
  return o && o->kind() == Kind::Date ? (Date*)o : nullptr;
}
template <>
inline Array* as<Array>(const Object* o) noexcept {
  return o && o->kind() == Kind::Array ? (Array*)o : nullptr;
}
template <>
inline Dictionary* as<Dictionary>(const Object* o) noexcept {
  return o && o->kind() == Kind::Dictionary ? (Dictionary*)o : nullptr;
}
template <>
inline Value* as<Value>(const Object* o) noexcept {
  return o && o->kind() == Kind::Value ? (Value*)o : nullptr;
}
template <>
inline Color* as<Color>(const Object* o) noexcept {
  return o && o->kind() == Kind::Color ? (Color*)o : nullptr;
}
template <>
inline URL* as<URL>(const Object* o) noexcept {
  return o && o->kind() == Kind::URL ? (URL*)o : nullptr;
}
template <>
inline MutableArray* as<MutableArray>(const Object* o) noexcept {
  return dynamic_cast<MutableArray*>(const_cast<Object*>(o));
}
template <>
inline MutableDictionary* as<MutableDictionary>(const Object* o) noexcept {
  return dynamic_cast<MutableDictionary*>(const_cast<Object*>(o));
}
template <class T>
T* as(const Ref<Object>& o) noexcept {
  return as<T>(o.get());
}

// Lenient readers: the platform's value conversions on any object or null. Numbers convert
// directly; strings are scanned as the platform scans them ("YES", "true", " 12.7" …); anything
// else, or null, reads as 0 / NO / empty.
bool boolValue(const Object* o) noexcept;
int32_t intValue(const Object* o) noexcept;
int64_t integerValue(const Object* o) noexcept;
float floatValue(const Object* o) noexcept;
double doubleValue(const Object* o) noexcept;
// String length in UTF-16 units, data length in bytes, element count of arrays and dictionaries.
size_t length(const Object* o) noexcept;
// The string value of a string, or the description of a number; empty for anything else.
std::string stringValue(const Object* o);

inline bool isEqual(const Object* a, const Object* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->isEqual(*b);
}

}  // namespace vp::foundation
