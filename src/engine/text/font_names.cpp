#include "engine/text/font_names.h"

#include <cctype>
#include <vector>

namespace vp::engine::text {

namespace {

// The face compositions get when they name none.
constexpr std::string_view kDefaultFontName = "LucidaGrande";

struct Substitutes {
  std::string_view family;  // normalized, without a width word
  const char* regular;      // same metrics, for regular and bold
  const char* narrow;       // for condensed names; null: `regular` with a condensed width
  const char* otherWeights; // for light, medium, black…; null: `regular`
  const char* generic;
};

// Families compositions name that Linux machines seldom have, with the installed families that set
// text in the same space: metric twins where one exists (Nimbus Sans, the URW cut of Helvetica, for
// the Helvetica families; Liberation for Arial, Times and Courier), otherwise faces of the same build
// and width. Kept sorted by family.
constexpr Substitutes kSubstitutes[] = {
    {"albayan", "DejaVu Sans", nullptr, nullptr, "sans-serif"},
    {"andalemono", "DejaVu Sans Mono", nullptr, nullptr, "monospace"},
    {"arial", "Liberation Sans,Nimbus Sans", "Liberation Sans Narrow,Nimbus Sans Narrow", "Roboto", "sans-serif"},
    {"avantgarde", "URW Gothic", nullptr, nullptr, "sans-serif"},
    {"avenir", "Roboto", "Roboto Condensed", nullptr, "sans-serif"},
    {"avenirnext", "Roboto", "Roboto Condensed", nullptr, "sans-serif"},
    {"bookantiqua", "P052", nullptr, nullptr, "serif"},
    {"bookman", "URW Bookman", nullptr, nullptr, "serif"},
    {"centurygothic", "URW Gothic", nullptr, nullptr, "sans-serif"},
    {"centuryschoolbook", "C059", nullptr, nullptr, "serif"},
    {"courier", "Liberation Mono,Nimbus Mono PS", nullptr, nullptr, "monospace"},
    {"couriernew", "Liberation Mono,Nimbus Mono PS", nullptr, nullptr, "monospace"},
    {"futura", "BetecknaGS", "BetecknaGSCondensed", nullptr, "sans-serif"},
    {"geezapro", "DejaVu Sans", nullptr, nullptr, "sans-serif"},
    {"geneva", "DejaVu Sans", nullptr, nullptr, "sans-serif"},
    {"georgia", "DejaVu Serif", nullptr, nullptr, "serif"},
    {"helvetica", "Nimbus Sans,Liberation Sans", "Nimbus Sans Narrow,Liberation Sans Narrow", "Roboto", "sans-serif"},
    {"helveticaneue", "Nimbus Sans,Liberation Sans", "Nimbus Sans Narrow,Liberation Sans Narrow", "Roboto",
     "sans-serif"},
    {"lucidaconsole", "DejaVu Sans Mono", nullptr, nullptr, "monospace"},
    {"lucidagrande", "DejaVu Sans", nullptr, nullptr, "sans-serif"},
    {"lucidasans", "DejaVu Sans", nullptr, nullptr, "sans-serif"},
    {"lucidasansunicode", "DejaVu Sans", nullptr, nullptr, "sans-serif"},
    {"menlo", "DejaVu Sans Mono", nullptr, nullptr, "monospace"},
    {"monaco", "DejaVu Sans Mono", nullptr, nullptr, "monospace"},
    {"newcenturyschlbk", "C059", nullptr, nullptr, "serif"},
    {"palatino", "P052", nullptr, nullptr, "serif"},
    {"palatinolinotype", "P052", nullptr, nullptr, "serif"},
    {"tahoma", "DejaVu Sans", nullptr, nullptr, "sans-serif"},
    {"times", "Liberation Serif,Nimbus Roman", nullptr, nullptr, "serif"},
    {"timesnewroman", "Liberation Serif,Nimbus Roman", nullptr, nullptr, "serif"},
    {"timesroman", "Liberation Serif,Nimbus Roman", nullptr, nullptr, "serif"},
    {"verdana", "DejaVu Sans", nullptr, nullptr, "sans-serif"},
    {"zapfchancery", "Z003", nullptr, nullptr, "serif"},
};

const Substitutes* substitutesFor(std::string_view normalizedFamily) {
  for (const Substitutes& s : kSubstitutes)
    if (s.family == normalizedFamily) return &s;
  return nullptr;
}

struct StyleWord {
  std::string_view word;
  int weight;  // 0: not a weight
  FontSlant slant;
  FontWidth width;
  bool setsSlant, setsWidth;
};

// Longest first, so that "extrabold" is not read as "extra" + "bold".
constexpr StyleWord kStyleWords[] = {
    {"condensed", 0, FontSlant::Upright, FontWidth::Condensed, false, true},
    {"compressed", 0, FontSlant::Upright, FontWidth::Condensed, false, true},
    {"extralight", 200, {}, {}, false, false},
    {"ultralight", 200, {}, {}, false, false},
    {"extrabold", 800, {}, {}, false, false},
    {"ultrabold", 800, {}, {}, false, false},
    {"expanded", 0, FontSlant::Upright, FontWidth::Expanded, false, true},
    {"extended", 0, FontSlant::Upright, FontWidth::Expanded, false, true},
    {"demibold", 600, {}, {}, false, false},
    {"semibold", 600, {}, {}, false, false},
    {"hairline", 100, {}, {}, false, false},
    {"inclined", 0, FontSlant::Italic, {}, true, false},
    {"oblique", 0, FontSlant::Italic, {}, true, false},
    {"regular", 400, {}, {}, false, false},
    {"italic", 0, FontSlant::Italic, {}, true, false},
    {"medium", 500, {}, {}, false, false},
    {"narrow", 0, FontSlant::Upright, FontWidth::Condensed, false, true},
    {"normal", 400, {}, {}, false, false},
    {"black", 900, {}, {}, false, false},
    {"heavy", 800, {}, {}, false, false},
    {"light", 300, {}, {}, false, false},
    {"plain", 400, {}, {}, false, false},
    {"roman", 400, {}, {}, false, false},
    {"book", 400, {}, {}, false, false},
    {"bold", 700, {}, {}, false, false},
    {"cond", 0, FontSlant::Upright, FontWidth::Condensed, false, true},
    {"demi", 600, {}, {}, false, false},
    {"thin", 100, {}, {}, false, false},
    {"wide", 0, FontSlant::Upright, FontWidth::Expanded, false, true},
    {"ital", 0, FontSlant::Italic, {}, true, false},
    {"mt", 0, {}, {}, false, false},  // the foundry suffix of "Arial-BoldMT"
};

struct Style {
  int weight = 400;
  FontSlant slant = FontSlant::Upright;
  FontWidth width = FontWidth::Normal;
};

// Reads a normalized style part ("bolditalic", "condensedextrabold") into `style`. False when some
// of it is not a style word; `style` is then unchanged. `allowWidth` false refuses width words.
bool parseStyle(std::string_view s, bool allowWidth, Style* style) {
  Style parsed = *style;
  while (!s.empty()) {
    const StyleWord* match = nullptr;
    for (const StyleWord& w : kStyleWords)
      if (s.substr(0, w.word.size()) == w.word) {
        match = &w;
        break;
      }
    if (!match || (match->setsWidth && !allowWidth)) return false;
    // "ExtraBold" after "Semi" and the like: the later weight word wins, as the name reads.
    if (match->weight) parsed.weight = match->weight;
    if (match->setsSlant) parsed.slant = match->slant;
    if (match->setsWidth) parsed.width = match->width;
    s.remove_prefix(match->word.size());
  }
  *style = parsed;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// PostScript names carry foundry suffixes: "ArialMT", "TimesNewRomanPSMT", "TimesNewRomanPS".
std::string_view withoutFoundrySuffix(std::string_view family) {
  for (std::string_view suffix : {"PSMT", "MT", "PS"}) {
    if (family.size() > suffix.size() + 2 && family.substr(family.size() - suffix.size()) == suffix &&
        std::islower(static_cast<unsigned char>(family[family.size() - suffix.size() - 1])))
      return family.substr(0, family.size() - suffix.size());
  }
  return family;
}

// A family whose name ends with a width word ("ArialNarrow", "Abadi MT Condensed") is the narrow
// cut of the family before it.
std::string_view withoutWidthWord(std::string_view normalized, FontWidth* width) {
  for (std::string_view word : {"condensed", "compressed", "narrow"}) {
    if (normalized.size() > word.size() && normalized.substr(normalized.size() - word.size()) == word) {
      *width = FontWidth::Condensed;
      return normalized.substr(0, normalized.size() - word.size());
    }
  }
  return normalized;
}

}  // namespace

std::string normalizedFamilyName(std::string_view family) {
  std::string out;
  out.reserve(family.size());
  for (char c : family) {
    if (c == ' ' || c == '-' || c == '_' || c == '\t') continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

FontRequest fontRequestForName(std::string_view storedName) {
  std::string_view name = trim(storedName);
  if (name.empty()) name = kDefaultFontName;

  Style style;
  std::string_view family = name;
  if (name.find(' ') != std::string_view::npos) {
    // A full name ("Helvetica Neue Light", "Abadi MT Condensed Extra Bold"): trailing weight and
    // slant words are the style; width words stay with the family, whose narrow cut they name.
    std::vector<std::string_view> words;
    for (size_t at = 0; at < name.size();) {
      size_t end = name.find(' ', at);
      if (end == std::string_view::npos) end = name.size();
      if (end > at) words.push_back(name.substr(at, end - at));
      at = end + 1;
    }
    size_t familyWords = words.size();
    for (size_t k = words.size() - 1; k >= 1 && words.size() > 1; --k) {
      std::string tail;
      for (size_t i = k; i < words.size(); ++i) tail += words[i];
      Style candidate;
      if (!parseStyle(normalizedFamilyName(tail), false, &candidate)) break;
      familyWords = k;
      style = candidate;
    }
    const char* begin = words.front().data();
    const char* end = words[familyWords - 1].data() + words[familyWords - 1].size();
    family = std::string_view(begin, static_cast<size_t>(end - begin));
  } else if (size_t dash = name.find('-'); dash != std::string_view::npos && dash > 0) {
    // A PostScript name: "Family-Style".
    Style candidate;
    if (parseStyle(normalizedFamilyName(name.substr(dash + 1)), true, &candidate)) {
      family = name.substr(0, dash);
      style = candidate;
    }
  }
  family = withoutFoundrySuffix(family);

  FontRequest request;
  request.family = std::string(family);
  request.weight = style.weight;
  request.slant = style.slant;
  request.width = style.width;

  const std::string normalized = normalizedFamilyName(family);
  const Substitutes* substitutes = substitutesFor(withoutWidthWord(normalized, &request.width));
  if (!substitutes) substitutes = substitutesFor(normalized);
  request.knownFamily = substitutes != nullptr;

  request.families = request.family;
  if (substitutes) {
    const bool condensed = request.width == FontWidth::Condensed;
    const bool regularOrBold = request.weight == 400 || request.weight == 700;
    const char* chosen = condensed && substitutes->narrow ? substitutes->narrow
                         : !regularOrBold && substitutes->otherWeights ? substitutes->otherWeights
                                                                       : substitutes->regular;
    request.families += ',';
    request.families += chosen;
    // The metric twin after a weight-only substitute, for weights the latter lacks too.
    if (chosen != substitutes->regular) {
      request.families += ',';
      request.families += substitutes->regular;
    }
    request.families += ',';
    request.families += substitutes->generic;
  } else {
    request.families += ",sans-serif";
  }
  return request;
}

}  // namespace vp::engine::text
