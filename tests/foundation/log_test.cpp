#include "foundation/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "temp_dir.h"

namespace vp::foundation {
namespace {

TEST(Log, LineHasThePlatformShape) {
  const long long t = 1796915045;  // a fixed instant; the date part depends on the local zone
  std::string line = formatLogLine("Vesperplay: hello", t, 7);
  std::regex shape(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.007 [^\[ ]+\[(\d+):(\d+)\] Vesperplay: hello\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
  EXPECT_EQ(std::stol(m[1]), long(::getpid()));
  EXPECT_EQ(formatLogLine("ends\n", t, 0).back(), '\n');
  EXPECT_EQ(formatLogLine("ends\n", t, 0).find("\n\n"), std::string::npos);  // no doubled newline
}

// Lines also go to the log file, which is made with its folders; a file grown large is set aside first.
TEST(Log, LinesAreAppendedToTheLogFile) {
  using testing::TempDir;
  using testing::writeText;
  TempDir dir;
  const std::filesystem::path path = dir / "state" / "vesperplay" / "vesperplay.log";
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  ASSERT_TRUE(setLogFile(path.string()));
  logMessage("Vesperplay: first");
  log("Vesperplay: %s", "second");
  ASSERT_TRUE(setLogFile(""));  // stops writing
  logMessage("Vesperplay: not kept");
  const std::string text = slurp(path);
  EXPECT_NE(text.find("] Vesperplay: first\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] Vesperplay: second\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("not kept"), std::string::npos) << text;

  std::filesystem::resize_file(path, (1 << 20) + 1);
  ASSERT_TRUE(setLogFile(path.string()));
  logMessage("Vesperplay: fresh");
  setLogFile("");
  EXPECT_EQ(std::filesystem::file_size(dir / "state" / "vesperplay" / "vesperplay.log.old"), (1u << 20) + 1);
  EXPECT_NE(slurp(path).find("Vesperplay: fresh"), std::string::npos);
  EXPECT_LT(std::filesystem::file_size(path), 200u);

  // A log that cannot be made is reported, and logging goes on to standard error alone.
  writeText(dir / "file", "x");
  EXPECT_FALSE(setLogFile((dir / "file" / "vesperplay.log").string()));
  logMessage("Vesperplay: still fine");
}

}  // namespace
}  // namespace vp::foundation
