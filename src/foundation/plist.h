// Property lists (XML and binary) to and from the object model, through libplist's C API so that
// dictionary keys keep the order they were written in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/object.h"

namespace vp::foundation {

// The one nesting limit of every property list read: far deeper than any real document, shallow
// enough that no recursive parser exhausts its stack.
inline constexpr int kMaxPropertyListDepth = 512;

enum class NestingCheck { Within, TooDeep };
// Counts nesting on the raw bytes (XML tags, or binary object references) without recursion.
NestingCheck checkPropertyListNesting(const void* bytes, size_t n, int limit);

// Parses XML or binary property-list bytes (the format is detected). Returns nullptr for anything
// that is not a well-formed property list; never aborts on malformed input. Integers come back as
// integer numbers (64-bit two's complement), reals as reals, booleans as booleans, data as Data,
// dates as Date, dictionaries as MutableDictionary in file order, arrays as MutableArray. A keyed
// archiver's UID becomes the dictionary {"CF$UID": n}, the way the platform shows it in XML.
// A binary dictionary entry whose key is not a string is left out (the rest of the document is
// kept), as the platform's reader tolerates such files.
// Text that is not valid UTF-8 (an 8-bit binary string, stray bytes in XML) is read byte for byte
// as Latin-1, and written the same way, so that it never comes back cut short.
// Dates carry microseconds in binary and whole seconds in XML; libplist 2.2 loses the sign of the
// fraction of a date before 2001.
//
// Nesting deeper than kMaxPropertyListDepth (arrays and dictionaries inside each other) is refused
// before any parser sees the bytes, and logged.
Ref<Object> propertyListFromData(const void* bytes, size_t n);
// The same, saying why in `error` when it fails ("nests deeper than 512 levels", "is not a property
// list (neither XML nor binary)", ...), for callers that report it; nothing is logged then.
Ref<Object> propertyListFromData(const void* bytes, size_t n, std::string* error);
inline Ref<Object> propertyListFromData(const std::vector<uint8_t>& bytes) {
  return propertyListFromData(bytes.data(), bytes.size());
}
// The same for a whole file; nullptr when it cannot be read either.
Ref<Object> propertyListFromFile(const std::string& path);

// Serialises a property-list value. The result is empty when the object graph holds anything that
// is not a property-list value (a Value, Color, URL, a null entry), a string or key with a NUL
// character (libplist would cut it short), or a date outside 1933..2069 (libplist keeps seconds in
// 32 bits). Failing is better than writing a file that reads back different.
std::vector<uint8_t> xmlData(const Object& plist);
std::vector<uint8_t> binaryData(const Object& plist);

// A deep copy in which every array and dictionary is immutable; other values are shared (they are
// immutable already).
Ref<Object> immutableCopy(const Object* o);

// True when xmlData and binaryData would accept the object graph (checked without writing).
bool isPropertyList(const Object* o);

}  // namespace vp::foundation
