// Network inputs and outputs: XML and feed downloads through libcurl and libxml2 on worker threads
// (a frame never waits; results and errors arrive in a later frame, errors also in the log), and
// strings broadcast and received over UDP (unicast, or a multicast group when the address is one).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>

#include "engine/internal.h"
#include "engine/patches/background_job.h"

namespace vp::engine {

using foundation::as;

namespace {

// Runs the global setup of libcurl and libxml2 once per process, however many download patches are
// built. The once_flag makes a concurrent caller wait for the first call to finish, and every
// later call does nothing.
void initialiseLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    xmlInitParser();
  });
}

// ---------------------------------------------------------------------------------------------
// Fetching

constexpr size_t kMaxDownload = 64u << 20;

// Outcome of one download: the body, or a non-empty error with the body cleared, so callers test
// the error first.
struct Fetched {
  std::string body;
  std::string error;  // empty on success
};

// Context shared by the two libcurl callbacks of one transfer. The body pointer targets the
// caller's result. The flag and progress pointers target values that the caller keeps alive until
// curl_easy_perform returns.
struct FetchState {
  std::string* body;
  const std::atomic<bool>* cancelled;
  std::atomic<double>* progress;
};

// libcurl write callback that appends each chunk unless the total would pass kMaxDownload.
// Returning anything other than size*n makes libcurl stop with CURLE_WRITE_ERROR. Example: with
// 67,100,000 bytes held, a 16,384-byte chunk gives 67,116,384, which is more than the 67,108,864
// limit, so the transfer ends.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<FetchState*>(user);
  if (s->body->size() + size * n > kMaxDownload) return 0;
  s->body->append(data, size * n);
  return size * n;
}

// libcurl transfer-info callback, called repeatedly while the transfer runs. It stores now/total
// as a 0 to 1 fraction only when the size is known; for a reply without a length, total stays 0
// and progress is left where it was. The last two arguments are upload counts and are ignored. A
// non-zero return makes libcurl abort the transfer, so setting the cancel flag stops a download
// within one callback.
int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* s = static_cast<FetchState*>(user);
  if (total > 0) s->progress->store(double(now) / double(total), std::memory_order_relaxed);
  return s->cancelled->load(std::memory_order_relaxed) ? 1 : 0;
}

// Downloads a URL (http, https or file) on the calling worker thread.
Fetched fetch(const std::string& url, const std::atomic<bool>& cancelled, std::atomic<double>& progress) {
  Fetched r;
  // Each call has its own easy handle, so downloads on different workers share only the global
  // setup.
  CURL* curl = curl_easy_init();
  if (!curl) {
    r.error = "cannot start a download";
    return r;
  }
  FetchState state{&r.body, &cancelled, &progress};
  // libcurl writes its detailed message here on failure. The buffer is zero-filled, so an empty
  // first byte means no message, and the generic curl_easy_strerror text is used instead.
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Stops libcurl from using signals for its timeouts, which it needs when transfers run on worker
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Only http, https and file may be requested, and redirects may lead only to http or https. A
  // server therefore cannot redirect a download to a local file.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Connecting may take up to 20 seconds and the whole transfer up to 120; passing either limit
  // ends it with a timeout error.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  // An empty string makes libcurl offer every encoding it supports and decompress before onBody
  // runs, so the size limit counts decompressed bytes.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "vesperplay");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
  // Progress callbacks are off by default; without this line onProgress never runs, and neither
  // progress nor cancellation would work.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  // Blocks this worker until the transfer finishes, fails, times out or is cancelled.
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // The status stays 0 when no HTTP response was received, and 0 passes the test for 400 and above
  // below.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // The size case is checked before the generic one so the user sees the limit rather than
  // libcurl's write-error text. A status of 400 or more counts as a failure even though libcurl
  // itself succeeded.
  if (rc == CURLE_WRITE_ERROR && r.body.size() >= kMaxDownload - 1) {
    r.error = "the document is larger than 64 MiB";
  } else if (rc != CURLE_OK) {
    r.error = errorText[0] ? errorText : curl_easy_strerror(rc);
  } else if (status >= 400) {
    r.error = "the server answered " + std::to_string(status);
  }
  // A partial body from a failed or refused transfer is never handed on.
  if (!r.error.empty()) r.body.clear();
  return r;
}

// ---------------------------------------------------------------------------------------------
// XML as structures

std::string textOf(const xmlNode* n) {
  // xmlNodeGetContent returns the text of the node and all its descendants, joined, as a newly
  // allocated string or null. The string must be released with xmlFree, which is why it is copied
  // first.
  xmlChar* c = xmlNodeGetContent(n);
  std::string s = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return s;
}

// Strips spaces, tabs, CR and LF from both ends; an empty or all-whitespace string gives an empty
// one. Example: "  a b \n" becomes "a b".
std::string trimmed(std::string s) {
  const char* ws = " \t\r\n";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

const char* nameOf(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

// An element as a structure: text only gives its trimmed text; otherwise a dictionary of its
// attributes and children by name, where a name that repeats (or every child, when all share one
// name) gathers into an array. Nesting is bounded so that a hostile document cannot exhaust the stack.
Ref<Object> elementToStructure(const xmlNode* e, int depth) {
  // Only element children count; text, comments and other nodes between them are reached only
  // through textOf.
  std::vector<const xmlNode*> children;
  for (const xmlNode* c = e->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) children.push_back(c);
  const bool hasAttributes = e->properties != nullptr;
  // A leaf without attributes becomes its trimmed text. Beyond depth 200 a whole subtree is
  // flattened to its text in the same way.
  if ((children.empty() && !hasAttributes) || depth > 200) return String::with(trimmed(textOf(e)));
  // Example: <list><i>1</i><i>2</i></list> gives the array ("1", "2"). A single child, mixed names
  // or any attribute falls through to the dictionary below.
  if (!children.empty() && !hasAttributes && children.size() > 1) {
    bool same = true;
    for (const xmlNode* c : children) same = same && std::strcmp(nameOf(c), nameOf(children[0])) == 0;
    if (same) {
      std::vector<Ref<Object>> items;
      for (const xmlNode* c : children) items.push_back(elementToStructure(c, depth + 1));
      return make<Array>(std::move(items));
    }
  }
  auto d = make<MutableDictionary>();
  // Attribute values become strings under the attribute's name. A child element with the same name
  // then finds that string as an existing entry, and both end up in an array.
  for (const xmlAttr* a = e->properties; a; a = a->next) {
    xmlChar* v = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a));
    d->setObject(String::with(v ? reinterpret_cast<const char*>(v) : ""),
                 nameOf(reinterpret_cast<const xmlNode*>(a)));
    xmlFree(v);
  }
  // An element with attributes but no child elements keeps its text under "value". Example: <a
  // href="x">t</a> gives {href: "x", value: "t"}.
  if (children.empty()) {
    d->setObject(String::with(trimmed(textOf(e))), "value");
    return d;
  }
  // The first child of a name is stored directly. A second one makes a two-item mutable array, and
  // an entry that is already a mutable array gets further items appended. Example: <r
  // a="1"><b>x</b><c/><b>y</b></r> gives {a: "1", b: ("x", "y"), c: ""}.
  for (const xmlNode* c : children) {
    Ref<Object> v = elementToStructure(c, depth + 1);
    Object* existing = d->objectForKey(nameOf(c));
    if (!existing) {
      d->setObject(v, nameOf(c));
    } else if (auto* list = as<MutableArray>(existing)) {
      list->addObject(v);
    } else {
      auto list2 = make<MutableArray>();
      list2->addObject(Ref<Object>(existing));
      list2->addObject(v);
      d->setObject(list2, nameOf(c));
    }
  }
  return d;
}

// NONET stops libxml2 from loading external entities or DTDs over the network, and NOERROR and
// NOWARNING stop it printing diagnostics. NOCDATA merges CDATA sections into ordinary text, so
// textOf includes them.
constexpr int kXmlOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;

struct Parsed {
  Ref<Object> structure;
  std::string error;
};

Parsed parseXML(const std::string& body) {
  Parsed p;
  // The length is passed as an int; bodies come from fetch, which never keeps more than
  // kMaxDownload bytes.
  xmlDoc* doc = xmlReadMemory(body.data(), int(body.size()), nullptr, nullptr, kXmlOptions);
  if (!doc) {
    // The generic message is always set, and libxml2's own message and line are appended when it
    // recorded one.
    const xmlError* e = xmlGetLastError();
    p.error = "not a well-formed XML document";
    if (e && e->message) p.error += ": " + trimmed(e->message) + " (line " + std::to_string(e->line) + ")";
    return p;
  }
  // Without a root element, structure stays null and no error is set.
  if (xmlNode* root = xmlDocGetRootElement(doc)) p.structure = elementToStructure(root, 0);
  xmlFreeDoc(doc);
  return p;
}

// ---------------------------------------------------------------------------------------------
// Feeds

// Text of the first child element named `name` (ignoring namespaces), or empty.
const xmlNode* child(const xmlNode* e, const char* name) {
  // A null element yields no child, which lets calls nest as in childText(child(c, "author"),
  // "name"). libxml2 keeps namespace prefixes apart from node names, so "dc:creator" matches
  // "creator".
  for (const xmlNode* c = e ? e->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && std::strcmp(nameOf(c), name) == 0) return c;
  return nullptr;
}

std::string childText(const xmlNode* e, const char* name) {
  const xmlNode* c = child(e, name);
  return c ? trimmed(textOf(c)) : std::string();
}

// Text with no '<' and no '&' is returned as it is, without a parse. Otherwise the lenient HTML
// parser decodes entities and the text of all elements is joined. Example: "a &amp; <b>b</b>"
// gives "a & b". If the parse fails, the original text is kept.
std::string withoutMarkup(const std::string& html) {
  if (html.find('<') == std::string::npos && html.find('&') == std::string::npos) return html;
  htmlDocPtr doc = htmlReadMemory(html.data(), int(html.size()), nullptr, "UTF-8",
                                  HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
  if (!doc) return html;
  std::string s;
  if (xmlNode* root = xmlDocGetRootElement(doc)) s = trimmed(textOf(root));
  xmlFreeDoc(doc);
  return s;
}

// Feed dates: RFC 822 ("Sat, 07 Sep 2002 09:42:31 GMT", "+0200") or ISO 8601 ("2002-09-07T09:42:31Z"),
// as seconds since 1 January 2001 UTC; NaN when the text is neither.
double feedDate(const std::string& s) {
  // Parsing starts after the first comma, so a leading weekday such as "Sat," is skipped. The
  // space at the start of the format lets strptime skip any spaces.
  struct tm tm {};
  const char* end = nullptr;
  const char* p = s.c_str();
  if (const char* comma = std::strchr(p, ',')) p = comma + 1;
  // When the RFC 822 form fails, the whole string is parsed again from its start as ISO 8601 with
  // a cleared tm, because the failed attempt may have filled some fields.
  if ((end = strptime(p, " %d %b %Y %H:%M:%S", &tm)) == nullptr) {
    tm = {};
    end = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!end) return NAN;
    // Fractional seconds such as ":31.250" are skipped, so the result has whole-second precision.
    if (*end == '.')
      while (*++end >= '0' && *end <= '9') {
      }
  }
  // After the time there may be a numeric offset or one of a few US zone names. Anything else,
  // such as GMT, Z or the end of the text, counts as UTC.
  long offset = 0;
  while (*end == ' ') ++end;
  if (*end == '+' || *end == '-') {
    int sign = *end == '-' ? -1 : 1;
    int hh = 0, mm = 0;
    // Accepts both "+02:00" and "+0200". Both give hh 2 and mm 0, so the offset is 7200 seconds.
    if (std::sscanf(end + 1, "%2d:%2d", &hh, &mm) >= 1 || std::sscanf(end + 1, "%2d%2d", &hh, &mm) >= 1)
      offset = sign * (hh * 3600L + mm * 60L);
  } else if (std::strncmp(end, "EDT", 3) == 0) {
    offset = -4 * 3600;
  } else if (std::strncmp(end, "EST", 3) == 0 || std::strncmp(end, "CDT", 3) == 0) {
    offset = -5 * 3600;
  } else if (std::strncmp(end, "PST", 3) == 0) {
    offset = -8 * 3600;
  } else if (std::strncmp(end, "PDT", 3) == 0) {
    offset = -7 * 3600;
  }
  // timegm reads tm as UTC, and subtracting the offset turns local time into UTC: 09:42:31 at
  // +0200 becomes 07:42:31 UTC. Date::kUnixEpochOffset then moves the count from the Unix epoch to
  // the 2001 reference.
  return double(timegm(&tm) - offset) - foundation::Date::kUnixEpochOffset;
}

// Result of a feed parse: an array of article dictionaries and the channel dictionary, or an error
// with both left null.
struct Feed {
  Ref<Object> articles, info;
  std::string error;
};

// RSS (0.9x, 1.0 and 2.0) and Atom: the channel's title, link and description, and per article its
// title, link, description (markup removed unless kept), author, date text and "systemTime".
Feed parseFeed(const std::string& body, bool keepHTML) {
  Feed f;
  xmlDoc* doc = xmlReadMemory(body.data(), int(body.size()), nullptr, nullptr, kXmlOptions);
  if (!doc) {
    f.error = "not a well-formed feed";
    return f;
  }
  const xmlNode* root = xmlDocGetRootElement(doc);
  // An Atom root <feed> serves as its own channel; RSS needs a <channel> child of its root.
  const bool atom = root && std::strcmp(nameOf(root), "feed") == 0;
  const xmlNode* channel = atom ? root : child(root, "channel");
  if (!root || !channel) {
    xmlFreeDoc(doc);
    f.error = "the document is neither an RSS nor an Atom feed";
    return f;
  }
  // RSS links are element text. Atom links are <link href> attributes, and the first link whose
  // rel is "alternate", or which has no rel, wins; other rels such as "self" are skipped.
  auto linkOf = [&](const xmlNode* e) {
    if (!atom) return childText(e, "link");
    for (const xmlNode* c = e->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE || std::strcmp(nameOf(c), "link") != 0) continue;
      xmlChar* rel = xmlGetProp(c, BAD_CAST "rel");
      const bool alternate = !rel || xmlStrcmp(rel, BAD_CAST "alternate") == 0;
      xmlFree(rel);
      if (!alternate) continue;
      xmlChar* href = xmlGetProp(c, BAD_CAST "href");
      std::string s = href ? reinterpret_cast<const char*>(href) : "";
      xmlFree(href);
      return s;
    }
    return std::string();
  };
  // Only titles and descriptions go through this; links, authors and dates are kept verbatim.
  auto text = [&](const std::string& s) { return keepHTML ? s : withoutMarkup(s); };
  auto info = make<MutableDictionary>();
  info->setObject(String::with(text(childText(channel, "title"))), "title");
  info->setObject(String::with(linkOf(channel)), "link");
  info->setObject(String::with(text(childText(channel, atom ? "subtitle" : "description"))), "description");
  f.info = info;
  std::vector<Ref<Object>> items;
  // RSS 1.0 keeps its items beside the channel, RSS 2.0 inside it, Atom as entries of the feed.
  for (const xmlNode* scope : {channel, root}) {
    // The first pass scans the channel and the second scans the root, so items are found both
    // inside the channel and beside it.
    for (const xmlNode* c = scope->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE || std::strcmp(nameOf(c), atom ? "entry" : "item") != 0) continue;
      auto a = make<MutableDictionary>();
      a->setObject(String::with(text(childText(c, "title"))), "title");
      a->setObject(String::with(linkOf(c)), "link");
      // Falls back to content:encoded for RSS, whose prefix is ignored, or to <content> for Atom.
      std::string description = atom ? childText(c, "summary") : childText(c, "description");
      if (description.empty()) description = childText(c, atom ? "content" : "encoded");
      a->setObject(String::with(text(description)), "description");
      // Atom gives the author as <author><name>, RSS as <author> text; both fall back to
      // dc:creator.
      std::string author = atom ? childText(child(c, "author"), "name") : childText(c, "author");
      if (author.empty()) author = childText(c, "creator");
      a->setObject(String::with(author), "author");
      // The date text is stored even when it cannot be parsed, but "systemTime" is added only when
      // feedDate yields a finite number.
      std::string date = atom ? childText(c, "updated") : childText(c, "pubDate");
      if (date.empty()) date = childText(c, atom ? "published" : "date");
      a->setObject(String::with(date), "date");
      const double t = feedDate(date);
      if (std::isfinite(t)) a->setObject(foundation::Number::withDouble(t), "systemTime");
      items.push_back(a);
    }
    // Atom stops after one pass, because its channel is the root and a second pass would duplicate
    // entries. RSS stops after the root pass.
    if (scope == root || atom) break;
  }
  f.articles = make<Array>(std::move(items));
  xmlFreeDoc(doc);
  return f;
}

// ---------------------------------------------------------------------------------------------
// Download patches

// Starts a download when the URL changes or "inputSignal" rises, reports progress while it runs and,
// in the frame after it ends, either the result or the error ("outputError" and one log line), with
// "outputDoneSignal" on for that one frame.
template <class Result>
class DownloadPatch : public Patch {
 public:
  explicit DownloadPatch(const PatchDescription& d) : Patch(d) {
    setPatchKind(PatchKind::Provider);
    // Global library setup happens before any worker can call fetch.
    initialiseLibraries();
    url_ = addStringInput("inputURL", "");
    signal_ = addBooleanInput("inputSignal", false);
  }
  bool execute(RenderContext&, double) override {
    const bool signal = signal_->booleanValue(), rising = signal && !lastSignal_;
    // The first frame (started_ false) checks the URL even when the port reports no change, so a
    // URL set at load starts a download. The inner test keeps an unchanged URL from restarting
    // unless the signal rose; an empty URL starts nothing.
    if (url_->changed() || rising || !started_) {
      const std::string url = url_->stringValue();
      if (!url.empty() && (url != lastURL_ || rising)) {
        lastURL_ = url;
        progressValue_.store(0);
        // Progress is the one pointer into the patch that the worker gets. It stays valid because
        // job_ is declared last, so it is destroyed and joined before progressValue_.
        std::atomic<double>* progress = &progressValue_;
        // The worker holds copies only: the patch may go away while it runs (its job joins first).
        job_.start([interpret = interpret_, url, progress](const std::atomic<bool>& cancelled) {
          Fetched f = fetch(url, cancelled, *progress);
          return f.error.empty() ? interpret(f.body) : Result::failure(f.error);
        });
      }
    }
    started_ = true;
    lastSignal_ = signal;
    // Cleared each frame and set only in a frame that takes a result, which makes
    // "outputDoneSignal" a one-frame pulse.
    done_->setBoolean(false);
    if (std::optional<Result> r = job_.take()) {
      done_->setBoolean(true);
      // On failure only the error text, the log and progress change, and the previous result
      // outputs stay. On success the error is set to empty, clearing an older one.
      error_->setString(r->error);
      if (!r->error.empty())
        logEngine("%s '%s': %s: %s", what(), key().c_str(), lastURL_.c_str(), r->error.c_str());
      else
        publish(*r);
      // Progress is forced to 1 after success and failure alike.
      progress_->setNumber(1);
    } else if (job_.busy()) {
      progress_->setNumber(progressValue_.load(std::memory_order_relaxed));
    }
    return true;
  }

 protected:
  // Derived constructors must call this, or execute would write through null status ports. Calling
  // it after adding their own outputs places the status ports last.
  void addStatusOutputs() {
    progress_ = addOutput("outputProgress", PortType::Number);
    done_ = addOutput("outputDoneSignal", PortType::Boolean);
    error_ = addOutput("outputError", PortType::String);
  }
  // Turns a downloaded body into the result, on the worker thread.
  std::function<Result(const std::string&)> interpret_;
  // Called on the render thread, only for results with an empty error.
  virtual void publish(const Result& r) = 0;
  // Name used at the start of the log line.
  virtual const char* what() const = 0;

 private:
  InputPort *url_, *signal_;
  OutputPort *progress_ = nullptr, *done_ = nullptr, *error_ = nullptr;
  std::string lastURL_;
  // lastSignal_ detects rising edges across frames; started_ forces the URL check on the first
  // frame.
  bool lastSignal_ = false, started_ = false;
  // Written by the worker and read by the render thread; relaxed ordering is enough because only
  // the latest fraction matters.
  std::atomic<double> progressValue_{0};
  BackgroundJob<Result> job_;  // last: joined before the rest goes
};

struct XMLResult {
  Ref<Object> structure;
  std::string error;
  // Used by DownloadPatch when the download itself fails, before any parsing.
  static XMLResult failure(std::string e) { return {nullptr, std::move(e)}; }
};

class XMLDownloader final : public DownloadPatch<XMLResult> {
 public:
  explicit XMLDownloader(const PatchDescription& d) : DownloadPatch(d) {
    out_ = addOutput("outputStructure", PortType::Structure);
    addStatusOutputs();
    // Runs on the worker and captures nothing, so it never touches the patch.
    interpret_ = [](const std::string& body) {
      Parsed p = parseXML(body);
      return XMLResult{p.structure, p.error};
    };
  }

 private:
  void publish(const XMLResult& r) override { out_->setObject(r.structure, PortType::Structure); }
  const char* what() const override { return "XML downloader"; }
  OutputPort* out_;
};

struct FeedResult {
  Ref<Object> articles, info;
  std::string error;
  static FeedResult failure(std::string e) { return {nullptr, nullptr, std::move(e)}; }
};

class Syndication final : public DownloadPatch<FeedResult> {
 public:
  explicit Syndication(const PatchDescription& d) : DownloadPatch(d) {
    // Read once from the saved state. The lambda captures a copy, so the worker never reads the
    // patch.
    keepHTML_ = stateBool(state(), "preserveHTML", false);
    articles_ = addOutput("outputArticles", PortType::Structure);
    info_ = addOutput("outputInfo", PortType::Structure);
    addStatusOutputs();
    interpret_ = [keepHTML = keepHTML_](const std::string& body) {
      Feed f = parseFeed(body, keepHTML);
      return FeedResult{f.articles, f.info, f.error};
    };
  }

 private:
  void publish(const FeedResult& r) override {
    articles_->setObject(r.articles, PortType::Structure);
    info_->setObject(r.info, PortType::Structure);
  }
  const char* what() const override { return "feed downloader"; }
  bool keepHTML_;
  OutputPort *articles_, *info_;
};

// ---------------------------------------------------------------------------------------------
// UDP

// Address and port from the node's state ("address", "port"); the default is the framework's group.
bool socketAddress(const Dictionary* state, sockaddr_in& out, bool& multicast, std::string& text) {
  // The port is converted before it is checked, but out-of-range ports and any text that is not a
  // dotted IPv4 address return false. multicast is written only on success, so callers initialise
  // it.
  text = stateString(state, "address", "225.0.0.0");
  const int64_t port = stateInteger(state, "port", 50000);
  std::memset(&out, 0, sizeof out);
  out.sin_family = AF_INET;
  out.sin_port = htons(uint16_t(port));
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, text.c_str(), &out.sin_addr) != 1) return false;
  multicast = IN_MULTICAST(ntohl(out.sin_addr.s_addr));
  return true;
}

// Sends "inputString" as one datagram when it changes and again twice a second, so that receivers
// started later still get it.
class NetworkBroadcaster final : public Patch {
 public:
  explicit NetworkBroadcaster(const PatchDescription& d) : Patch(d) {
    setPatchKind(PatchKind::Consumer);
    addEnableInput();
    string_ = addStringInput("inputString", "");
    bool multicast = false;
    std::string text;
    // On a bad address or a failed socket, fd_ stays -1 and execute does nothing for this patch's
    // lifetime.
    if (!socketAddress(state(), to_, multicast, text)) {
      logEngine("network broadcaster '%s': \"%s\" port %lld is not an IPv4 address and port", key().c_str(),
                text.c_str(), (long long)stateInteger(state(), "port", 50000));
      return;
    }
    // Non-blocking, so sendto never stalls a frame; when the send buffer is full the datagram is
    // dropped with EAGAIN.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      logEngine("network broadcaster '%s': no socket: %s", key().c_str(), std::strerror(errno));
      return;
    }
    if (multicast) {
      // Loopback lets receivers on this machine get the group's datagrams; a TTL of 1 keeps them
      // on the local network segment.
      unsigned char loop = 1, ttl = 1;
      setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
      setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
  }
  ~NetworkBroadcaster() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool execute(RenderContext&, double time) override {
    if (fd_ < 0) return true;
    // Sends on a string change, a change of constants, the first frame after construction or
    // reset, 0.5 seconds after the last send, or when time goes backwards. Example: after a send
    // at 3.0, the next repeat is at 3.5 or later.
    if (string_->changed() || constantsChanged || lastSent_ < 0 || time - lastSent_ >= 0.5 ||
        time < lastSent_) {
      lastSent_ = time;
      const std::string s = string_->stringValue();
      // Strings longer than 65507 bytes, the largest IPv4 UDP payload, are cut to that length.
      if (::sendto(fd_, s.data(), std::min<size_t>(s.size(), 65507), 0, reinterpret_cast<sockaddr*>(&to_),
                   sizeof to_) < 0 &&
          errno != EAGAIN && !reported_) {
        reported_ = true;
        logEngine("network broadcaster '%s': sending failed: %s", key().c_str(), std::strerror(errno));
      }
    }
    return true;
  }
  // Makes the next frame send at once.
  void reset() override { lastSent_ = -1; }

 private:
  InputPort* string_;
  sockaddr_in to_{};
  int fd_ = -1;
  double lastSent_ = -1;
  bool reported_ = false;
};

// The last string received on the port (joining the group when the address is a multicast one), the
// sender's address, and "outputUpdated" on in a frame that received something.
class NetworkReceiver final : public Patch {
 public:
  explicit NetworkReceiver(const PatchDescription& d) : Patch(d) {
    setPatchKind(PatchKind::Provider);
    string_ = addOutput("outputString", PortType::String);
    host_ = addOutput("outputHost", PortType::String);
    // The outputs exist even when the socket cannot be opened, so connections to them still load.
    updated_ = addOutput("outputUpdated", PortType::Boolean);
    sockaddr_in at{};
    bool multicast = false;
    std::string text;
    if (!socketAddress(state(), at, multicast, text)) {
      logEngine("network receiver '%s': \"%s\" is not an IPv4 address and port", key().c_str(), text.c_str());
      return;
    }
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int yes = 1;
    // Lets other sockets that also set this option bind the same port, as several receivers of one
    // group need.
    if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in bindTo = at;
    // A group receiver binds the port on every local address and joins the group below; a unicast
    // receiver binds the given address.
    if (multicast) bindTo.sin_addr.s_addr = htonl(INADDR_ANY);
    // errno comes from whichever of socket or bind failed.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&bindTo), sizeof bindTo) != 0) {
      logEngine("network receiver '%s': cannot listen on %s port %d: %s", key().c_str(), text.c_str(),
                int(ntohs(at.sin_port)), std::strerror(errno));
      closeSocket();
      return;
    }
    if (multicast) {
      ip_mreq group{};
      group.imr_multiaddr = at.sin_addr;
      group.imr_interface.s_addr = htonl(INADDR_ANY);
      // A failed join is only logged; the socket stays bound, so datagrams sent straight to the
      // port still arrive.
      if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
        logEngine("network receiver '%s': cannot join %s: %s", key().c_str(), text.c_str(),
                  std::strerror(errno));
    }
    // Holds any IPv4 UDP datagram whole. It stays empty when the constructor returns early, but
    // fd_ is then -1 and execute never reads.
    buffer_.resize(65536);
  }
  ~NetworkReceiver() override { closeSocket(); }
  bool execute(RenderContext&, double) override {
    // got becomes true if at least one datagram is read in this frame.
    bool got = false;
    sockaddr_in from{};
    // Drains what arrived since the last frame; the newest datagram wins.
    for (int i = 0; fd_ >= 0 && i < 256; ++i) {
      // The loop reads at most 256 datagrams per frame, so a flood cannot stall rendering. A
      // negative return, which on this non-blocking socket includes an empty queue, ends the loop.
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buffer_.data(), buffer_.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) break;
      got = true;
      // Exactly n bytes are kept, so embedded zero bytes survive, and an empty datagram still
      // counts as received.
      last_.assign(buffer_.data(), size_t(n));
      char host[INET_ADDRSTRLEN] = {0};
      inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
      lastHost_ = host;
    }
    // The outputs keep their last values when nothing arrived; only "outputUpdated" is written
    // every frame.
    if (got) {
      string_->setString(last_);
      host_->setString(lastHost_);
    }
    updated_->setBoolean(got);
    return true;
  }

 private:
  // Leaves fd_ at -1, so execute stops reading and a second call does nothing.
  void closeSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  OutputPort *string_, *host_, *updated_;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::string last_, lastHost_;
};

}  // namespace

// Maps the class names stored in composition files to the constructors above.
void registerNetworkPatches(PatchRegistry& r) {
  r.registerClass("QCXMLDownloader", &makePatch<XMLDownloader>);
  r.registerClass("QCSyndication", &makePatch<Syndication>);
  r.registerClass("QCNetworkBroadcaster", &makePatch<NetworkBroadcaster>);
  r.registerClass("QCNetworkReceiver", &makePatch<NetworkReceiver>);
}

}  // namespace vp::engine
