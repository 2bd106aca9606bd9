// Network and file patches against a local HTTP server and UDP on the loopback address started
// here, and folders made for the test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "../foundation/temp_dir.h"
#include "engine/patch.h"
#include "fixtures.h"
#include "local_http_server.h"

namespace vp::engine {
namespace {

using namespace foundation;
using namespace test;
using foundation::testing::TempDir;
using foundation::testing::writeText;
using namespace std::chrono_literals;

// Wraps a composition made of a single node keyed P, publishing each listed input and output under
// its own port name, and renders it with a clock of its own.
struct One {
  Loaded l;
  double time = 0;
  One(const char* cls, Obj state, std::vector<std::string> inputs, std::vector<std::string> outputs) {
    std::vector<Published> pi, po;
    for (auto& i : inputs) pi.push_back({i, "P", i});
    for (auto& o : outputs) po.push_back({o, "P", o});
    l = load(composition(graphState({node({cls, "P", state})}, {}, pi, po)));
    EXPECT_TRUE(l.renderer);
  }
  // A rejected input key fails the test and names the key.
  void set(const char* key, Obj v) { EXPECT_TRUE(l.renderer->setValueForInputKey(v.get(), key)) << key; }
  // Each frame moves this instance's clock forward by 1/60 s, starting at 1/60 for the first
  // frame.
  void frame() { l.renderer->renderAtTime(time += 1.0 / 60, nullptr); }
  Ref<Object> out(const char* key) { return l.renderer->valueForOutputKey(key); }
  bool on(const char* key) { return boolValue(out(key).get()); }
  // Renders frames until `key` is on for a frame (at most ten seconds); how many it took.
  int framesUntil(const char* key) {
    // Up to 999 frames with a 10 ms sleep after each one, so a slow network answer gets real time
    // to arrive.
    for (int f = 1; f < 1000; ++f) {
      frame();
      if (on(key)) return f;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << key << " never came";
    return -1;
  }
};

// Two items, the second with a non-ASCII title, so the parsed structure must keep UTF-8 text
// intact.
const char* kReport =
    "<?xml version=\"1.0\"?><report><name>Daily</name><items>"
    "<item><icon>a.png</icon><title>One</title></item><item><icon>b.png</icon><title>Twö</title></item>"
    "</items></report>";

TEST(Network, XMLDownloaderDeliversInALaterFrameAndReportsErrors) {
  // The 100 ms delay on the report makes sure the first frame finishes before the answer exists.
  LocalHttpServer server({{"/report.xml", {200, kReport, 100ms}},
                          {"/broken.xml", {200, "<report><name>unclosed</report>", 0ms}},
                          {"/gone.xml", {404, "no", 0ms}}});
  One p("QCXMLDownloader", nullptr, {"inputURL"},
        {"outputStructure", "outputDoneSignal", "outputError", "outputProgress"});
  p.set("inputURL", str(server.url("/report.xml")));
  p.frame();
  EXPECT_FALSE(p.out("outputStructure")) << "a frame never waits for the answer";
  EXPECT_GT(p.framesUntil("outputDoneSignal"), 0);
  auto* report = as<Dictionary>(p.out("outputStructure").get());
  ASSERT_TRUE(report);
  EXPECT_EQ(stringValue(report->objectForKey("name")), "Daily");
  auto* items = as<Array>(report->objectForKey("items"));
  ASSERT_TRUE(items);
  ASSERT_EQ(items->count(), 2u);
  EXPECT_EQ(stringValue(as<Dictionary>(items->objectAtIndex(1))->objectForKey("title")), "Twö");
  // On success the error output is an empty string and progress reads 1.
  EXPECT_EQ(stringValue(p.out("outputError").get()), "");
  EXPECT_DOUBLE_EQ(doubleValue(p.out("outputProgress").get()), 1);
  p.frame();
  EXPECT_FALSE(p.on("outputDoneSignal")) << "the signal lasts one frame";

  struct Case {
    const char* path;
    const char* errorPart;
  } cases[] = {{"/gone.xml", "404"}, {"/broken.xml", "not a well-formed XML document"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    p.set("inputURL", str(server.url(c.path)));
    p.framesUntil("outputDoneSignal");
    EXPECT_NE(stringValue(p.out("outputError").get()).find(c.errorPart), std::string::npos)
        << stringValue(p.out("outputError").get());
  }
  // Nothing listens on this port: a connection error, not a hang.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 reserves a free port; closing the socket right away leaves that port with no
  // listener.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(probe);
  p.set("inputURL", str("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x.xml"));
  p.framesUntil("outputDoneSignal");
  EXPECT_NE(stringValue(p.out("outputError").get()), "");
}

TEST(Network, SyndicationReadsRSSAndAtom) {
  // The item description holds escaped HTML: XML parsing gives "<p>Hello <b>there</b> &amp;
  // more</p>", and the checks expect the tags removed and the entity decoded to "Hello there &
  // more".
  const char* rss =
      "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed &amp; "
      "Co</title><link>http://a.example/</link>"
      "<description>News</description>"
      "<item><title>First</title><link>http://a.example/1</link>"
      "<description>&lt;p&gt;Hello &lt;b&gt;there&lt;/b&gt; &amp;amp; more&lt;/p&gt;</description>"
      "<pubDate>Wed, 04 Sep 2013 15:06:40 GMT</pubDate></item>"
      "<item><title>Second</title><pubDate>Wed, 04 Sep 2013 17:06:40 +0200</pubDate></item></channel></rss>";
  const char* atom =
      "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Atomé</title>"
      "<link rel=\"self\" href=\"http://b.example/feed\"/><link href=\"http://b.example/\"/>"
      "<entry><title>Entry</title><link href=\"http://b.example/e\"/><summary>Plain</summary>"
      "<updated>2013-09-04T15:06:40Z</updated><author><name>Ana</name></author></entry></feed>";
  // Both feeds are served by the same server and fetched in turn by the same patch.
  LocalHttpServer server({{"/rss", {200, rss, 0ms}}, {"/atom", {200, atom, 0ms}}});
  One p("QCSyndication", nullptr, {"inputURL"},
        {"outputArticles", "outputInfo", "outputDoneSignal", "outputError"});
  p.set("inputURL", str(server.url("/rss")));
  p.framesUntil("outputDoneSignal");
  auto* info = as<Dictionary>(p.out("outputInfo").get());
  auto* articles = as<Array>(p.out("outputArticles").get());
  ASSERT_TRUE(info && articles);
  EXPECT_EQ(stringValue(info->objectForKey("title")), "Feed & Co");
  ASSERT_EQ(articles->count(), 2u);
  auto* first = as<Dictionary>(articles->objectAtIndex(0));
  EXPECT_EQ(stringValue(first->objectForKey("description")), "Hello there & more");
  EXPECT_EQ(stringValue(first->objectForKey("link")), "http://a.example/1");
  // 2013-09-04 15:06:40 UTC is 400,000,000 s after 1 January 2001; "+0200" names the same instant.
  EXPECT_DOUBLE_EQ(doubleValue(first->objectForKey("systemTime")), 400000000);
  EXPECT_DOUBLE_EQ(doubleValue(as<Dictionary>(articles->objectAtIndex(1))->objectForKey("systemTime")),
                   400000000);

  // Pointing the same patch at a new URL must replace the info and article outputs with the new
  // feed's.
  p.set("inputURL", str(server.url("/atom")));
  p.framesUntil("outputDoneSignal");
  info = as<Dictionary>(p.out("outputInfo").get());
  articles = as<Array>(p.out("outputArticles").get());
  ASSERT_TRUE(info && articles);
  EXPECT_EQ(stringValue(info->objectForKey("title")), "Atomé");
  EXPECT_EQ(stringValue(info->objectForKey("link")), "http://b.example/");  // the alternate link, not self
  ASSERT_EQ(articles->count(), 1u);
  auto* entry = as<Dictionary>(articles->objectAtIndex(0));
  // The author comes from the nested author name element.
  EXPECT_EQ(stringValue(entry->objectForKey("author")), "Ana");
  EXPECT_EQ(stringValue(entry->objectForKey("link")), "http://b.example/e");
  EXPECT_DOUBLE_EQ(doubleValue(entry->objectForKey("systemTime")), 400000000);
}

TEST(Network, BroadcasterAndReceiverOverUDPLoopback) {
  // A free port on the loopback address.
  int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Binding a datagram socket to port 0 finds a port free on the loopback address; it is closed
  // again before the receiver uses it.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(probe);
  const int port = ntohs(a.sin_port);
  // Receiver and broadcaster are separate compositions configured with the same address and port.
  Obj where = dict({{"address", str("127.0.0.1")}, {"port", integer(port)}});
  One receiver("QCNetworkReceiver", where, {}, {"outputString", "outputUpdated", "outputHost"});
  One sender("QCNetworkBroadcaster", where, {"inputString"}, {});
  // The receiver renders once before anything is sent and must report no update yet.
  receiver.frame();
  EXPECT_FALSE(receiver.on("outputUpdated"));
  // The string mixes numbers, a sign and a non-ASCII character, and must arrive byte for byte.
  sender.set("inputString", str("x=0.25 y=-1 ☃"));
  sender.frame();
  EXPECT_EQ(receiver.framesUntil("outputUpdated") > 0, true);
  EXPECT_EQ(stringValue(receiver.out("outputString").get()), "x=0.25 y=-1 ☃");
  EXPECT_EQ(stringValue(receiver.out("outputHost").get()), "127.0.0.1");
  // One more frame with no new datagram: the update flag drops while the string output keeps its
  // last value.
  receiver.frame();
  EXPECT_FALSE(receiver.on("outputUpdated")) << "nothing new arrived";
  EXPECT_EQ(stringValue(receiver.out("outputString").get()), "x=0.25 y=-1 ☃") << "the last string stays";
  // A second message must replace the first.
  sender.set("inputString", str("second"));
  sender.frame();
  receiver.framesUntil("outputUpdated");
  EXPECT_EQ(stringValue(receiver.out("outputString").get()), "second");
}

TEST(Files, DirectoryScannerFindsFilesOfAKind) {
  TempDir dir;
  // Hidden files, files in hidden folders and the text file must all be left out; one file sits in
  // a subfolder to tell the two modes apart.
  for (const char* f : {"b.JPG", "a.png", "sub/c.gif", "notes.txt", ".hidden.png", ".cache/d.png"})
    writeText(dir / f, "x");
  auto names = [](const Object* o) {
    std::vector<std::string> v;
    if (auto* a = as<Array>(o))
      for (const auto& e : *a) v.push_back(stringValue(as<Dictionary>(e.get())->objectForKey("name")));
    return v;
  };
  // The results come sorted by name, and the upper-case extension still matches, so a.png, b.JPG
  // and c.gif are found, with c.gif only in recursive mode.
  for (bool recursive : {true, false}) {
    SCOPED_TRACE(recursive);
    One p("QCDirectoryScanner",
          dict({{"recursive", boolean(recursive)},
                {"fileType", str("public.image")},
                {"keylessStructures", integer(1)}}),
          {"inputPath"}, {"outputFiles", "outputSignal"});
    p.set("inputPath", str(dir.str()));
    p.framesUntil("outputSignal");
    EXPECT_EQ(names(p.out("outputFiles").get()), recursive
                                                     ? (std::vector<std::string>{"a.png", "b.JPG", "c.gif"})
                                                     : (std::vector<std::string>{"a.png", "b.JPG"}));
    auto* first = as<Dictionary>(as<Array>(p.out("outputFiles").get())->objectAtIndex(0));
    EXPECT_EQ(stringValue(first->objectForKey("url")), "file://" + (dir / "a.png").string());
  }
  // A folder that is not there: an empty list, the frame goes on.
  One missing("QCDirectoryScanner", dict({{"fileType", str("public.image")}}), {"inputPath"},
              {"outputFiles", "outputSignal"});
  // A folder that does not exist still fires the signal and gives an empty list.
  missing.set("inputPath", str(dir.str() + "/nowhere"));
  missing.framesUntil("outputSignal");
  EXPECT_EQ(foundation::length(missing.out("outputFiles").get()), 0u);
}

TEST(Files, RepositoryListsOurCompositionsByProtocolAndPatchInfoReadsThem) {
  TempDir stock, empty;
  // Writes a composition whose root keys carry a name, a description and one protocol identifier,
  // as the repository and patch info read them.
  auto write = [&](const char* file, const char* name, const char* protocol) {
    auto data = composition(graphState({}, {}),
                            {{"name", str(name)},
                             {"description", str(std::string("About ") + name)},
                             {"protocols", arr({str(std::string("org.example.protocol.") + protocol)})}});
    writeText(stock / file, std::string(reinterpret_cast<const char*>(data->bytes()), data->length()));
  };
  write("waves.qtz", "Waves", "visualizer-music");
  write("drift.qtz", "Drift", "graphic-animation");
  // A file that does not parse, which the repository must skip and patch info must reject.
  writeText(stock / "damaged.qtz", "not a composition");
  ::setenv("VESPERPLAY_COMPOSITIONS_PATH", stock.str().c_str(), 1);
  ::setenv("XDG_DATA_HOME", empty.str().c_str(), 1);
  One p("QCRepositoryCompositions", nullptr, {"inputProtocol"}, {"outputCompositions"});
  auto paths = [&] {
    std::vector<std::string> v;
    if (auto* a = as<Array>(p.out("outputCompositions").get()))
      for (const auto& e : *a) v.push_back(stringValue(e.get()));
    return v;
  };
  // Value 6 must select only the composition tagged visualizer-music.
  p.set("inputProtocol", integer(6));
  p.frame();
  EXPECT_EQ(paths(), (std::vector<std::string>{(stock / "waves.qtz").string()}));
  // Value 0 lists both compositions, sorted by path.
  p.set("inputProtocol", integer(0));
  p.frame();
  EXPECT_EQ(paths(),
            (std::vector<std::string>{(stock / "drift.qtz").string(), (stock / "waves.qtz").string()}));
  p.set("inputProtocol", integer(3));  // none of ours is an image filter yet: an empty list
  p.frame();
  EXPECT_TRUE(paths().empty());

  One info("QCPatchInfo", nullptr, {"inputPath"}, {"outputMetadata"});
  info.set("inputPath", str((stock / "waves.qtz").string()));
  info.frame();
  auto* meta = as<Dictionary>(info.out("outputMetadata").get());
  ASSERT_TRUE(meta);
  EXPECT_EQ(stringValue(meta->objectForKey("name")), "Waves");
  EXPECT_EQ(stringValue(meta->objectForKey("description")), "About Waves");
  // A file that does not parse leaves the metadata output empty.
  info.set("inputPath", str((stock / "damaged.qtz").string()));
  info.frame();
  EXPECT_FALSE(info.out("outputMetadata"));
  ::unsetenv("VESPERPLAY_COMPOSITIONS_PATH");
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace vp::engine
