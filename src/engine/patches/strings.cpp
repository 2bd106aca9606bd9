// Strings and formatting through ICU, whose date and number patterns are the ones compositions store:
// date and number formatters, truncation, replacement, components, comparison, case, MD5 and regular
// expressions. Each patch works only when an input changed; a steady frame does nothing.
#include <openssl/evp.h>
#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/datefmt.h>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/rbnf.h>
#include <unicode/regex.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/internal.h"

namespace vp::engine {

using foundation::as;

namespace {

icu::UnicodeString u(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// True when any input's value changed since the patch last ran (or it never ran).
bool inputsChanged(const Patch* p, bool& ranOnce) {
  bool changed = !ranOnce || p->constantsChanged;
  for (const auto& in : p->inputs()) changed = changed || in->changed();
  ranOnce = true;
  return changed;
}

// ---------------------------------------------------------------------------------------------
// Formatters

// "dateStyle" / "timeStyle" names as files store them.
icu::DateFormat::EStyle dateStyleNamed(const std::string& s) {
  if (s == "Short") return icu::DateFormat::kShort;
  if (s == "Medium") return icu::DateFormat::kMedium;
  if (s == "Long") return icu::DateFormat::kLong;
  if (s == "Full") return icu::DateFormat::kFull;
  return icu::DateFormat::kNone;
}

// A time in seconds since 1 January 2001 (UTC), as System Time gives it, written with the stored
// "format" pattern (the ICU date pattern syntax: "HH:mm:ss", "EEEE d MMMM y" …) or, without one, with
// the stored date and time styles, in the user's locale and time zone.
class DateFormatter final : public Patch {
 public:
  explicit DateFormatter(const PatchDescription& d) : Patch(d) {
    time_ = addNumberInput("inputTime", 0);
    out_ = addOutput("outputString", PortType::String);
    UErrorCode status = U_ZERO_ERROR;
    const std::string pattern = stateString(state(), "format");
    if (!pattern.empty()) {
      formatter_ = std::make_unique<icu::SimpleDateFormat>(u(pattern), status);
    } else {
      auto ds = dateStyleNamed(stateString(state(), "dateStyle")),
           ts = dateStyleNamed(stateString(state(), "timeStyle"));
      if (ds == icu::DateFormat::kNone && ts == icu::DateFormat::kNone) ts = icu::DateFormat::kShort;
      formatter_.reset(icu::DateFormat::createDateTimeInstance(ds, ts));
    }
    if (U_FAILURE(status) || !formatter_) {
      logEngine("date formatter '%s': the pattern \"%s\" is not valid (%s)", key().c_str(), pattern.c_str(),
                u_errorName(status));
      formatter_.reset();
    }
  }
  bool execute(RenderContext&, double) override {
    if (!inputsChanged(this, ran_)) return true;
    if (!formatter_) {
      out_->setString("");
      return true;
    }
    const double seconds = time_->numberValue();
    icu::UnicodeString s;
    if (std::isfinite(seconds))
      formatter_->format((seconds + foundation::Date::kUnixEpochOffset) * 1000.0, s);
    out_->setString(utf8(s));
    return true;
  }

 private:
  InputPort* time_;
  OutputPort* out_;
  std::unique_ptr<icu::DateFormat> formatter_;
  bool ran_ = false;
};

// A number written with the stored "format" pattern (ICU decimal patterns: "#,##0.00", "0.0%",
// "0.###E0" …) or the stored "style" ("Decimal", "Currency", "Percent", "Scientific", "SpellOut"),
// in the user's locale.
class NumberFormatter final : public Patch {
 public:
  explicit NumberFormatter(const PatchDescription& d) : Patch(d) {
    number_ = addNumberInput("inputNumber", 0);
    out_ = addOutput("outputString", PortType::String);
    UErrorCode status = U_ZERO_ERROR;
    const std::string pattern = stateString(state(), "format");
    const std::string style = stateString(state(), "style", "Decimal");
    const icu::Locale& locale = icu::Locale::getDefault();
    if (!pattern.empty()) {
      formatter_ = std::make_unique<icu::DecimalFormat>(u(pattern), status);
    } else if (style == "SpellOut") {
      formatter_ = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, locale, status);
    } else {
      UNumberFormatStyle s = style == "Currency"     ? UNUM_CURRENCY
                             : style == "Percent"    ? UNUM_PERCENT
                             : style == "Scientific" ? UNUM_SCIENTIFIC
                                                     : UNUM_DECIMAL;
      formatter_.reset(icu::NumberFormat::createInstance(locale, s, status));
    }
    if (U_FAILURE(status) || !formatter_) {
      logEngine("number formatter '%s': the pattern \"%s\" is not valid (%s)", key().c_str(), pattern.c_str(),
                u_errorName(status));
      formatter_.reset();
    }
  }
  bool execute(RenderContext&, double) override {
    if (!inputsChanged(this, ran_)) return true;
    icu::UnicodeString s;
    if (formatter_) formatter_->format(number_->numberValue(), s);
    out_->setString(utf8(s));
    return true;
  }

 private:
  InputPort* number_;
  OutputPort* out_;
  std::unique_ptr<icu::NumberFormat> formatter_;
  bool ran_ = false;
};

// ---------------------------------------------------------------------------------------------
// String operations

// Boundaries of user-perceived characters (mode 0) or words (mode 1): positions in UTF-16 units.
std::vector<int32_t> boundaries(const icu::UnicodeString& s, bool words) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      words ? icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status)
            : icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::vector<int32_t> b;
  if (U_FAILURE(status)) {
    for (int32_t i = 0; i <= s.length(); ++i) b.push_back(i);
    return b;
  }
  it->setText(s);
  for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) {
    if (words && p != 0 && p != s.length()) {
      // Only boundaries that end a word count as word ends; spaces stay with the word before them.
      if (it->getRuleStatus() == UBRK_WORD_NONE) continue;
    }
    b.push_back(p);
  }
  return b;
}

// Shortens a string to at most "inputMax" characters (mode 0) or words (mode 1), the cut marked with
// "inputToken": direction 0 keeps the beginning, 1 keeps the end, 2 keeps both ends. Characters are
// the ones a reader sees (a letter with its combining marks is one), and the token counts in the
// maximum when characters are counted.
class StringTruncate final : public Patch {
 public:
  explicit StringTruncate(const PatchDescription& d) : Patch(d) {
    string_ = addStringInput("inputString", "");
    max_ = addIndexInput("inputMax", 10);
    mode_ = addIndexInput("inputMode", 0);
    direction_ = addIndexInput("inputDirection", 0);
    token_ = addStringInput("inputToken", "\xE2\x80\xA6");
    out_ = addOutput("outputString", PortType::String);
  }
  bool execute(RenderContext&, double) override {
    if (!inputsChanged(this, ran_)) return true;
    const icu::UnicodeString s = u(string_->stringValue()), token = u(token_->stringValue());
    const bool words = mode_->indexValue() == 1;
    const std::vector<int32_t> b = boundaries(s, words);
    const size_t units = b.empty() ? 0 : b.size() - 1;
    const size_t max = max_->indexValue();
    if (units <= max) {
      out_->setString(string_->stringValue());
      return true;
    }
    size_t keep = max;
    if (!words) {
      const size_t tokenChars = boundaries(token, false).size() - 1;
      keep = max > tokenChars ? max - tokenChars : 0;
    }
    icu::UnicodeString r;
    switch (direction_->indexValue()) {
      case 1: {
        icu::UnicodeString tail(s, b[units - keep]);
        if (words) tail.trim();
        r = token + tail;
        break;
      }
      case 2: {
        const size_t head = (keep + 1) / 2, tail = keep - head;
        r = icu::UnicodeString(s, 0, b[head]) + token + icu::UnicodeString(s, b[units - tail]);
        break;
      }
      default: {
        icu::UnicodeString head(s, 0, b[keep]);
        if (words) head.trim();
        r = head + token;
      }
    }
    out_->setString(utf8(r));
    return true;
  }

 private:
  InputPort *string_, *max_, *mode_, *direction_, *token_;
  OutputPort* out_;
  bool ran_ = false;
};

// Every occurrence of the search string replaced, matched exactly or ignoring case (Unicode case
// folding, so "STRASSE" finds "straße" only where folding makes them equal).
class StringReplace final : public Patch {
 public:
  explicit StringReplace(const PatchDescription& d) : Patch(d) {
    source_ = addStringInput("inputSourceString", "");
    search_ = addStringInput("inputSearchString", "");
    replace_ = addStringInput("inputReplaceString", "");
    caseSensitive_ = addBooleanInput("inputCaseSensitive", true);
    out_ = addOutput("outputString", PortType::String);
  }
  bool execute(RenderContext&, double) override {
    if (!inputsChanged(this, ran_)) return true;
    const std::string search = search_->stringValue();
    if (search.empty()) {
      out_->setString(source_->stringValue());
      return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    uint32_t flags = UREGEX_LITERAL | (caseSensitive_->booleanValue() ? 0 : UREGEX_CASE_INSENSITIVE);
    const icu::UnicodeString source = u(source_->stringValue());  // the matcher reads it in place
    icu::RegexMatcher m(u(search), source, flags, status);
    icu::UnicodeString replacement = u(replace_->stringValue());
    replacement.findAndReplace("\\", "\\\\");
    replacement.findAndReplace("$", "\\$");
    icu::UnicodeString r = U_SUCCESS(status) ? m.replaceAll(replacement, status) : icu::UnicodeString();
    out_->setString(U_SUCCESS(status) ? utf8(r) : source_->stringValue());
    return true;
  }

 private:
  InputPort *source_, *search_, *replace_, *caseSensitive_;
  OutputPort* out_;
  bool ran_ = false;
};

// The pieces between separators; with an empty separator, the words between runs of white space.
class StringComponents final : public Patch {
 public:
  explicit StringComponents(const PatchDescription& d) : Patch(d) {
    string_ = addStringInput("inputString", "");
    separator_ = addStringInput("inputSeparator", "");
    out_ = addOutput("outputComponents", PortType::Structure);
  }
  bool execute(RenderContext&, double) override {
    if (!inputsChanged(this, ran_)) return true;
    const std::string s = string_->stringValue(), sep = separator_->stringValue();
    std::vector<Ref<Object>> parts;
    if (sep.empty()) {
      const icu::UnicodeString us = u(s);
      int32_t start = -1;
      for (int32_t i = 0; i <= us.length();) {
        const UChar32 c = i < us.length() ? us.char32At(i) : 0x20;
        const bool space = i >= us.length() || u_isUWhiteSpace(c);
        if (!space && start < 0) start = i;
        if (space && start >= 0) {
          parts.push_back(String::with(utf8(icu::UnicodeString(us, start, i - start))));
          start = -1;
        }
        i += i < us.length() ? U16_LENGTH(c) : 1;
      }
    } else {
      size_t from = 0;
      for (size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + sep.size())
        parts.push_back(String::with(s.substr(from, at - from)));
      parts.push_back(String::with(s.substr(from)));
    }
    out_->setObject(make<Array>(std::move(parts)), PortType::Structure);
    return true;
  }

 private:
  InputPort *string_, *separator_;
  OutputPort* out_;
  bool ran_ = false;
};

// Compares two strings: -1, 0 or 1 in the order of the user's language (ICU collation), optionally
// ignoring case and reading runs of digits as numbers ("file 9" before "file 10").
class StringCompare final : public Patch {
 public:
  explicit StringCompare(const PatchDescription& d) : Patch(d) {
    a_ = addStringInput("inputString1", "");
    b_ = addStringInput("inputString2", "");
    caseInsensitive_ = addBooleanInput("inputCaseInsensitive", false);
    numeric_ = addBooleanInput("inputNumeric", false);
    result_ = addOutput("outputComparison", PortType::Number);
    equal_ = addOutput("outputEqual", PortType::Boolean);
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) collator_.reset();
  }
  bool execute(RenderContext&, double) override {
    if (!inputsChanged(this, ran_)) return true;
    const icu::UnicodeString a = u(a_->stringValue()), b = u(b_->stringValue());
    int r = 0;
    if (collator_) {
      UErrorCode status = U_ZERO_ERROR;
      collator_->setStrength(caseInsensitive_->booleanValue() ? icu::Collator::SECONDARY
                                                              : icu::Collator::TERTIARY);
      collator_->setAttribute(UCOL_NUMERIC_COLLATION, numeric_->booleanValue() ? UCOL_ON : UCOL_OFF, status);
      r = collator_->compare(a, b, status);
      // Strings the collation calls equal but that differ in code points keep a stable order.
      if (r == 0 && !caseInsensitive_->booleanValue()) r = a.compareCodePointOrder(b);
    } else {
      r = a.compareCodePointOrder(b);
    }
    r = r < 0 ? -1 : (r > 0 ? 1 : 0);
    result_->setNumber(r);
    equal_->setBoolean(r == 0);
    return true;
  }

 private:
  InputPort *a_, *b_, *caseInsensitive_, *numeric_;
  OutputPort *result_, *equal_;
  std::unique_ptr<icu::Collator> collator_;
  bool ran_ = false;
};

// Lower case (0), upper case (1) or capitalised words (2), by the full Unicode mappings ("ß" upper
// cases to "SS").
class StringCase final : public Patch {
 public:
  explicit StringCase(const PatchDescription& d) : Patch(d) {
    string_ = addStringInput("inputString", "");
    case_ = addIndexInput("inputCase", 0);
    out_ = addOutput("outputString", PortType::String);
  }
  bool execute(RenderContext&, double) override {
    if (!inputsChanged(this, ran_)) return true;
    icu::UnicodeString s = u(string_->stringValue());
    const icu::Locale& root = icu::Locale::getRoot();
    switch (case_->indexValue()) {
      case 1:
        s.toUpper(root);
        break;
      case 2:
        s.toTitle(nullptr, root);
        break;
      default:
        s.toLower(root);
    }
    out_->setString(utf8(s));
    return true;
  }

 private:
  InputPort *string_, *case_;
  OutputPort* out_;
  bool ran_ = false;
};

// The MD5 digest of the string's UTF-8 bytes, in lower-case hexadecimal.
class StringMD5 final : public Patch {
 public:
  explicit StringMD5(const PatchDescription& d) : Patch(d) {
    string_ = addStringInput("inputString", "");
    out_ = addOutput("outputString", PortType::String);
  }
  bool execute(RenderContext&, double) override {
    if (!inputsChanged(this, ran_)) return true;
    const std::string s = string_->stringValue();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_Digest(s.data(), s.size(), digest, &n, EVP_md5(), nullptr)) {
      logEngine("string MD5 '%s': no MD5 digest available", key().c_str());
      out_->setString("");
      return false;
    }
    static const char* hex = "0123456789abcdef";
    std::string r;
    for (unsigned int i = 0; i < n; ++i) r += hex[digest[i] >> 4], r += hex[digest[i] & 15];
    out_->setString(r);
    return true;
  }

 private:
  InputPort* string_;
  OutputPort* out_;
  bool ran_ = false;
};

// Regular expressions (ICU syntax): whether the pattern matches, the first match with its groups,
// and the string with every match replaced ("$1" names a group in the replacement). ICU's matcher
// keeps its backtracking on the heap, so long inputs cannot exhaust the stack; a time limit stops
// patterns that would backtrack for ever, with a log line.
class Grep final : public Patch {
 public:
  explicit Grep(const PatchDescription& d) : Patch(d) {
    string_ = addStringInput("inputString", "");
    pattern_ = addStringInput("inputPattern", "");
    replacement_ = addStringInput("inputReplacement", "");
    caseSensitive_ = addBooleanInput("inputCaseSensitive", true);
    matches_ = addOutput("outputMatches", PortType::Boolean);
    groups_ = addOutput("outputGroups", PortType::Structure);
    out_ = addOutput("outputString", PortType::String);
  }
  bool execute(RenderContext&, double) override {
    if (!inputsChanged(this, ran_)) return true;
    const std::string pattern = pattern_->stringValue();
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    const icu::UnicodeString text = u(string_->stringValue());
    std::unique_ptr<icu::RegexPattern> re(icu::RegexPattern::compile(
        u(pattern), caseSensitive_->booleanValue() ? 0 : UREGEX_CASE_INSENSITIVE, where, status));
    if (U_FAILURE(status) || !re) {
      if (pattern != lastBadPattern_)
        logEngine("grep '%s': the pattern \"%s\" is not valid at offset %d (%s)", key().c_str(),
                  pattern.c_str(), int(where.offset), u_errorName(status));
      lastBadPattern_ = pattern;
      fail();
      return false;
    }
    std::unique_ptr<icu::RegexMatcher> m(re->matcher(text, status));
    if (U_SUCCESS(status)) m->setTimeLimit(kTimeLimit, status);
    if (U_SUCCESS(status)) m->setStackLimit(kStackLimit, status);
    const bool found = U_SUCCESS(status) && m->find(status);
    std::vector<Ref<Object>> groups;
    if (found && U_SUCCESS(status))
      for (int32_t g = 0; g <= m->groupCount(); ++g)
        groups.push_back(String::with(utf8(m->group(g, status))));
    icu::UnicodeString replaced;
    if (U_SUCCESS(status)) {
      m->reset(text);
      replaced = m->replaceAll(u(replacement_->stringValue()), status);
    }
    if (U_FAILURE(status)) {
      logEngine("grep '%s': matching \"%s\" stopped (%s)", key().c_str(), pattern.c_str(),
                u_errorName(status));
      fail();
      return false;
    }
    matches_->setBoolean(found);
    groups_->setObject(make<Array>(std::move(groups)), PortType::Structure);
    out_->setString(utf8(replaced));
    return true;
  }

 private:
  // In ICU's work steps (about a millisecond each on current machines): 0.2 s.
  static constexpr int32_t kTimeLimit = 200;
  // The matcher's backtracking memory (on the heap): enough for long texts, bounded for hostile ones.
  static constexpr int32_t kStackLimit = 64 << 20;
  void fail() {
    matches_->setBoolean(false);
    groups_->setObject(make<Array>(), PortType::Structure);
    out_->setString(string_->stringValue());
  }
  InputPort *string_, *pattern_, *replacement_, *caseSensitive_;
  OutputPort *matches_, *groups_, *out_;
  std::string lastBadPattern_;
  bool ran_ = false;
};

}  // namespace

void registerStringPatches(PatchRegistry& r) {
  r.registerClass("QCDateFormatter", &makePatch<DateFormatter>);
  r.registerClass("QCNumberFormatter", &makePatch<NumberFormatter>);
  r.registerClass("QCStringTruncate", &makePatch<StringTruncate>);
  r.registerClass("QCStringReplace", &makePatch<StringReplace>);
  r.registerClass("QCStringComponents", &makePatch<StringComponents>);
  r.registerClass("QCStringCompare", &makePatch<StringCompare>);
  r.registerClass("QCStringCase", &makePatch<StringCase>);
  r.registerClass("QCStringMD5", &makePatch<StringMD5>);
  r.registerClass("QCGrep", &makePatch<Grep>);
}

}  // namespace vp::engine
