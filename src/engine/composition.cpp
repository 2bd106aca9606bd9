// QCComposition: a composition file read into its root dictionary, checked by building its graph
// once so that unknown classes and damage are known before anyone renders it.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "engine/internal.h"
#include "foundation/file_io.h"
#include "foundation/plist.h"

namespace vp::engine {

using foundation::as;

QCComposition::QCComposition(Ref<Dictionary> root) : root_(std::move(root)) {}
QCComposition::~QCComposition() = default;

Ref<QCComposition> QCComposition::compositionWithData(const Data* data) {
  if (!data || data->length() == 0) return nullptr;
  Ref<Object> plist = foundation::propertyListFromData(data->bytes(), data->length());
  auto* root = as<Dictionary>(plist.get());
  if (!root || !as<Dictionary>(root->objectForKey("rootPatch"))) return nullptr;
  registerRuntimeClasses();
  auto c = make<QCComposition>(Ref<Dictionary>(root));
  LoadedGraph g = buildCompositionGraph(root);
  c->unknown_ = std::move(g.unknownClasses);
  c->warnings_ = std::move(g.warnings);
  return c;
}

Ref<QCComposition> QCComposition::compositionWithFile(std::string_view path) {
  auto bytes = foundation::readFile(std::string(path));  // regular files only: a FIFO never blocks
  if (!bytes) return nullptr;
  auto d = make<Data>(std::move(*bytes));
  return compositionWithData(d.get());
}

Ref<Array> QCComposition::protocols() const {
  auto out = make<MutableArray>();
  if (auto* a = as<Array>(root_->objectForKey("protocols")))
    for (const auto& p : a->items())
      if (as<String>(p.get())) out->addObject(p);
  return out;
}

Ref<Array> QCComposition::unknownClassNames() const {
  auto out = make<MutableArray>();
  for (const auto& n : unknown_) out->addObject(String::with(n));
  return out;
}

}  // namespace vp::engine
