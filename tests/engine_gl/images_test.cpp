// Image loading and the image model, rendered off screen and probed by pixel: a fixture picture in
// every format the loader reads, drawn by a billboard over a known background; PDF pages at the
// display's density; files by relative path; downloads from a local HTTP server; resizing,
// texturing properties and dimensions; the texture cache's upload-once and eviction rules.
#include <arpa/inet.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "composition_builder.h"
#include "engine/engine.h"
#include "engine/gl/image.h"
#include "engine/gl/image_cache.h"
#include "engine/gl/image_decoding.h"
#include "gl_fixture.h"

namespace vp::engine::gl::testing {
namespace {

using foundation::Data;
using foundation::Ref;

std::vector<uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(VP_IMAGE_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64(const std::vector<uint8_t>& bytes) {
  static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = (uint32_t(bytes[i]) << 16) | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? uint32_t(bytes[i + 2]) : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

std::string dataXml(const std::vector<uint8_t>& bytes) { return "<data>" + base64(bytes) + "</data>"; }

// The background every picture is drawn over: a grey that transparency lets through.
Node background() { return {"QCClear", "Clear_1", {{"inputColor", colour(0.2, 0.2, 0.2)}}}; }

// A billboard filling the viewport's width (2 units) with whatever image reaches it.
Node billboard() { return {"QCBillboard", "Billboard_1", {{"inputScale", real(2)}}}; }

Entries publishedOutputs(const std::vector<std::tuple<std::string, std::string, std::string>>& outputs) {
  std::string array = "<array>";
  for (const auto& [key, node, port] : outputs)
    array += dict({{"key", text(key)}, {"node", text(node)}, {"port", text(port)}});
  return {{"publishedOutputPorts", array + "</array>"}};
}

class Images : public GLTest {
 protected:
  static void SetUpTestSuite() {
    GLTest::SetUpTestSuite();
    registerRuntimeClasses();
  }

  Ref<QCRenderer> load(const std::string& xml, int w, int h, double scale = 1.0) {
    makeTarget(w, h);
    Ref<Data> bytes = Data::with(xml.data(), xml.size());
    Ref<QCComposition> composition = QCComposition::compositionWithData(bytes.get());
    EXPECT_TRUE(composition);
    if (!composition) return nullptr;
    EXPECT_EQ(composition->unknownClassNames()->count(), 0u);
    Ref<QCRenderer> renderer =
        QCRenderer::rendererWithContext(context_->nativeHandle(), nullptr, nullptr, composition.get());
    EXPECT_TRUE(renderer);
    if (renderer) {
      renderer->setViewportSize(w, h);
      renderer->setPixelScale(scale);
    }
    return renderer;
  }

  RgbaImage frame(QCRenderer& renderer, double time = 0) {
    target_->bind();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    EXPECT_TRUE(renderer.renderAtTime(time, nullptr));
    return readBack();
  }

  double number(QCRenderer& renderer, const char* key) {
    return foundation::doubleValue(renderer.valueForOutputKey(key).get());
  }
};

// Quadrants of the fixtures, seen through a billboard 2 units wide in a 64×64 viewport (the image is
// square, so it fills the viewport): top left red, top right green, bottom left blue, bottom right
// half-transparent white (over the grey background: 255·½ + 51·½ ≈ 153), or opaque mid grey where
// the format has no alpha, or fully transparent (GIF).
TEST_F(Images, EveryFormatDecodesAndDrawsAtKnownPixels) {
  const Rgba8 kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};
  const Rgba8 kHalfWhite{153, 153, 153, 255}, kMidGrey{128, 128, 128, 255}, kBackground{51, 51, 51, 255};
  struct Case {
    const char* file;
    Rgba8 bottomRight;
    int tolerance;
  };
  const Case cases[] = {
      {"quad.png", kHalfWhite, 2},        {"quad.jpg", kMidGrey, 6},      {"quad-cmyk.jpg", kMidGrey, 12},
      {"quad.tiff", kHalfWhite, 2},       {"quad16.tiff", kHalfWhite, 2}, {"quad-cmyk.tiff", kMidGrey, 12},
      {"quad-pages.tiff", kHalfWhite, 2}, {"quad.gif", kBackground, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Node loader{"QCImageLoader", "ImageLoader_1", {}, {{"imageData", dataXml(fixture(c.file))}}};
    Ref<QCRenderer> renderer =
        load(composition({background(), loader, billboard()},
                         {{"ImageLoader_1", "outputImage", "Billboard_1", "inputImage"}}),
             64, 64);
    ASSERT_TRUE(renderer);
    const RgbaImage image = frame(*renderer);
    EXPECT_TRUE(colourNear(pixel(image, 16, 16), kRed, c.tolerance));
    EXPECT_TRUE(colourNear(pixel(image, 48, 16), kGreen, c.tolerance));
    EXPECT_TRUE(colourNear(pixel(image, 16, 48), kBlue, c.tolerance));
    EXPECT_TRUE(colourNear(pixel(image, 48, 48), c.bottomRight, c.tolerance));
    renderer = nullptr;
  }
}

TEST_F(Images, MultiPageFilesGiveEveryPageWhenAskedFor) {
  const std::vector<uint8_t> bytes = fixture("quad-pages.tiff");
  std::vector<DecodedImage> pages;
  std::string error;
  DecodeOptions all;
  all.allImages = true;
  ASSERT_TRUE(decodeImageFile(bytes.data(), bytes.size(), all, &pages, &error)) << error;
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].pixels[0], 0);  // the second page is green throughout
  EXPECT_EQ(pages[1].pixels[1], 255);
  pages.clear();
  ASSERT_TRUE(decodeImageFile(bytes.data(), bytes.size(), {}, &pages, &error));
  EXPECT_EQ(pages.size(), 1u);

  Node loader{
      "QCImageLoader", "ImageLoader_1", {}, {{"imageData", dataXml(bytes)}, {"allImages", boolean(true)}}};
  Node count{"QCStructureCount", "StructureCount_1", {}};
  Ref<QCRenderer> renderer = load(
      composition({loader, count}, {{"ImageLoader_1", "outputImages", "StructureCount_1", "inputStructure"}},
                  publishedOutputs({{"Count", "StructureCount_1", "outputCount"}})),
      8, 8);
  ASSERT_TRUE(renderer);
  frame(*renderer);
  EXPECT_EQ(number(*renderer, "Count"), 2);
}

// A PDF page (40×20 points, the left half red) is rasterised at its point size times the display
// scale: 40×20 pixels at 1×, 80×40 at 2×, and its empty half stays transparent.
TEST_F(Images, PdfPagesFollowTheDisplayScale) {
  Node loader{"QCImageLoader", "ImageLoader_1", {}, {{"imageData", dataXml(fixture("half.pdf"))}}};
  Node dimensions{"QCImageDimensions", "ImageDimensions_1", {}};
  const std::string xml = composition({background(), loader, dimensions, billboard()},
                                      {{"ImageLoader_1", "outputImage", "ImageDimensions_1", "inputImage"},
                                       {"ImageLoader_1", "outputImage", "Billboard_1", "inputImage"}},
                                      publishedOutputs({{"Wide", "ImageDimensions_1", "outputPixelsWide"},
                                                        {"High", "ImageDimensions_1", "outputPixelsHigh"}}));
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    Ref<QCRenderer> renderer = load(xml, 64, 32, scale);
    ASSERT_TRUE(renderer);
    const RgbaImage image = frame(*renderer);
    EXPECT_EQ(number(*renderer, "Wide"), 40 * scale);
    EXPECT_EQ(number(*renderer, "High"), 20 * scale);
    EXPECT_TRUE(colourNear(pixel(image, 12, 16), {255, 0, 0, 255}, 2));
    EXPECT_TRUE(colourNear(pixel(image, 52, 16), {51, 51, 51, 255}, 2));
    renderer = nullptr;
  }
}

// Damaged, missing or foreign data gives no image (and a log line), never a crash.
TEST_F(Images, DamagedOrMissingPicturesGiveNoImage) {
  std::vector<uint8_t> truncated = fixture("quad.png");
  truncated.resize(truncated.size() / 2);
  std::vector<uint8_t> torn = fixture("quad.jpg");
  torn.resize(40);
  const std::vector<std::string> settings = {dataXml(truncated),
                                             dataXml(torn),
                                             dataXml({'G', 'I', 'F', '8', '9', 'a', 1}),
                                             dataXml({'%', 'P', 'D', 'F', '-', '1'}),
                                             dataXml({'h', 'e', 'l', 'l', 'o'}),
                                             dataXml({'I', 'I', '*', 0, 8, 0, 0, 0})};
  for (const std::string& bytes : settings) {
    Node loader{"QCImageLoader", "ImageLoader_1", {}, {{"imageData", bytes}}};
    Node dimensions{"QCImageDimensions", "ImageDimensions_1", {}};
    Ref<QCRenderer> renderer =
        load(composition({background(), loader, dimensions, billboard()},
                         {{"ImageLoader_1", "outputImage", "ImageDimensions_1", "inputImage"},
                          {"ImageLoader_1", "outputImage", "Billboard_1", "inputImage"}},
                         publishedOutputs({{"Wide", "ImageDimensions_1", "outputPixelsWide"}})),
             16, 16);
    ASSERT_TRUE(renderer);
    frame(*renderer);
    EXPECT_EQ(number(*renderer, "Wide"), 0);
    renderer = nullptr;
  }
  // No embedded copy and a path that does not exist.
  Node loader{"QCImageLoader", "ImageLoader_1", {}, {{"imagePath", text("no/such/picture.png")}}};
  Ref<QCRenderer> renderer = load(
      composition({loader, billboard()}, {{"ImageLoader_1", "outputImage", "Billboard_1", "inputImage"}}), 8,
      8);
  ASSERT_TRUE(renderer);
  frame(*renderer);
}

// Without an embedded copy the loader reads the file its path names, relative to the folder of the
// composition (a bundle's Resources folder, where the runner and the shot tool point).
TEST_F(Images, FilesByPathAreReadRelativeToTheComposition) {
  const std::filesystem::path bundle =
      std::filesystem::temp_directory_path() / ("vp-images-" + std::to_string(getpid()));
  const std::filesystem::path resources = bundle / "Picture.app" / "Contents" / "Resources";
  std::filesystem::create_directories(resources / "pictures");
  std::filesystem::copy_file(std::string(VP_IMAGE_FIXTURES) + "/quad.png",
                             resources / "pictures" / "quad.png",
                             std::filesystem::copy_options::overwrite_existing);
  for (const char* node : {"loader", "downloader"}) {
    SCOPED_TRACE(node);
    Node loader = std::string(node) == "loader"
                      ? Node{"QCImageLoader", "Source_1", {}, {{"imagePath", text("pictures/quad.png")}}}
                      : Node{"QCImageDownloader", "Source_1", {{"inputURL", text("pictures/quad.png")}}};
    Ref<QCRenderer> renderer = load(composition({background(), loader, billboard()},
                                                {{"Source_1", "outputImage", "Billboard_1", "inputImage"}}),
                                    64, 64);
    ASSERT_TRUE(renderer);
    auto options = foundation::make<foundation::MutableDictionary>();
    options->setObject(foundation::URL::fileURLWithPath((resources / "package").string()), "compositionURL");
    renderer->patch()->userInfo()->setObject(options, QCRendererOptionsKey);
    RgbaImage image = frame(*renderer);
    for (int i = 0; i < 500 && pixel(image, 16, 16).g != 0; ++i) {  // a download lands in a later frame
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      image = frame(*renderer);
    }
    EXPECT_TRUE(colourNear(pixel(image, 16, 16), {255, 0, 0, 255}));
    EXPECT_TRUE(colourNear(pixel(image, 48, 48), {153, 153, 153, 255}));
    renderer = nullptr;
  }
  std::filesystem::remove_all(bundle);
}

// A one-connection-at-a-time HTTP server on the loopback interface answering every request with
// the given body (or 404 for paths other than /quad.png).
class LocalHttpServer {
 public:
  explicit LocalHttpServer(std::vector<uint8_t> body) : body_(std::move(body)) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(socket_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalHttpServer() {
    stopping_ = true;
    ::shutdown(socket_, SHUT_RDWR);
    ::close(socket_);
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept(socket_, nullptr, nullptr);
      if (client < 0) return;
      char request[2048];
      const ssize_t n = ::recv(client, request, sizeof request - 1, 0);
      ++requests_;
      const std::string head(request, n > 0 ? size_t(n) : 0);
      const bool found = head.rfind("GET /quad.png ", 0) == 0;
      const std::string status = found ? "200 OK" : "404 Not Found";
      const std::string header = "HTTP/1.1 " + status + "\r\nContent-Type: image/png\r\nContent-Length: " +
                                 std::to_string(found ? body_.size() : 0) + "\r\nConnection: close\r\n\r\n";
      ::send(client, header.data(), header.size(), MSG_NOSIGNAL);
      if (found) ::send(client, body_.data(), body_.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }
  std::vector<uint8_t> body_;
  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A download runs on a worker thread: frames go on while it is in flight and the picture appears in
// a later frame; a URL that fails leaves the output empty and the frames unharmed.
TEST_F(Images, DownloadsArriveInALaterFrame) {
  LocalHttpServer server(fixture("quad.png"));
  Node downloader{"QCImageDownloader", "ImageDownloader_1", {{"inputURL", text(server.url("/quad.png"))}}};
  Node dimensions{"QCImageDimensions", "ImageDimensions_1", {}};
  Ref<QCRenderer> renderer =
      load(composition({background(), downloader, dimensions, billboard()},
                       {{"ImageDownloader_1", "outputImage", "Billboard_1", "inputImage"},
                        {"ImageDownloader_1", "outputImage", "ImageDimensions_1", "inputImage"}},
                       publishedOutputs({{"Wide", "ImageDimensions_1", "outputPixelsWide"}})),
           64, 64);
  ASSERT_TRUE(renderer);
  RgbaImage image = frame(*renderer);
  int frames = 1;
  while (number(*renderer, "Wide") == 0 && frames < 1000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    image = frame(*renderer, frames++ / 60.0);
  }
  EXPECT_EQ(number(*renderer, "Wide"), 16);
  image = frame(*renderer, frames / 60.0);
  EXPECT_TRUE(colourNear(pixel(image, 16, 16), {255, 0, 0, 255}));
  EXPECT_TRUE(colourNear(pixel(image, 48, 16), {0, 255, 0, 255}));
  EXPECT_EQ(server.requests(), 1);  // fetched once, however many frames followed
  renderer = nullptr;

  Node missing{"QCImageDownloader", "ImageDownloader_1", {{"inputURL", text(server.url("/missing.png"))}}};
  renderer = load(composition({background(), missing, dimensions},
                              {{"ImageDownloader_1", "outputImage", "ImageDimensions_1", "inputImage"}},
                              publishedOutputs({{"Wide", "ImageDimensions_1", "outputPixelsWide"}})),
                  8, 8);
  for (int i = 0; i < 50; ++i) frame(*renderer);
  EXPECT_EQ(number(*renderer, "Wide"), 0);
  renderer = nullptr;
}

// Resizing gives the asked size (or proportions kept), dimensions report it exactly, and a
// texturing-properties patch in front of a billboard changes how it samples, not what it shows.
TEST_F(Images, ResizeMatrixAndDimensions) {
  Node loader{"QCImageLoader", "ImageLoader_1", {}, {{"imageData", dataXml(fixture("quad.png"))}}};
  struct Case {
    int mode;
    double w, h;
    double wantW, wantH;
  };
  for (const Case& c : {Case{0, 40, 10, 40, 10}, Case{1, 40, 10, 10, 10}, Case{2, 40, 10, 40, 40}}) {
    Node resize{"QCImageResize",
                "ImageResize_1",
                {{"inputMode", integer(c.mode)}, {"inputWidth", real(c.w)}, {"inputHeight", real(c.h)}}};
    Node matrix{"QCImageMatrix",
                "ImageTexturingProperties_1",
                {{"inputMipmaps", integer(2)}, {"inputTarget", integer(2)}}};
    Node dimensions{"QCImageDimensions", "ImageDimensions_1", {}};
    Node board{"QCBillboard",
               "Billboard_1",
               {{"inputWidth", real(2)}, {"inputHeight", real(2)}},
               {{"sizeMode", text("custom")}}};
    Ref<QCRenderer> renderer =
        load(composition({background(), loader, resize, matrix, dimensions, board},
                         {{"ImageLoader_1", "outputImage", "ImageResize_1", "inputImage"},
                          {"ImageResize_1", "outputImage", "ImageTexturingProperties_1", "inputImage"},
                          {"ImageTexturingProperties_1", "outputImage", "ImageDimensions_1", "inputImage"},
                          {"ImageTexturingProperties_1", "outputImage", "Billboard_1", "inputImage"}},
                         publishedOutputs({{"Wide", "ImageDimensions_1", "outputPixelsWide"},
                                           {"High", "ImageDimensions_1", "outputPixelsHigh"},
                                           {"Units", "ImageDimensions_1", "outputWidth"}})),
             64, 64);
    ASSERT_TRUE(renderer);
    const RgbaImage image = frame(*renderer);
    EXPECT_EQ(number(*renderer, "Wide"), c.wantW);
    EXPECT_EQ(number(*renderer, "High"), c.wantH);
    EXPECT_DOUBLE_EQ(number(*renderer, "Units"), c.wantW * 2 / 64);
    EXPECT_TRUE(colourNear(pixel(image, 8, 8), {255, 0, 0, 255}, 3));
    EXPECT_TRUE(colourNear(pixel(image, 56, 56), {153, 153, 153, 255}, 3));
    renderer = nullptr;
  }
}

// The cache uploads a CPU image once however often it is drawn, frees its texture once nobody holds
// the image, keeps within its budget by evicting what was drawn least recently, and hands a freed
// texture of the same size to the next image.
TEST_F(Images, CacheUploadsOnceEvictsAndReuses) {
  makeTarget(8, 8);
  ImageCache cache(3 * 16 * 16 * 4);  // room for three 16×16 images
  auto image = [](uint8_t value) {
    return PixelImage::fromPremultiplied(16, 16, std::vector<uint8_t>(16 * 16 * 4, value));
  };
  Ref<PixelImage> a = image(10), b = image(20);
  ImageTexture t;
  for (int frame = 0; frame < 3; ++frame) {
    cache.beginFrame();
    ASSERT_TRUE(a->evaluate(cache, &t));
    ASSERT_TRUE(b->evaluate(cache, &t));
  }
  EXPECT_EQ(cache.uploads(), 2u);
  EXPECT_EQ(cache.entryCount(), 2u);

  const unsigned bTexture = t.name;
  b = nullptr;  // the producer moved on
  cache.beginFrame();
  EXPECT_EQ(cache.entryCount(), 1u);
  Ref<PixelImage> c = image(30);
  ASSERT_TRUE(c->evaluate(cache, &t));
  EXPECT_EQ(t.name, bTexture);  // same size: the freed texture is refilled
  std::vector<GLubyte> texels(16 * 16 * 4);
  glBindTexture(GL_TEXTURE_2D, t.name);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  EXPECT_EQ(texels[0], 30);  // the new contents

  // Over budget: the least recently drawn goes first, never one drawn in the current frame.
  Ref<PixelImage> d = image(40), e = image(50);
  cache.beginFrame();
  ASSERT_TRUE(a->evaluate(cache, &t));
  cache.beginFrame();
  ASSERT_TRUE(c->evaluate(cache, &t));
  ASSERT_TRUE(d->evaluate(cache, &t));
  ASSERT_TRUE(e->evaluate(cache, &t));  // four images of three's room, all held by someone
  cache.beginFrame();
  EXPECT_LE(cache.bytesInUse(), cache.budget());
  const uint64_t before = cache.uploads();
  ASSERT_TRUE(c->evaluate(cache, &t));
  ASSERT_TRUE(d->evaluate(cache, &t));
  ASSERT_TRUE(e->evaluate(cache, &t));
  EXPECT_EQ(cache.uploads(), before);  // the three recent ones stayed
  ASSERT_TRUE(a->evaluate(cache, &t));
  EXPECT_EQ(cache.uploads(), before + 1);  // the evicted one comes back on demand
  cache.releaseResources();
}

// A picture stored as the saved value of a published image input (raw file bytes in the
// composition's input parameters) is decoded when the composition loads; setting an input to picture
// bytes at run time does the same.
TEST_F(Images, StoredPictureBytesFeedImageInputs) {
  std::string xml = composition(
      {background(), Node{"QCSplitter", "Splitter_1", {}, {{"portClass", text("QCGLImagePort")}}},
       billboard()},
      {{"Splitter_1", "output", "Billboard_1", "inputImage"}},
      {{"publishedInputPorts",
        "<array>" + dict({{"key", text("Picture")}, {"node", text("Splitter_1")}, {"port", text("input")}}) +
            "</array>"}});
  xml.insert(xml.find("<key>rootPatch</key>"),
             "<key>inputParameters</key>" + dict({{"Picture", dataXml(fixture("quad.jpg"))}}));
  Ref<QCRenderer> renderer = load(xml, 64, 64);
  ASSERT_TRUE(renderer);
  RgbaImage image = frame(*renderer);
  EXPECT_TRUE(colourNear(pixel(image, 16, 16), {255, 0, 0, 255}, 6));
  EXPECT_TRUE(colourNear(pixel(image, 48, 48), {128, 128, 128, 255}, 6));

  const std::vector<uint8_t> gif = fixture("quad.gif");
  Ref<Data> bytes = Data::with(gif.data(), gif.size());
  ASSERT_TRUE(renderer->setValueForInputKey(bytes.get(), "Picture"));
  image = frame(*renderer);
  EXPECT_TRUE(colourNear(pixel(image, 48, 48), {51, 51, 51, 255}));  // the GIF's transparent corner
  renderer = nullptr;
}

// A shader's sampler sees the image the right way up with the shapes' texture coordinates; a cube
// face and a sphere take images too.
TEST_F(Images, ShaderSamplersAndOtherShapesShowImagesUpright) {
  Node loader{"QCImageLoader", "ImageLoader_1", {}, {{"imageData", dataXml(fixture("quad.png"))}}};
  Node inside{"QCSprite", "Sprite_1", {{"inputWidth", real(2)}, {"inputHeight", real(2)}}};
  Node shader{
      "QCGLSLShader",
      "GLSLShader_1",
      {},
      {{"vertexShader",
        text("void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = ftransform(); }")},
       {"fragmentShader", text("uniform sampler2D picture;\n"
                               "void main() { gl_FragColor = texture2D(picture, gl_TexCoord[0].xy); }")}},
      {inside}};
  Ref<QCRenderer> renderer = load(composition({background(), loader, shader},
                                              {{"ImageLoader_1", "outputImage", "GLSLShader_1", "picture"}}),
                                  64, 64);
  ASSERT_TRUE(renderer);
  RgbaImage image = frame(*renderer);
  EXPECT_TRUE(colourNear(pixel(image, 16, 16), {255, 0, 0, 255}, 3));
  EXPECT_TRUE(colourNear(pixel(image, 48, 16), {0, 255, 0, 255}, 3));
  EXPECT_TRUE(colourNear(pixel(image, 16, 48), {0, 0, 255, 255}, 3));
  renderer = nullptr;

  // The usual shader template passes coordinates through the texture matrix, and here the sprite
  // inside has the picture as well: the coordinates must still span the whole picture.
  shader.settings[0].second = text(
      "void main() { gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0; gl_Position = ftransform(); "
      "}");
  shader.settings.push_back(
      {"publishedInputPorts",
       "<array>" +
           dict({{"key", text("Sprite_Image")}, {"node", text("Sprite_1")}, {"port", text("inputImage")}}) +
           "</array>"});
  renderer = load(composition({background(), loader, shader},
                              {{"ImageLoader_1", "outputImage", "GLSLShader_1", "picture"},
                               {"ImageLoader_1", "outputImage", "GLSLShader_1", "Sprite_Image"}}),
                  64, 64);
  ASSERT_TRUE(renderer);
  image = frame(*renderer);
  EXPECT_TRUE(colourNear(pixel(image, 16, 16), {255, 0, 0, 255}, 3));
  EXPECT_TRUE(colourNear(pixel(image, 48, 16), {0, 255, 0, 255}, 3));
  EXPECT_TRUE(colourNear(pixel(image, 16, 48), {0, 0, 255, 255}, 3));
  renderer = nullptr;

  // The cube's front face, seen straight on, fills the middle of the view with the picture.
  Node cube{
      "QCCube", "Cube_1", {{"inputWidth", real(1)}, {"inputHeight", real(1)}, {"inputDepth", real(0.01)}}};
  renderer = load(composition({background(), loader, cube},
                              {{"ImageLoader_1", "outputImage", "Cube_1", "inputImageFront"}}),
                  64, 64);
  ASSERT_TRUE(renderer);
  image = frame(*renderer);
  EXPECT_TRUE(colourNear(pixel(image, 24, 24), {255, 0, 0, 255}, 3));
  EXPECT_TRUE(colourNear(pixel(image, 40, 24), {0, 255, 0, 255}, 3));
  EXPECT_TRUE(colourNear(pixel(image, 24, 40), {0, 0, 255, 255}, 3));
  renderer = nullptr;
}

// Images pass through scripts as opaque values, alone and inside structures.
TEST_F(Images, ScriptsHandImagesOn) {
  Node loader{"QCImageLoader", "ImageLoader_1", {}, {{"imageData", dataXml(fixture("quad.png"))}}};
  Node script{
      "QCJavaScript",
      "JavaScript_1",
      {},
      {{"newMode", integer(1)},
       {"script", text("function (__image picture, __structure bag) main(__image image)\n"
                       "{ var r = new Object(); r.picture = image; r.bag = {first: image}; return r; }")}}};
  Node member{"QCStructureMember", "StructureMember_1", {{"inputKey", text("first")}}, {}};
  member.identifier = "key";
  Node left{
      "QCSprite", "Sprite_1", {{"inputX", real(-0.5)}, {"inputWidth", real(1)}, {"inputHeight", real(1)}}};
  Node right{
      "QCSprite", "Sprite_2", {{"inputX", real(0.5)}, {"inputWidth", real(1)}, {"inputHeight", real(1)}}};
  Ref<QCRenderer> renderer =
      load(composition({background(), loader, script, member, left, right},
                       {{"ImageLoader_1", "outputImage", "JavaScript_1", "image"},
                        {"JavaScript_1", "picture", "Sprite_1", "inputImage"},
                        {"JavaScript_1", "bag", "StructureMember_1", "inputStructure"},
                        {"StructureMember_1", "outputMember", "Sprite_2", "inputImage"}}),
           64, 32);
  ASSERT_TRUE(renderer);
  const RgbaImage image = frame(*renderer);
  for (int x : {8, 40}) {  // the top-left quadrant of each copy
    EXPECT_TRUE(colourNear(pixel(image, x, 8), {255, 0, 0, 255}, 3)) << x;
    EXPECT_TRUE(colourNear(pixel(image, x + 16, 24), {153, 153, 153, 255}, 3)) << x;
  }
  renderer = nullptr;
}

// Small pictures share an atlas texture; each still samples as a texture of its own would, its edge
// texels repeated, never its neighbour's.
TEST_F(Images, AtlasNeighboursDoNotBleed) {
  auto solid = [](uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 16; ++i) pixels.insert(pixels.end(), {r, g, b, 255});
    return PixelImage::fromPremultiplied(4, 4, std::move(pixels));
  };
  Ref<PixelImage> red = solid(255, 0, 0), green = solid(0, 255, 0);
  auto published = [](const char* key, const char* node) {
    return dict({{"key", text(key)}, {"node", text(node)}, {"port", text("inputImage")}});
  };
  Ref<QCRenderer> renderer =
      load(composition({background(), Node{"QCBillboard", "Billboard_1", {{"inputX", real(-0.5)}}},
                        Node{"QCBillboard", "Billboard_2", {{"inputX", real(0.5)}}}},
                       {},
                       {{"publishedInputPorts", "<array>" + published("Left", "Billboard_1") +
                                                    published("Right", "Billboard_2") + "</array>"}}),
           64, 32);
  ASSERT_TRUE(renderer);
  ASSERT_TRUE(renderer->setValueForInputKey(red.get(), "Left"));
  ASSERT_TRUE(renderer->setValueForInputKey(green.get(), "Right"));
  const RgbaImage image = frame(*renderer);
  for (int y : {0, 16, 31}) {
    EXPECT_TRUE(colourNear(pixel(image, 0, y), {255, 0, 0, 255})) << y;
    EXPECT_TRUE(colourNear(pixel(image, 31, y), {255, 0, 0, 255})) << y;
    EXPECT_TRUE(colourNear(pixel(image, 32, y), {0, 255, 0, 255})) << y;
    EXPECT_TRUE(colourNear(pixel(image, 63, y), {0, 255, 0, 255})) << y;
  }
  renderer = nullptr;
}

TEST_F(Images, StraightPixelsArePremultiplied) {
  Ref<PixelImage> image = PixelImage::fromStraight(1, 2, {255, 128, 0, 128, 10, 20, 30, 255});
  ASSERT_TRUE(image);
  const std::vector<uint8_t> want = {128, 64, 0, 128, 10, 20, 30, 255};
  EXPECT_EQ(image->pixels(), want);
  EXPECT_EQ(image->extent(), (ImageExtent{0, 0, 1, 2}));
}

}  // namespace
}  // namespace vp::engine::gl::testing
