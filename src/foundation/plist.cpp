#include "foundation/plist.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "foundation/file_io.h"
#include "foundation/log.h"

namespace vp::foundation {

namespace {

// Deeper nesting than any real document; it bounds our recursion on hostile input (and a
// container that holds itself when writing).
constexpr int kMaxDepth = kMaxPropertyListDepth;

struct PlistFree {
  void operator()(void* p) const noexcept { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at p[i], or 0 when the bytes there are not one (overlong
// forms, surrogates and code points past U+10FFFF are not valid).
size_t utf8SequenceLength(const unsigned char* p, size_t i, size_t n) {
  unsigned char c = p[i];
  if (c < 0x80) return 1;
  size_t len;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF)
    len = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF)
    len = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4)
    len = 4, cp = c & 0x07;
  else
    return 0;
  if (i + len > n) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i + k] & 0x3F);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) ||
      (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}

// Strings are UTF-8 everywhere in the program. libplist hands out 8-bit binary strings and XML
// text byte for byte, and its writer truncates text that is not valid UTF-8; a stray byte is
// therefore read as the Latin-1 character of that value, so that what was read writes back whole.
void repairUtf8(std::string& s) {
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    size_t len = utf8SequenceLength(p, i, n);
    if (!len) break;
    i += len;
  }
  if (i == n) return;
  std::string out(s, 0, i);
  while (i < n) {
    size_t len = utf8SequenceLength(p, i, n);
    if (len) {
      out.append(s, i, len);
      i += len;
    } else {
      appendUtf8(out, p[i++]);
    }
  }
  s = std::move(out);
}

// Decodes the one string object of a binary property list that libplist wrote for a lone key
// node: "bplist00", a marker 0x5n (8-bit) or 0x6n (UTF-16BE) with its length, the characters.
bool decodeLoneBinaryString(const uint8_t* p, size_t n, std::string& out) {
  if (n < 9 + 32 || std::memcmp(p, "bplist00", 8) != 0) return false;
  const size_t end = n - 32;  // the trailer
  size_t i = 8;
  const uint8_t marker = p[i++];
  const uint8_t type = marker >> 4;
  if (type != 0x5 && type != 0x6) return false;
  uint64_t count = marker & 0xF;
  if (count == 0xF) {
    if (i >= end || (p[i] >> 4) != 0x1) return false;
    const size_t width = size_t(1) << (p[i++] & 0xF);
    if (width > 8 || i + width > end) return false;
    count = 0;
    for (size_t k = 0; k < width; ++k) count = (count << 8) | p[i++];
  }
  const uint64_t bytes = type == 0x5 ? count : count * 2;
  if (count > end || bytes > end - i) return false;
  out.clear();
  if (type == 0x5) {
    out.assign(reinterpret_cast<const char*>(p + i), size_t(bytes));
    return true;
  }
  for (uint64_t k = 0; k < count; ++k) {
    uint32_t c = uint32_t(p[i + 2 * k]) << 8 | p[i + 2 * k + 1];
    if (c >= 0xD800 && c < 0xDC00 && k + 1 < count) {
      uint32_t lo = uint32_t(p[i + 2 * k + 2]) << 8 | p[i + 2 * k + 3];
      if (lo >= 0xDC00 && lo < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++k;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    appendUtf8(out, c);
  }
  return true;
}

// libplist 2.2 aborts on an assertion in plist_get_key_val (and so in plist_dict_next_item when
// asked for the key) when a key holds a NUL byte, and its own readers cut such a string short. A
// key node does serialise on its own, whole, as a binary string object: read the key from that.
bool readKey(plist_t keyNode, std::string& out) {
  if (plist_get_node_type(keyNode) != PLIST_KEY) return false;
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(keyNode, &bin, &len);
  if (!bin) return false;
  bool ok = decodeLoneBinaryString(reinterpret_cast<const uint8_t*>(bin), len, out);
  plist_to_bin_free(bin);
  if (ok) repairUtf8(out);
  return ok;
}

Ref<Object> fromNode(plist_t node, int depth) {
  if (!node || depth > kMaxDepth) return nullptr;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Number::withBool(b != 0);
    }
    case PLIST_UINT: {
      // Negative integers are stored as 64-bit two's complement.
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return Number::withInteger(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Number::withDouble(d);
    }
    case PLIST_STRING: {
      uint64_t n = 0;
      const char* p = plist_get_string_ptr(node, &n);
      std::string text = p ? std::string(p, size_t(n)) : std::string();
      repairUtf8(text);
      return make<String>(std::move(text));
    }
    case PLIST_DATA: {
      uint64_t n = 0;
      const char* p = plist_get_data_ptr(node, &n);
      return Data::with(p, p ? size_t(n) : 0);
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // libplist 2.2 splits a date read from a binary list into whole seconds toward zero and the
      // fraction's magnitude, so a date before the reference date comes back with its fraction's
      // sign lost (-10.25 s as -10 s + 250000 us). Put the sign back, or every round trip would
      // move such a date. (Within the second before the reference date the sign cannot be told.)
      if (sec < 0 && usec > 0) usec = -usec;
      return make<Date>(double(sec) + double(usec) / 1e6);
    }
    case PLIST_UID: {
      uint64_t u = 0;
      plist_get_uid_val(node, &u);
      auto d = make<MutableDictionary>();
      d->setObject(Number::withInteger(static_cast<int64_t>(u)), "CF$UID");
      return d;
    }
    case PLIST_ARRAY: {
      auto a = make<MutableArray>();
      a->reserve(plist_array_get_size(node));
      plist_array_iter it = nullptr;
      plist_array_new_iter(node, &it);
      if (!it) return nullptr;
      std::unique_ptr<void, decltype(&std::free)> itOwner(it, &std::free);
      for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(node, it, &item);
        if (!item) break;
        auto o = fromNode(item, depth + 1);
        if (!o) return nullptr;
        a->addObject(std::move(o));
      }
      return a;
    }
    case PLIST_DICT: {
      auto d = make<MutableDictionary>();
      d->reserve(plist_dict_get_size(node));
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      if (!it) return nullptr;
      std::unique_ptr<void, decltype(&std::free)> itOwner(it, &std::free);
      std::string key;
      for (;;) {
        plist_t value = nullptr;
        plist_dict_next_item(node, it, nullptr, &value);  // never ask for the key here: see readKey
        if (!value) break;
        if (!readKey(plist_dict_item_get_key(value), key)) return nullptr;
        auto o = fromNode(value, depth + 1);
        if (!o) return nullptr;
        d->setObject(std::move(o), String::with(key));
      }
      return d;
    }
    default:
      return nullptr;
  }
}

// Builds a libplist tree; nullptr when the object graph is not a property list libplist can hold
// without changing it.
plist_t toNode(const Object* o, int depth) {
  if (!o || depth > kMaxDepth) return nullptr;
  switch (o->kind()) {
    case Kind::Number: {
      auto* n = static_cast<const Number*>(o);
      if (n->isBoolean()) return plist_new_bool(n->boolValue());
      if (n->isInteger()) return plist_new_uint(static_cast<uint64_t>(n->integerValue()));
      return plist_new_real(n->doubleValue());
    }
    case Kind::String: {
      std::string s = static_cast<const String*>(o)->str();
      if (s.find('\0') != std::string::npos) return nullptr;
      repairUtf8(s);
      return plist_new_string(s.c_str());
    }
    case Kind::Data: {
      auto* d = static_cast<const Data*>(o);
      return plist_new_data(reinterpret_cast<const char*>(d->bytes()), d->length());
    }
    case Kind::Date: {
      double t = static_cast<const Date*>(o)->timeIntervalSinceReferenceDate();
      if (!std::isfinite(t)) return nullptr;
      // libplist splits a date like a C cast does: -0.25 s is (0 s, -250000 us).
      double sec = std::trunc(t);
      double usec = std::round((t - sec) * 1e6);
      if (usec >= 1e6) sec += 1, usec = 0;
      if (usec <= -1e6) sec -= 1, usec = 0;
      if (sec < double(std::numeric_limits<int32_t>::min()) ||
          sec > double(std::numeric_limits<int32_t>::max()))
        return nullptr;
      return plist_new_date(int32_t(sec), int32_t(usec));
    }
    case Kind::Array: {
      PlistPtr a(plist_new_array());
      for (auto& item : *static_cast<const Array*>(o)) {
        plist_t child = toNode(item.get(), depth + 1);
        if (!child) return nullptr;
        plist_array_append_item(a.get(), child);
      }
      return a.release();
    }
    case Kind::Dictionary: {
      PlistPtr d(plist_new_dict());
      for (auto& e : *static_cast<const Dictionary*>(o)) {
        if (!e.key || e.key->str().find('\0') != std::string::npos) return nullptr;
        plist_t child = toNode(e.value.get(), depth + 1);
        if (!child) return nullptr;
        std::string key = e.key->str();
        repairUtf8(key);
        plist_dict_set_item(d.get(), key.c_str(), child);
      }
      return d.release();
    }
    default:
      return nullptr;
  }
}

uint64_t readBigEndian(const uint8_t* p, size_t width) {
  uint64_t v = 0;
  for (size_t k = 0; k < width; ++k) v = (v << 8) | p[k];
  return v;
}

// Some compositions saved by the platform hold a dictionary entry whose key is not a string (a
// reference to a dictionary where a string was meant). libplist refuses the whole document then;
// the platform's own reader loads it. This returns a copy of a binary property list in which such
// entries are dropped from their dictionaries, or nothing when there is no such entry or the file
// is not laid out well enough to edit. Each dictionary is rewritten in place with fewer entries;
// the objects are found through the offset table, so the bytes left over are never read.
std::optional<std::vector<uint8_t>> dropEntriesWithNonStringKeys(const uint8_t* data, size_t n) {
  if (n < 8 + 32 || std::memcmp(data, "bplist", 6) != 0) return std::nullopt;
  const uint8_t* trailer = data + n - 32;
  const size_t offsetSize = trailer[6], refSize = trailer[7];
  const uint64_t objects = readBigEndian(trailer + 8, 8);
  const uint64_t tableStart = readBigEndian(trailer + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objects == 0) return std::nullopt;
  if (tableStart < 8 || tableStart > n - 32 || objects > (n - 32 - tableStart) / offsetSize)
    return std::nullopt;
  auto offsetOf = [&](uint64_t i) { return readBigEndian(data + tableStart + i * offsetSize, offsetSize); };
  auto isString = [&](uint64_t ref) {
    if (ref >= objects) return false;
    uint64_t off = offsetOf(ref);
    return off >= 8 && off < tableStart && ((data[off] >> 4) == 0x5 || (data[off] >> 4) == 0x6);
  };

  std::vector<uint8_t> out(data, data + n);
  bool changed = false;
  std::vector<uint64_t> keys, values;
  for (uint64_t i = 0; i < objects; ++i) {
    const uint64_t off = offsetOf(i);
    if (off < 8 || off >= tableStart || (data[off] >> 4) != 0xD) continue;
    uint64_t count = data[off] & 0xF;
    size_t pos = size_t(off) + 1;
    size_t countWidth = 0;  // bytes of the separate count integer, when there is one
    if (count == 0xF) {
      if (pos >= tableStart || (data[pos] >> 4) != 0x1) continue;
      countWidth = size_t(1) << (data[pos] & 0xF);
      if (countWidth > 8 || pos + 1 + countWidth > tableStart) continue;
      count = readBigEndian(data + pos + 1, countWidth);
      pos += 1 + countWidth;
    }
    if (count > (tableStart - pos) / (2 * refSize)) continue;
    keys.clear();
    values.clear();
    for (uint64_t k = 0; k < count; ++k) {
      uint64_t key = readBigEndian(data + pos + k * refSize, refSize);
      if (!isString(key)) continue;
      keys.push_back(key);
      values.push_back(readBigEndian(data + pos + (count + k) * refSize, refSize));
    }
    if (keys.size() == count) continue;
    changed = true;
    if (countWidth == 0) {
      out[off] = uint8_t(0xD0 | keys.size());
    } else {
      for (size_t k = 0; k < countWidth; ++k)
        out[off + 2 + k] = uint8_t(keys.size() >> (8 * (countWidth - 1 - k)));
    }
    size_t w = pos;
    for (auto* refs : {&keys, &values})
      for (uint64_t r : *refs)
        for (size_t k = 0; k < refSize; ++k) out[w++] = uint8_t(r >> (8 * (refSize - 1 - k)));
  }
  if (!changed) return std::nullopt;
  return out;
}

bool checkNode(const Object* o, int depth) {
  if (!o || depth > kMaxDepth) return false;
  switch (o->kind()) {
    case Kind::Number:
    case Kind::Data:
      return true;
    case Kind::String:
      return static_cast<const String*>(o)->str().find('\0') == std::string::npos;
    case Kind::Date: {
      double t = std::trunc(static_cast<const Date*>(o)->timeIntervalSinceReferenceDate());
      return std::isfinite(t) && t >= double(std::numeric_limits<int32_t>::min()) &&
             t <= double(std::numeric_limits<int32_t>::max());
    }
    case Kind::Array:
      for (auto& item : *static_cast<const Array*>(o))
        if (!checkNode(item.get(), depth + 1)) return false;
      return true;
    case Kind::Dictionary:
      for (auto& e : *static_cast<const Dictionary*>(o))
        if (!e.key || e.key->str().find('\0') != std::string::npos || !checkNode(e.value.get(), depth + 1))
          return false;
      return true;
    default:
      return false;
  }
}

}  // namespace

bool isPropertyList(const Object* o) { return checkNode(o, 0); }

Ref<Object> immutableCopy(const Object* o) {
  if (auto* a = as<Array>(o)) {
    std::vector<Ref<Object>> items;
    items.reserve(a->count());
    for (auto& item : *a) items.push_back(immutableCopy(item.get()));
    return make<Array>(std::move(items));
  }
  if (auto* d = as<Dictionary>(o)) {
    auto m = make<MutableDictionary>();
    m->reserve(d->count());
    for (auto& e : *d) m->setObject(immutableCopy(e.value.get()), e.key);
    return m->copy();
  }
  return Ref<Object>(const_cast<Object*>(o));
}

namespace {

// XML nesting, counted on the bytes: <array> and <dict> open a level (not their empty forms),
// their end tags close one; comments, processing instructions, the doctype and CDATA are skipped.
NestingCheck xmlNesting(const uint8_t* p, size_t n, int limit) {
  auto startsWith = [&](size_t i, const char* text) {
    size_t k = std::strlen(text);
    return i + k <= n && std::memcmp(p + i, text, k) == 0;
  };
  auto skipPast = [&](size_t i, const char* end) {
    const size_t k = std::strlen(end);
    for (; i + k <= n; ++i)
      if (std::memcmp(p + i, end, k) == 0) return i + k;
    return n;
  };
  int depth = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != '<') continue;
    if (startsWith(i, "<!--")) i = skipPast(i + 4, "-->") - 1;
    else if (startsWith(i, "<![CDATA[")) i = skipPast(i + 9, "]]>") - 1;
    else if (startsWith(i, "</array") || startsWith(i, "</dict")) depth = depth > 0 ? depth - 1 : 0;
    else if (startsWith(i, "<array") || startsWith(i, "<dict")) {
      const size_t close = skipPast(i, ">");
      const bool empty = close >= 2 && close <= n && p[close - 2] == '/';
      if (!empty && ++depth > limit) return NestingCheck::TooDeep;
      i = close - 1;
    }
  }
  return NestingCheck::Within;
}

// Binary nesting: the longest chain of references from the top object through arrays, sets and
// dictionaries, walked with a stack of our own. Objects that are not laid out well enough to follow
// count as leaves; the parser refuses such files itself.
NestingCheck binaryNesting(const uint8_t* data, size_t n, int limit) {
  if (n < 8 + 32) return NestingCheck::Within;
  const uint8_t* trailer = data + n - 32;
  const size_t offsetSize = trailer[6], refSize = trailer[7];
  const uint64_t objects = readBigEndian(trailer + 8, 8);
  const uint64_t top = readBigEndian(trailer + 16, 8);
  const uint64_t tableStart = readBigEndian(trailer + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objects == 0 || top >= objects)
    return NestingCheck::Within;
  if (tableStart < 8 || tableStart > n - 32 || objects > (n - 32 - tableStart) / offsetSize)
    return NestingCheck::Within;
  auto offsetOf = [&](uint64_t i) { return readBigEndian(data + tableStart + i * offsetSize, offsetSize); };
  // The references an object holds: first reference's position and how many.
  auto children = [&](uint64_t i, size_t& first, uint64_t& count) {
    const uint64_t off = offsetOf(i);
    count = 0;
    if (off < 8 || off >= tableStart) return false;
    const int type = data[off] >> 4;
    if (type != 0xA && type != 0xC && type != 0xD) return false;
    uint64_t c = data[off] & 0xF;
    size_t pos = size_t(off) + 1;
    if (c == 0xF) {
      if (pos >= tableStart || (data[pos] >> 4) != 0x1) return true;
      const size_t width = size_t(1) << (data[pos] & 0xF);
      if (width > 8 || pos + 1 + width > tableStart) return true;
      c = readBigEndian(data + pos + 1, width);
      pos += 1 + width;
    }
    const uint64_t refs = type == 0xD ? 2 * c : c;
    if (c > tableStart || refs > (tableStart - pos) / refSize) return true;
    first = pos;
    count = refs;
    return true;
  };
  // 0 not seen, 1 on the current path, 2 done; height[i] = containers on the longest path down from i.
  std::vector<uint8_t> state(size_t(objects), 0);
  std::vector<int> height(size_t(objects), 0);
  struct Step {
    uint64_t object;
    size_t first;
    uint64_t count, next;
  };
  std::vector<Step> stack;
  auto push = [&](uint64_t i) {
    Step s{i, 0, 0, 0};
    const bool container = children(i, s.first, s.count);
    state[size_t(i)] = 1;
    height[size_t(i)] = container ? 1 : 0;
    stack.push_back(s);
  };
  push(top);
  while (!stack.empty()) {
    if (int(stack.size()) > limit + 1) return NestingCheck::TooDeep;  // the leaf below is no level
    Step& s = stack.back();
    if (s.next < s.count) {
      const uint64_t child = readBigEndian(data + s.first + s.next * refSize, refSize);
      ++s.next;
      if (child >= objects) continue;
      // A reference back up the path (files hold dictionaries keyed by themselves) adds no depth;
      // the parser deals with it.
      if (state[size_t(child)] == 1) continue;
      if (state[size_t(child)] == 0) {
        push(child);
        continue;
      }
      if (height[size_t(child)] + 1 > height[size_t(s.object)]) height[size_t(s.object)] = height[size_t(child)] + 1;
      if (height[size_t(s.object)] > limit) return NestingCheck::TooDeep;
      continue;
    }
    const uint64_t done = s.object;
    state[size_t(done)] = 2;
    stack.pop_back();
    if (!stack.empty()) {
      Step& parent = stack.back();
      if (height[size_t(done)] + 1 > height[size_t(parent.object)])
        height[size_t(parent.object)] = height[size_t(done)] + 1;
      if (height[size_t(parent.object)] > limit) return NestingCheck::TooDeep;
    }
  }
  return NestingCheck::Within;
}

}  // namespace

NestingCheck checkPropertyListNesting(const void* bytes, size_t n, int limit) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (!p || n == 0) return NestingCheck::Within;
  if (n >= 6 && std::memcmp(p, "bplist", 6) == 0) return binaryNesting(p, n, limit);
  return xmlNesting(p, n, limit);
}

Ref<Object> propertyListFromData(const void* bytes, size_t n, std::string* error) {
  if (error) error->clear();
  if (!bytes || n == 0 || n > std::numeric_limits<uint32_t>::max()) {
    if (error) *error = n == 0 ? "is empty" : "is too large";
    return nullptr;
  }
  // libplist's parsers recurse once per level: hostile nesting must not reach them.
  if (checkPropertyListNesting(bytes, n, kMaxPropertyListDepth) == NestingCheck::TooDeep) {
    if (error) *error = "nests deeper than " + std::to_string(kMaxPropertyListDepth) + " levels";
    return nullptr;
  }
  Ref<Object> o = propertyListFromData(bytes, n);
  if (!o && error) *error = "is not a property list (neither XML nor binary)";
  return o;
}

Ref<Object> propertyListFromData(const void* bytes, size_t n) {
  if (!bytes || n == 0 || n > std::numeric_limits<uint32_t>::max()) return nullptr;
  if (checkPropertyListNesting(bytes, n, kMaxPropertyListDepth) == NestingCheck::TooDeep) {
    log("Vesperplay: a property list was refused: it nests deeper than the limit of %d levels",
        kMaxPropertyListDepth);
    return nullptr;
  }
  plist_t root = nullptr;
  plist_from_memory(static_cast<const char*>(bytes), uint32_t(n), &root);
  if (!root) {
    if (auto repaired = dropEntriesWithNonStringKeys(static_cast<const uint8_t*>(bytes), n))
      plist_from_memory(reinterpret_cast<const char*>(repaired->data()), uint32_t(repaired->size()), &root);
  }
  PlistPtr owner(root);
  return root ? fromNode(root, 0) : nullptr;
}

Ref<Object> propertyListFromFile(const std::string& path) {
  auto bytes = readFile(path);
  return bytes ? propertyListFromData(*bytes) : nullptr;
}

std::vector<uint8_t> xmlData(const Object& plist) {
  PlistPtr root(toNode(&plist, 0));
  if (!root) return {};
  char* out = nullptr;
  uint32_t len = 0;
  plist_to_xml(root.get(), &out, &len);
  if (!out) return {};
  std::vector<uint8_t> v(out, out + len);
  plist_to_xml_free(out);
  return v;
}

std::vector<uint8_t> binaryData(const Object& plist) {
  PlistPtr root(toNode(&plist, 0));
  if (!root) return {};
  char* out = nullptr;
  uint32_t len = 0;
  plist_to_bin(root.get(), &out, &len);
  if (!out) return {};
  std::vector<uint8_t> v(out, out + len);
  plist_to_bin_free(out);
  return v;
}

}  // namespace vp::foundation
