// Conversions between port types, as connections and run-time inputs apply them.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/mesh_value.h"
#include "engine/patch.h"

namespace vp::engine {
namespace {

using namespace foundation;

PortValue number(double n, PortType t = PortType::Number) {
  PortValue v;
  v.carried = t;
  v.number = n;
  return v;
}

PortValue string(const char* s) {
  PortValue v;
  v.carried = PortType::String;
  v.object = String::with(s);
  return v;
}

TEST(Values, NumericConversions) {
  struct Case {
    PortValue from;
    PortType to;
    double expected;
  } cases[] = {
      {number(3.7), PortType::Index, 3},
      {number(-2), PortType::Index, 0},
      {number(NAN), PortType::Index, 0},
      {number(5e12), PortType::Index, 4294967295.0},
      {number(0.2), PortType::Boolean, 1},
      {number(0), PortType::Boolean, 0},
      {number(1, PortType::Boolean), PortType::Number, 1},
      {string(" 12.5"), PortType::Number, 12.5},
      {string("YES"), PortType::Boolean, 1},
      {string("abc"), PortType::Number, 0},
      {number(7, PortType::Index), PortType::Number, 7},
  };
  for (const auto& c : cases) {
    PortValue out;
    convertValue(out, c.from, c.to);
    EXPECT_EQ(out.carried, c.to);
    EXPECT_DOUBLE_EQ(out.number, c.expected) << "to type " << int(c.to);
  }
}

TEST(Values, StringsFromNumbersAndBack) {
  struct Case {
    PortValue from;
    const char* text;
  } cases[] = {
      {number(3), "3"},
      {number(-0.25), "-0.25"},
      {number(1.0 / 3), "0.333333333333333"},
      {number(1, PortType::Boolean), "1"},
      {number(4, PortType::Index), "4"},
  };
  for (const auto& c : cases) {
    PortValue out;
    convertValue(out, c.from, PortType::String);
    ASSERT_TRUE(as<String>(out.object.get()));
    EXPECT_EQ(as<String>(out.object.get())->str(), c.text);
  }
}

TEST(Values, ColoursStructuresAndImages) {
  PortValue out;
  convertValue(out, number(0.5), PortType::Color);
  EXPECT_EQ(out.color, (RGBA{0.5f, 0.5f, 0.5f, 1}));

  // A stored colour dictionary becomes a colour; a number into a structure port is no structure.
  auto c = make<MutableDictionary>();
  c->setObject(Number::withDouble(1), "red");
  c->setObject(Number::withDouble(0.5), "green");
  c->setObject(Number::withDouble(0), "blue");
  c->setObject(Number::withDouble(0.25), "alpha");
  objectToValue(out, c.get(), PortType::Color);
  EXPECT_EQ(out.color, (RGBA{1, 0.5f, 0, 0.25f}));

  convertValue(out, number(3), PortType::Structure);
  EXPECT_FALSE(out.object);
  convertValue(out, string("x"), PortType::Image);
  EXPECT_FALSE(out.object);
}

TEST(Values, RunTimeStructuresAreTakenAsAtTheCall) {
  auto inner = make<MutableArray>();
  inner->addObject(Number::withInteger(1));
  auto d = make<MutableDictionary>();
  d->setObject(inner, "list");
  d->setObject(Number::withDouble(2), "n");
  PortValue v;
  objectToValue(v, d.get(), PortType::Structure);
  d->setObject(Number::withDouble(3), "n");
  inner->addObject(Number::withInteger(2));
  auto* held = as<Dictionary>(v.object.get());
  ASSERT_TRUE(held);
  EXPECT_NE(held, d.get());
  EXPECT_EQ(doubleValue(held->objectForKey("n")), 2);
  EXPECT_EQ(length(held->objectForKey("list")), 1u);
}

TEST(Values, ValueObjectsRoundTrip) {
  EXPECT_TRUE(as<Number>(valueToObject(number(2, PortType::Index)).get())->isInteger());
  EXPECT_TRUE(as<Number>(valueToObject(number(1, PortType::Boolean)).get())->isBoolean());
  PortValue col;
  col.carried = PortType::Color;
  col.color = RGBA{0, 1, 0, 1};
  auto colour = valueToObject(col);
  auto* c = as<Color>(colour.get());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->g, 1);
  EXPECT_EQ(portTypeFromClassName("QCIndexPort"), PortType::Index);
  EXPECT_EQ(portTypeFromClassName("QCMeshPort"), PortType::Mesh);
}

// A mesh port holds a mesh or nothing; a mesh met inside a structure or on a virtual port keeps
// its kind, so splitters, queues and structure members can carry meshes.
TEST(Values, MeshesTravelOnlyAsMeshes) {
  auto mesh = foundation::make<MeshValue>();
  PortValue fromMesh;
  objectToValue(fromMesh, mesh.get(), PortType::Virtual);
  EXPECT_EQ(fromMesh.carried, PortType::Mesh);
  EXPECT_EQ(fromMesh.object.get(), mesh.get());

  PortValue port;
  convertValue(port, fromMesh, PortType::Mesh);
  EXPECT_EQ(port.carried, PortType::Mesh);
  EXPECT_EQ(port.object.get(), mesh.get());
  convertValue(port, number(3, PortType::Number), PortType::Mesh);
  EXPECT_EQ(port.object, nullptr);
  PortValue text;
  text.carried = PortType::String;
  text.object = String::with("mesh");
  convertValue(port, text, PortType::Mesh);
  EXPECT_EQ(port.object, nullptr);
  EXPECT_STREQ(portTypeAttribute(PortType::Mesh), "QCPortTypeMesh");
}

}  // namespace
}  // namespace vp::engine
