// Loading the composition package of an application bundle: read the file, descramble it, and give
// back the plain composition bytes and, parsed from the same bytes, the composition root dictionary.
// Building the composition itself stays with the caller, which holds the factory it captured.
#pragma once

#include <string>
#include <string_view>

#include "foundation/object.h"

namespace vp::runner {

// The package is the bundle resource ".stub" of type "qtz": the leading dot is part of its name.
inline constexpr std::string_view kPackageResourceName = ".stub";
inline constexpr std::string_view kPackageResourceType = "qtz";
inline constexpr std::string_view kPackageFileName = ".stub.qtz";

// <bundle>/Contents/Resources/.stub.qtz, whether or not it exists.
std::string packagePathInBundle(std::string_view bundlePath);

// Reads the whole file and descrambles it. A file that cannot be read (missing, a folder, no
// permission, an error while reading) counts as an empty package and gives empty data. Throws only
// std::bad_alloc.
foundation::Ref<foundation::Data> readPackageData(const std::string& path);

// The composition root dictionary parsed from plain composition bytes; nullptr when the bytes are
// not a property list or its root is not a dictionary. The dictionary itself is immutable.
foundation::Ref<foundation::Dictionary> compositionRootDictionary(const foundation::Data& composition);

struct LoadedPackage {
  foundation::Ref<foundation::Data> composition;           // the descrambled bytes, never null
  foundation::Ref<foundation::Dictionary> rootDictionary;  // nullptr when they do not parse
};
LoadedPackage loadPackage(const std::string& path);
// The same for a plain composition file (played directly, not packed): read, not descrambled.
LoadedPackage loadPlainComposition(const std::string& path);

}  // namespace vp::runner
