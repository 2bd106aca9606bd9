// Font names as compositions store them ("Helvetica-Bold", "LucidaGrande", "HelveticaNeue-Light",
// "Abadi MT Condensed Extra Bold") turned into what fontconfig can match on this machine: the family
// the name means, followed by installed families with the same metrics (or, for weights a metric twin
// lacks, the same weight), then the generic family. Weight, slant and width come from the style part
// of the name.
#pragma once

#include <string>
#include <string_view>

namespace vp::engine::text {

enum class FontSlant : unsigned char { Upright, Italic };
enum class FontWidth : unsigned char { Normal, Condensed, Expanded };

struct FontRequest {
  // The family the name means, as written ("HelveticaNeue", "Abadi MT"); fontconfig compares family
  // names without regard to case or blanks, so "HelveticaNeue" finds "Helvetica Neue" when installed.
  std::string family;
  // Comma-separated families to try in order: `family`, then its substitutes, then a generic family.
  std::string families;
  int weight = 400;  // CSS scale: 100 thin … 400 regular … 700 bold … 900 black
  FontSlant slant = FontSlant::Upright;
  FontWidth width = FontWidth::Normal;
  // True when the family is one we know and name substitutes for.
  bool knownFamily = false;

  friend bool operator==(const FontRequest&, const FontRequest&) = default;
};

// Never fails: an empty or unreadable name gives the framework's default face (Lucida Grande, here
// through its substitute).
FontRequest fontRequestForName(std::string_view storedName);

// Lower case without blanks, hyphens or underscores: how family names are compared.
std::string normalizedFamilyName(std::string_view family);

}  // namespace vp::engine::text
